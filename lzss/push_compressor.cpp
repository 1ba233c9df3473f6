// push_compressor.cpp - the stage between the coders and the caller's output, and the push
// compressor's loop.
#include "lzss/push_compressor.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

namespace lzss {

void OutputStage::use(std::span<std::uint8_t> storage) {
  assert(empty());
  storage_ = storage;
}

void OutputStage::clear() {
  flush();
  begin_ = end_ = 0;
}

std::size_t OutputStage::room() {
  flush();
  assert(empty());
  return storage_.size() - end_;
}

std::size_t OutputStage::give(std::span<std::uint8_t> to) {
  flush();
  const std::size_t n = std::min(end_ - begin_, to.size());
  if (n != 0) std::memcpy(to.data(), storage_.data() + begin_, n);
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
  return n;
}

void OutputStage::drain(std::span<const std::uint8_t> bytes) {
  // The coders are bounded by room(); more would be a fault of ours, never of the input.
  if (bytes.size() > storage_.size() - end_) throw std::logic_error("output stage overflow");
  std::memcpy(storage_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void OutputStage::overwrite_header(const HeaderBytes&) {
  throw std::logic_error("the header is handed to the caller");
}

PushCompressor::PushCompressor(unsigned threads) {
#if LZSS_HAVE_THREADS
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (threads > 1) {
    try {
      threaded_ = std::make_unique<Threaded>(encoder_, threads);
    } catch (const std::bad_alloc&) {
      // No memory for the threads: the calling thread codes alone, to the same bytes.
    }
  }
#else
  (void)threads;
#endif
  start();
}

void PushCompressor::start() {
  stage_.clear();
#if LZSS_HAVE_THREADS
  if (threaded_ != nullptr) {
    threaded_->encoder.start();
    stage_.use({threaded_->stage.get(), kThreadedStageBytes});
  } else
#endif
  {
    encoder_.start();
  }
  const HeaderBytes placeholder{};
  stage_.write(placeholder.data(), placeholder.size());
}

std::size_t PushCompressor::run(std::span<const std::uint8_t>& input,
                                std::span<std::uint8_t> output, bool input_ends) {
  NoHooks hooks;
  std::size_t written = stage_.give(output);
  for (;;) {
    if (!stage_.empty() || encoder_.finished() || (input.empty() && !input_ends)) {
      return written;
    }
    // The stage is empty: all of it is room.
    const std::uint64_t room = stage_.room();
#if LZSS_HAVE_THREADS
    if (threaded_ != nullptr) {
      threaded_->encoder.code(input, input_ends, stage_, room);
    } else
#endif
    {
      // Coding n positions writes at most n + n / 8 payload bytes, and two groups' worth
      // at the edges: the group under way, and a last pair that reaches past the limit.
      const std::uint64_t positions = (room - 2 * kMaxGroupBytes) / 9 * 8;
      encoder_.code(input, input_ends, stage_, encoder_.coding_index() + positions, hooks);
    }
    written += stage_.give(output.subspan(written));
  }
}

HeaderBytes PushCompressor::header() const {
  assert(encoder_.finished());
  return pack_header({encoder_.stats().bytes_in, encoder_.stats().bytes_out});
}

}  // namespace lzss
