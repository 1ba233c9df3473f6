// encoder.h - the encoding loop: window, lookahead, groups and counts.
//
// The window is a ring of kWindowSize bytes. Input byte k goes to ring position
// (kStartPos + k) mod kWindowSize; positions before kStartPos start as kFillByte, so the
// first strings can already match them. The coder keeps kMaxMatch uncoded bytes, the
// lookahead, from coding_pos on; fill_pos = coding_pos + kMaxMatch (mod kWindowSize) is
// where the next input byte goes, and it holds the oldest string of the ring, so that
// position leaves the match tree just before its byte is overwritten. The first
// kMaxMatch - 1 ring positions are mirrored behind the ring, which lets the tree read any
// string without wrapping.
//
// Each coding step takes the tree's longest match for the string at coding_pos (the insert
// of coding_pos made at the end of the step before), clipped to the bytes still uncoded.
// A match of kThreshold bytes or less becomes a literal, a longer one a pair. The step
// then reads as many new bytes as it coded, sliding both positions and re-indexing the
// tree one byte at a time. After the input ends, steps still slide the window without
// reading, until the lookahead is used up. Only the last position a step slides to is
// coded next, so only its insert asks the tree for a match; the others are entered
// without one (MatchTree::enter), which walks and links the same way.
//
// Units gather in a group of up to eight behind a flag byte; a group is written the moment
// its eighth unit is stored, and a last partial group at the end. Bytes beyond the end of
// the input (stale window bytes, and the zeros the window starts with) still steer the
// tree's walk, so they are part of what fixes the output and must be exactly as described.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "lzss/byte_io.h"
#include "lzss/constants.h"
#include "lzss/format.h"
#include "lzss/match_tree.h"

namespace lzss {

// Bytes read and payload bytes written so far. Both are 32 bits wide, like the header
// fields they end up in.
struct EncodeStats {
  std::uint32_t bytes_in = 0;
  std::uint32_t bytes_out = 0;
};

// Thrown when the input or the payload reaches 2^32 bytes, which the header cannot hold.
class SizeLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hooks that report nothing. A hooks type may define any of:
//   void progress(const EncodeStats&)   once per coding step, after the step's reads;
//   void summary(const EncodeStats&)    once, after the last group has been written;
//   void tree_changed(const MatchTree&) after every insert and remove (for checking).
// The encoder calls them directly, so a hook can be inlined into the loop.
struct NoHooks {};

class Encoder {
 public:
  Encoder() : tree_(window_) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Codes the whole of `input` into `output` as a payload of groups; writes no header.
  // Throws SizeLimitError at 2^32 input or payload bytes, and passes on what the source
  // and sink throw.
  template <class Hooks = NoHooks>
  EncodeStats run(ByteSource& input, ByteSink& output, Hooks&& hooks = {});

 private:
  // Enters `position` into the tree; asks for its longest match only if `coded_next`.
  template <class Hooks>
  void insert(int position, bool coded_next, Hooks& hooks) {
    if (coded_next) {
      tree_.insert(position);
    } else {
      tree_.enter(position);
    }
    if constexpr (requires { hooks.tree_changed(tree_); }) hooks.tree_changed(tree_);
  }
  template <class Hooks>
  void remove(int position, Hooks& hooks) {
    tree_.remove(position);
    if constexpr (requires { hooks.tree_changed(tree_); }) hooks.tree_changed(tree_);
  }

  Window window_{};
  MatchTree tree_;
};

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
  // Codes the string at a coding position as a literal (`literal`, its first byte) or, for a
  // match longer than kThreshold bytes, as a pair; writes the group out when it holds eight
  // units. Returns the number of input bytes the unit codes.
  int store(int match_length, int match_position, std::uint8_t literal, ByteSink& output,
            EncodeStats& stats) {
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

template <class Hooks>
EncodeStats Encoder::run(ByteSource& input, ByteSink& output, Hooks&& hooks) {
  constexpr int kPositionMask = kWindowSize - 1;
  EncodeStats stats;

  tree_.reset();
  GroupBuffer group;
  int fill_pos = 0;
  int coding_pos = kStartPos;

  window_.fill(0);
  std::fill(window_.begin(), window_.begin() + coding_pos, kFillByte);

  int lookahead_len = 0;
  while (lookahead_len < kMaxMatch) {
    const int c = input.get();
    if (c == ByteSource::kEnd) break;
    window_[static_cast<unsigned>(kStartPos + lookahead_len)] = static_cast<std::uint8_t>(c);
    ++lookahead_len;
  }
  stats.bytes_in = static_cast<std::uint32_t>(lookahead_len);
  if (stats.bytes_in == 0) return stats;

  for (int back = 1; back <= kMaxMatch; ++back) insert(coding_pos - back, false, hooks);
  insert(coding_pos, true, hooks);

  // From here on the input is taken a block at a time; next..end is what is left of it.
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;

  do {
    const int step_length =
        group.store(std::min(tree_.best_length(), lookahead_len), tree_.best_position(),
                    window_[static_cast<unsigned>(coding_pos)], output, stats);
    int refilled = 0;
    for (;;) {
      if (next == end) {
        const std::span<const std::uint8_t> block = input.read_block();
        if (block.empty()) break;
        next = block.data();
        end = block.data() + block.size();
      }
      remove(fill_pos, hooks);
      const std::uint8_t c = *next++;
      window_[static_cast<unsigned>(fill_pos)] = c;
      if (fill_pos < kMaxMatch - 1) window_[static_cast<unsigned>(kWindowSize + fill_pos)] = c;
      fill_pos = (fill_pos + 1) & kPositionMask;
      coding_pos = (coding_pos + 1) & kPositionMask;
      if (++refilled == step_length) {
        insert(coding_pos, true, hooks);
        break;
      }
      insert(coding_pos, false, hooks);
    }
    const std::uint32_t before = stats.bytes_in;
    stats.bytes_in += static_cast<std::uint32_t>(refilled);
    if (stats.bytes_in < before) throw SizeLimitError("input is 4 GiB or larger");

    if constexpr (requires { hooks.progress(stats); }) hooks.progress(stats);

    while (refilled < step_length) {
      remove(fill_pos, hooks);
      fill_pos = (fill_pos + 1) & kPositionMask;
      coding_pos = (coding_pos + 1) & kPositionMask;
      ++refilled;
      if (--lookahead_len != 0) insert(coding_pos, refilled == step_length, hooks);
    }
  } while (lookahead_len > 0);

  group.finish(output, stats);
  if constexpr (requires { hooks.summary(stats); }) hooks.summary(stats);
  return stats;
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
