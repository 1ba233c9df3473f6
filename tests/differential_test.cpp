// differential_test.cpp - the engine against the test oracle (reference_encoder.h): the same
// compressed bytes for every kind of input, and the same links in the trees after every
// single insert and remove.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_encoder.h"
#include "test_support.h"

namespace lzss::test {
namespace {

struct Input {
  std::string name;
  Bytes data;
};

// Inputs that steer the walk into its different paths: words whose bytes 1..8 differ, tie
// runs that need the tail comparison, full-length matches that replace nodes, trees that
// degenerate into deep chains, and the zeros and stale bytes behind the end of the input.
std::vector<Input> generated_inputs() {
  std::vector<Input> inputs;
  auto add = [&](std::string name, Bytes data) {
    inputs.push_back({std::move(name), std::move(data)});
  };
  for (const std::size_t size : {1u, 2u, 17u, 18u, 19u, 100u, 4095u, 4096u, 4097u, 4114u}) {
    add("random_" + std::to_string(size), random_bytes(size, size));
    add("text_" + std::to_string(size), text_like(size, size));
  }
  add("random_200k", random_bytes(200000, 11));
  add("text_300k", text_like(300000, 12));
  for (const unsigned alphabet : {2u, 3u, 4u, 16u}) {
    add("alphabet_" + std::to_string(alphabet), random_alphabet(200000, alphabet, 'A', alphabet));
  }
  add("dna_like", random_alphabet(300000, 4, 'a', 99));
  for (const std::size_t period :
       {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 18u, 19u, 100u, 4077u, 4096u, 5000u}) {
    add("periodic_" + std::to_string(period), periodic(60000, period, period));
  }
  for (const std::size_t max_run : {3u, 20u, 300u, 5000u}) {
    add("runs_" + std::to_string(max_run), runs(200000, max_run, max_run));
  }
  for (const int value : {0x00, 0x20, 0x7F, 0x80, 0xFF}) {
    add("repeated_" + std::to_string(value), repeated(20000, static_cast<std::uint8_t>(value)));
  }
  // Counting bytes: strings that rise in order make each tree a chain, the deepest walks.
  Bytes counting;
  for (std::uint32_t i = 0; counting.size() < 200000; ++i) {
    for (int b = 3; b >= 0; --b) counting.push_back(static_cast<std::uint8_t>(i >> (8 * b)));
  }
  add("counting_words", counting);
  Bytes sawtooth;
  for (std::size_t i = 0; i < 100000; ++i) sawtooth.push_back(static_cast<std::uint8_t>(i % 251));
  add("sawtooth", sawtooth);
  // Long equal prefixes with a difference at each of the bytes 1..17 in turn.
  Bytes late_difference;
  for (int round = 0; round < 3000; ++round) {
    Bytes block(18, static_cast<std::uint8_t>('x'));
    block[static_cast<std::size_t>(1 + round % 17)] = static_cast<std::uint8_t>(round * 37);
    late_difference.insert(late_difference.end(), block.begin(), block.end());
  }
  add("late_difference", late_difference);
  return inputs;
}

TEST(Differential, GeneratedInputsGiveTheReferenceBytes) {
  for (const Input& input : generated_inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes expected = reference::compress(input.data);
    const Bytes actual = compress_bytes(input.data);
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_TRUE(actual == expected)
        << "first difference at byte "
        << std::mismatch(actual.begin(), actual.end(), expected.begin()).first - actual.begin();
    ASSERT_EQ(round_trip_failure(input.data, actual), std::nullopt);
  }
}

TEST(Differential, CorpusFilesGiveTheReferenceBytes) {
  const auto paths = engine_corpus_files();
  if (paths.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  int files = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const Bytes input = read_file(path);
    EXPECT_TRUE(compress_bytes(input) == reference::compress(input));
    ++files;
  }
  EXPECT_GT(files, 0);
}

// A digest of every link of every position that is in a tree, and of the root slots.
template <class Tree>
std::uint64_t link_digest(const Tree& tree) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](int value) { h = (h ^ static_cast<std::uint64_t>(value + 1)) * 1099511628211ull; };
  for (int c = 0; c < 256; ++c) mix(tree.slot_root(c));
  for (int p = 0; p < kWindowSize; ++p) {
    mix(tree.parent(p));
    if (tree.parent(p) != kNil) {
      mix(tree.left(p));
      mix(tree.right(p));
    }
  }
  return h;
}

struct DigestHooks {
  std::vector<std::uint64_t>* digests;
  void tree_changed(const MatchTree& tree) { digests->push_back(link_digest(tree)); }
};

TEST(Differential, LinksMatchTheReferenceAfterEveryOperation) {
  const std::vector<Input> inputs = {
      {"text", text_like(3000, 21)},
      {"random", random_bytes(2500, 22)},
      {"binary_alphabet", random_alphabet(3000, 2, 0, 23)},
      {"runs", runs(3000, 40, 24)},
      {"periodic_17", periodic(3000, 17, 25)},
      {"spaces", repeated(300, ' ')},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    std::vector<std::uint64_t> expected;
    reference::compress(input.data, [&](const reference::ReferenceTree& tree) {
      expected.push_back(link_digest(tree));
    });
    std::vector<std::uint64_t> actual;
    compress_bytes(input.data, DigestHooks{&actual});
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      ASSERT_EQ(actual[i], expected[i]) << "links differ after tree operation " << i;
    }
  }
}

}  // namespace
}  // namespace lzss::test
