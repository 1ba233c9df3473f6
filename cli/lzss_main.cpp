// lzss_main.cpp - entry point of the lzss command.
#include "cli/driver.h"

int main(int argc, char** argv) { return lzss::cli::run_driver(argc, argv); }
