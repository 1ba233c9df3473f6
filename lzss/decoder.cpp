// decoder.cpp - the two decoding loops, and the checks at the edges of the file.
#include "lzss/decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "lzss/cpu.h"

namespace lzss {

const char* describe(FormatProblem problem) {
  // By FormatProblem, in its order.
  static constexpr const char* kDescriptions[] = {
      "the file is shorter than its 8-byte header",
      "the file is shorter than its header says",
      "the payload ends before the restored size is reached",
      "a pair reaches past the restored size",
      "payload bytes are left over after the restored size is reached",
      "the file is longer than its header says",
  };
  static_assert(std::size(kDescriptions) ==
                static_cast<std::size_t>(FormatProblem::kBytesAfterPayload) + 1);
  const auto index = static_cast<std::size_t>(problem);
  return index < std::size(kDescriptions) ? kDescriptions[index] : "the file is damaged";
}

FormatError::FormatError(FormatProblem problem, std::uint64_t offset, const std::string& detail)
    : std::runtime_error(std::string(describe(problem)) +
                         (detail.empty() ? "" : " (" + detail + ")") + " at byte " +
                         std::to_string(offset)),
      problem_(problem),
      offset_(offset) {}

namespace {

// Copies the `length` bytes that start `distance` bytes behind `to`, one after the other as
// if byte by byte, so that a source closer than `length` repeats what the copy has just
// written. May write up to 29 bytes past the end of the copy.
inline void copy_match(std::uint8_t* to, std::size_t distance, unsigned length) {
  const std::uint8_t* from = to - distance;
  if (distance >= 16) {
    // Each move reads only bytes in place before it starts: 16 bytes back at least.
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 16);
  } else if (distance >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + 16, from + 16, 8);
  } else {
    for (unsigned j = 0; j < length; ++j) to[j] = from[j];
  }
}

// Produces the pair (b0, b1) at index o of `buffer`, where index i holds ring position
// (i + kStartPos) mod kWindowSize; returns its length. The source lies 1 to kWindowSize
// indexes back, a whole ring when the pair names o's own position.
inline unsigned produce_pair(std::uint8_t* buffer, std::size_t o, unsigned b0, unsigned b1) {
  const unsigned position = b0 | (b1 & 0xF0u) << 4;
  const unsigned length = (b1 & 0x0Fu) + (kThreshold + 1);
  const std::size_t distance =
      ((o + kStartPos - position - 1) & static_cast<std::size_t>(kWindowSize - 1)) + 1;
  copy_match(buffer + o, distance, length);
  return length;
}

// Input bytes the fast loop keeps in hand: a whole group, and behind its last unit room for
// a literal's wide move, which reads on past the byte it needs.
constexpr std::ptrdiff_t kFastInput = kMaxGroupBytes + 24;

// What one unit of a group moves: from where, how many bytes of it count, how far the input
// advances, and how far back a pair's source lies, less one (kNear for a literal).
struct Move {
  const std::uint8_t* from;
  std::size_t length;
  std::size_t step;
  std::size_t back;
};

// A pair whose source lies fewer than kNear + 1 bytes back reads bytes that its own wide move
// writes: it takes the byte loop.
constexpr std::size_t kNear = 15;

// Turns the pair's move into the literal's when the unit's `bit` of `flags` is set, without
// a branch: whether a unit is a literal or a pair is a coin toss on most data, and compilers
// turn the plain conditional into jumps.
inline void pick_literal(unsigned flags, unsigned bit, const std::uint8_t* in, Move& move) {
#if LZSS_X86_64_ASM
  asm("testl %[bit], %[flags]\n\t"
      "cmovnz %[in], %[from]\n\t"
      "cmovnz %[one], %[length]\n\t"
      "cmovnz %[one], %[step]\n\t"
      "cmovnz %[near], %[back]"
      : [from] "+r"(move.from), [length] "+r"(move.length), [step] "+r"(move.step),
        [back] "+r"(move.back)
      : [flags] "r"(flags), [bit] "ri"(bit), [in] "r"(in), [one] "r"(std::size_t{1}),
        [near] "r"(kNear)
      : "cc");
#else
  if (flags & bit) move = {in, 1, 1, kNear};
#endif
}

// Decodes whole groups without a check per unit while o < fast_end and the input in hand
// holds kFastInput bytes. The caller guarantees room for a group's output and its overrun
// from any o below fast_end, and that the restored size lies at least that far away.
//
// Every unit makes the same move, 24 bytes from its source to o: a literal's source is its
// byte in the input, a pair's the bytes it names; only the length (1 or the pair's) says how
// far o advances, and the bytes past it are overwritten by the next unit. So a unit costs
// no branch on its kind. The one exception is a pair whose source lies fewer than 16 bytes
// back, which must repeat bytes it writes itself: it takes a byte loop.
inline void decode_fast(std::uint8_t* buffer, std::size_t& o_ref, std::size_t fast_end,
                        const std::uint8_t*& in_ref, const std::uint8_t* in_end) {
  // Local copies, so that both stay in registers; the output as a pointer, which is what
  // every move needs.
  std::uint8_t* to = buffer + o_ref;
  std::uint8_t* const to_end = buffer + fast_end;
  const std::uint8_t* in = in_ref;
  // The ring position of `to` is its address plus this, modulo kWindowSize.
  const std::uintptr_t ring_bias = kStartPos - reinterpret_cast<std::uintptr_t>(buffer);
  while (to < to_end && in_end - in >= kFastInput) {
    const unsigned flags = *in++;
    if (flags == 0xFF) {
      std::memcpy(to, in, 8);
      in += 8;
      to += 8;
      continue;
    }
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      const std::size_t b0 = in[0];
      const std::size_t b1 = in[1];
      // The latest byte before `to` that holds the pair's ring position lies back + 1 bytes
      // back.
      const std::size_t position = b0 | (b1 & 0xF0u) << 4;
      const std::size_t back = (reinterpret_cast<std::uintptr_t>(to) + ring_bias - 1 - position) &
                               static_cast<std::size_t>(kWindowSize - 1);
      Move move{to - 1 - back, (b1 & 0x0Fu) + (kThreshold + 1), 2, back};
      pick_literal(flags, 1u << k, in, move);
      if (move.back < kNear) [[unlikely]] {
        for (std::size_t j = 0; j < move.length; ++j) to[j] = move.from[j];
      } else {
        std::memcpy(to, move.from, 16);
        std::memcpy(to + 16, move.from + 16, 8);
      }
      to += move.length;
      in += move.step;
    }
  }
  o_ref = static_cast<std::size_t>(to - buffer);
  in_ref = in;
}

std::string bytes_missing(std::uint64_t count) { return std::to_string(count) + " bytes missing"; }

}  // namespace

template <std::size_t kBlock>
void BasicDecoder<kBlock>::fail(FormatProblem problem, std::uint64_t at,
                                const std::string& detail) {
  damage_problem_ = problem;
  damage_offset_ = at;
  // Every detail is a few words and a count: it fits.
  const std::size_t n = std::min(detail.size(), sizeof damage_detail_ - 1);
  std::memcpy(damage_detail_, detail.data(), n);
  damage_detail_[n] = '\0';
  throw FormatError(problem, at, detail);
}

template <std::size_t kBlock>
BasicDecoder<kBlock>::BasicDecoder() {
  std::fill(std::begin(buffer_), std::end(buffer_), kFillByte);
  start();
}

template <std::size_t kBlock>
void BasicDecoder<kBlock>::start(TrailingBytes trailing) {
  std::fill(buffer_, buffer_ + kHistory, kFillByte);
  o_ = out_ = kHistory;
  end_ = kHistory;
  payload_left_ = 0;
  file_offset_ = 0;
  header_ = {};
  header_got_ = 0;
  flags_ = 1;
  pair_low_ = -1;
  trailing_ = trailing;
  damaged_ = false;
}

template <std::size_t kBlock>
void BasicDecoder<kBlock>::decode_careful(const std::uint8_t*& in, const std::uint8_t* in_end,
                                          std::uint64_t at) {
  const std::uint8_t* const first = in;
  while (in != in_end && o_ != end_) {
    if (flags_ == 1) {
      // A group may run kGroupOutput past the block's end, so it must start before it.
      if (o_ >= kHistory + kBlockSize) return;
      flags_ = 0x100u | *in++;
      continue;
    }
    if (flags_ & 1) {
      buffer_[o_++] = *in++;
    } else if (pair_low_ < 0) {
      pair_low_ = *in++;
      continue;
    } else {
      const unsigned high = *in++;
      const unsigned length = (high & 0x0Fu) + (kThreshold + 1);
      if (o_ + length > end_) {
        fail(FormatProblem::kPairPastEnd, at + static_cast<std::uint64_t>(in - first) - 2,
             std::to_string(o_ + length - end_) + " bytes too many");
      }
      o_ += produce_pair(buffer_, o_, static_cast<unsigned>(pair_low_), high);
      pair_low_ = -1;
    }
    flags_ >>= 1;
    if (flags_ == 1) return;  // the group is done: the fast loop may take the next ones
  }
}

template <std::size_t kBlock>
void BasicDecoder<kBlock>::feed(std::span<const std::uint8_t>& input, bool input_ends) {
  static_assert(kBlockSize % kWindowSize == 0, "the block moves on in whole rings");
  static_assert(kCopyOverrun >= 32 - (kThreshold + 1), "room for the overrun of a copy");

  while (header_got_ < kHeaderSize) {
    if (input.empty()) {
      if (input_ends) {
        fail(FormatProblem::kShortHeader, header_got_, std::to_string(header_got_) + " bytes");
      }
      return;
    }
    header_bytes_[header_got_++] = input.front();
    input = input.subspan(1);
    ++file_offset_;
    if (header_got_ == kHeaderSize) {
      header_ = unpack_header(header_bytes_);
      end_ = kHistory + std::uint64_t{header_.input_size};
      payload_left_ = header_.payload_size;
    }
  }

  for (;;) {
    if (o_ == end_) {
      // The restored size is reached: the payload must end here, and the file with it.
      if (payload_left_ == 0) {
        if (!input.empty() && trailing_ == TrailingBytes::kDamage) {
          fail(FormatProblem::kBytesAfterPayload, file_offset_, "");
        }
        return;
      }
      if (!input.empty()) {
        fail(FormatProblem::kPayloadLeftOver, file_offset_,
             std::to_string(payload_left_) + " bytes");
      }
      if (input_ends) fail(FormatProblem::kFileEnds, file_offset_, bytes_missing(payload_left_));
      return;
    }
    if (o_ >= kHistory + kBlockSize) {
      // Move on by whole rings, so that index and ring position stay in step, once the
      // caller has taken them; the last kWindowSize bytes stay as history.
      const std::size_t done = (o_ - kHistory) / kWindowSize * kWindowSize;
      if (out_ < kHistory + done) return;
      std::memmove(buffer_, buffer_ + done, o_ - done);
      o_ -= done;
      out_ -= done;
      end_ -= done;
    }

    const std::size_t at_hand =
        static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), payload_left_));
    if (at_hand == 0) {
      if (payload_left_ == 0) {
        fail(FormatProblem::kPayloadEnds, file_offset_,
             flags_ == 1    ? "at a flag byte"
             : (flags_ & 1) ? "inside a literal"
                            : "inside a pair");
      }
      if (input_ends) fail(FormatProblem::kFileEnds, file_offset_, bytes_missing(payload_left_));
      return;
    }
    const std::uint8_t* in = input.data();
    const std::uint8_t* const in_end = in + at_hand;
    if (flags_ == 1) {
      // Whole groups without checks, while a group fits the bytes at hand, the block and the
      // restored size.
      const std::size_t fast_end = static_cast<std::size_t>(std::min<std::uint64_t>(
          kHistory + kBlockSize, end_ > kGroupOutput ? end_ - kGroupOutput : 0));
      decode_fast(buffer_, o_, fast_end, in, in_end);
    }
    // Then one group with every unit checked: near the end of the bytes at hand, of the
    // block or of the restored data.
    decode_careful(in, in_end, file_offset_ + static_cast<std::uint64_t>(in - input.data()));
    const std::size_t used = static_cast<std::size_t>(in - input.data());
    input = input.subspan(used);
    payload_left_ -= used;
    file_offset_ += used;
  }
}

template <std::size_t kBlock>
CompressedHeader BasicDecoder<kBlock>::run(ByteSource& input, ByteSink& output) {
  start();
  std::span<const std::uint8_t> block;
  bool ended = false;
  for (;;) {
    if (block.empty() && !ended) {
      block = input.read_block();
      ended = block.empty();
    }
    feed(block, ended);
    // The restored bytes go on when the block is full (feed() left input behind) or the file
    // is done: whole blocks, which a sink hands on without copying them.
    const std::span<const std::uint8_t> ready = restored();
    if (!block.empty() || ended ||
        (!ready.empty() && header_got_ == kHeaderSize && payload_left_ == 0 && o_ == end_)) {
      output.write(ready.data(), ready.size());
      take(ready.size());
    }
    // Finished, and nothing follows: feed() refuses any byte after the payload.
    if (finished() && ended) break;
  }
  output.flush();
  return header_;
}

template <std::size_t kBlock>
std::size_t BasicDecoder<kBlock>::decode(std::span<const std::uint8_t>& input,
                                         std::span<std::uint8_t> output, bool input_ends) {
  std::size_t written = 0;
  for (;;) {
    // What is restored goes out first: the decoder restores only so far ahead of it.
    const std::span<const std::uint8_t> ready = restored();
    const std::size_t n = std::min(ready.size(), output.size() - written);
    if (n != 0) std::memcpy(output.data() + written, ready.data(), n);
    take(n);
    written += n;
    if (n < ready.size() || damaged_) return written;  // the output is full, or no more
    try {
      feed(input, input_ends);
    } catch (const FormatError&) {
      // What was restored before the damage is sound, and goes out first.
      damaged_ = true;
      continue;
    }
    if (restored().empty()) return written;  // nothing more without more input
  }
}

template class BasicDecoder<8 * kWindowSize>;
template class BasicDecoder<32 * kWindowSize>;

}  // namespace lzss
