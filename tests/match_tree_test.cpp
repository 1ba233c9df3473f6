// match_tree_test.cpp - the trees' invariants through whole encoder runs, and the exact
// links and results of the cases that whole files cannot pin down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "test_support.h"
#include "tree_checker.h"

namespace lzss::test {
namespace {

TEST(MatchTreeInvariants, HoldAfterEveryInsertAndRemoveOfAnEncoderRun) {
  const struct {
    const char* name;
    Bytes input;
  } inputs[] = {
      {"random", random_bytes(6000, 1)},
      {"runs", runs(9000, 30, 2)},
      {"text", text_like(9000, 3)},
      {"two letters", random_alphabet(9000, 2, 'a', 4)},
      {"four letters", random_alphabet(9000, 4, 'A', 5)},
      {"zeros", repeated(6000, 0)},
      {"period 7", periodic(6000, 7, 6)},
      {"period 19", periodic(6000, 19, 7)},
      {"short", Bytes{'x', 'y'}},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.name);
    TreeCheckHooks hooks;
    Bytes file;
    try {
      file = compress_bytes(c.input, hooks);
    } catch (const std::logic_error& broken) {
      FAIL() << broken.what();
    }
    EXPECT_GE(hooks.checks, static_cast<long>(c.input.size()));
    EXPECT_EQ(round_trip_failure(c.input, file), std::nullopt);
  }
}

// insert_near() must report exactly what insert()'s walk reports, with the same links, also
// when its tables hold only some of the trees, as a thread's do: positions of the other trees
// are skipped, so consecutive walks lie several positions apart. Two sets of tables replay
// the encoder's order of removes and inserts over one window: one walks every tree, the other
// takes the shortcuts for the trees of its first bytes.
TEST(MatchTreeNear, ReportsWhatTheWalkReports) {
  const struct {
    const char* name;
    Bytes input;
  } inputs[] = {
      {"text", text_like(60000, 11)},
      {"two letters", random_alphabet(60000, 2, 'a', 12)},
      {"four letters", random_alphabet(60000, 4, 'A', 13)},
      {"runs", runs(60000, 40, 14)},
      {"period 5", periodic(30000, 5, 15)},
      {"period 300", periodic(30000, 300, 16)},
      {"random", random_bytes(30000, 17)},
  };
  // Which first bytes the second tables own: all, every other one, a few.
  const auto owns = std::to_array<bool (*)(std::uint8_t)>({
      [](std::uint8_t) { return true; },
      [](std::uint8_t c) { return c % 2 == 0; },
      [](std::uint8_t c) { return c % 3 == 1 || c == ' '; },
  });
  for (const auto& c : inputs) {
    for (std::size_t o = 0; o < owns.size(); ++o) {
      SCOPED_TRACE(std::string(c.name) + ", ownership " + std::to_string(o));
      const auto own = owns[o];
      const Bytes& in = c.input;
      Window window{};
      std::fill(window.begin(), window.begin() + kStartPos, kFillByte);
      for (std::size_t j = 0; j < kMaxMatch; ++j) window[kStartPos + j] = in[j];
      MatchTree walked(window);
      MatchTree near(window);
      walked.reset();
      near.reset();
      for (int back = kMaxMatch; back >= 0; --back) {
        walked.insert(kStartPos - back);
        if (own(window[kStartPos - back])) near.insert_near(kStartPos - back);
      }
      int differences = 0;
      for (std::size_t t = 0; t + 1 < in.size() && differences < 5; ++t) {
        const std::size_t q = t % kWindowSize;
        const bool near_owns_leaving = own(window[q]);
        walked.remove(static_cast<int>(q));
        if (near_owns_leaving) near.remove(static_cast<int>(q));
        const std::uint8_t b = t + kMaxMatch < in.size() ? in[t + kMaxMatch] : 0;
        window[q] = b;
        if (q < kMaxMatch - 1) window[kWindowSize + q] = b;
        const int r = static_cast<int>((q + kStartPos + 1) % kWindowSize);
        walked.insert(r);
        if (!own(window[static_cast<std::size_t>(r)])) continue;
        near.insert_near(r);
        // After a walk that met no node the position is stale, and differs with the trees
        // walked before.
        if (near.best_length() != walked.best_length() ||
            (walked.best_length() > 0 && near.best_position() != walked.best_position())) {
          ADD_FAILURE() << "step " << t << ": near " << near.best_length() << "@"
                        << near.best_position() << ", walk " << walked.best_length() << "@"
                        << walked.best_position();
          ++differences;
        }
      }
      for (int p = 0; p < kWindowSize; ++p) {
        if (!own(window[static_cast<std::size_t>(p)]) || walked.parent(p) == kNil) continue;
        ASSERT_EQ(near.parent(p), walked.parent(p)) << p;
        ASSERT_EQ(near.left(p), walked.left(p)) << p;
        ASSERT_EQ(near.right(p), walked.right(p)) << p;
      }
    }
  }
}

// A tree over a hand-made window. Strings are placed at positions far enough apart not to
// overlap; every byte not placed is 0.
class MatchTreeCase : public ::testing::Test {
 protected:
  MatchTreeCase() { tree_.reset(); }

  void put(int position, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      window_[static_cast<std::size_t>(position) + i] = static_cast<std::uint8_t>(text[i]);
    }
  }
  void insert(int position) {
    tree_.insert(position);
    ASSERT_EQ(check_tree(tree_), "");
  }
  void remove(int position) {
    tree_.remove(position);
    ASSERT_EQ(check_tree(tree_), "");
  }
  int slot(char first) const { return MatchTree::kRootSlot + static_cast<unsigned char>(first); }

  Window window_{};
  MatchTree tree_{window_};
};

TEST_F(MatchTreeCase, FirstInsertOfAByteBecomesTheRootAndKeepsTheOldPosition) {
  put(100, "qa");
  put(200, "qb");
  insert(100);
  insert(200);
  ASSERT_EQ(tree_.best_position(), 100);
  put(300, "z");
  insert(300);
  EXPECT_EQ(tree_.slot_root('z'), 300);
  EXPECT_EQ(tree_.parent(300), slot('z'));
  EXPECT_EQ(tree_.best_length(), 0);
  EXPECT_EQ(tree_.best_position(), 100);
}

TEST_F(MatchTreeCase, ComparesUnsignedAndCountsAMatchOfTheFirstByteOnly) {
  put(100, "a\x7F");
  put(200, "a\x80");
  insert(100);
  insert(200);
  EXPECT_EQ(tree_.right(100), 200) << "0x80 sorts above 0x7F";
  EXPECT_EQ(tree_.best_length(), 1);
  EXPECT_EQ(tree_.best_position(), 100);
}

TEST_F(MatchTreeCase, EquallyLongMatchNearestTheRootWins) {
  put(100, "abc");
  put(200, "abd");
  put(300, "abe");
  insert(100);
  insert(200);
  insert(300);
  EXPECT_EQ(tree_.right(200), 300);
  EXPECT_EQ(tree_.best_length(), 2);
  EXPECT_EQ(tree_.best_position(), 100);
}

TEST_F(MatchTreeCase, FullMatchAtTheRootTakesItsPlace) {
  put(100, "am");
  put(200, "af");
  put(300, "at");
  put(400, "am");
  for (const int p : {100, 200, 300, 400}) insert(p);
  EXPECT_EQ(tree_.best_length(), kMaxMatch);
  EXPECT_EQ(tree_.best_position(), 100);
  EXPECT_EQ(tree_.slot_root('a'), 400);
  EXPECT_EQ(tree_.parent(400), slot('a'));
  EXPECT_EQ(tree_.left(400), 200);
  EXPECT_EQ(tree_.right(400), 300);
  EXPECT_EQ(tree_.parent(100), kNil);
  remove(100);  // already out: nothing changes
  EXPECT_EQ(tree_.slot_root('a'), 400);
  EXPECT_EQ(tree_.left(400), 200);
}

TEST_F(MatchTreeCase, FullMatchDeeperHangsInTheSameLink) {
  put(100, "am");
  put(200, "af");
  put(300, "ab");
  put(400, "ah");
  put(500, "af");
  for (const int p : {100, 200, 300, 400, 500}) insert(p);
  EXPECT_EQ(tree_.best_position(), 200);
  EXPECT_EQ(tree_.best_length(), kMaxMatch);
  EXPECT_EQ(tree_.left(100), 500);
  EXPECT_EQ(tree_.parent(500), 100);
  EXPECT_EQ(tree_.left(500), 300);
  EXPECT_EQ(tree_.right(500), 400);
  EXPECT_EQ(tree_.parent(200), kNil);
}

TEST_F(MatchTreeCase, RepeatedStringLeavesOnlyTheNewestPosition) {
  for (const int p : {100, 200, 300, 400}) {
    put(p, "aaaaaaaaaaaaaaaaaa");
    insert(p);
    if (p != 100) {
      EXPECT_EQ(tree_.best_length(), kMaxMatch);
      EXPECT_EQ(tree_.best_position(), p - 100);
    }
  }
  EXPECT_EQ(tree_.slot_root('a'), 400);
  EXPECT_EQ(tree_.left(400), kNil);
  EXPECT_EQ(tree_.right(400), kNil);
}

TEST_F(MatchTreeCase, RemovingLeavesRootsAndTheOnlyNode) {
  put(100, "am");
  put(200, "at");
  insert(100);
  insert(200);
  remove(1000);  // never inserted
  remove(200);   // a leaf
  EXPECT_EQ(tree_.right(100), kNil);
  insert(200);
  remove(100);  // a root with one child
  EXPECT_EQ(tree_.slot_root('a'), 200);
  EXPECT_EQ(tree_.parent(200), slot('a'));
  remove(200);  // the only node
  EXPECT_EQ(tree_.slot_root('a'), kNil);
  EXPECT_EQ(tree_.parent(200), kNil);
}

TEST_F(MatchTreeCase, RemovingANodeWithTwoChildren) {
  // The left child has no right child: it takes the place and keeps its left subtree.
  put(100, "am");
  put(200, "af");
  put(300, "at");
  put(400, "ab");
  for (const int p : {100, 200, 300, 400}) insert(p);
  remove(100);
  EXPECT_EQ(tree_.slot_root('a'), 200);
  EXPECT_EQ(tree_.left(200), 400);
  EXPECT_EQ(tree_.right(200), 300);
}

TEST_F(MatchTreeCase, RemovingANodeWithTwoChildrenSplicesOutItsPredecessor) {
  // The predecessor (rightmost of the left subtree) takes the place; its own left subtree
  // moves up into the link that held it.
  put(1000, "am");
  put(1100, "af");
  put(1400, "at");
  put(1200, "ah");
  put(1300, "ag");
  for (const int p : {1000, 1100, 1400, 1200, 1300}) insert(p);
  remove(1000);
  EXPECT_EQ(tree_.slot_root('a'), 1200);
  EXPECT_EQ(tree_.parent(1200), slot('a'));
  EXPECT_EQ(tree_.left(1200), 1100);
  EXPECT_EQ(tree_.right(1200), 1400);
  EXPECT_EQ(tree_.right(1100), 1300);
  EXPECT_EQ(tree_.parent(1300), 1100);
}

TEST_F(MatchTreeCase, StringsReadIntoTheMirror) {
  // Position 4090's string runs into the mirror; a difference there steers the walk.
  put(4090, "abcdef");
  put(kWindowSize, "x");
  put(200, "abcdefy");
  insert(4090);
  insert(200);
  EXPECT_EQ(tree_.best_length(), 6);
  EXPECT_EQ(tree_.right(4090), 200);
}

}  // namespace
}  // namespace lzss::test
