// lzss.cpp - the in-memory forms without hooks, compiled once into the library.
#include "lzss/lzss.h"

#include <algorithm>

namespace lzss {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input) {
  return compress(input, NoHooks{});
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> data;
  if (file.size() >= kHeaderSize) {
    // The header is not trusted to size anything.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        unpack_header(file.data()).input_size, max_restored_size(file.size()))));
  }
  const auto decoder = std::make_unique<Decoder>();
  MemorySource source(file);
  VectorSink sink(data);
  decoder->run(source, sink);
  return data;
}

}  // namespace lzss
