// decompress_fuzz.cpp - reads arbitrary bytes as a compressed file. The library's reader must
// neither crash nor trip a sanitizer, must agree with the strict reader (which accepts every
// source position, as a reader of any writer's files must) on whether the file is valid and
// on the data, and must restore exactly the size in the header when it accepts. Memory stays
// bounded by what the bytes at hand can restore, whatever the header claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "lzss/lzss.h"
#include "strict_reader.h"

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
  try {
    const std::vector<std::uint8_t> restored = decompress(file);
    if (!strict.ok) fail("accepted a file that the strict reader refuses");
    if (restored.size() != unpack_header(data).input_size) fail("restored another size");
    if (restored != strict.data) fail("restored other data than the strict reader");
  } catch (const FormatError& error) {
    if (strict.ok) fail("refused a file that the strict reader accepts");
    if (error.offset() > size) fail("the offset of the damage lies beyond the file");
  }
  return 0;
}
