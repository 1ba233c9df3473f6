// unlzss_driver.h - the command line of the reader: `unlzss INPUT OUTPUT`, `unlzss -t FILE...`,
// `unlzss -l FILE...`.
#pragma once

namespace lzss::cli {

// Restores, tests or lists compressed files as the arguments say, and returns the exit
// status: 0 when everything succeeded, 1 otherwise. Every failure prints one line on
// standard error; a restored file that this run created or truncated is removed again if
// the run fails.
int run_unlzss(int argc, char** argv);

}  // namespace lzss::cli
