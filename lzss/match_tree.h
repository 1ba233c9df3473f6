// match_tree.h - the binary search trees that find the longest earlier match.
//
// The tree indexes window positions by their string: the kMaxMatch bytes of the window
// from that position on (the mirror lets the last positions of the ring read on without
// wrapping). There are 256 trees, one per first byte; a tree is ordered by the 17 bytes
// that follow the first, compared as unsigned values, and no two of its nodes have equal
// strings. A node is a position; besides its links the tree keeps only a copy of the
// node's bytes 1..8 and reads the window for anything further.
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
// Why the walk looks the way it does
// ----------------------------------
// Every input byte costs one walk, and a walk visits from a handful of nodes (text,
// tables) to a hundred and more (spreadsheets, whose trees degenerate into long chains).
// Which nodes, in which order, and every link that changes are fixed by the format; the
// only freedom is in what a visit costs. All tables fit in the first-level data cache, so
// a visit costs the latency of the chain "node -> its bytes -> comparison -> next node",
// plus the mispredicted branches along it. Comparing byte by byte, a loop per node, and
// a branch on the direction at every node make that chain long and the branches many.
//
// - Eight bytes in one comparison. word_[p] holds bytes 1..8 of p's string as one
//   big-endian number, stored when p enters a tree. Numbers and strings then order alike:
//   one unsigned comparison with the new string's word gives the direction, and the
//   highest set bit of the xor gives the first differing byte, so the match length. Only
//   when all eight bytes are equal does the walk read on in the window, on a side path.
// - No test for the empty link. It is a row of the tables (kNilLink) like any node, and
//   each walk first stores its own word in word_[kNilLink]: reaching the empty link looks
//   like "bytes 1..8 equal", the side path that is tested anyway, which tells the two
//   apart.
// - No branch on the direction near the root. There the direction is a coin toss, and a
//   mispredicted branch costs more than a whole visit. Both child links are loaded while
//   the comparison is under way and a conditional move picks one (pick()); the same
//   comparison answers "equal", so a visit is a load, a compare, a conditional load and
//   the rarely taken jump. These levels are unrolled, so no counter runs beside them. The
//   best match is kept the same way (keep_better()): an improvement is as unpredictable.
// - A branch on the direction deep down. In a tree that has degenerated into a chain the
//   walk goes the same way node after node; a predicted branch lets the processor run
//   ahead along the links before the comparisons are done, several times faster than
//   waiting for each. A walk switches to branches after kSelectDepth levels, and starts
//   with them in a tree whose previous walk went that deep (deep_).
// - No bookkeeping that nobody reads. Inside a pair only the position the next coding
//   step starts from needs its match; enter() links exactly as insert() does and keeps
//   no best match.
// - No walk where the neighbours tell. Consecutive positions tend to end their walks at
//   consecutive nodes: where the input repeats, r + 1's string sorts next to n + 1's when
//   r's sorted next to n's. So a walk records the node it ended at (the node it replaced,
//   or the one it hung the new leaf from), and each tree also keeps its nodes in string
//   order as a ring (order_). The next walk, of r + g, first compares its string with that
//   of the node g past the recorded one, f (g is 1 when every position is walked in turn;
//   more when a tree holds only some of the trees' positions, as with several threads).
//   Equal: f is the node the walk would replace. Otherwise, if the string also lies short of
//   f's neighbour on that side, it belongs to the empty link between the two (f's link on
//   that side if empty, else the neighbour's on the other), where the walk would hang it.
//   enter() uses both answers; insert() only the first, since the match the walk keeps is
//   the one nearest the root (insert_near() finds that one from the neighbours and their
//   ancestors, which pays only where every position asks for its match). That spares a
//   quarter to a third of the walks on text and tables, two thirds on a spreadsheet whose
//   trees are long chains, three quarters on markup, for a few comparisons on every walk
//   and two ring updates per insert and remove. The ring also spares remove() its walk: a
//   node with two children gives its place to its in-order predecessor, which is its lesser
//   neighbour.
// - No copies. The walk keeps "node" and "its parent" in two variables that swap roles
//   at every level, so the parent needed to hang the new leaf costs nothing.
//
// Compilers spell the conditional moves as branches, or as a load indexed by the outcome of
// the comparison, which waits for it; on x86-64 with GCC or Clang pick() and keep_better()
// state them as three instructions of inline assembly each.
//
// Links are 16-bit. Internally the empty link is kNilLink, one row past the root slots;
// the accessors translate it to kNil. The root of tree c hangs from the right link of a
// root slot, row kRootSlot + c, and a root's parent is its slot. A position whose parent
// is empty is in no tree; its own child links are then stale and never read. Writes
// through an empty child link land in parent_[kNilLink], which nothing reads; that keeps
// the relinking code free of special cases.
//
// The caller's duties: insert only positions that are in no tree, and change none of the
// kMaxMatch bytes of a node's string while the node is in a tree.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzss/constants.h"
#include "lzss/cpu.h"

namespace lzss {

// The ring and its mirror: index kWindowSize + k repeats ring position k for k < kMaxMatch - 1.
using Window = std::array<std::uint8_t, kWindowBytes>;

class MatchTree {
 public:
  // Index of the root slot of first byte 0.
  static constexpr int kRootSlot = kWindowSize + 1;

  // The tree reads `window` for every comparison; it must outlive the tree.
  explicit MatchTree(const Window& window) : window_(window) {}

  // Empties all 256 trees.
  void reset();

  // Makes tree c of these tables a copy of tree c of `from`: its nodes with their links, in
  // the same shape. Trees share no node, so each tree may live in tables of its own, as the
  // trees of several threads do, and move between tables at any time.
  // REQUIRES: tree c of these tables empty; no position of from's tree c in a tree here.
  void copy_tree(const MatchTree& from, int c);

  // Searches the tree of window[r] for the longest match of r's string, then enters r.
  // REQUIRES: 0 <= r < kWindowSize, r in no tree.
  void insert(int r);

  // The same as insert(), with the same links and the same match, but first tries whether
  // the neighbours of the last walk's end tell both without the walk. That pays where every
  // position asks for its match (several threads); where only the coding positions ask, the
  // walks before them leave the neighbours less often right, and insert() is as fast.
  // REQUIRES: 0 <= r < kWindowSize, r in no tree.
  void insert_near(int r);

  // Enters r exactly as insert() does, leaving the same links, but looks for no match:
  // best_length() and best_position() keep their values.
  // REQUIRES: 0 <= r < kWindowSize, r in no tree.
  void enter(int r);

  // Takes p out of its tree; does nothing if p is in no tree.
  // REQUIRES: 0 <= p < kWindowSize.
  inline void remove(int p);

  // Result of the last insert: 0 if it compared no node, otherwise 1..kMaxMatch.
  int best_length() const { return best_length_; }
  // Position whose string matched over best_length() bytes; kept by an insert that compared
  // no node.
  int best_position() const { return best_position_; }

  // Read access to the links, for checks and tests. slot_root(c) is the root of tree c.
  int left(int p) const { return external(child_[static_cast<unsigned>(p)][0]); }
  int right(int p) const { return external(child_[static_cast<unsigned>(p)][1]); }
  int parent(int p) const { return external(parent_[static_cast<unsigned>(p)]); }
  int slot_root(int c) const { return right(kRootSlot + c); }
  const Window& window() const { return window_; }

 private:
  using Link = std::uint16_t;
  // kRootSlot as a row index, and the empty link: the row after the root slots.
  static constexpr std::size_t kFirstSlot = kRootSlot;
  static constexpr std::size_t kNilLink = kFirstSlot + 256;
  // Levels walked with a conditional move before the walk switches to branches.
  static constexpr int kSelectDepth = 32;
  // ended_at_ when there is no node to check first.
  static constexpr std::size_t kNoFollow = kNilLink;

  static int external(Link link) { return link == kNilLink ? kNil : static_cast<int>(link); }
  static Link link(std::size_t row) { return static_cast<Link>(row); }

  // Bytes 1..8 of the string at `s`, most significant first.
  static std::uint64_t word(const std::uint8_t* s) {
    std::uint64_t w;
    std::memcpy(&w, s + 1, sizeof w);
    return big_endian(w);
  }
  static std::uint64_t big_endian(std::uint64_t raw) {
    if constexpr (std::endian::native == std::endian::little) return byteswap(raw);
    return raw;
  }
  // Compilers turn this into the CPU's byte swap instruction (bswap, rev).
  static std::uint64_t byteswap(std::uint64_t v) {
    v = (v & 0x00000000FFFFFFFFull) << 32 | (v & 0xFFFFFFFF00000000ull) >> 32;
    v = (v & 0x0000FFFF0000FFFFull) << 16 | (v & 0xFFFF0000FFFF0000ull) >> 16;
    return (v & 0x00FF00FF00FF00FFull) << 8 | (v & 0xFF00FF00FF00FF00ull) >> 8;
  }
  // Compares the key's word with a node's and picks the child the walk goes on to: the
  // greater link if the key's word is above the node's, else the lesser one. Returns whether
  // the two words are equal (the pick is then meaningless). Without a branch, since near
  // the root the outcome is a coin toss, and with both links loaded before the comparison
  // is done: the portable spelling makes the load wait for it.
  static bool pick(std::uint64_t key_word, const std::uint64_t& node_word, const Link (&links)[2],
                   std::size_t& child) {
#if LZSS_X86_64_ASM && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool equal;
    asm("movzwl %[lesser], %k[child]\n\t"
        "cmpq %[node], %[key]\n\t"
        "cmovaw %[greater], %w[child]"
        : [child] "=&r"(child), "=@ccz"(equal)
        : [key] "r"(key_word), [node] "rm"(node_word), [lesser] "m"(links[0]),
          [greater] "m"(links[1]));
    return equal;
#else
    child = links[key_word > node_word ? 1 : 0];
    return key_word == node_word;
#endif
  }

  // Makes `node` the best match if its first difference, `differ`, lies further right than
  // the best's (differ < limit), also without a branch: an improvement is as unpredictable.
  static void keep_better(unsigned differ, std::size_t node, unsigned& limit, std::size_t& best) {
#if LZSS_X86_64_ASM
    asm("cmpl %[limit], %[differ]\n\tcmovb %[node], %[best]\n\tcmovb %[differ], %[limit]"
        : [best] "+r"(best), [limit] "+r"(limit)
        : [differ] "r"(differ), [node] "r"(node)
        : "cc");
#else
    const std::size_t mask = 0 - static_cast<std::size_t>(differ < limit);
    best ^= (best ^ node) & mask;
    limit = differ < limit ? differ : limit;
#endif
  }

  // The comparison of bytes 9..17, for the rare node whose bytes 1..8 equal the new
  // string's: the match length (9..kMaxMatch) times two, plus one if the new string is
  // the greater.
  static unsigned compare_tail(const std::uint8_t* key, const std::uint8_t* node);

  // The new string, as the walk compares it.
  struct Probe {
    const std::uint8_t* key;  // its first byte
    std::uint64_t word;       // bytes 1..8, most significant first
  };
  // The best match so far. A node improves on it when its first differing byte (within
  // bytes 1..8, counted from byte 8 as 0 to byte 1 as 7) is below `limit`; matches of 9 bytes
  // and more are found by compare_tail and kept in `long_length`.
  struct Best {
    unsigned limit;
    unsigned long_length;
    std::size_t position;
  };
  // How a walk ends at a node, or which way it goes on.
  enum Side : unsigned { kLesser, kGreater, kEmpty, kEqual };

  // kReport: find the match; kNear: try the neighbours of the last walk's end first.
  template <bool kReport, bool kNear>
  void walk(std::size_t r);
  // For a new string between neighbours f and q, with those match lengths: stores the match
  // the walk would report.
  void report_near(unsigned first_byte, std::size_t f, std::size_t q, unsigned side,
                   unsigned f_length, unsigned q_length);
  // How many bytes the strings of two nodes of one tree have in common, 1..kMaxMatch.
  unsigned common_length(std::size_t a, std::size_t b) const;
  // Compares the node with the probe, keeps the best match, and stores the child to go on
  // to in `next`; false when the walk ends at the node (`side` tells why). kSelect picks the
  // child with a conditional move, otherwise with a branch.
  template <bool kReport, bool kSelect>
  bool visit(const Probe& probe, std::size_t node, std::size_t& next, Best& best, Side& side) const;
  // Visits two levels: `a`, then the child it leads to, which is left in `b`, and the
  // child of that in `a`. False when the walk ends at either, with that node in `end` and
  // its parent in `parent`.
  template <bool kReport, bool kSelect>
  bool visit_two(const Probe& probe, std::size_t& a, std::size_t& b, std::size_t& end,
                 std::size_t& parent, Best& best, Side& side) const {
    if (!visit<kReport, kSelect>(probe, a, b, best, side)) {
      end = a, parent = b;
      return false;
    }
    if (!visit<kReport, kSelect>(probe, b, a, best, side)) {
      end = b, parent = a;
      return false;
    }
    return true;
  }
  // Where the probe lies against a node of its tree: kLesser, kGreater or kEqual; and with
  // `length`, how many bytes the two have in common.
  Side order(const Probe& probe, std::size_t node) const;
  Side order(const Probe& probe, std::size_t node, unsigned& length) const;
  // Hangs the new leaf r from p's empty link on `side`; p's neighbour on that side
  // becomes r's.
  void hang(std::size_t r, std::size_t p, unsigned side) {
    child_[p][side] = link(r);
    parent_[r] = link(p);
    const std::size_t q = order_[p][side];
    order_[r][side] = link(q);
    order_[r][side ^ 1u] = link(p);
    order_[p][side] = link(r);
    order_[q][side ^ 1u] = link(r);
  }
  // r takes the place of p, whose string equals r's.
  void replace(std::size_t r, std::size_t p);
  // q (a node or the empty link) takes p's place below p's parent `up`; p leaves the trees.
  void take_place(std::size_t q, std::size_t p, std::size_t up) {
    parent_[q] = link(up);
    child_[up][child_[up][1] == p] = link(q);
    parent_[p] = link(kNilLink);
  }

  const Window& window_;
  // Rows 0..kWindowSize-1: positions; kRootSlot..: root slots (right link only);
  // kNilLink: the empty link, whose links are loaded but never used.
  Link child_[kNilLink + 1][2]{};
  Link parent_[kNilLink + 1]{};
  // Bytes 1..8 of each position's string, most significant first, stored when the position
  // enters a tree. Row kNilLink holds the string of the walk under way.
  std::uint64_t word_[kNilLink + 1]{};
  // Each tree's nodes in the order of their strings, as a ring through the tree's root slot:
  // order_[p][0] is the node of the next lesser string, order_[p][1] that of the next
  // greater one, and the slot's entries are the greatest and the least node.
  Link order_[kNilLink + 1][2]{};
  // Per tree: whether its last walk went deeper than kSelectDepth levels. The next walk in
  // that tree then takes branches from the root on.
  std::uint8_t deep_[256]{};
  // The node the last walk ended at (kNoFollow after a walk that found its tree empty), and
  // that walk's position: the next walk compares its string first with the node as far past
  // ended_at_ as its position lies past walked_.
  std::size_t ended_at_ = kNoFollow;
  std::size_t walked_ = 0;
  int best_length_ = 0;
  int best_position_ = 0;
};

inline void MatchTree::replace(std::size_t r, std::size_t p) {
  const std::size_t up = parent_[p];
  const std::size_t l = child_[p][0];
  const std::size_t g = child_[p][1];
  child_[r][0] = link(l);
  child_[r][1] = link(g);
  parent_[l] = link(r);
  parent_[g] = link(r);
  const std::size_t lesser = order_[p][0];
  const std::size_t greater = order_[p][1];
  order_[r][0] = link(lesser);
  order_[r][1] = link(greater);
  order_[lesser][1] = link(r);
  order_[greater][0] = link(r);
  take_place(r, p, up);
}

inline void MatchTree::remove(int position) {
  assert(position >= 0 && position < kWindowSize);
  const std::size_t p = static_cast<std::size_t>(position);
  const std::size_t up = parent_[p];
  if (up == kNilLink) return;

  const std::size_t lesser = order_[p][0];
  const std::size_t greater = order_[p][1];
  order_[lesser][1] = link(greater);
  order_[greater][0] = link(lesser);

  const std::size_t l = child_[p][0];
  const std::size_t g = child_[p][1];
  std::size_t q;
  if (l == kNilLink || g == kNilLink) {
    // At most one child, which takes p's place (or nothing does): with one of the two
    // links empty, the sum minus the empty link is the other one. One test instead of two
    // that each go either way.
    q = l + g - kNilLink;
  } else {
    // Two children: p's in-order predecessor, the rightmost node of its left subtree,
    // takes its place. The order ring names it, so there is no walk down to it.
    q = lesser;
    if (q != l) {
      const std::size_t qp = parent_[q];
      const std::size_t ql = child_[q][0];
      child_[qp][1] = link(ql);
      parent_[ql] = link(qp);
      child_[q][0] = link(l);
      parent_[l] = link(q);
    }
    child_[q][1] = link(g);
    parent_[g] = link(q);
  }
  take_place(q, p, up);
}

}  // namespace lzss
