// parallel_encoder.h - the encoder on several threads, writing exactly the bytes of one.
//
// Why it can be exact. Every operation on the match trees touches only the tree of its
// string's first byte, and the walks only read the window. The order in which positions
// enter and leave the trees is fixed by the input alone: at every step the oldest position
// leaves, the next input byte enters the window, and the next position enters its tree. Only
// the parse, which turns the matches at the coding positions into literals and pairs,
// depends on the matches. So a thread that owns some of the 256 trees, keeps a copy of the
// window exactly as the encoder keeps it, and replays that fixed order for its own trees,
// finds for every position of its trees the very match the single-threaded walk reports
// there. The parse then needs only those matches, read in order.
//
// The price. A worker cannot know which positions the parse will code, so it asks for the
// match of every position, where the single-threaded encoder walks without keeping a match
// inside a pair, or skips the walk where the neighbours tell (MatchTree::enter). And the
// largest tree bounds the gain: a spreadsheet may put 40% of its positions in one tree.
//
// So the encoder decides as it runs. It codes the input in blocks of about kBlockEvents
// positions, each either on the calling thread alone, with one set of trees (Encoder::code,
// the one coding loop, on the tables of the Encoder it is given), or split: the workers
// replay the block for their trees while the calling thread parses the block before. Trees share no
// node, so the trees move between the one set of tables and the workers' at a block boundary in a
// few microseconds (MatchTree::copy_tree). The time each kind of block keeps its threads running,
// per position, decides which kind comes next; the other kind is tried again now and then, less
// often each time it loses.
// Whatever it decides, every byte of the output is the same.
//
// Input in pieces. The encoder takes the input as it is pushed (code()), into a ring of its
// own, and codes whatever blocks the ring allows; a block waits until its input is there or
// the input has ended. Output goes to the sink, but a block is begun only where the caller
// has room for all it can write, so that a push compressor with a bounded buffer never has
// to stop inside one. run() pulls from a ByteSource through the same code().
//
// Threads and memory. The calling thread takes the input, parses and writes the output;
// the workers only replay their trees, on memory allocated before they start, and can fail
// in no way. The workers, and their memory, come with the first split block; if either
// cannot be had, every block is coded alone, to the same bytes. Between two calls of code()
// the workers may still replay blocks in flight; they are stopped and joined once the input
// is coded, by start(), by the destructor, and before run() returns or throws. Memory is
// fixed, whatever the size of the input: 130 KB for the input ring (the calling thread's
// tables are the Encoder's), and once a block is split 512 KB for the ring of matches and
// about 220 KB per worker (its tables, its window and its list of positions): about 1.1 MB
// with two workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "lzss/byte_io.h"
#include "lzss/encoder.h"

// Whether the build can start threads at all: WebAssembly without its threads cannot, and
// there the callers leave this encoder out, so that none of it is linked.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define LZSS_HAVE_THREADS 0
#else
#define LZSS_HAVE_THREADS 1
#endif

namespace lzss {

// What a run did, for benchmarks: how its blocks were coded, and the work of each tree.
struct ParallelReport {
  // Set before the run: the workers time every tree operation, which costs time of its own
  // and so also sways the choice between the kinds of block.
  bool time_trees = false;

  std::uint64_t single_blocks = 0;     // blocks coded on the calling thread alone
  std::uint64_t split_blocks = 0;      // blocks coded by the workers
  std::uint64_t single_positions = 0;  // input bytes coded in each kind of block
  std::uint64_t split_positions = 0;
  double single_seconds = 0;  // wall time of the blocks of each kind
  double split_seconds = 0;
  // Per first byte: the workers' tree operations (inserts and removes) and their time, each
  // with the copying of window bytes that led up to it.
  std::uint64_t tree_operations[256] = {};
  double tree_seconds[256] = {};
  // Busy time of each worker, and the part they spent scanning their blocks for their own
  // positions altogether, which every worker spends on every block.
  std::vector<double> worker_seconds;
  double scan_seconds = 0;
  // Time the calling thread ran parsing split blocks: what it does while the workers run.
  double parse_seconds = 0;
};

class ParallelEncoder {
 public:
  // Positions per block: long enough that handing a block over costs nothing measurable,
  // short enough that a block of the slower kind costs little.
  static constexpr std::uint32_t kBlockEvents = 1u << 15;
  // Workers beyond one per tree would have nothing to do.
  static constexpr unsigned kMaxWorkers = 256;
  // Room for output a call of code() may assume when the sink takes everything.
  static constexpr std::uint64_t kUnlimitedRoom = std::numeric_limits<std::uint64_t>::max();

  // How blocks are coded: as the measurements choose; or, for benchmarks and tests, all
  // split (but the first, which is always coded alone) or all alone.
  enum class Schedule { kAdaptive, kAlwaysSplit, kNeverSplit };

  // Codes with `encoder`'s tables on the calling thread, and `workers` threads besides it
  // that replay the trees: at least 2, at most kMaxWorkers. `block` sets the positions per
  // block, 4..kBlockEvents: shorter blocks only serve tests, which reach every kind of block
  // boundary with little data. `encoder` must outlive this object. Throws std::bad_alloc.
  ParallelEncoder(Encoder& encoder, unsigned workers, Schedule schedule = Schedule::kAdaptive,
                  std::uint32_t block = kBlockEvents);
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Begins a new input (and starts the encoder): stops the workers of the last one. With
  // `report`, the workers also count each tree's work (which costs a little time) and the
  // run's figures go there.
  void start(ParallelReport* report = nullptr);

  // Takes input bytes from the front of `input` as far as its ring has room, and codes the
  // blocks the input at hand allows; removes from `input` what it took. `input_ends`: nothing
  // follows `input`. Writes the payload to `output`, at most `room` bytes in this call; a
  // block that might write more is left for a later call. Returns when the input runs short
  // (all of `input` taken), when the room does, or once everything is coded (finished()).
  // Throws what Encoder::code throws; the encoder must then be started again.
  void code(std::span<const std::uint8_t>& input, bool input_ends, ByteSink& output,
            std::uint64_t room);

  // True once the whole input is coded and the last group written.
  bool finished() const { return encoder_.finished(); }

  // The most payload bytes that coding up to `positions` more positions can write, the last
  // group included: code() never begins a block of up to `positions` unless this fits.
  static std::uint64_t max_output(std::uint64_t positions) {
    return positions + positions / 8 + 2 * kMaxGroupBytes;
  }

  // Codes the whole of `input` into `output` as a payload of groups, exactly as
  // Encoder::run does; writes no header. Throws what Encoder::run throws.
  EncodeStats run(ByteSource& input, ByteSink& output, ParallelReport* report = nullptr);

  struct Worker;
  struct Match {
    std::uint16_t position;
    std::uint8_t length;
  };

 private:
  struct Block {
    std::uint64_t first = 0;  // the block replays positions first..last-1 leaving the ring
    std::uint64_t last = 0;
    std::uint64_t input_size = 0;  // of the whole input, or UINT64_MAX while not yet known
    // The first block of a run of split blocks: each worker first copies its trees and the
    // window from the encoder's tables.
    bool take_trees = false;
  };
  class Chooser;
  // Why code() cannot go on.
  enum class Stall { kNone, kInput, kOutput };

  // The encoder's tables, which the workers copy their trees from and which take them back.
  const Window& window() const { return encoder_.window_; }
  const MatchTree& tree() const { return encoder_.tree_; }
  // The input byte with index j, which must be in the ring.
  std::uint8_t input_at(std::uint64_t j) const { return input_[j & kInputMask]; }
  std::uint64_t input_size() const { return ended_ ? have_ : UINT64_MAX; }
  // Whether the ring holds the input bytes up to index `target` (exclusive), or all there is.
  bool has_input(std::uint64_t target) const { return have_ >= target || ended_; }
  // Copies from the front of `input` into the ring, as far as it has room.
  void take_input(std::span<const std::uint8_t>& input, bool input_ends);

  // Codes one block, or a step of a run of split blocks, as the chooser wants; says why not.
  Stall step(ByteSink& output, std::uint64_t out_limit);
  // Codes on this thread alone until the next coding position reaches `limit` or the input
  // is coded.
  void code_single(std::uint64_t limit, ByteSink& output);
  // Starts a run of split blocks: the workers, the trees they own, the first block.
  Stall begin_split();
  // Hands out the next block of the run, or parses the oldest one in flight; at the end of
  // the run takes the trees back.
  Stall split_step(ByteSink& output, std::uint64_t out_limit);
  void dispatch_next();
  // Codes the positions whose matches the workers found, up to index `last`.
  void parse(std::uint64_t last, ByteSink& output);

  // Starts the workers unless they run already; false if a thread could not be started.
  bool start_workers();
  void start_threads();
  void stop_workers();
  // Chooses which worker owns each tree; they copy their trees with the next block.
  void split_trees(std::uint64_t first, std::uint64_t last);
  // Takes every tree back from the workers.
  void merge_trees();
  void dispatch(const Block& block);
  // Waits until every worker has done `blocks` blocks.
  void wait_for(std::uint64_t blocks);

  // Split blocks handed to the workers at a time: while one waits for the slower worker,
  // the faster goes on with the next.
  static constexpr int kBlocksInFlight = 3;
  // Input bytes kept, a power of two: the blocks in flight, the window behind the first and
  // the lookahead beyond the last.
  static constexpr std::size_t kInputRing = 4 * std::size_t{kBlockEvents};
  static constexpr std::uint64_t kInputMask = kInputRing - 1;
  // Bytes behind the input ring that repeat its first ones, and the run of window bytes a
  // worker writes at once.
  static constexpr std::size_t kStoreRun = 16;
  static constexpr std::size_t kInputTail = kStoreRun;
  static constexpr std::size_t kMatchRing = 4 * std::size_t{kBlockEvents};
  static constexpr std::uint64_t kMatchMask = kMatchRing - 1;
  static constexpr std::size_t kBlockSlots = kBlocksInFlight + 1;
  static_assert(kInputRing >=
                kBlocksInFlight * std::size_t{kBlockEvents} + kWindowSize + 4 * kMaxMatch);
  static_assert(kMatchRing > kBlocksInFlight * std::size_t{kBlockEvents});

  // The tables this thread codes with, and the parse's state: the next coding index, the
  // group under way and the counts.
  Encoder& encoder_;
  unsigned worker_count_;
  Schedule schedule_;
  std::uint64_t block_;
  // The machine's cores, which the threads share.
  double cores_;
  // False once a worker could not be started: then every block is coded alone.
  bool can_split_ = true;
  std::unique_ptr<std::uint8_t[]> input_;
  std::unique_ptr<Chooser> chooser_;
  // Each position's match, by input index, written by the worker that owns its tree.
  std::unique_ptr<Match[]> matches_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // Which worker owns the tree of each first byte.
  std::uint8_t owner_[256] = {};

  std::uint64_t have_ = 0;  // input bytes in the ring so far
  bool ended_ = false;      // the input has ended
  ParallelReport* report_ = nullptr;

  // The run of split blocks under way, if `active`: blocks in flight, oldest first, which
  // the workers replay while this thread parses the oldest.
  struct SplitRun {
    bool active = false;
    bool trial = false;
    std::uint64_t length = 0;  // positions per block
    int depth = 0;             // blocks in flight at most
    Block in_flight[kBlocksInFlight];
    int count = 0;
    int dispatched = 0;
    int parsed = 0;
    std::uint64_t next_first = 0;                 // where the next block begins
    std::chrono::steady_clock::time_point since;  // the end of the last parse
  } split_;

  // Handing blocks to the workers, under mutex_: the descriptors, how many were dispatched,
  // and a request to stop, which the workers wait for; and each worker's count of blocks
  // done, which this thread waits for. A block is a millisecond or more of work, so a lock
  // per block costs nothing measurable.
  std::mutex mutex_;
  std::condition_variable dispatched_changed_;
  std::condition_variable block_done_;
  Block blocks_[kBlockSlots];
  std::uint64_t dispatched_ = 0;
  bool stop_ = false;
  bool started_ = false;
};

// Writes the complete compressed file for what `input` yields to `output` with `encoder`.
// Returns the counts.
inline EncodeStats compress(ParallelEncoder& encoder, ByteSource& input, ByteSink& output,
                            ParallelReport* report = nullptr) {
  return write_file(output, [&] { return encoder.run(input, output, report); });
}

}  // namespace lzss
