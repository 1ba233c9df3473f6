// reference_encoder.cpp - TEST ORACLE: the straightforward tree and loop (see the header).
#include "reference_encoder.h"

#include <algorithm>
#include <cassert>

namespace lzss::test::reference {
namespace {

// Narrows an index into the link arrays; every position, kNil and root slot index stored here must
// fit in int16_t.
std::int16_t link(int position) { return static_cast<std::int16_t>(position); }

void store_le32(std::uint32_t value, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Empties all 256 root slots and marks every position as outside the trees. The left_ and right_
// links of positions are not cleared, since insert sets both before linking a node.
void ReferenceTree::reset() {
  for (int slot = kRootSlot; slot < kRootSlot + 256; ++slot) right_[slot] = link(kNil);
  for (int p = 0; p < kWindowSize; ++p) parent_[p] = link(kNil);
}

// Walks the tree of the string's first byte, so comparisons start at byte 1. direction starts
// positive because each slot keeps its root as its right child. The longest match is recorded, and
// an equal length found later does not replace it. If a full kMaxMatch match is found, r takes
// that node's place and the old node leaves the tree.
void ReferenceTree::insert(int r) {
  assert(parent_[r] == kNil);
  const std::uint8_t* key = window_.data() + r;
  int direction = 1;
  int p = kRootSlot + key[0];
  left_[r] = link(kNil);
  right_[r] = link(kNil);
  best_length_ = 0;

  for (;;) {
    if (direction >= 0) {
      if (right_[p] == kNil) {
        right_[p] = link(r);
        parent_[r] = link(p);
        return;
      }
      p = right_[p];
    } else {
      if (left_[p] == kNil) {
        left_[p] = link(r);
        parent_[r] = link(p);
        return;
      }
      p = left_[p];
    }
    const std::uint8_t* node = window_.data() + p;
    int length = 1;
    for (; length < kMaxMatch; ++length) {
      // The first differing byte picks the branch; if all kMaxMatch bytes agree, the length equals
      // kMaxMatch and the walk always ends at the break below.
      direction = key[length] - node[length];
      if (direction != 0) break;
    }
    if (length > best_length_) {
      best_position_ = p;
      best_length_ = length;
      if (length == kMaxMatch) break;
    }
  }

  // r takes over p's parent and both children. When a child of p is kNil, the write lands in
  // parent_[kNil], the spare entry past the positions that absorbs it.
  parent_[r] = parent_[p];
  left_[r] = left_[p];
  right_[r] = right_[p];
  parent_[left_[p]] = link(r);
  parent_[right_[p]] = link(r);
  // p hangs from either side of its parent; a root slot uses only its right link.
  if (right_[parent_[p]] == p) {
    right_[parent_[p]] = link(r);
  } else {
    left_[parent_[p]] = link(r);
  }
  parent_[p] = link(kNil);
}

// A node with one empty side is replaced by its other child. A node with two children is replaced
// by its predecessor, the rightmost node of its left subtree.
void ReferenceTree::remove(int p) {
  if (parent_[p] == kNil) return;
  int q;
  if (right_[p] == kNil) {
    q = left_[p];
  } else if (left_[p] == kNil) {
    q = right_[p];
  } else {
    q = left_[p];
    if (right_[q] != kNil) {
      do {
        q = right_[q];
      } while (right_[q] != kNil);
      // The predecessor q is unhooked, and its left subtree takes its place; q then adopts p's
      // left subtree.
      right_[parent_[q]] = left_[q];
      parent_[left_[q]] = parent_[q];
      left_[q] = left_[p];
      parent_[left_[p]] = link(q);
    }
    right_[q] = right_[p];
    parent_[right_[p]] = link(q);
  }
  parent_[q] = parent_[p];
  if (right_[parent_[p]] == p) {
    right_[parent_[p]] = link(q);
  } else {
    left_[parent_[p]] = link(q);
  }
  parent_[p] = link(kNil);
}

Bytes compress(std::span<const std::uint8_t> input,
               const std::function<void(const ReferenceTree&)>& tree_changed) {
  constexpr int kMask = kWindowSize - 1;
  // Static because the window and tree are too large for the stack; this means calls share one
  // instance and must not overlap.
  static ReferenceTree::Window window;  // with the tree, too large for a test's stack
  static ReferenceTree tree(window);
  auto insert = [&](int r) {
    tree.insert(r);
    if (tree_changed) tree_changed(tree);
  };
  auto remove = [&](int p) {
    tree.remove(p);
    if (tree_changed) tree_changed(tree);
  };

  Bytes file(kHeaderSize, 0);
  std::size_t next = 0;
  auto get = [&]() -> int { return next < input.size() ? input[next++] : -1; };

  tree.reset();
  std::uint8_t group[kMaxGroupBytes];
  group[0] = 0;
  int group_length = 1;
  std::uint8_t flag_mask = 1;
  int fill_pos = 0;
  int coding_pos = kStartPos;
  window.fill(0);
  // The positions before the start hold kFillByte, so the first matches can refer to text that no
  // input has written.
  std::fill(window.begin(), window.begin() + coding_pos, kFillByte);

  int lookahead_len = 0;
  while (lookahead_len < kMaxMatch) {
    const int c = get();
    if (c < 0) break;
    window[static_cast<unsigned>(kStartPos + lookahead_len)] = static_cast<std::uint8_t>(c);
    ++lookahead_len;
  }
  if (lookahead_len > 0) {
    // The kMaxMatch fill-byte positions just before the start are inserted first, then the start
    // itself, whose insert sets the first best match.
    for (int back = 1; back <= kMaxMatch; ++back) insert(coding_pos - back);
    insert(coding_pos);
    do {
      // Near the end of input a match can reach past the bytes left; it is cut to the lookahead.
      int match_length = std::min(tree.best_length(), lookahead_len);
      // A match of at most kThreshold bytes is sent as one literal instead, and its flag bit is
      // set to 1.
      if (match_length <= kThreshold) {
        match_length = 1;
        group[0] |= flag_mask;
        group[group_length++] = window[static_cast<unsigned>(coding_pos)];
      } else {
        const int position = tree.best_position();
        // The low 8 bits of the position fill the first byte; the high 4 bits go in the top nibble
        // of the second, with length minus (kThreshold + 1) in its low nibble. Position 0x9AB
        // gives 0xAB, then 0x90 combined with that length code.
        group[group_length++] = static_cast<std::uint8_t>(position);
        group[group_length++] =
            static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (match_length - (kThreshold + 1)));
      }
      flag_mask = static_cast<std::uint8_t>(flag_mask << 1);
      // After eight units the mask has shifted out to zero, and the flag byte with its units is
      // appended.
      if (flag_mask == 0) {
        file.insert(file.end(), group, group + group_length);
        group[0] = 0;
        group_length = 1;
        flag_mask = 1;
      }
      int refilled = 0;
      // For each byte consumed, the oldest position fill_pos leaves the tree and is overwritten,
      // and the new coding position is inserted.
      while (refilled < match_length) {
        const int c = get();
        if (c < 0) break;
        remove(fill_pos);
        window[static_cast<unsigned>(fill_pos)] = static_cast<std::uint8_t>(c);
        // The first kMaxMatch - 1 bytes are copied again past the window's end, so comparisons
        // near the end read the wrapped bytes without masking.
        if (fill_pos < kMaxMatch - 1) {
          window[static_cast<unsigned>(kWindowSize + fill_pos)] = static_cast<std::uint8_t>(c);
        }
        fill_pos = (fill_pos + 1) & kMask;
        coding_pos = (coding_pos + 1) & kMask;
        insert(coding_pos);
        ++refilled;
      }
      // Once input runs out, the remaining steps only shrink the lookahead, and nothing is
      // inserted after it empties.
      for (; refilled < match_length; ++refilled) {
        remove(fill_pos);
        fill_pos = (fill_pos + 1) & kMask;
        coding_pos = (coding_pos + 1) & kMask;
        if (--lookahead_len != 0) insert(coding_pos);
      }
    } while (lookahead_len > 0);
    if (group_length > 1) file.insert(file.end(), group, group + group_length);
  }
  // The header holds the input size and then the payload size, each as 32-bit little-endian.
  store_le32(static_cast<std::uint32_t>(input.size()), file.data());
  store_le32(static_cast<std::uint32_t>(file.size() - kHeaderSize), file.data() + 4);
  return file;
}

}  // namespace lzss::test::reference
