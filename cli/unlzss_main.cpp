// unlzss_main.cpp - entry point of the unlzss command.
#include "cli/unlzss_driver.h"

int main(int argc, char** argv) { return lzss::cli::run_unlzss(argc, argv); }
