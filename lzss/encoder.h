// encoder.h - the encoding loop: window, lookahead, groups and counts, resumable at any byte.
//
// The window is a ring of kWindowSize bytes. Input byte j goes to ring position
// (kStartPos + j) mod kWindowSize; positions before kStartPos start as kFillByte, so the
// first strings can already match them. The first kMaxMatch - 1 ring positions are mirrored
// behind the ring, which lets the tree read any string without wrapping.
//
// Positions are counted as input indexes. Slide t (t = 0, 1, ...) moves the window on by
// one: ring position t mod kWindowSize, the oldest string, leaves the match tree; input byte
// t + kMaxMatch, if there is one, is stored there; and the string of input byte t + 1
// enters the tree. So after t slides the window holds the bytes up to t + kMaxMatch - 1, the
// kMaxMatch bytes from index t on are the lookahead, and a string enters the tree only once
// all of its bytes are in place. Bytes beyond the end of the input (stale window bytes, and
// the zeros the window starts with) still steer the tree's walk, so they are part of what
// fixes the output and must be exactly as described.
//
// Each coding step codes the string at the coding index c with the tree's longest match
// for it (the insert made by the slide that reached c), clipped to the bytes still uncoded:
// a match of kThreshold bytes or less becomes a literal, a longer one a pair. The step then
// slides the window up to the new c, taking one input byte per slide while the input lasts
// (the refill), and after the input has ended slides without one (the tail). Only the slide
// that reaches the next coding index asks the tree for a match; the others enter their
// strings without one (MatchTree::enter), which walks and links the same way.
//
// Units gather in a group of up to eight behind a flag byte; a group is written the moment
// its eighth unit is stored, and a last partial group at the end.
//
// code() runs this loop over input that arrives in pieces of any size: it takes bytes from
// the front of the piece it is given and returns when the piece is used up, in the middle of
// a refill if need be, or when the next coding index reaches a limit; the next call goes on
// exactly where it stopped. Every caller codes through it: run() below (the command's loop,
// with its hooks), the push compressor, and the threaded encoder's blocks on one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "lzss/byte_io.h"
#include "lzss/constants.h"
#include "lzss/format.h"
#include "lzss/lzss.h"
#include "lzss/match_tree.h"

namespace lzss {

// Hooks that report nothing. A hooks type may define any of:
//   void progress(const EncodeStats&)   once per coding step, after the step's refill;
//   void summary(const EncodeStats&)    once, after the last group has been written;
//   void tree_changed(const MatchTree&) after every insert and remove (for checking).
// The encoder calls them directly, so a hook can be inlined into the loop.
struct NoHooks {};

// The ring position of input byte j.
constexpr int ring_position(std::uint64_t j) {
  return static_cast<int>((kStartPos + j) & (kWindowSize - 1));
}

// Writes a finished group and counts it. The payload size must stay below 2^32, which the
// header's 32-bit field can hold; a count that wraps means it did not.
inline void write_group(ByteSink& output, const std::uint8_t* group, int group_length,
                        EncodeStats& stats) {
  output.write(group, static_cast<std::size_t>(group_length));
  const std::uint32_t before = stats.bytes_out;
  stats.bytes_out += static_cast<std::uint32_t>(group_length);
  if (stats.bytes_out < before) throw SizeLimitError("compressed data would reach 4 GiB");
}

// The group under way: a flag byte and up to eight units behind it.
class GroupBuffer {
 public:
  // Codes the string at a coding position: with its match of `match_length` bytes at
  // `match_position`, clipped to the `uncoded` bytes left of the input from there on, as a
  // pair if that is longer than kThreshold, and otherwise as the literal `literal`, its first
  // byte. Writes the group out when it holds eight units. Returns the number of input bytes
  // the unit codes.
  int store(int match_length, int match_position, std::uint64_t uncoded, std::uint8_t literal,
            ByteSink& output, EncodeStats& stats) {
    if (static_cast<std::uint64_t>(match_length) > uncoded) {
      match_length = static_cast<int>(uncoded);
    }
    if (match_length <= kThreshold) {
      match_length = 1;
      bytes_[0] |= flag_mask_;
      bytes_[length_++] = literal;
    } else {
      pack_pair(match_position, match_length, bytes_ + length_);
      length_ += 2;
    }
    flag_mask_ = static_cast<std::uint8_t>(flag_mask_ << 1);
    if (flag_mask_ == 0) {
      write_group(output, bytes_, length_, stats);
      bytes_[0] = 0;
      length_ = 1;
      flag_mask_ = 1;
    }
    return match_length;
  }

  // Writes the last group, if it holds any unit.
  void finish(ByteSink& output, EncodeStats& stats) {
    if (length_ > 1) write_group(output, bytes_, length_, stats);
  }

 private:
  std::uint8_t bytes_[kMaxGroupBytes] = {};
  int length_ = 1;
  std::uint8_t flag_mask_ = 1;
};

class Encoder {
 public:
  // No limit on the coding index for code().
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  // Ready for an input, as after start().
  Encoder() : tree_(window_) { start(); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Begins a new input, forgetting everything of the last one.
  void start();

  // Takes input bytes from the front of `input`, codes what they allow and writes the
  // groups to `output`; removes from `input` what it took. `input_ends`: nothing follows
  // `input`, so once it is used up the rest is coded to the end. Returns when `input` is
  // used up (and, if it ends the input, everything is coded: finished()), or before the
  // coding step of an index at or past `limit`. Throws SizeLimitError at 2^32 input or
  // payload bytes, and passes on what the sink throws.
  template <class Hooks = NoHooks>
  void code(std::span<const std::uint8_t>& input, bool input_ends, ByteSink& output,
            std::uint64_t limit, Hooks& hooks);

  // Codes everything `input` yields into `output` as a payload of groups; writes no header.
  // Throws as code() does, and passes on what the source throws.
  template <class Hooks = NoHooks>
  EncodeStats run(ByteSource& input, ByteSink& output, Hooks&& hooks = {});

  // True once the whole input is coded and the last group written.
  bool finished() const { return phase_ == Phase::kDone; }
  // The counts so far: input bytes taken, payload bytes written.
  const EncodeStats& stats() const { return stats_; }
  // Input bytes taken so far.
  std::uint64_t taken() const { return taken_; }
  // The index of the next string to code.
  std::uint64_t coding_index() const { return c_; }

 private:
  friend class ParallelEncoder;

  enum class Phase { kFirstRead, kCoding, kDone };

  // Takes up to kMaxMatch bytes into the lookahead; primes the tree once it has them or the
  // input ends.
  template <class Hooks>
  void first_read(const std::uint8_t*& next, const std::uint8_t* end, bool input_ends,
                  Hooks& hooks);
  // Enters the string of input byte j; asks for its longest match only if `coded_next`.
  template <class Hooks>
  void enter(std::uint64_t j, bool coded_next, Hooks& hooks) {
    if (coded_next) {
      tree_.insert(ring_position(j));
    } else {
      tree_.enter(ring_position(j));
    }
    if constexpr (requires { hooks.tree_changed(tree_); }) hooks.tree_changed(tree_);
  }
  template <class Hooks>
  void leave(std::uint64_t t, Hooks& hooks) {
    tree_.remove(static_cast<int>(t & (kWindowSize - 1)));
    if constexpr (requires { hooks.tree_changed(tree_); }) hooks.tree_changed(tree_);
  }
  // Stores input byte t + kMaxMatch where slide t puts it.
  void store(std::uint64_t t, std::uint8_t byte) {
    const std::size_t q = static_cast<std::size_t>(t & (kWindowSize - 1));
    window_[q] = byte;
    if (q < kMaxMatch - 1) window_[kWindowSize + q] = byte;
  }

  Window window_{};
  MatchTree tree_;
  GroupBuffer group_;
  EncodeStats stats_;
  Phase phase_ = Phase::kFirstRead;
  std::uint64_t t_ = 0;      // slides done
  std::uint64_t c_ = 0;      // the next index to code; t_ < c_ while a step's slides are due
  std::uint64_t taken_ = 0;  // input bytes taken
  bool ended_ = false;       // the input has ended: taken_ is its size
};

inline void Encoder::start() {
  window_.fill(0);
  std::fill(window_.begin(), window_.begin() + kStartPos, kFillByte);
  tree_.reset();
  group_ = GroupBuffer{};
  stats_ = {};
  phase_ = Phase::kFirstRead;
  t_ = c_ = taken_ = 0;
  ended_ = false;
}

template <class Hooks>
void Encoder::first_read(const std::uint8_t*& next, const std::uint8_t* end, bool input_ends,
                         Hooks& hooks) {
  while (taken_ < kMaxMatch && next != end) {
    window_[static_cast<std::size_t>(kStartPos + taken_)] = *next++;
    ++taken_;
  }
  stats_.bytes_in = static_cast<std::uint32_t>(taken_);
  if (taken_ < kMaxMatch && !input_ends) return;
  ended_ = input_ends && next == end;
  if (taken_ == 0) {
    // An empty input: nothing is entered, written or reported.
    phase_ = Phase::kDone;
    return;
  }
  // The kMaxMatch positions before the first coding position, nearest first, then that one
  // with its match.
  for (int back = 1; back <= kMaxMatch; ++back) {
    tree_.enter(kStartPos - back);
    if constexpr (requires { hooks.tree_changed(tree_); }) hooks.tree_changed(tree_);
  }
  enter(0, true, hooks);
  phase_ = Phase::kCoding;
}

template <class Hooks>
void Encoder::code(std::span<const std::uint8_t>& input, bool input_ends, ByteSink& output,
                   std::uint64_t limit, Hooks& hooks) {
  const std::uint8_t* next = input.data();
  const std::uint8_t* const end = next + input.size();
  // Once the input has ended it stays ended, whatever a later call says.
  input_ends = input_ends || ended_;
  if (phase_ == Phase::kFirstRead) first_read(next, end, input_ends, hooks);
  if (phase_ != Phase::kCoding) {
    input = {next, end};
    return;
  }
  // The header counts input bytes in 32 bits: the refill stops at the last byte it can
  // count, and a byte beyond that is refused.
  const std::uint8_t* stop = end;
  if (static_cast<std::uint64_t>(end - next) > kMaxHeaderSize - taken_) {
    stop = next + (kMaxHeaderSize - taken_);
  }
  // Local copies, so that the state stays in registers across the calls of the tree.
  std::uint64_t t = t_;
  std::uint64_t c = c_;
  std::uint64_t taken = taken_;
  GroupBuffer group = group_;
  EncodeStats stats = stats_;
  const auto save = [&] {
    input = {next, end};
    t_ = t;
    c_ = c;
    taken_ = taken;
    group_ = group;
    stats_ = stats;
  };
  for (;;) {
    if (t == c) {
      if (ended_ && c == taken) break;
      if (c >= limit) {
        save();
        return;
      }
      c += static_cast<std::uint64_t>(group.store(tree_.best_length(), tree_.best_position(),
                                                  taken - c, window_[ring_position(c)], output,
                                                  stats));
    }
    while (t < c && next != stop) {
      leave(t, hooks);
      store(t, *next++);
      ++t;
      ++taken;
      enter(t, t == c, hooks);
    }
    if (t < c) {
      if (next != end) throw SizeLimitError("input is 4 GiB or larger");
      if (!input_ends) {
        save();
        return;
      }
      ended_ = true;
    } else if (input_ends && next == end) {
      ended_ = true;
    }
    stats.bytes_in = static_cast<std::uint32_t>(taken);
    if constexpr (requires { hooks.progress(stats); }) hooks.progress(stats);
    // The tail: after the end of the input, the window slides without new bytes.
    while (t < c) {
      leave(t, hooks);
      ++t;
      if (t < taken) enter(t, t == c, hooks);
    }
  }
  group.finish(output, stats);
  save();
  phase_ = Phase::kDone;
  if constexpr (requires { hooks.summary(stats); }) hooks.summary(stats);
}

template <class Hooks>
EncodeStats Encoder::run(ByteSource& input, ByteSink& output, Hooks&& hooks) {
  start();
  while (!finished()) {
    std::span<const std::uint8_t> block = input.read_block();
    code(block, block.empty(), output, kNoLimit, hooks);
  }
  return stats_;
}

// Writes a complete compressed file to `output`: a header placeholder, the payload that
// `code_payload()` writes and counts, then the header with both sizes, rewritten in place.
// Returns the counts; passes on what code_payload() and the sink throw.
template <class CodePayload>
EncodeStats write_file(ByteSink& output, CodePayload&& code_payload) {
  const HeaderBytes placeholder = pack_header({});
  output.write(placeholder.data(), placeholder.size());
  const EncodeStats stats = code_payload();
  output.rewrite_header(pack_header({stats.bytes_in, stats.bytes_out}));
  return stats;
}

// Writes the complete compressed file for what `input` yields to `output`. Returns the
// counts. Throws as Encoder::run does, and passes on what the sink throws when the header
// is rewritten.
template <class Hooks = NoHooks>
EncodeStats compress(Encoder& encoder, ByteSource& input, ByteSink& output, Hooks&& hooks = {}) {
  return write_file(output, [&] { return encoder.run(input, output, hooks); });
}

}  // namespace lzss
