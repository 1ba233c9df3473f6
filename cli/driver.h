// driver.h - the command line: `lzss INPUT OUTPUT`.
#pragma once

namespace lzss::cli {

// Compresses the file named by argv[1] into the file named by argv[2]; further arguments
// are ignored. While it runs, standard output shows the progress line, and at the end the
// two totals; nothing that happens to standard output changes the run. Returns the exit
// status: 0 after a complete run, 1 on any failure. A name that is missing or cannot be
// opened fails silently; a failure once both files are open prints one line on standard
// error and removes the incomplete output.
int run_driver(int argc, char** argv);

}  // namespace lzss::cli
