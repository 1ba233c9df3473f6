// byte_io.cpp - the slow paths of the buffered byte source and sink.
#include "lzss/byte_io.h"

#include <algorithm>
#include <stdexcept>

namespace lzss {

int ByteSource::underflow() {
  if (!refill()) return kEnd;
  return *next_++;
}

bool ByteSource::refill() {
  while (!ended_) {
    const std::span<const std::uint8_t> block = next_block();
    if (block.empty()) {
      ended_ = true;
      break;
    }
    next_ = block.data();
    end_ = block.data() + block.size();
    return true;
  }
  return false;
}

void ByteSink::flush() {
  if (next_ != buffer_) {
    // Reset first: a drain that throws must not leave the bytes to be drained again.
    const std::span<const std::uint8_t> pending(buffer_, next_);
    next_ = buffer_;
    drain(pending);
  }
}

void ByteSink::write_slow(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (next_ == limit_) flush();
    if (next_ == buffer_ && size >= static_cast<std::size_t>(limit_ - buffer_)) {
      // A block at least as large as the buffer would only be copied through it.
      drain({data, size});
      return;
    }
    const std::size_t chunk = std::min(size, static_cast<std::size_t>(limit_ - next_));
    std::memcpy(next_, data, chunk);
    next_ += chunk;
    data += chunk;
    size -= chunk;
  }
}

void VectorSink::overwrite_header(const HeaderBytes& header) {
  if (out_.size() < header.size()) throw std::logic_error("header rewritten before it was written");
  std::copy(header.begin(), header.end(), out_.begin());
}

}  // namespace lzss
