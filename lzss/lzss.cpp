// lzss.cpp - the in-memory forms without hooks, compiled once into the library.
#include "lzss/lzss.h"

#include <algorithm>
#include <new>
#include <optional>
#include <thread>

namespace lzss {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input) {
  return compress(input, NoHooks{});
}

EncodeStats compress(ByteSource& input, ByteSink& output, const CompressOptions& options) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (threads > 1) {
    std::optional<ParallelEncoder> encoder;
    try {
      encoder.emplace(threads);
    } catch (const std::bad_alloc&) {
      // No memory for the threads' rings: the calling thread codes alone, to the same bytes.
    }
    if (encoder) return compress(*encoder, input, output);
  }
  return compress(input, output);
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input,
                                   const CompressOptions& options) {
  if (std::uint64_t{input.size()} > 0xFFFFFFFFu) {
    throw SizeLimitError("input is 4 GiB or larger");
  }
  std::vector<std::uint8_t> file;
  const std::uint64_t bound = max_compressed_size(input.size());
  if (bound <= file.max_size()) file.reserve(static_cast<std::size_t>(bound));
  MemorySource source(input);
  VectorSink sink(file);
  compress(source, sink, options);
  return file;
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
