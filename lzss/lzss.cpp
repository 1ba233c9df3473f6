// lzss.cpp - the C++ interface of lzss.h over the engine.
#include "lzss/lzss.h"

#include <algorithm>
#include <new>
#include <optional>
#include <thread>

#include "lzss/decoder.h"
#include "lzss/encoder.h"
#include "lzss/parallel_encoder.h"
#include "lzss/push_compressor.h"

namespace lzss {
namespace {

// Hands on another source's blocks, in pieces of at most kPiece bytes, and reports the
// counts so far before each: the progress callback is called per piece, never per byte.
class ProgressSource final : public ByteSource {
 public:
  static constexpr std::size_t kPiece = 65536;

  ProgressSource(ByteSource& input, const Encoder& encoder,
                 const std::function<void(const EncodeStats&)>& progress)
      : input_(input), encoder_(encoder), progress_(progress) {}

 private:
  std::span<const std::uint8_t> next_block() override {
    if (started_) progress_(encoder_.stats());
    started_ = true;
    if (block_.empty()) block_ = input_.read_block();
    const std::span<const std::uint8_t> piece = block_.first(std::min(block_.size(), kPiece));
    block_ = block_.subspan(piece.size());
    return piece;
  }

  ByteSource& input_;
  const Encoder& encoder_;
  const std::function<void(const EncodeStats&)>& progress_;
  std::span<const std::uint8_t> block_;
  bool started_ = false;
};

// Codes `input` into `output` with `encoder`, and with `parallel` where it is given.
EncodeStats code(Encoder& encoder, ParallelEncoder* parallel, ByteSource& input, ByteSink& output) {
  return write_file(output, [&] {
#if LZSS_HAVE_THREADS
    if (parallel != nullptr) return parallel->run(input, output);
#else
    (void)parallel;
#endif
    return encoder.run(input, output);
  });
}

}  // namespace

EncodeStats compress(ByteSource& input, ByteSink& output, const CompressOptions& options) {
  // On the stack, so that a call on one thread allocates nothing, and where memory for the
  // threads runs out the call still codes alone.
  Encoder tables;
  Encoder* const encoder = &tables;
  ParallelEncoder* threaded = nullptr;
#if LZSS_HAVE_THREADS
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::optional<ParallelEncoder> parallel;
  if (threads > 1) {
    try {
      parallel.emplace(*encoder, threads);
      threaded = &*parallel;
    } catch (const std::bad_alloc&) {
      // No memory for the threads' rings: the calling thread codes alone, to the same bytes.
    }
  }
#endif
  if (!options.progress) return code(*encoder, threaded, input, output);
  ProgressSource source(input, *encoder, options.progress);
  const EncodeStats stats = code(*encoder, threaded, source, output);
  options.progress(stats);
  return stats;
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input,
                                   const CompressOptions& options) {
  // Refused before anything is allocated; the encoder would only notice after 4 GiB.
  if (!fits_header(input.size())) {
    throw SizeLimitError("input is 4 GiB or larger");
  }
  std::vector<std::uint8_t> file;
  // Reserved once, so the vector never moves while the encoder runs; pages that are never
  // written are never touched.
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

CompressedHeader decompress(ByteSource& input, ByteSink& output) {
  const auto decoder = std::make_unique<Decoder>();
  return decoder->run(input, output);
}

Compressor::Compressor(const CompressOptions& options)
    : state_(std::make_unique<PushCompressor>(options.threads)) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

std::size_t Compressor::run(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output,
                            bool last) {
  return state_->run(input, output, last);
}

bool Compressor::finished() const { return state_->finished(); }

HeaderBytes Compressor::header() const {
  if (!finished()) throw std::logic_error("lzss::Compressor::header() before the end");
  return state_->header();
}

void Compressor::reset() { state_->start(); }

Decompressor::Decompressor(TrailingBytes trailing) : state_(std::make_unique<Decoder>()) {
  state_->start(trailing);
}
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

std::size_t Decompressor::run(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output,
                              bool last) {
  const std::size_t written = state_->decode(input, output, last);
  // The damage shows once every byte before it is out, in a call that writes nothing more.
  if (written == 0) {
    if (state_->damaged()) throw state_->damage();
  }
  return written;
}

bool Decompressor::finished() const { return state_->finished(); }

std::uint64_t Decompressor::file_offset() const { return state_->file_offset(); }

const CompressedHeader* Decompressor::header() const {
  return state_->has_header() ? &state_->header() : nullptr;
}

void Decompressor::reset(TrailingBytes trailing) { state_->start(trailing); }

}  // namespace lzss
