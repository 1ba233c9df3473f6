// decoder.h - restores the input from a compressed file, and refuses a damaged one.
//
// A reader keeps the same ring as the encoder: 4096 positions, input byte k at position
// (kStartPos + k) mod kWindowSize. A pair names an absolute ring position; the bytes it
// copies are those found there at the moment of the copy, one at a time, so a source that
// starts fewer than L positions behind repeats the bytes the same pair has just produced.
// Every position starts as kFillByte: the encoder's first strings may match the fill, and a
// file from another writer may name any of the 4096 positions, including those the first
// bytes have not reached yet.
//
// The decoder writes into a linear buffer instead of a ring: kWindowSize bytes of history,
// then a block of output. Buffer index i always holds ring position (i + kStartPos) mod
// kWindowSize, because the block is handed on in whole multiples of kWindowSize and the rest
// moves down by as much; so a pair's source is simply the latest index below the write
// index that holds its position, between 1 and kWindowSize bytes back. The history starts as
// kFillByte, which makes the fill an ordinary part of the buffer.
//
// Two loops do the work. The fast one decodes whole groups while the input at hand holds a
// group and a little more, the block has room for the largest output of a group (8 pairs of
// kMaxMatch bytes), and the restored size is at least that far away. It checks nothing per
// unit, and every unit makes the same 24-byte move, from a literal's byte in the input or
// from a pair's source, picked without a branch; the bytes past the unit's length land in
// the slack behind it and are overwritten by the next units. The careful loop decodes the
// rest, at the ends of the input at hand, of a block and of the file, one checked unit at a
// time, and keeps its place inside a group or a pair, so that a file may arrive in pieces
// of any size (feed()).
//
// Nothing in the header is trusted: the restored size only bounds the output, and memory
// never grows with it. A file is refused as soon as the damage shows, with the offset (from
// the start of the file) where it shows:
//   - fewer than kHeaderSize bytes;
//   - the file ends before the payload size that its header gives;
//   - the payload ends inside a unit, or before the restored size is reached;
//   - a pair would produce bytes beyond the restored size;
//   - payload bytes are left over once the restored size is reached;
//   - bytes follow the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lzss/byte_io.h"
#include "lzss/constants.h"
#include "lzss/format.h"
#include "lzss/lzss.h"

namespace lzss {

// Restores files, restoring at most kBlock bytes ahead of its caller, into a buffer of its
// own of about kBlock + 4 KiB. Use Decoder (32 KiB blocks), which fits on a thread's stack,
// or WideDecoder (128 KiB blocks) as a static or heap object, which hands on four times
// fewer, larger blocks: less work per byte where each block costs a system call.
template <std::size_t kBlock>
class BasicDecoder {
 public:
  // Output bytes restored ahead of the caller at most, a multiple of kWindowSize.
  static constexpr std::size_t kBlockSize = kBlock;

  // Writes the whole buffer once, so that the memory a process touches does not depend on
  // the size of the data it restores. Ready for a file, as after start().
  BasicDecoder();
  BasicDecoder(const BasicDecoder&) = delete;
  BasicDecoder& operator=(const BasicDecoder&) = delete;

  // Reads a whole compressed file from `input` and writes the restored bytes to `output`,
  // flushing it at the end. Returns the header. Throws FormatError for a damaged file, and
  // passes on what the source and sink throw; the sink may then hold part of the output.
  CompressedHeader run(ByteSource& input, ByteSink& output);

  // The same work for a file that arrives in pieces and is taken in pieces:
  //
  //   decoder.start();
  //   for each piece of the file:                  (the last one may be empty)
  //     do {
  //       decoder.feed(piece, is_last);            // takes what it can from the front
  //       hand on decoder.restored(), then decoder.take(its size);
  //     } while (!piece.empty() || more is restored);
  //
  // feed() restores at most kBlockSize bytes ahead of what was taken, so memory stays fixed
  // whatever the file claims. Damage throws FormatError as soon as the bytes at hand show
  // it; the decoder must then be started again before it is used.

  // Begins a new file, forgetting everything of the last one.
  void start(TrailingBytes trailing = TrailingBytes::kDamage);
  // Restores from the front of `input` as far as its bytes, the file and the room ahead of
  // the caller allow, and removes from `input` what it took. `input_ends`: no byte of the
  // file follows `input`, so a file that is not complete by then is damaged.
  void feed(std::span<const std::uint8_t>& input, bool input_ends);
  // Restored bytes that the caller has not taken yet, in order. Valid until the next call.
  std::span<const std::uint8_t> restored() const { return {buffer_ + out_, buffer_ + o_}; }
  // Takes the first `count` bytes of restored().
  void take(std::size_t count) { out_ += count; }
  // The loop above for a caller with room for `output.size()` bytes: hands out what is
  // restored, feeds, and goes on until the output is full or nothing more can be restored
  // from `input`. Returns the bytes written to `output`. Damage that feeding finds does not
  // throw: every byte restored before it is handed out first, and then damage() tells it.
  std::size_t decode(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output,
                     bool input_ends);
  // Whether decode() found damage and has handed out everything restored before it.
  bool damaged() const { return damaged_ && restored().empty(); }
  // The damage decode() found, as the error that tells it. REQUIRES: damaged().
  FormatError damage() const { return {damage_problem_, damage_offset_, damage_detail_}; }
  // True once the whole file has been restored and taken, and decode() found no damage.
  // Bytes that follow it are refused by the next feed() (TrailingBytes::kDamage) or left in
  // its input (kLeave).
  bool finished() const {
    return header_got_ == kHeaderSize && payload_left_ == 0 && o_ == end_ && out_ == o_ &&
           !damaged_;
  }
  // Bytes of the file taken so far, header included.
  std::uint64_t file_offset() const { return file_offset_; }
  // The header, once its kHeaderSize bytes have been taken.
  bool has_header() const { return header_got_ == kHeaderSize; }
  const CompressedHeader& header() const { return header_; }

 private:
  // Largest output of one group, and how far a pair's copy may run past its end.
  static constexpr std::size_t kGroupOutput = 8 * kMaxMatch;
  static constexpr std::size_t kCopyOverrun = 32;
  static constexpr std::size_t kHistory = kWindowSize;

  // Decodes units one at a time, each checked, from in..in_end (payload bytes only, the
  // first of them at file offset `at`), to the end of the group under way; stops early when
  // the restored size is reached or the bytes run out, and starts no group once the block is
  // full.
  void decode_careful(const std::uint8_t*& in, const std::uint8_t* in_end, std::uint64_t at);
  // Keeps the damage and throws its FormatError.
  [[noreturn]] void fail(FormatProblem problem, std::uint64_t at, const std::string& detail);

  // history | block | room for a group started just before the block's end, and its overrun.
  // Index i holds ring position (i + kStartPos) mod kWindowSize.
  alignas(64) std::uint8_t buffer_[kHistory + kBlockSize + kGroupOutput + kCopyOverrun];
  std::size_t o_ = kHistory;        // where the next restored byte goes
  std::size_t out_ = kHistory;      // the first restored byte not yet taken
  std::uint64_t end_ = kHistory;    // index at which the restored size is reached
  std::uint64_t payload_left_ = 0;  // payload bytes not yet taken
  std::uint64_t file_offset_ = 0;
  CompressedHeader header_;
  std::uint8_t header_bytes_[kHeaderSize] = {};
  std::size_t header_got_ = 0;
  // The flag byte of the group under way, shifted down a bit per unit, above a marker bit:
  // 1 (the marker alone) when the next payload byte is a flag byte.
  unsigned flags_ = 1;
  // The first byte of a pair whose second byte has not arrived yet, or -1.
  int pair_low_ = -1;
  TrailingBytes trailing_ = TrailingBytes::kDamage;
  // The last damage found (fail() keeps it, decode() marks it found), in fixed storage: a
  // push decoder lives in memory that its caller may free without destroying it, so it must
  // own nothing on the heap.
  bool damaged_ = false;
  FormatProblem damage_problem_ = FormatProblem::kShortHeader;
  std::uint64_t damage_offset_ = 0;
  char damage_detail_[48] = {};
};

using Decoder = BasicDecoder<8 * kWindowSize>;
using WideDecoder = BasicDecoder<32 * kWindowSize>;
extern template class BasicDecoder<8 * kWindowSize>;
extern template class BasicDecoder<32 * kWindowSize>;

}  // namespace lzss
