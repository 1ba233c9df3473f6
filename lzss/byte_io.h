// byte_io.h - the buffered byte source and byte sink that the library reads and writes.
//
// The encoder takes one byte at a time and hands out one group at a time; both go through
// an inline fast path over a buffer, and only when a buffer runs empty (source) or full
// (sink) does a virtual call move a whole block. Files and memory plug in behind the same
// two classes, so the tests drive exactly the code that the command-line tool runs.
//
// Failures are exceptions: a source or sink that cannot go on throws from next_block() or
// drain(), and the encoder, which holds no resources, lets it pass to its caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lzss {

// The 8 bytes at the front of every compressed file: the input size, then the payload size,
// both unsigned 32-bit little-endian.
using HeaderBytes = std::array<std::uint8_t, 8>;

class ByteSource {
 public:
  // What get() yields once the input is used up.
  static constexpr int kEnd = -1;

  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next input byte 0..255, or kEnd. After the end, every call yields kEnd again.
  int get() {
    if (next_ != end_) return *next_++;
    return underflow();
  }

  // The unread rest of the current block, or the next block once that is used up, all of it
  // counted as read; empty at the end of the input, and again at every call after it. For a
  // reader that takes many bytes in a row: it saves the test and the update per byte. The
  // block stays valid until the next call of get() or read_block().
  std::span<const std::uint8_t> read_block() {
    if (next_ == end_ && !refill()) return {};
    const std::span<const std::uint8_t> block(next_, end_);
    next_ = end_;
    return block;
  }

 protected:
  ~ByteSource() = default;

  // The next block of input, or an empty span at the end of the input. The block must stay
  // valid until the next call. Throws if the input cannot be read.
  virtual std::span<const std::uint8_t> next_block() = 0;

 private:
  int underflow();
  // Makes the next block current; false at the end of the input.
  bool refill();

  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool ended_ = false;
};

class ByteSink {
 public:
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void write(const std::uint8_t* data, std::size_t size) {
    if (size <= static_cast<std::size_t>(limit_ - next_)) {
      std::memcpy(next_, data, size);
      next_ += size;
      return;
    }
    write_slow(data, size);
  }

  // Hands every buffered byte to drain().
  void flush();

  // Replaces the header at the front of everything written so far. Flushes first.
  void rewrite_header(const HeaderBytes& header) {
    flush();
    overwrite_header(header);
  }

 protected:
  // The sink buffers into `buffer`, which must outlive it.
  explicit ByteSink(std::span<std::uint8_t> buffer)
      : buffer_(buffer.data()), next_(buffer.data()), limit_(buffer.data() + buffer.size()) {}
  ~ByteSink() = default;

  // Takes the buffered bytes for good. Throws if they cannot be written.
  virtual void drain(std::span<const std::uint8_t> bytes) = 0;
  // Overwrites the first 8 bytes ever drained, the header. Throws if that fails.
  virtual void overwrite_header(const HeaderBytes& header) = 0;

 private:
  void write_slow(const std::uint8_t* data, std::size_t size);

  std::uint8_t* buffer_;
  std::uint8_t* next_;
  std::uint8_t* limit_;
};

// Reads from a block of memory that outlives it.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}

 private:
  std::span<const std::uint8_t> next_block() override {
    const std::span<const std::uint8_t> block = data_;
    data_ = {};
    return block;
  }

  std::span<const std::uint8_t> data_;
};

// Takes every byte and keeps none: for reading a file only to check it.
class DiscardSink final : public ByteSink {
 public:
  DiscardSink() : ByteSink(buffer_) {}

 private:
  void drain(std::span<const std::uint8_t>) override {}
  void overwrite_header(const HeaderBytes&) override {}

  std::uint8_t buffer_[256];
};

// Appends to a vector that outlives it. The vector grows as bytes arrive, so reserve it
// beforehand where allocation matters.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : ByteSink(buffer_), out_(out) {}

 private:
  void drain(std::span<const std::uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void overwrite_header(const HeaderBytes& header) override;

  std::uint8_t buffer_[4096];
  std::vector<std::uint8_t>& out_;
};

}  // namespace lzss
