// file_stream.cpp - block reads and writes for the byte source and sink.
#include "cli/file_stream.h"

#include "cli/platform.h"

namespace lzss::cli {

// error_text() describes the last failure, so this must run before any other call can replace it.
std::string io_error_message(const char* action, const char* name) {
  return std::string("cannot ") + action + " " + name + ": " + error_text();
}

void throw_io_error(const char* action, const char* name) {
  throw RunError(io_error_message(action, name));
}

// A return of 0 at the end of input gives an empty span. The span points into buffer_ and holds
// only until the next call.
std::span<const std::uint8_t> FileSource::next_block() {
  const std::ptrdiff_t n = read_some(fd_, buffer_, sizeof buffer_);
  if (n < 0) throw_io_error("read", name_);
  return {buffer_, static_cast<std::size_t>(n)};
}

void FileSink::drain(std::span<const std::uint8_t> bytes) {
  if (write_all(fd_, bytes.data(), bytes.size())) return;
  // A pipe without a reader gives ReaderGone, with the same message, so that callers can tell it
  // apart from other write failures.
  if (reader_gone()) throw ReaderGone(io_error_message("write", name_));
  throw_io_error("write", name_);
}

void FileSink::overwrite_header(const HeaderBytes& header) {
  // Seeks back to offset 0 and writes the header over the first bytes, and throws if either step
  // fails.
  if (!seek_to_start(fd_)) throw_io_error("seek in", name_);
  if (!write_all(fd_, header.data(), header.size())) throw_io_error("write", name_);
}

}  // namespace lzss::cli
