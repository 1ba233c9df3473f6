// lzss_main.cpp - entry point of the lzss command.
#include "cli/driver.h"
#include "cli/platform.h"

int LZSS_CLI_MAIN(int argc, lzss::cli::ArgumentChar** argv) {
  return lzss::cli::run_driver(argc, lzss::cli::utf8_arguments(argc, argv));
}
