// match_tree.cpp - the cold parts of the match tree: emptying it, and comparing the tail of
// a string whose first eight compared bytes are equal. The walk itself, and why it is
// shaped as it is, are in match_tree.h.
#include "lzss/match_tree.h"

#include <cassert>
#include <cstring>

namespace lzss {

void MatchTree::reset() {
  for (std::size_t slot = kFirstSlot; slot < kFirstSlot + 256; ++slot) {
    child_[slot][1] = link(kNilLink);
    order_[slot][0] = order_[slot][1] = link(slot);
  }
  for (std::size_t p = 0; p < kWindowSize; ++p) parent_[p] = link(kNilLink);
  for (std::uint8_t& deep : deep_) deep = 0;
  ended_at_ = kNoFollow;
}

void MatchTree::copy_tree(const MatchTree& from, int c) {
  const std::size_t slot = kFirstSlot + static_cast<std::size_t>(c);
  assert(child_[slot][1] == kNilLink);
  child_[slot][1] = from.child_[slot][1];
  order_[slot][0] = from.order_[slot][0];
  order_[slot][1] = from.order_[slot][1];
  deep_[c] = from.deep_[c];
  // The order ring runs through every node of the tree, from the least on.
  for (std::size_t p = from.order_[slot][1]; p != slot; p = from.order_[p][1]) {
    assert(parent_[p] == kNilLink);
    child_[p][0] = from.child_[p][0];
    child_[p][1] = from.child_[p][1];
    parent_[p] = from.parent_[p];
    word_[p] = from.word_[p];
    order_[p][0] = from.order_[p][0];
    order_[p][1] = from.order_[p][1];
  }
}

unsigned MatchTree::compare_tail(const std::uint8_t* key, const std::uint8_t* node) {
  const std::uint64_t key_word = word(key + 8);
  const std::uint64_t node_word = word(node + 8);
  if (key_word != node_word) {
    const unsigned length = 9 + static_cast<unsigned>(std::countl_zero(key_word ^ node_word)) / 8;
    return 2 * length + (key_word > node_word ? 1u : 0u);
  }
  const int last = key[kMaxMatch - 1] - node[kMaxMatch - 1];
  if (last == 0) return 2 * kMaxMatch;
  return 2 * (kMaxMatch - 1) + (last > 0 ? 1u : 0u);
}

inline MatchTree::Side MatchTree::order(const Probe& probe, std::size_t node,
                                        unsigned& length) const {
  const std::uint64_t node_word = word_[node];
  if (node_word != probe.word) {
    length = 1 + static_cast<unsigned>(std::countl_zero(probe.word ^ node_word)) / 8;
    return probe.word > node_word ? kGreater : kLesser;
  }
  const unsigned tail = compare_tail(probe.key, window_.data() + node);
  length = tail >> 1;
  if (tail == 2 * kMaxMatch) return kEqual;
  return (tail & 1) != 0 ? kGreater : kLesser;
}

inline MatchTree::Side MatchTree::order(const Probe& probe, std::size_t node) const {
  unsigned length;
  return order(probe, node, length);
}

inline unsigned MatchTree::common_length(std::size_t a, std::size_t b) const {
  const std::uint64_t differ = word_[a] ^ word_[b];
  if (differ != 0) return 1 + static_cast<unsigned>(std::countl_zero(differ)) / 8;
  return compare_tail(window_.data() + a, window_.data() + b) >> 1;
}

inline void MatchTree::report_near(unsigned first_byte, std::size_t f, std::size_t q, unsigned side,
                                   unsigned f_length, unsigned q_length) {
  // The longest match is with one of the new string's neighbours in the tree's order, f and
  // q (q is a root slot, matching nothing, when f is the last node on that side). Both lie
  // on the walk's path, one in the subtree of the other, and the nodes that match that long
  // lie next to each other in the order, around the new string. The walk keeps the first
  // of them on its path, the one nearest the root.
  const unsigned length = std::max(f_length, q_length);
  best_length_ = static_cast<int>(length);
  if (length == 1) {
    // Every node matches the first byte and no more: the walk keeps the root.
    best_position_ = static_cast<int>(child_[kFirstSlot + first_byte][1]);
    return;
  }
  const bool f_lesser = side == kGreater;
  const std::size_t lesser = f_lesser ? f : q;
  const std::size_t greater = f_lesser ? q : f;
  const bool lesser_matches = (f_lesser ? f_length : q_length) == length;
  const bool greater_matches = (f_lesser ? q_length : f_length) == length;
  // A neighbour that matches that long, on the path.
  const std::size_t near = lesser_matches ? lesser : greater;
  std::size_t lo = near;
  std::size_t hi = greater_matches ? greater : lo;
  // Whether the node next to `node` in the order on side `dir` matches as long too.
  const auto extends = [&](std::size_t node, unsigned dir) {
    const std::size_t next = order_[node][dir];
    return next < kFirstSlot && common_length(node, next) >= length;
  };
  // Of one such node, that is the node; of two neighbours in the order, one lies in the
  // subtree of the other, and that other is the first.
  bool more = false;
  if (extends(lo, kLesser)) {
    more = lo != hi;
    lo = order_[lo][kLesser];
    more = more || extends(lo, kLesser);
  }
  if (!more && extends(hi, kGreater)) {
    more = lo != hi;
    hi = order_[hi][kGreater];
    more = more || extends(hi, kGreater);
  }
  if (!more) {
    // lo's successor hi lies in lo's right subtree if lo has one; otherwise hi is an
    // ancestor of lo.
    best_position_ = static_cast<int>(lo == hi || child_[lo][1] != kNilLink ? lo : hi);
    return;
  }
  // More than two. The first lies on the path at or above `near`, but it need not be the
  // nearest such ancestor: one in between may lie beyond the run, with the run on both its
  // sides among its ancestors and in its subtree. So climb to the root and keep the last
  // ancestor that matches as long: a climb has fewer nodes than the walk, and compares
  // nothing to choose its way.
  std::size_t first = near;
  for (std::size_t up = parent_[near]; up < kFirstSlot; up = parent_[up]) {
    if (common_length(near, up) >= length) first = up;
  }
  best_position_ = static_cast<int>(first);
}

template <bool kReport, bool kSelect>
inline bool MatchTree::visit(const Probe& probe, std::size_t node, std::size_t& next, Best& best,
                             Side& side) const {
  const std::uint8_t* const w = window_.data();
  const std::uint64_t node_word = word_[node];
  bool equal;
  std::size_t child;
  if constexpr (kSelect) {
    equal = pick(probe.word, word_[node], child_[node], child);
  } else {
    equal = node_word == probe.word;
    child = child_[node][probe.word > node_word ? 1 : 0];
  }
  if (!equal) [[likely]] {
    if constexpr (kReport) {
      // The index of the highest set bit, 63 - (leading zeros), over eight: the first
      // differing byte, counted from byte 8 (0) to byte 1 (7).
      const unsigned differ =
          (static_cast<unsigned>(std::countl_zero(probe.word ^ node_word)) ^ 63u) >> 3;
      keep_better(differ, node, best.limit, best.position);
    }
    next = child;
    return true;
  }
  // Bytes 1..8 are equal: the empty link, or a string whose tail decides.
  if (node == kNilLink) {
    side = kEmpty;
    return false;
  }
  const unsigned tail = compare_tail(probe.key, w + node);
  const unsigned length = tail >> 1;
  if (length == kMaxMatch) {
    side = kEqual;
    return false;
  }
  if constexpr (kReport) {
    if (length > (best.long_length != 0 ? best.long_length : 8 - best.limit)) {
      best.long_length = length;
      best.position = node;
      best.limit = 0;
    }
  }
  next = child_[node][tail & 1];
  return true;
}

template <bool kReport, bool kNear>
void MatchTree::walk(std::size_t r) {
  assert(r < kWindowSize);
  assert(parent_[r] == kNilLink);
  const std::uint8_t* const w = window_.data();
  Probe probe;
  probe.key = w + r;
  probe.word = word(probe.key);
  word_[r] = probe.word;
  child_[r][0] = link(kNilLink);
  child_[r][1] = link(kNilLink);

  // r takes the place of n, whose whole string equals r's: a match of full length.
  const auto supersede = [&](std::size_t n) {
    if constexpr (kReport) {
      best_length_ = kMaxMatch;
      best_position_ = static_cast<int>(n);
    }
    replace(r, n);
    ended_at_ = n;
  };

  // Neighbouring positions tend to end their walks at neighbouring nodes: the walk of r
  // often ends at f, as far past where the previous walk ended as r lies past that walk's
  // position (one, when every position is walked in turn). Where r's string equals that
  // node's, or lies between it and its neighbour in the tree's order, the node or the empty
  // link that the walk would end at is known without the walk. A node that has left the
  // trees since may hold new bytes already, hence the first test.
  const std::size_t f =
      ended_at_ == kNoFollow ? kNoFollow : (ended_at_ + r - walked_) & (kWindowSize - 1);
  walked_ = r;
  if (f < kWindowSize && parent_[f] != kNilLink && w[f] == probe.key[0]) {
    unsigned f_length;
    const Side side = order(probe, f, f_length);
    if (side == kEqual) {
      supersede(f);
      return;
    }
    if constexpr (kNear) {
      const std::size_t q = order_[f][side];
      unsigned q_length = 0;
      if (q >= kFirstSlot || order(probe, q, q_length) == (side ^ 1u)) {
        if constexpr (kReport) report_near(probe.key[0], f, q, side, f_length, q_length);
        // r lies between f and q: it hangs from f on that side if that link is empty; else
        // q is the nearest node of f's subtree on that side, and its link towards f is.
        const bool from_f = child_[f][side] == kNilLink;
        const std::size_t p = from_f ? f : q;
        hang(r, p, from_f ? side : side ^ 1u);
        ended_at_ = p;
        return;
      }
    }
  }
  // The empty link now compares as equal in bytes 1..8, like a string that needs its tail
  // compared: the one rare path finds both.
  word_[kNilLink] = probe.word;

  Best best{8, 0, static_cast<std::size_t>(best_position_)};
  Side side = kGreater;
  // a is the node to visit and b its parent; each visit overwrites the parent with the
  // child, so the two swap roles without a copy.
  std::size_t b = kFirstSlot + probe.key[0];
  std::size_t a = child_[b][1];
  std::size_t p;
  std::size_t n;
  std::uint8_t& deep = deep_[probe.key[0]];
  int level = 0;
  if (!deep) {
#pragma GCC unroll 16
    for (; level < kSelectDepth; level += 2) {
      if (!visit_two<kReport, true>(probe, a, b, n, p, best, side)) goto found;
    }
  }
  for (;; level += 2) {
    if (!visit_two<kReport, false>(probe, a, b, n, p, best, side)) goto found;
  }

found:
  deep = level >= kSelectDepth;
  if (side == kEqual) {
    supersede(n);
    return;
  }
  // n is the empty link below p: hang r there, on the side the comparison with p chose.
  if (p < kWindowSize) {
    hang(r, p, order(probe, p));
    ended_at_ = p;
  } else {
    hang(r, p, kGreater);
    ended_at_ = kNoFollow;
  }
  if constexpr (kReport) {
    best_length_ = static_cast<int>(best.long_length != 0 ? best.long_length : 8 - best.limit);
    best_position_ = static_cast<int>(best.position);
  }
}

void MatchTree::insert(int r) { walk<true, false>(static_cast<std::size_t>(r)); }
void MatchTree::insert_near(int r) { walk<true, true>(static_cast<std::size_t>(r)); }
void MatchTree::enter(int r) { walk<false, true>(static_cast<std::size_t>(r)); }

}  // namespace lzss
