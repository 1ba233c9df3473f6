// push_compressor.h - compressing input that is pushed in pieces into output taken in pieces:
// the one push form behind lzss_compressor_* and lzss::Compressor.
//
// The encoder codes straight from the caller's input (Encoder::code takes any piece and goes
// on where it stopped); its groups go to a stage of our own, from which the caller's output
// is filled. The stage bounds each call of the encoder: it codes only as far as the stage
// can hold whatever that may write, and goes on once the caller has taken the stage's
// bytes. With threads, the threaded encoder takes the input into its ring and codes whole
// blocks, each only where the stage can hold its output; its stage is as large as a block's
// output can be.
//
// The output begins with kHeaderSize zero bytes in place of the header, which is known only
// at the end (header()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lzss/byte_io.h"
#include "lzss/encoder.h"
#include "lzss/parallel_encoder.h"

namespace lzss {

// A sink that keeps what is written until the caller takes it. Bytes pass through a small
// buffer (the ByteSink's) into `storage`, which must never overflow: the coders are only
// ever asked to write what room() allows.
class OutputStage final : public ByteSink {
 public:
  explicit OutputStage(std::span<std::uint8_t> storage) : ByteSink(buffer_), storage_(storage) {}

  // Uses `storage` from now on. REQUIRES: empty().
  void use(std::span<std::uint8_t> storage);
  // Forgets every byte.
  void clear();
  // Bytes that may be written before the caller takes any. REQUIRES: empty().
  std::size_t room();
  // Copies what it holds to the front of `to`, as much as fits; returns how much.
  std::size_t give(std::span<std::uint8_t> to);
  // True when it holds nothing; valid after give().
  bool empty() const { return begin_ == end_; }

 private:
  void drain(std::span<const std::uint8_t> bytes) override;
  void overwrite_header(const HeaderBytes& header) override;

  std::uint8_t buffer_[256];
  std::span<std::uint8_t> storage_;
  std::size_t begin_ = 0;  // the bytes in storage_ not yet given: begin_..end_
  std::size_t end_ = 0;
};

class PushCompressor {
 public:
  // `threads` as in CompressOptions: 1 codes on the calling thread alone, and allocates
  // nothing; any other count allocates the threaded encoder's memory here, and codes alone
  // if that cannot be had.
  explicit PushCompressor(unsigned threads);
  PushCompressor(const PushCompressor&) = delete;
  PushCompressor& operator=(const PushCompressor&) = delete;

  // Begins a new input. After an exception, the compressor must be started again.
  void start();
  // Takes bytes from the front of `input`, removing what it took, and writes output bytes
  // to the front of `output`; returns how many. `input_ends`: nothing follows `input`.
  // Returns when `output` is full, or when all of `input` is taken and everything it
  // allows is written. Throws SizeLimitError at 2^32 input or payload bytes.
  std::size_t run(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output,
                  bool input_ends);
  // True once the input has ended and all the output has been handed out.
  bool finished() const { return encoder_.finished() && stage_.empty(); }
  // The header for the front of the file. REQUIRES: finished().
  HeaderBytes header() const;

 private:
  // Stage bytes on one thread: each call of the encoder codes some 7000 positions.
  static constexpr std::size_t kStageBytes = 8192;
  // With threads: a block's output, at most.
  static constexpr std::size_t kThreadedStageBytes = 65536;
  static_assert(kThreadedStageBytes >= ParallelEncoder::kBlockEvents * 9 / 8 + 256);

#if LZSS_HAVE_THREADS
  struct Threaded {
    Threaded(Encoder& tables, unsigned threads)
        : encoder(tables, threads), stage(new std::uint8_t[kThreadedStageBytes]) {}
    ParallelEncoder encoder;
    std::unique_ptr<std::uint8_t[]> stage;
  };
#endif

  // Declared first: the threaded encoder works on its tables, and goes first.
  Encoder encoder_;
  std::uint8_t stage_bytes_[kStageBytes];
  OutputStage stage_{stage_bytes_};
#if LZSS_HAVE_THREADS
  std::unique_ptr<Threaded> threaded_;
#endif
};

}  // namespace lzss
