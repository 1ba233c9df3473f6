// compress_fuzz.cpp - compresses each input in memory with the match trees checked after
// every insert and remove, reads the file back with the strict reader and with the library's
// decompress(), and compresses again to require the very same bytes: once more in one piece,
// and pushed through the C interface's push compressor in pieces whose sizes the input
// chooses. Any breach aborts, which the fuzzer reports.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "lzss/lzss.h"
#include "lzss/lzss_c.h"
#include "strict_reader.h"
#include "test_support.h"
#include "tree_checker.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "compress_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// The file from lzss_compressor_*, fed `piece` bytes and given room for `room` at a time.
lzss::test::Bytes compress_through_c(std::span<const std::uint8_t> input, std::size_t piece,
                                     std::size_t room) {
  static std::vector<std::uint8_t> memory(lzss_compressor_size());
  lzss_compressor* compressor = lzss_compressor_init(memory.data(), memory.size(), 1);
  lzss::test::Bytes file;
  std::vector<std::uint8_t> out(room);
  std::size_t at = 0;
  bool last = false;
  while (!last) {
    std::size_t left = std::min(piece, input.size() - at);
    last = at + left == input.size();
    std::size_t got = 0;
    do {
      std::size_t used = 0;
      const lzss_status status = lzss_compressor_run(compressor, input.data() + at, left, &used,
                                                     out.data(), room, &got, last);
      if (status != LZSS_OK) fail("the push compressor failed", lzss_status_text(status));
      at += used;
      left -= used;
      file.insert(file.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    } while (left > 0 || got == room);
  }
  unsigned char header[8];
  if (!lzss_compressor_header(compressor, header) || file.size() < 8 ||
      !std::all_of(file.begin(), file.begin() + 8, [](std::uint8_t b) { return b == 0; })) {
    fail("the push compressor did not finish with the header's placeholder in front", "");
  }
  std::copy(header, header + 8, file.begin());
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lzss::test;
  const std::span<const std::uint8_t> input(data, size);

  TreeCheckHooks checks;
  Bytes file;
  try {
    file = compress_bytes(input, checks);
  } catch (const std::logic_error& broken) {
    fail("match tree broken", broken.what());
  }
  if (size > 0 && checks.checks == 0) fail("the trees were never checked", "");

  const ReadResult read = read_compressed(file);
  if (!read.ok) fail("strict reader refused the file", read.error);
  if (read.data.size() != size || !std::equal(read.data.begin(), read.data.end(), data)) {
    fail("the file does not restore the input", "");
  }
  if (compress_bytes(input) != file) fail("a second run gave other bytes", "");
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 * (1 + data[size - 1] % 64) : 1;
  const std::size_t room = size > 1 ? 1 + data[1] % 128 * (1 + data[size / 2] % 64) : 1;
  if (compress_through_c(input, piece, room) != file) fail("pushed in pieces: other bytes", "");
  try {
    if (lzss::decompress(file) != read.data) fail("decompress restored other bytes", "");
  } catch (const lzss::FormatError& error) {
    fail("decompress refused the file", error.what());
  }
  return 0;
}
