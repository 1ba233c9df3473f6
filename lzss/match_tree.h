// match_tree.h - the binary search trees that find the longest earlier match.
//
// The tree indexes window positions by their string: the kMaxMatch bytes of the window
// from that position on (the mirror lets the last positions of the ring read on without
// wrapping). There are 256 trees, one per first byte; a tree is ordered by the 17 bytes
// that follow the first, compared as unsigned values, and no two of its nodes have equal
// strings. A node is only a position: the tree keeps no copy of any string and reads the
// window each time it compares.
//
// Links are 16-bit positions. `kNil` marks an empty link, and a position whose parent is
// kNil is in no tree; its own child links are then stale and never read. The root of tree
// c hangs from the right link of a root slot, index kRootSlot + c of `right_`, and a root's
// parent is its slot. Writes through an empty child link land in parent_[kNil], which
// nothing reads; that keeps the relinking code free of special cases.
//
// insert() searches and inserts in one walk from the root. Every node on the path is
// compared with the new string; the longest match wins, and among equally long ones the
// node met first (nearest the root) is kept. The walk either hangs the new position as a
// leaf or, at the first node whose whole string is equal, puts the new position in that
// node's place: the newer copy of a string replaces the older one, the tree keeps its
// shape, and the older position silently leaves the trees. The path, and so every
// reported match, depends on the exact shape of the tree, which is why the trees are not
// balanced: the compressed bytes are defined by this walk.
//
// The caller's duties: insert only positions that are in no tree, and change none of the
// kMaxMatch bytes of a node's string while the node is in a tree.
#pragma once

#include <array>
#include <cstdint>

#include "lzss/constants.h"

namespace lzss {

// The ring and its mirror: index kWindowSize + k repeats ring position k for k < kMaxMatch - 1.
using Window = std::array<std::uint8_t, kWindowBytes>;

class MatchTree {
 public:
  // Index in right_ of the root slot of first byte 0.
  static constexpr int kRootSlot = kWindowSize + 1;

  // The tree reads `window` for every comparison; it must outlive the tree.
  explicit MatchTree(const Window& window) : window_(window) {}

  // Empties all 256 trees.
  void reset();

  // Searches the tree of window[r] for the longest match of r's string, then enters r.
  // REQUIRES: 0 <= r < kWindowSize, r in no tree.
  void insert(int r);

  // Takes p out of its tree; does nothing if p is in no tree.
  // REQUIRES: 0 <= p < kWindowSize.
  void remove(int p);

  // Result of the last insert: 0 if it compared no node, otherwise 1..kMaxMatch.
  int best_length() const { return best_length_; }
  // Position whose string matched over best_length() bytes; kept by an insert that compared
  // no node.
  int best_position() const { return best_position_; }

  // Read access to the links, for checks and tests. slot_root(c) is the root of tree c.
  int left(int p) const { return left_[static_cast<unsigned>(p)]; }
  int right(int p) const { return right_[static_cast<unsigned>(p)]; }
  int parent(int p) const { return parent_[static_cast<unsigned>(p)]; }
  int slot_root(int c) const { return right_[static_cast<unsigned>(kRootSlot + c)]; }
  const Window& window() const { return window_; }

 private:
  const Window& window_;
  std::array<std::int16_t, kWindowSize + 1> left_{};
  std::array<std::int16_t, kRootSlot + 256> right_{};
  std::array<std::int16_t, kWindowSize + 1> parent_{};
  int best_length_ = 0;
  int best_position_ = 0;
};

}  // namespace lzss
