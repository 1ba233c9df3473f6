// match_tree.cpp - insert, remove and reset of the match trees.
#include "lzss/match_tree.h"

#include <cassert>

namespace lzss {
namespace {

std::int16_t link(int position) { return static_cast<std::int16_t>(position); }

}  // namespace

void MatchTree::reset() {
  for (int slot = kRootSlot; slot < kRootSlot + 256; ++slot) right_[slot] = link(kNil);
  for (int p = 0; p < kWindowSize; ++p) parent_[p] = link(kNil);
}

void MatchTree::insert(int r) {
  assert(r >= 0 && r < kWindowSize);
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

    // Byte 0 is equal for every node of the tree; compare the tails.
    const std::uint8_t* node = window_.data() + p;
    int length = 1;
    for (; length < kMaxMatch; ++length) {
      direction = key[length] - node[length];
      if (direction != 0) break;
    }
    if (length > best_length_) {
      best_position_ = p;
      best_length_ = length;
      if (length == kMaxMatch) break;
    }
  }

  // r's string equals p's in all kMaxMatch bytes: r takes p's place and p leaves the tree.
  parent_[r] = parent_[p];
  left_[r] = left_[p];
  right_[r] = right_[p];
  parent_[left_[p]] = link(r);
  parent_[right_[p]] = link(r);
  if (right_[parent_[p]] == p) {
    right_[parent_[p]] = link(r);
  } else {
    left_[parent_[p]] = link(r);
  }
  parent_[p] = link(kNil);
}

void MatchTree::remove(int p) {
  assert(p >= 0 && p < kWindowSize);
  if (parent_[p] == kNil) return;

  int q;
  if (right_[p] == kNil) {
    q = left_[p];
  } else if (left_[p] == kNil) {
    q = right_[p];
  } else {
    // Two children: p's in-order predecessor, the rightmost node of its left subtree,
    // takes its place.
    q = left_[p];
    if (right_[q] != kNil) {
      do {
        q = right_[q];
      } while (right_[q] != kNil);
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

}  // namespace lzss
