// lzss.h - the library's interface for C++: the one header to include. (From C and from
// other languages, lzss/lzss_c.h offers the same over a shared library.)
//
// Compressing
// -----------
// Every way of compressing here gives exactly the bytes that the `lzss` command writes for
// the same input: an 8-byte header (input size, then payload size, both unsigned 32-bit
// little-endian) followed by the payload. The bytes depend on the input alone, never on the
// platform, the thread count, the buffer sizes or the way the input arrives, so a file made
// here can replace one made by the command and the other way round.
//
//   std::vector<std::uint8_t> file = lzss::compress(input_bytes);
//       The whole file in memory; reserved once at its worst-case size.
//
//   lzss::EncodeStats stats = lzss::compress(source, sink);
//       Streams from a ByteSource to a ByteSink (lzss/byte_io.h), which the library pulls
//       from and pushes to; the sink must be able to go back and replace the first 8 bytes
//       it took, because the header is only known at the end (a sink over a pipe cannot, and
//       should throw).
//
//   lzss::Compressor compressor;  compressor.run(input, output, last);
//       For data that arrives in pieces and output taken in pieces: the caller pushes.
//
// Each takes CompressOptions: `threads` (the same bytes for every count) and `progress`.
//
// Decompressing
// -------------
//   std::vector<std::uint8_t> data = lzss::decompress(file_bytes);
//   lzss::CompressedHeader header = lzss::decompress(source, sink);
//   lzss::Decompressor decompressor;  decompressor.run(input, output, last);
//
// Any file in the format restores, whoever wrote it: every pair is valid whatever ring
// position it names, and the ring starts as spaces (0x20) throughout. Nothing in the header
// is trusted: memory never grows with the restored size it claims. A damaged file throws
// FormatError, which tells what is wrong and the byte offset, counted from the start of the
// file, where it shows.
//
// Failures are exceptions: SizeLimitError when the input or the payload reaches 4 GiB,
// which the 32-bit header cannot describe, FormatError for a damaged file, and whatever a
// source, a sink or a progress callback throws passes on. After an exception a sink holds
// an incomplete result, which the caller should discard.
//
// Memory: compressing keeps its working state on the calling thread's stack (about 90 KB);
// decompress() allocates its own (about 37 KB) for the call; a Compressor or Decompressor
// allocates it once, when it is made. Nothing else is allocated while data passes, but for
// the threads' memory below and the vectors that the in-memory forms return.
//
// Threads: calls on different objects may run at once on any number of threads; they share
// nothing. One Compressor or Decompressor serves one thread at a time. With `threads` other
// than 1, compressing starts threads besides the calling one (the callbacks and the caller's
// source and sink are still used on the calling thread alone): 130 KB are allocated for the
// input, and once a block is split 512 KB more and 220 KB per thread. Where the threads or
// their memory cannot be had, the calling thread codes alone, to the same bytes. No thread
// outlives the call, or for a Compressor, its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzss/byte_io.h"
#include "lzss/version.h"

namespace lzss {

// Input bytes taken and payload bytes written so far, or in all. Both are 32 bits wide, like
// the header fields they end up in.
struct EncodeStats {
  std::uint32_t bytes_in = 0;
  std::uint32_t bytes_out = 0;
};

// Both sizes of a finished file, as its header gives them.
struct CompressedHeader {
  std::uint32_t input_size = 0;
  std::uint32_t payload_size = 0;
};

// Thrown when the input or the payload reaches 2^32 bytes, which the header cannot hold.
class SizeLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What is wrong with a damaged file.
enum class FormatProblem {
  kShortHeader,        // fewer than 8 bytes
  kFileEnds,           // the file ends before 8 + payload size bytes
  kPayloadEnds,        // the payload ends inside a unit or before the restored size
  kPairPastEnd,        // a pair would produce bytes beyond the restored size
  kPayloadLeftOver,    // payload bytes remain once the restored size is reached
  kBytesAfterPayload,  // the file is longer than 8 + payload size
};

// A short description of the problem, such as "the file is shorter than its header says".
const char* describe(FormatProblem problem);

// Thrown for a damaged file. what() reads "<description> (<detail>) at byte <offset>", the
// detail being left out where there is none.
class FormatError : public std::runtime_error {
 public:
  FormatError(FormatProblem problem, std::uint64_t offset, const std::string& detail);
  FormatProblem problem() const { return problem_; }
  // Where the damage shows, counted in bytes from the start of the file.
  std::uint64_t offset() const { return offset_; }

 private:
  FormatProblem problem_;
  std::uint64_t offset_;
};

// Worst-case size of the complete file for `input_size` bytes: the 8-byte header, one byte
// per input byte, and a flag byte for every eight units.
constexpr std::uint64_t max_compressed_size(std::uint64_t input_size) {
  return 8 + input_size + (input_size + 7) / 8;
}

// The most data that a file of `file_size` bytes can restore: a literal's byte restores one
// byte, a pair's two bytes 18 at most. A header that claims more belongs to a damaged file,
// so no buffer needs to be larger.
constexpr std::uint64_t max_restored_size(std::uint64_t file_size) {
  if (file_size <= 8) return 0;
  const std::uint64_t payload = file_size - 8;
  return payload / 2 * 18 + payload % 2;
}

// How to compress.
struct CompressOptions {
  // Threads that compress: 1, the default, codes on the calling thread alone, as the lzss
  // command does; 0 starts one thread per core besides the calling one, and a count N above
  // 1 starts N. Every count gives the same bytes.
  unsigned threads = 1;
  // Called with the counts so far as the input is taken, after every 64 KiB or less, and
  // once at the end with the totals; not with the Compressor, whose caller sees the input
  // go. May throw, which ends the call.
  std::function<void(const EncodeStats&)> progress = nullptr;
};

// The complete compressed file for `input`.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input,
                                   const CompressOptions& options = {});

// Compresses everything `input` yields into `output` as a complete file, and returns the
// counts that went into its header.
EncodeStats compress(ByteSource& input, ByteSink& output, const CompressOptions& options = {});

// Restores the data of the complete compressed file `file`.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> file);

// Restores a complete compressed file from `input` into `output` and returns its header.
// The sink's overwrite_header() is never called, so it may do nothing (DiscardSink takes the
// data and keeps none of it, for checking a file).
CompressedHeader decompress(ByteSource& input, ByteSink& output);

class PushCompressor;

// Compresses data that arrives in pieces into output space offered in pieces:
//
//   lzss::Compressor compressor;
//   for each piece of the input, and then once more with an empty one and last = true:
//     do {
//       n = compressor.run(piece, buffer, last);  // takes input from the front of piece
//       hand on the first n bytes of buffer;
//     } while (!piece.empty() || n == buffer.size());
//   compressor.finished() is now true: put compressor.header() at the front of the file.
//
// The output begins with 8 zero bytes, which stand in for the header: it is known only once
// the input has ended, and then replaces them. Memory is fixed (about 90 KB on one thread),
// whatever the input; a piece of any size, down to one byte, gives the same file.
class Compressor {
 public:
  // Only options.threads counts here.
  explicit Compressor(const CompressOptions& options = {});
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;

  // Takes bytes from the front of `input`, removing what it took, and writes compressed
  // bytes to the front of `output`; returns how many. `last`: nothing follows `input`.
  // Returns when `output` is full, or when all of `input` is taken and everything it allows
  // is written: with `last`, the whole file. Throws SizeLimitError at 4 GiB; the compressor
  // must then be reset.
  std::size_t run(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output, bool last);
  // True once the input has ended and the whole file has been handed out.
  bool finished() const;
  // The header for the front of the file, once finished(): input size, payload size.
  HeaderBytes header() const;
  // Begins a new file, forgetting the last one.
  void reset();

 private:
  std::unique_ptr<PushCompressor> state_;
};

template <std::size_t kBlock>
class BasicDecoder;

// What becomes of bytes that follow the payload of a file a decompressor restores.
enum class TrailingBytes {
  kDamage,  // they are damage (kBytesAfterPayload): a file holds one compressed file
  kLeave,   // they are left to the caller, who may hold more data behind the file
};

// Restores a file that arrives in pieces into output space offered in pieces, the mirror of
// Compressor:
//
//   lzss::Decompressor decompressor;
//   for each piece of the file, and then once more with an empty one and last = true:
//     do {
//       n = decompressor.run(piece, buffer, last);  // takes input from the front of piece
//       hand on the first n bytes of buffer;
//     } while (!piece.empty() || n > 0);
//   decompressor.finished() is now true.
//
// It restores at most 32 KiB ahead of what the caller has taken, so memory stays fixed
// (about 37 KB) whatever the file claims. Every byte restored before damage shows is handed
// out before the FormatError is thrown, however the file falls into pieces.
class Decompressor {
 public:
  explicit Decompressor(TrailingBytes trailing = TrailingBytes::kDamage);
  ~Decompressor();
  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;

  // Takes bytes of the file from the front of `input`, removing what it took, and writes
  // restored bytes to the front of `output`; returns how many. `last`: no byte of the file
  // follows `input`, so a file that is not complete by then is damaged. Throws FormatError
  // once the bytes at hand show damage and all restored before it has been handed out, in
  // a call that would write nothing; the decompressor must then be reset.
  std::size_t run(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output, bool last);
  // True once the whole file has been restored and handed out.
  bool finished() const;
  // Bytes of the file taken so far, header included.
  std::uint64_t file_offset() const;
  // The header, once its 8 bytes have been taken; nullptr before.
  const CompressedHeader* header() const;
  // Begins a new file, forgetting the last one.
  void reset(TrailingBytes trailing = TrailingBytes::kDamage);

 private:
  std::unique_ptr<BasicDecoder<8 * 4096>> state_;
};

}  // namespace lzss
