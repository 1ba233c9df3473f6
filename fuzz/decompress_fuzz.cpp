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

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzz: %s\n", what);
  std::abort();
}

// The file pushed through feed() in pieces of `piece` bytes, `take` restored bytes taken after
// each call. Throws FormatError as the decoder does.
std::vector<std::uint8_t> push(std::span<const std::uint8_t> file, std::size_t piece,
                               std::size_t take) {
  static lzss::Decoder decoder;
  decoder.start();
  std::vector<std::uint8_t> data;
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::span<const std::uint8_t> input = file.subspan(at, n);
    at += n;
    const bool last = at == file.size();
    do {
      decoder.feed(input, last);
      const std::span<const std::uint8_t> ready = decoder.restored();
      const std::size_t k = std::min(take, ready.size());
      data.insert(data.end(), ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(k));
      decoder.take(k);
    } while (!input.empty() || !decoder.restored().empty());
    if (last) break;
  }
  if (!decoder.finished()) fail("pushed: not finished at the end of the file");
  return data;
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
      if (push(file, piece, take) != restored) fail("pushed: restored other data");
    } catch (const FormatError&) {
      fail("pushed: refused a file that the whole-file reader accepts");
    }
  } catch (const FormatError& error) {
    if (strict.ok) fail("refused a file that the strict reader accepts");
    if (error.offset() > size) fail("the offset of the damage lies beyond the file");
    try {
      push(file, piece, take);
      fail("pushed: accepted a file that the whole-file reader refuses");
    } catch (const FormatError& pushed) {
      if (pushed.problem() != error.problem() || pushed.offset() != error.offset()) {
        fail("pushed: other damage, or at another offset");
      }
    }
  }
  return 0;
}
