// unlzss_driver.h - the command line of the reader: `unlzss NAME.lzss...`, `unlzss INPUT
// OUTPUT`, `unlzss -c FILE...`, `unlzss -t FILE...`, `unlzss -l FILE...`.
#pragma once

namespace lzss::cli {

// Restores, tests or lists compressed files as the arguments say, and returns the exit
// status: 0 when everything succeeded, 1 otherwise. Every failure prints one line on
// standard error; a restored file that this run created or truncated is removed again if
// restoring it fails.
int run_unlzss(int argc, char** argv);

}  // namespace lzss::cli
