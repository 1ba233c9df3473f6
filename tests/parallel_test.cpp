// parallel_test.cpp - compressing on several threads: the same bytes as one thread for every
// input, thread count, kind of block and way the input arrives; and every failure of the
// source or the sink reaches the caller as it does from one thread, with every thread
// stopped. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzss/lzss.h"
#include "lzss/parallel_encoder.h"
#include "test_support.h"

namespace lzss::test {
namespace {

using Schedule = ParallelEncoder::Schedule;

// The threaded encoder with tables of its own, kept off the stack.
struct Threaded {
  Threaded(unsigned threads, Schedule schedule, std::uint32_t block)
      : encoder(tables, threads, schedule, block) {}
  Encoder tables;
  ParallelEncoder encoder;
};

struct Input {
  std::string name;
  Bytes data;
};

// Inputs that stress the trees in every way, at sizes around the ring and the lookahead,
// and long enough for many blocks.
std::vector<Input> inputs() {
  std::vector<Input> list;
  for (const std::size_t size : {0u, 1u, 17u, 18u, 19u, 36u, 4095u, 4096u, 4097u, 4114u}) {
    list.push_back({"text_" + std::to_string(size), text_like(size, size)});
  }
  list.push_back({"text_200k", text_like(200000, 1)});
  list.push_back({"random_100k", random_bytes(100000, 2)});
  list.push_back({"zeros_100k", repeated(100000, 0)});
  list.push_back({"periodic_5", periodic(100000, 5, 3)});
  list.push_back({"periodic_4096", periodic(100000, 4096, 4)});
  list.push_back({"runs", runs(150000, 300, 5)});
  list.push_back({"dna_like", random_alphabet(150000, 4, 'a', 6)});
  list.push_back({"binary_alphabet", random_alphabet(100000, 2, 0, 7)});
  return list;
}

// The trees move between the threads at every block boundary, so short blocks put those
// boundaries everywhere: inside pairs, at the end of the input, across the ring's end.
TEST(Parallel, EveryThreadCountGivesTheSameBytes) {
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes expected = compress_bytes(input.data);
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kAlwaysSplit, 1000) == expected);
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kAlwaysSplit, 37) == expected);
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kAdaptive, 4000) == expected);
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kNeverSplit, 333) == expected);
      // Pushed in pieces, with room for little more than a block's output at each call.
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kAlwaysSplit, 37, 13) ==
                  expected);
      EXPECT_TRUE(compress_parallel(input.data, threads, Schedule::kAdaptive, 1000, 4096) ==
                  expected);
    }
    EXPECT_TRUE(compress(input.data, CompressOptions{.threads = 2}) == expected);
  }
}

// Blocks shorter than a pair: a pair may begin in one block and end past the next, which the
// parse then passes over, whatever the room for output.
TEST(Parallel, PairsThatReachPastAShortBlock) {
  for (const Bytes& input : {repeated(3000, 0xFF), runs(20000, 40, 3)}) {
    const Bytes expected = compress_bytes(input);
    for (const unsigned threads : {2u, 3u}) {
      for (const std::size_t piece : {1u, 75u, 5000u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, pieces of " << piece);
        EXPECT_TRUE(compress_parallel(input, threads, Schedule::kAlwaysSplit, 12, piece) ==
                    expected);
      }
    }
  }
}

TEST(Parallel, InputInAnyPiecesGivesTheSameBytes) {
  const Bytes input = text_like(300000, 8);
  const Bytes expected = compress_bytes(input);
  // Pulled from a source that hands over blocks of every size in turn.
  for (const auto& pieces : std::vector<std::vector<std::size_t>>{
           {1}, {7, 1, 16}, {4096}, {100000}, {5, 70000, 1, 33}}) {
    SCOPED_TRACE(pieces.front());
    for (const unsigned threads : {2u, 3u}) {
      const auto threaded = std::make_unique<Threaded>(threads, Schedule::kAlwaysSplit, 5000);
      Bytes file;
      VectorSink sink(file);
      ChunkedSource source(input, pieces);
      compress(threaded->encoder, source, sink);
      EXPECT_TRUE(file == expected);
    }
  }
  // Pushed in pieces of one byte and more, through the encoder and through a Compressor.
  for (const std::size_t piece : {1u, 7u, 4096u, 100000u}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(compress_parallel(input, 2, Schedule::kAlwaysSplit, 5000, piece) == expected);
    EXPECT_TRUE(compress_parallel(input, 3, Schedule::kAdaptive, ParallelEncoder::kBlockEvents,
                                  piece) == expected);
    EXPECT_TRUE(compress_pushed(input, piece, 1000, 2) == expected);
  }
  EXPECT_TRUE(compress_pushed(input, 65536, 1, 3) == expected);
}

// Under ThreadSanitizer, which makes every memory access many times dearer, the corpus
// files up to a size that runs in a minute or two.
#if defined(__SANITIZE_THREAD__)
constexpr std::uintmax_t kLargestCorpusFile = 1200000;
#else
constexpr std::uintmax_t kLargestCorpusFile = UINTMAX_MAX;
#endif

// The corpus with the blocks of a real run, split and as the encoder chooses.
TEST(Parallel, CorpusFilesGiveTheSameBytes) {
  const auto paths = engine_corpus_files();
  if (paths.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  for (const auto& path : paths) {
    if (std::filesystem::file_size(path) > kLargestCorpusFile) continue;
    SCOPED_TRACE(path.string());
    const Bytes input = read_file(path);
    const Bytes expected = compress_bytes(input);
    EXPECT_TRUE(compress_parallel(input, 2, Schedule::kAlwaysSplit,
                                  ParallelEncoder::kBlockEvents) == expected);
    EXPECT_TRUE(compress(input, CompressOptions{.threads = 3}) == expected);
    EXPECT_TRUE(compress(input, CompressOptions{.threads = 8}) == expected);
  }
}

TEST(Parallel, OneEncoderServesManyFiles) {
  const auto threaded = std::make_unique<Threaded>(2, Schedule::kAlwaysSplit, 500);
  ParallelEncoder& encoder = threaded->encoder;
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    Bytes file;
    MemorySource source(input.data);
    VectorSink sink(file);
    const EncodeStats stats = compress(encoder, source, sink);
    EXPECT_TRUE(file == compress_bytes(input.data));
    EXPECT_EQ(stats.bytes_in, input.data.size());
    EXPECT_EQ(stats.bytes_out + 8, file.size());
  }
}

// A source that fails after handing over `blocks` blocks.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::span<const std::uint8_t> data, int blocks) : data_(data), blocks_(blocks) {}

 private:
  std::span<const std::uint8_t> next_block() override {
    if (blocks_-- == 0) throw std::runtime_error("source failed");
    const std::span<const std::uint8_t> block =
        data_.first(std::min<std::size_t>(997, data_.size()));
    data_ = data_.subspan(block.size());
    return block;
  }

  std::span<const std::uint8_t> data_;
  int blocks_;
};

// Failures at every stage of a run: while the first block is coded alone, during a split,
// and when the header is rewritten. Each reaches the caller unchanged, and the call
// returns only once every worker has stopped (ThreadSanitizer and AddressSanitizer see any
// thread or buffer left behind).
TEST(Parallel, FailuresReachTheCallerWithEveryThreadStopped) {
  const Bytes input = text_like(200000, 9);
  for (const Schedule schedule : {Schedule::kAlwaysSplit, Schedule::kAdaptive}) {
    for (const int blocks : {0, 3, 40, 150}) {
      SCOPED_TRACE(blocks);
      const auto threaded = std::make_unique<Threaded>(2, schedule, 2000);
      ParallelEncoder& encoder = threaded->encoder;
      FailingSource source(input, blocks);
      Bytes file;
      VectorSink sink(file);
      EXPECT_EQ(failure_of([&] { compress(encoder, source, sink); }), "source failed");
      // The encoder is whole again after a failure.
      EXPECT_TRUE(compress_parallel(input, 2, schedule, 2000) == compress_bytes(input));
    }
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{5000}, std::size_t{30000}}) {
      SCOPED_TRACE(capacity);
      const auto threaded = std::make_unique<Threaded>(3, schedule, 2000);
      ParallelEncoder& encoder = threaded->encoder;
      MemorySource source(input);
      FailingSink sink(capacity);
      EXPECT_EQ(failure_of([&] { compress(encoder, source, sink); }), "sink full");
    }
    const auto threaded = std::make_unique<Threaded>(2, schedule, 2000);
    ParallelEncoder& encoder = threaded->encoder;
    MemorySource source(input);
    FailingSink sink(1 << 20);
    EXPECT_EQ(failure_of([&] { compress(encoder, source, sink); }), "cannot seek");
  }
}

// The report of a run adds up: every position coded in one kind of block or the other.
TEST(Parallel, ReportAccountsForEveryPosition) {
  const Bytes input = text_like(100000, 10);
  const auto threaded = std::make_unique<Threaded>(2, Schedule::kAlwaysSplit, 4000);
  ParallelEncoder& encoder = threaded->encoder;
  ParallelReport report;
  report.time_trees = true;
  Bytes file;
  MemorySource source(input);
  VectorSink sink(file);
  compress(encoder, source, sink, &report);
  EXPECT_TRUE(file == compress_bytes(input));
  EXPECT_EQ(report.single_positions + report.split_positions, input.size());
  EXPECT_GT(report.split_blocks, 10u);
  std::uint64_t operations = 0;
  for (const std::uint64_t n : report.tree_operations) operations += n;
  // Each position the workers replay enters and leaves once, at most.
  EXPECT_GT(operations, report.split_positions);
  EXPECT_LE(operations, 2 * report.split_positions + 2 * 4000);
  ASSERT_EQ(report.worker_seconds.size(), 2u);
}

}  // namespace
}  // namespace lzss::test
