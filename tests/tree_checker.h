// tree_checker.h - checks every invariant of the match trees from their links alone.
#pragma once

#include <stdexcept>
#include <string>

#include "lzss/match_tree.h"

namespace lzss::test {

// Returns "" when all hold, otherwise the first broken invariant in words:
// - the root of tree c hangs from root slot c, with the slot as its parent;
// - every node of tree c has byte c at its position;
// - an in-order walk of each tree sees strictly increasing 17-byte tails;
// - each child's parent link names the node that holds it;
// - parent(p) is kNil exactly for the positions in no tree.
std::string check_tree(const MatchTree& tree);

// Encoder hooks that check the trees after every insert and remove, and stop the run at
// the first broken invariant: a broken tree can send the next walk round a cycle.
struct TreeCheckHooks {
  long checks = 0;
  void tree_changed(const MatchTree& tree) {
    ++checks;
    const std::string failure = check_tree(tree);
    if (!failure.empty())
      throw std::logic_error("after check " + std::to_string(checks) + ": " + failure);
  }
};

}  // namespace lzss::test
