// unlzss_main.cpp - entry point of the unlzss command.
#include "cli/platform.h"
#include "cli/unlzss_driver.h"

int LZSS_CLI_MAIN(int argc, lzss::cli::ArgumentChar** argv) {
  return lzss::cli::run_unlzss(argc, lzss::cli::utf8_arguments(argc, argv));
}
