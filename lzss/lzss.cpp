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
    // The header is not trusted to size anything: no more is reserved than the payload it
    // names can restore, as far as the file holds that payload.
    const CompressedHeader header = unpack_header(file.data());
    const std::uint64_t payload =
        std::min<std::uint64_t>(header.payload_size, file.size() - kHeaderSize);
    data.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(header.input_size, max_restored_size(kHeaderSize + payload))));
  }
  const auto decoder = std::make_unique<Decoder>();
  MemorySource source(file);
  VectorSink sink(data);
  decoder->run(source, sink);
  return data;
}

}  // namespace lzss
