// file_stream.h - the byte source and sink over open files, with their own buffers.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "lzss/byte_io.h"

namespace lzss::cli {

// Bytes moved per system call. The buffers are zeroed when they are made, which touches
// them in full: the process's resident size is then the same for any size of input.
inline constexpr std::size_t kFileBlockSize = 16 * 1024;

class FileSource final : public ByteSource {
 public:
  // `name` is only used in messages.
  FileSource(int fd, const char* name) : fd_(fd), name_(name) {}

 private:
  std::span<const std::uint8_t> next_block() override;

  int fd_;
  const char* name_;
  std::uint8_t buffer_[kFileBlockSize]{};
};

class FileSink final : public ByteSink {
 public:
  FileSink(int fd, const char* name) : ByteSink(buffer_), fd_(fd), name_(name) {}

 private:
  void drain(std::span<const std::uint8_t> bytes) override;
  void overwrite_header(const HeaderBytes& header) override;

  int fd_;
  const char* name_;
  std::uint8_t buffer_[kFileBlockSize]{};
};

// What the driver reports for a failure that happens after both files are open.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that failed because nobody reads its pipe any more; the message is a RunError's.
class ReaderGone : public RunError {
 public:
  using RunError::RunError;
};

// "cannot <action> <name>: <reason of the last failure>"
std::string io_error_message(const char* action, const char* name);
[[noreturn]] void throw_io_error(const char* action, const char* name);

}  // namespace lzss::cli
