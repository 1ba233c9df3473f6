// match_tree_test.cpp - the trees' invariants through whole encoder runs, and the exact
// links and results of the cases that whole files cannot pin down.
#include <gtest/gtest.h>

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
