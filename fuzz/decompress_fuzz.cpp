// decompress_fuzz.cpp - reads arbitrary bytes as a compressed file. The library's reader must
// neither crash nor trip a sanitizer, must agree with the strict reader (which accepts every
// source position, as a reader of any writer's files must) on whether the file is valid and
// on the data, and must restore exactly the size in the header when it accepts. Memory stays
// bounded by what the bytes at hand can restore, whatever the header claims. The same file
// pushed through Decoder::feed() in pieces, and taken out in pieces, must give the same data
// or the same damage at the same offset.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "lzss/lzss.h"
#include "strict_reader.h"
#include "test_support.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lzss;
  const std::span<const std::uint8_t> file(data, size);
  const test::ReadResult strict = test::read_compressed(file, test::Sources::kAny);
  const std::size_t piece = 1 + size % 61;
  const std::size_t take = size % 3 == 0 ? SIZE_MAX : 1 + size % 4099;
  try {
    const std::vector<std::uint8_t> restored = decompress(file);
    if (!strict.ok) fail("accepted a file that the strict reader refuses");
    if (restored.size() != unpack_header(data).input_size) fail("restored another size");
    if (restored != strict.data) fail("restored other data than the strict reader");
    try {
      if (test::decompress_pushed(file, piece, take) != restored)
        fail("pushed: restored other data");
    } catch (const FormatError&) {
      fail("pushed: refused a file that the whole-file reader accepts");
    } catch (const std::logic_error&) {
      fail("pushed: the decoder has not finished at the end of the file");
    }
  } catch (const FormatError& error) {
    if (strict.ok) fail("refused a file that the strict reader accepts");
    if (error.offset() > size) fail("the offset of the damage lies beyond the file");
    try {
      test::decompress_pushed(file, piece, take);
      fail("pushed: accepted a file that the whole-file reader refuses");
    } catch (const std::logic_error&) {
      fail("pushed: the decoder has not finished at the end of the file");
    } catch (const FormatError& pushed) {
      if (pushed.problem() != error.problem() || pushed.offset() != error.offset()) {
        fail("pushed: other damage, or at another offset");
      }
    }
  }
  return 0;
}
