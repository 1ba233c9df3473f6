// console.cpp - rendering the console lines and setting up standard output for them.
#include "cli/console.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"

namespace lzss::cli {
namespace {

// Block of standard output when it is not a terminal. Static, so that nothing is allocated
// while compressing and the block outlives every write, including the flush at exit.
char stdout_block[64 * 1024];

// Takes the length that snprintf reported. The buffer holds the longest line, so it is
// never cut short.
void set_length(ConsoleLine& line, int length) {
  line.length = length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

// Each counter is printed with the unsigned 32-bit conversion: `long` is 32 bits on some
// platforms, and a signed conversion would show counts of 2^31 and more as negative.
ConsoleLine progress_line(std::uint32_t bytes_in, std::uint32_t bytes_out) {
  ConsoleLine line;
  set_length(line, std::snprintf(line.text, sizeof line.text, "%12" PRIu32 "%12" PRIu32 "\r",
                                 bytes_in, bytes_out));
  return line;
}

ConsoleLine input_total_line(std::uint32_t bytes_in) {
  ConsoleLine line;
  set_length(line,
             std::snprintf(line.text, sizeof line.text, "In : %" PRIu32 " bytes\n", bytes_in));
  return line;
}

ConsoleLine output_total_line(std::uint32_t bytes_out) {
  ConsoleLine line;
  set_length(line,
             std::snprintf(line.text, sizeof line.text, "Out: %" PRIu32 " bytes\n", bytes_out));
  return line;
}

void prepare_stdout() {
  if (stdout_is_terminal()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    // Touched once in full, so that the process's resident size does not grow with the
    // amount of text, i.e. with the input's size.
    std::memset(stdout_block, 0, sizeof stdout_block);
    std::setvbuf(stdout, stdout_block, _IOFBF, sizeof stdout_block);
  }
}

void StdoutLines::write(const ConsoleLine& line) const {
  // A failed write (closed, full or broken standard output) is not worth stopping for: the
  // output file does not depend on the console.
  std::fwrite(line.text, 1, line.length, stdout);
}

}  // namespace lzss::cli
