// tree_checker.cpp - an iterative in-order walk of all 256 trees.
#include "tree_checker.h"

#include <array>

namespace lzss::test {

namespace {

// Whether the 17 bytes after position a sort below those after position b. A plain loop
// rather than memcmp, which fuzzing instrumentation makes costly on this hot path.
bool tail_less(const Window& window, int a, int b) {
  // Starts at 1 because every position in one tree shares byte 0. Equal tails return false, so the
  // walk's strict-order check reports them.
  for (int i = 1; i < kMaxMatch; ++i) {
    const int x = window[static_cast<unsigned>(a + i)];
    const int y = window[static_cast<unsigned>(b + i)];
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace

std::string check_tree(const MatchTree& tree) {
  const Window& window = tree.window();
  // `seen` spans all 256 trees, so a position in two trees, or on a cycle, is reported as reached
  // twice. Each push is then a new position, so `depth` stays within the stack.
  std::array<bool, kWindowSize> seen{};
  std::array<int, kWindowSize + 1> stack;
  auto at = [](int p) { return std::to_string(p); };

  for (int c = 0; c < 256; ++c) {
    const int root = tree.slot_root(c);
    if (root == kNil) continue;
    if (root < 0 || root >= kWindowSize) return "root slot " + at(c) + " holds " + at(root);
    if (tree.parent(root) != MatchTree::kRootSlot + c) {
      return "root " + at(root) + " of tree " + at(c) + " does not name its slot as parent";
    }
    int depth = 0;
    int previous = kNil;
    int node = root;
    // Iterative in-order walk: push nodes down the left links, pop one, compare it with the one
    // visited before it, then go right.
    while (node != kNil || depth > 0) {
      while (node != kNil) {
        if (node < 0 || node >= kWindowSize) return "link to " + at(node);
        if (seen[static_cast<unsigned>(node)]) return "position " + at(node) + " reached twice";
        seen[static_cast<unsigned>(node)] = true;
        if (window[static_cast<unsigned>(node)] != c) {
          return "position " + at(node) + " in tree " + at(c) + " has another first byte";
        }
        for (const int child : {tree.left(node), tree.right(node)}) {
          if (child != kNil && tree.parent(child) != node) {
            return "child " + at(child) + " of " + at(node) + " names another parent";
          }
        }
        stack[static_cast<unsigned>(depth++)] = node;
        node = tree.left(node);
      }
      node = stack[static_cast<unsigned>(--depth)];
      if (previous != kNil && !tail_less(window, previous, node)) {
        return "tails out of order: " + at(previous) + " before " + at(node);
      }
      previous = node;
      node = tree.right(node);
    }
  }
  // After all trees are walked, a parent link must exist exactly where the walk visited a
  // position.
  for (int p = 0; p < kWindowSize; ++p) {
    if ((tree.parent(p) != kNil) != seen[static_cast<unsigned>(p)]) {
      return "position " + at(p) +
             (seen[static_cast<unsigned>(p)] ? " in a tree with no parent"
                                             : " has a parent but is in no tree");
    }
  }
  return "";
}

}  // namespace lzss::test
