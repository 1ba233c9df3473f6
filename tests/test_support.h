// test_support.h - compressing in memory through the engine's byte source and sink, and
// the check that every test output reads back to its input.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "datagen.h"
#include "lzss/byte_io.h"
#include "lzss/decoder.h"
#include "lzss/encoder.h"
#include "lzss/parallel_encoder.h"

namespace lzss::test {

// The complete compressed file for `input`, made as the tool makes it.
template <class Hooks = NoHooks>
Bytes compress_bytes(std::span<const std::uint8_t> input, Hooks&& hooks = {}) {
  static Encoder encoder;  // 81 KB of tables: kept off the test's stack
  Bytes file;
  MemorySource source(input);
  VectorSink sink(file);
  compress(encoder, source, sink, hooks);
  return file;
}

// Reads `file` back with the strict reader and with the library's decompress(), and checks
// that both restore `input`. Returns the failure in words, or nothing.
std::optional<std::string> round_trip_failure(std::span<const std::uint8_t> input,
                                              std::span<const std::uint8_t> file);

// Hands its data over in blocks of the given sizes, taken in turn: every way a unit, a
// group or the header can straddle two blocks.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::span<const std::uint8_t> data, std::vector<std::size_t> sizes)
      : data_(data), sizes_(std::move(sizes)) {}

 private:
  std::span<const std::uint8_t> next_block() override {
    const std::size_t size = std::min(sizes_[turn_++ % sizes_.size()], data_.size());
    const std::span<const std::uint8_t> block = data_.first(size);
    data_ = data_.subspan(size);
    return block;
  }

  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> sizes_;
  std::size_t turn_ = 0;
};

// Takes `limit` bytes, then fails like a full disk ("sink full"); cannot go back to rewrite
// the header ("cannot seek").
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t limit) : ByteSink(buffer_), limit_(limit) {}

 private:
  void drain(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > limit_) throw std::runtime_error("sink full");
    limit_ -= bytes.size();
  }
  void overwrite_header(const HeaderBytes&) override { throw std::runtime_error("cannot seek"); }

  std::uint8_t buffer_[64];
  std::size_t limit_;
};

// Pushes `file` through a Decompressor in pieces of `piece` bytes, with room for `take`
// restored bytes at each call, as a caller with little room for output does. Returns the
// restored data; throws FormatError for a damaged file, and std::logic_error if the
// decompressor has not finished, or has not taken the whole file, once it has been fed.
Bytes decompress_pushed(std::span<const std::uint8_t> file, std::size_t piece, std::size_t take);

// Pushes `input` through a Compressor on `threads` threads in pieces of `piece` bytes, with
// room for `room` output bytes at each call, and puts its header in front. Throws
// std::logic_error if it does not finish or its output does not begin with 8 zero bytes.
Bytes compress_pushed(std::span<const std::uint8_t> input, std::size_t piece, std::size_t room,
                      unsigned threads = 1);

// The complete file from a ParallelEncoder with `threads` workers, blocks of `block`
// positions and the given schedule: pulled from a MemorySource when `piece` is 0, else
// pushed in pieces of `piece` bytes with room for a block's output or a little more at each
// call, which must never be exceeded (std::logic_error).
Bytes compress_parallel(std::span<const std::uint8_t> input, unsigned threads,
                        ParallelEncoder::Schedule schedule, std::uint32_t block,
                        std::size_t piece = 0);

// What `call` throws (its what()), or "" when it returns.
template <class Call>
std::string failure_of(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A damaged file, and what the reader finds wrong with it at which byte offset.
struct DamagedFile {
  const char* name;
  Bytes file;
  FormatProblem problem;
  std::uint64_t offset;
};
// One file of each kind of damage the reader refuses, at the edges where it shows.
std::vector<DamagedFile> damaged_files();

Bytes read_file(const std::filesystem::path& path);
// Names and contents of the regular files in `dir`, and the names of everything else (with
// the content "?"): what a test compares to see that nothing was created, changed or removed.
using Snapshot = std::map<std::string, Bytes>;
Snapshot snapshot(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Hexadecimal text, two digits a byte; spaces and bars are ignored ("01 41 | 02").
Bytes from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

// The folder of benchmark files, or an empty path when it is not there.
std::filesystem::path corpus_dir();
// Every benchmark file in corpus_dir(), in name order; empty when the folder is not there.
std::vector<std::filesystem::path> corpus_files();
// The files for the engine's corpus tests (its own passes in memory): corpus_files(), but
// under emulation, where each pass over the 60 MB took minutes, only those up to 1.2 MB.
// There Unlzss.RestoresEveryCorpusFile still takes every file, and compares what lzss
// writes with the build machine's lzss.
std::vector<std::filesystem::path> engine_corpus_files();

}  // namespace lzss::test
