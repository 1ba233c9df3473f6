// parallel_encoder.cpp - the blocks, the workers that replay them, and the choice between
// coding a block alone and splitting it. Why the split gives the same bytes is told in
// parallel_encoder.h.
#include "lzss/parallel_encoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace lzss {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time the calling thread has run, in seconds, where the system tells it; elsewhere the
// time that has passed. What a block cost is measured so: a thread that waits for a core,
// because the system put two on one for a while or something else runs, has not worked
// longer, and counting that time switched the kind of block at random.
double thread_seconds() {
#if (defined(__unix__) || defined(__APPLE__)) && defined(CLOCK_THREAD_CPUTIME_ID) && \
    !defined(__EMSCRIPTEN__)
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0) {
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
#endif
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

constexpr std::uint64_t kPositionMask = kWindowSize - 1;
// A block index has to fit a worker's position list entry beside two flags.
static_assert(ParallelEncoder::kBlockEvents <= (1u << 29));

}  // namespace

// Chooses, block by block, whether a block is coded on the calling thread alone or split,
// from what the blocks of each kind cost per position. The kind that won goes on (it is
// "running"); the other is tried again now and then on a short block, after twice as many
// blocks each time it loses, so that where splitting does not pay it costs next to nothing.
// Blocks differ in how hard their data is to code, so a trial that wins is confirmed: the
// running kind codes one more block, of data like the trial's, and the trial must beat that
// one too. And a running kind that has become clearly dearer than the other was gives way.
class ParallelEncoder::Chooser {
 public:
  explicit Chooser(Schedule schedule)
      : always_split_(schedule == Schedule::kAlwaysSplit),
        never_split_(schedule == Schedule::kNeverSplit) {}

  // Whether the next block is split, whether it is a trial of the kind that lost, and
  // whether it is short: a trial, and the block that confirms one.
  bool split() const { return next_; }
  bool trial() const { return next_ != running_; }
  bool short_block() const { return trial() || trial_cost_ > 0; }

  // Takes what a block of the given kind cost, in seconds per position. A split block that
  // was under way when the choice fell on the other kind only counts as a measurement.
  void measured(bool split, double cost) {
    if (always_split_ || never_split_) {
      running_ = next_ = always_split_;
      return;
    }
    if (split != next_) {
      cost_[split] = cost;
      return;
    }
    if (split != running_) {
      // A trial: it may win, once the running kind has coded the next block.
      if (cost < cost_[running_] * kWin) {
        trial_cost_ = cost;
      } else {
        lost(cost < cost_[running_] * kNearMiss);
      }
      next_ = running_;
      return;
    }
    if (trial_cost_ > 0) {
      // The block after a winning trial. It follows a change of kind, which leaves caches
      // cold and threads just woken, and may cost more than the kind's blocks before the
      // trial: the trial has to beat those too.
      if (trial_cost_ < std::min(cost, cost_[running_]) * kWin) {
        running_ = !running_;
        next_ = running_;
        cost_[running_] = trial_cost_;
        cost_[!running_] = cost;
        recent_count_ = 0;
        trial_cost_ = 0;
        patience_ = kFirstPatience;
        wait_ = patience_;
        return;
      }
      trial_cost_ = 0;
      lost(true);
    }
    // Blocks of the running kind vary from one to the next, and now and then one is held up
    // by something else on the machine: their cost is the median of the last three.
    recent_[recent_count_++ % 3] = cost;
    cost_[split] = recent_count_ < 3
                       ? cost
                       : std::max(std::min(recent_[0], recent_[1]),
                                  std::min(std::max(recent_[0], recent_[1]), recent_[2]));
    if (cost_[!running_] > 0 && cost_[running_] > cost_[!running_] * kMargin) {
      // Clearly dearer than the other kind was: the data have changed.
      running_ = !running_;
      recent_count_ = 0;
      patience_ = kFirstPatience;
      wait_ = patience_;
    } else if (--wait_ == 0) {
      next_ = !running_;
      return;
    }
    next_ = running_;
  }

 private:
  // Blocks before a kind that lost is tried again, at first and at most, and after a first
  // trial of splitting that lost by little.
  static constexpr std::uint64_t kFirstPatience = 32;
  static constexpr std::uint64_t kLongestPatience = 256;
  static constexpr std::uint64_t kFirstRetry = 4;
  // A trial wins when it costs less than this share of the running kind's cost; the running
  // kind gives way when it costs more than this many times the other's.
  static constexpr double kWin = 0.95;
  static constexpr double kMargin = 1.25;
  // A trial that costs less than this many times the running kind lost by little.
  static constexpr double kNearMiss = 1.5;

  // A kind lost its trial, by little if `near`: it waits twice as long as the last time.
  // The first trial of splitting is the least sure, on threads that have just started, so
  // if it lost by little it is tried again soon, and without the doubling.
  void lost(bool near) {
    const bool first_split = !running_ && !split_lost_;
    if (!running_) split_lost_ = true;
    if (first_split && near) {
      wait_ = kFirstRetry;
      return;
    }
    if (lost_++ > 0) patience_ = std::min(2 * patience_, kLongestPatience);
    wait_ = patience_;
  }

  bool always_split_;
  bool never_split_;
  double cost_[2] = {};
  double trial_cost_ = 0;  // of a trial that won, until the next block confirms it
  double recent_[3] = {};  // the last blocks of the running kind, since it began to run
  unsigned recent_count_ = 0;
  int lost_ = 0;             // trials lost so far, but a first of splitting tried again soon
  bool split_lost_ = false;  // a trial of splitting has lost
  bool running_ = false;
  bool next_ = false;
  // The first block is coded alone; splitting is tried next.
  std::uint64_t wait_ = 1;
  std::uint64_t patience_ = kFirstPatience;
};

// A thread that replays blocks for the trees it owns, in tables of its own.
struct ParallelEncoder::Worker {
  explicit Worker(std::size_t number) : index(number) {}

  // Which of the encoder's workers this is.
  std::size_t index;
  Window window{};
  MatchTree tree{window};
  // 1 for the first bytes whose trees this worker owns.
  std::uint8_t own[256] = {};
  // The steps of a block that concern this worker: the step's offset in the block times 4,
  // plus 1 if the position that leaves is in one of its trees, plus 2 if the one that enters
  // is.
  std::unique_ptr<std::uint32_t[]> steps{new std::uint32_t[kBlockEvents]()};
  // Blocks finished, under the encoder's mutex.
  std::uint64_t done = 0;
  std::thread thread;
  // How long each block kept this worker running, in seconds (thread_seconds()), by block
  // number in the slots of the blocks' descriptors: written before the block is marked
  // done, and not again before the dispatcher has read it and handed out the block that
  // reuses the slot.
  double replay_seconds[kBlockSlots] = {};
  // Counted only for a report.
  std::array<std::uint64_t, 256> operations{};
  std::array<double, 256> seconds{};
  double busy = 0;
  double scan = 0;

  // Writes input bytes first + kMaxMatch .. last + kMaxMatch - 1 (as far as the input goes)
  // into the window, as steps first..last-1 do.
  void store_bytes(const ParallelEncoder& encoder, const Block& block, std::uint64_t first,
                   std::uint64_t last);
  void take_trees(const ParallelEncoder& encoder);
  void replay(const ParallelEncoder& encoder, const Block& block, bool count);
};

inline void ParallelEncoder::Worker::store_bytes(const ParallelEncoder& encoder, const Block& block,
                                                 std::uint64_t first, std::uint64_t last) {
  // Step t writes byte t + kMaxMatch, if there is one. Mostly a step or two at a time.
  if (last + kMaxMatch > block.input_size) {
    last = block.input_size > kMaxMatch ? block.input_size - kMaxMatch : 0;
  }
  for (std::uint64_t t = first; t < last; ++t) {
    const std::size_t q = static_cast<std::size_t>(t & kPositionMask);
    const std::uint8_t c = encoder.input_at(t + kMaxMatch);
    window[q] = c;
    // The mirror behind the ring repeats its first positions.
    if (q < kMaxMatch - 1) [[unlikely]]
      window[kWindowSize + q] = c;
  }
}

void ParallelEncoder::Worker::replay(const ParallelEncoder& encoder, const Block& block,
                                     bool count) {
  if (block.take_trees) take_trees(encoder);
  const Clock::time_point start = count ? Clock::now() : Clock::time_point{};
  // The steps that concern this worker, without a branch: whose they are is a coin toss.
  std::size_t n = 0;
  const std::uint32_t length = static_cast<std::uint32_t>(block.last - block.first);
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint64_t t = block.first + i;
    // The position that leaves holds byte t - kStartPos, or the fill while t < kStartPos.
    const unsigned leaving = t >= kStartPos ? encoder.input_at(t - kStartPos) : kFillByte;
    const unsigned entering = t + 1 < block.input_size ? own[encoder.input_at(t + 1)] : 0u;
    steps[n] = i << 2 | own[leaving] | entering << 1;
    n += (own[leaving] | entering) != 0;
  }
  Clock::time_point mark = count ? Clock::now() : Clock::time_point{};
  if (count) scan += std::chrono::duration<double>(mark - start).count();

  std::uint64_t stored = block.first;  // steps before this one have written their bytes
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t t = block.first + (steps[k] >> 2);
    const std::size_t q = static_cast<std::size_t>(t & kPositionMask);
    // A removal reads links only, no bytes: it may come before the bytes of the steps up to
    // this one are written.
    unsigned tree_of_step = window[q];
    if (steps[k] & 1) {
      assert(own[tree_of_step]);
      tree.remove(static_cast<int>(q));
    }
    // The bytes of the steps since the last one of this worker, mostly only a few: the last
    // kStoreRun of them in one move without a loop (rewriting bytes already in place with
    // the same values), which spares a mispredicted loop end at almost every step.
    if (t + 1 - stored <= kStoreRun && q >= kStoreRun + kMaxMatch &&
        t + kMaxMatch < block.input_size) [[likely]] {
      std::memcpy(window.data() + q + 1 - kStoreRun,
                  encoder.input_.get() + ((t + kMaxMatch + 1 - kStoreRun) & kInputMask), kStoreRun);
    } else {
      store_bytes(encoder, block, stored, t + 1);
    }
    stored = t + 1;
    if (steps[k] & 2) {
      const std::size_t r = (q + kStartPos + 1) & kPositionMask;
      tree_of_step = window[r];
      assert(own[tree_of_step]);
      tree.insert_near(static_cast<int>(r));
      encoder.matches_[(t + 1) & kMatchMask] = {static_cast<std::uint16_t>(tree.best_position()),
                                                static_cast<std::uint8_t>(tree.best_length())};
    }
    if (count) {
      const Clock::time_point now = Clock::now();
      // Both operations of a step usually fall to one tree; the time goes to the last.
      operations[tree_of_step] += (steps[k] & 1) + (steps[k] >> 1 & 1);
      seconds[tree_of_step] += std::chrono::duration<double>(now - mark).count();
      mark = now;
    }
  }
  store_bytes(encoder, block, stored, block.last);
  if (count) busy += seconds_since(start);
}

ParallelEncoder::ParallelEncoder(Encoder& encoder, unsigned workers, Schedule schedule,
                                 std::uint32_t block)
    : encoder_(encoder),
      worker_count_(std::clamp(workers, 2u, kMaxWorkers)),
      schedule_(schedule),
      block_(std::clamp<std::uint32_t>(block, 4, kBlockEvents)),
      cores_(std::max(1u, std::thread::hardware_concurrency())),
      input_(new std::uint8_t[kInputRing + kInputTail]),
      chooser_(std::make_unique<Chooser>(schedule)) {}

ParallelEncoder::~ParallelEncoder() { stop_workers(); }

bool ParallelEncoder::start_workers() {
  if (started_) return true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  try {
    // The workers' memory is taken when a block is first split, so that an input that is
    // never split costs no more than on one thread. Written in full here, so that the first
    // blocks, which decide whether splitting pays, do not pay for touching the pages.
    if (matches_ == nullptr) matches_.reset(new Match[kMatchRing]());
    while (workers_.size() < worker_count_) {
      workers_.push_back(std::make_unique<Worker>(workers_.size()));
    }
    start_threads();
  } catch (const std::system_error&) {
    // No thread to be had: the calling thread codes every block alone, to the same bytes.
    stop_workers();
    can_split_ = false;
  } catch (const std::bad_alloc&) {
    // Memory enough for one thread only: the same.
    stop_workers();
    can_split_ = false;
  }
  return can_split_;
}

void ParallelEncoder::start_threads() {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    Worker& worker = *workers_[i];
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      worker.done = dispatched_;
    }
    worker.thread = std::thread([this, &worker] {
      for (std::uint64_t next = worker.done;; ++next) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          dispatched_changed_.wait(lock, [&] { return stop_ || dispatched_ > next; });
          if (stop_) return;
        }
        const double start = thread_seconds();
        worker.replay(*this, blocks_[next % kBlockSlots],
                      report_ != nullptr && report_->time_trees);
        worker.replay_seconds[next % kBlockSlots] = thread_seconds() - start;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          worker.done = next + 1;
        }
        block_done_.notify_one();
      }
    });
    // Counted from here, so that a failure to start the next thread still stops this one.
    started_ = true;
  }
}

void ParallelEncoder::stop_workers() {
  if (!started_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  dispatched_changed_.notify_all();
  for (const auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  started_ = false;
}

void ParallelEncoder::start(ParallelReport* report) {
  // Blocks still in flight from an input that was given up belong to no one now.
  stop_workers();
  encoder_.start();
  report_ = report;
  have_ = 0;
  ended_ = false;
  split_ = SplitRun{};
  *chooser_ = Chooser(schedule_);
  for (const auto& worker : workers_) {
    worker->operations.fill(0);
    worker->seconds.fill(0);
    worker->busy = worker->scan = 0;
  }
}

void ParallelEncoder::take_input(std::span<const std::uint8_t>& input, bool input_ends) {
  // Every byte from the window behind the oldest step not yet done stays: the workers and
  // the encoder read them.
  const std::uint64_t steps = encoder_.t_;
  const std::uint64_t keep = steps - std::min<std::uint64_t>(steps, kStartPos);
  assert(have_ >= keep && have_ - keep <= kInputRing);
  while (!input.empty() && have_ - keep < kInputRing) {
    const std::size_t at = static_cast<std::size_t>(have_ & kInputMask);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({input.size(), kInputRing - (have_ - keep), kInputRing - at}));
    // The header counts input bytes in 32 bits.
    if (!fits_header(have_ + n)) throw SizeLimitError("input is 4 GiB or larger");
    std::memcpy(input_.get() + at, input.data(), n);
    // The tail repeats the ring's first bytes, so that a short run of bytes can be read
    // from any index without wrapping.
    if (at < kInputTail) {
      std::memcpy(input_.get() + kInputRing + at, input.data(),
                  std::min<std::size_t>(n, kInputTail - at));
    }
    input = input.subspan(n);
    have_ += n;
  }
  if (input_ends && input.empty()) ended_ = true;
}

void ParallelEncoder::code(std::span<const std::uint8_t>& input, bool input_ends, ByteSink& output,
                           std::uint64_t room) {
  const std::uint64_t written = encoder_.stats_.bytes_out;
  const std::uint64_t out_limit = room > kUnlimitedRoom - written ? kUnlimitedRoom : written + room;
  for (;;) {
    take_input(input, input_ends);
    if (encoder_.finished()) {
      stop_workers();
      return;
    }
    const Stall stall = step(output, out_limit);
    if (stall == Stall::kOutput) return;
    if (stall == Stall::kInput) {
      // The ring has room for the input of every block, so a block waits only for input
      // that has not arrived yet.
      assert(input.empty() && !ended_);
      return;
    }
  }
}

ParallelEncoder::Stall ParallelEncoder::step(ByteSink& output, std::uint64_t out_limit) {
  if (split_.active) return split_step(output, out_limit);
  if (encoder_.c_ >= input_size()) {
    // Everything is coded but the last slides and the last group.
    if (out_limit - encoder_.stats_.bytes_out < max_output(0)) return Stall::kOutput;
    code_single(Encoder::kNoLimit, output);
    return Stall::kNone;
  }
  Chooser& chooser = *chooser_;
  if (chooser.split() && can_split_) {
    const Stall stall = begin_split();
    if (stall != Stall::kNone || split_.active) return stall;
    // No thread to be had: the block is coded alone.
  }
  const std::uint64_t first = encoder_.c_;
  const std::uint64_t length = chooser.short_block() ? block_ / 4 : block_;
  // The block's last step reads kMaxMatch bytes ahead of its coding position, which lies up
  // to kMaxMatch past the limit.
  if (!has_input(first + length + 2 * kMaxMatch)) return Stall::kInput;
  if (out_limit - encoder_.stats_.bytes_out < max_output(length + kMaxMatch)) {
    return Stall::kOutput;
  }
  const Clock::time_point start = Clock::now();
  const double started = thread_seconds();
  code_single(first + length, output);
  const std::uint64_t positions = encoder_.c_ - first;
  if (positions > 0) {
    chooser.measured(false, (thread_seconds() - started) / static_cast<double>(positions));
  }
  if (report_ != nullptr) {
    ++report_->single_blocks;
    report_->single_positions += positions;
    report_->single_seconds += seconds_since(start);
  }
  return Stall::kNone;
}

void ParallelEncoder::code_single(std::uint64_t limit, ByteSink& output) {
  Encoder& e = encoder_;
  NoHooks hooks;
  while (!e.finished() && !(e.t_ == e.c_ && e.c_ >= limit)) {
    // The encoder takes the input from the ring, up to its end or the ring's.
    const std::uint64_t from = e.taken_;
    const std::size_t at = static_cast<std::size_t>(from & kInputMask);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(have_ - from, kInputRing - at));
    std::span<const std::uint8_t> piece(input_.get() + at, n);
    e.code(piece, ended_ && from + n == have_, output, limit, hooks);
    assert(e.finished() || e.taken_ > from || e.c_ >= limit);
  }
}

ParallelEncoder::Stall ParallelEncoder::begin_split() {
  Chooser& chooser = *chooser_;
  Encoder& e = encoder_;
  // A block ends at a coding position; the next one begins with its match, from these tables.
  assert(e.t_ == e.c_);
  const std::uint64_t steps = e.t_;
  SplitRun& run = split_;
  run.trial = chooser.trial();
  run.length = chooser.short_block() ? block_ / 4 : block_;
  // A trial is two short blocks, of which only the second counts: the first pays for handing
  // the trees over and waking the workers, which a run of split blocks pays once.
  run.depth = run.trial ? 2 : kBlocksInFlight;
  if (!has_input(steps + 2 * run.length + kMaxMatch)) return Stall::kInput;
  if (!start_workers()) return Stall::kNone;
  split_trees(steps + 1, std::min(have_, steps + 2 * run.length));
  // The match at the first coding position is known already.
  matches_[e.c_ & kMatchMask] = {static_cast<std::uint16_t>(e.tree_.best_position()),
                                 static_cast<std::uint8_t>(e.tree_.best_length())};
  run.active = true;
  run.count = 0;
  run.dispatched = 0;
  run.parsed = 0;
  run.next_first = steps;
  dispatch_next();
  run.since = Clock::now();
  return Stall::kNone;
}

void ParallelEncoder::dispatch_next() {
  SplitRun& run = split_;
  // The first block only warms the workers up: for a trial, a shorter one, but long enough
  // for cores that sat idle to get going (shorter ones made splitting lose trials it then
  // won in a run of split blocks).
  const std::uint64_t size =
      run.trial && run.dispatched == 0 ? std::max<std::uint64_t>(1, run.length / 2) : run.length;
  const std::uint64_t first = run.next_first;
  assert(has_input(first + size + kMaxMatch));
  const Block block{first, std::min(first + size, input_size()), input_size(), run.dispatched == 0};
  run.in_flight[run.count++] = block;
  ++run.dispatched;
  run.next_first = block.last;
  dispatch(block);
}

ParallelEncoder::Stall ParallelEncoder::split_step(ByteSink& output, std::uint64_t out_limit) {
  Chooser& chooser = *chooser_;
  SplitRun& run = split_;
  const bool more = run.trial ? run.dispatched < 2 : chooser.split() && !chooser.trial();
  // Blocks whose input is not there yet wait; the ones in flight are parsed meanwhile.
  while (more && run.count < run.depth && run.next_first < input_size()) {
    const std::uint64_t size =
        run.trial && run.dispatched == 0 ? std::max<std::uint64_t>(1, run.length / 2) : run.length;
    if (!has_input(run.next_first + size + kMaxMatch)) break;
    dispatch_next();
  }
  if (run.count == 0) {
    if (more && run.next_first < input_size()) return Stall::kInput;
    merge_trees();
    run.active = false;
    return Stall::kNone;
  }
  const Block block = run.in_flight[0];
  // The units that begin in the block; a pair from the block before may reach past it.
  const std::uint64_t units = encoder_.c_ <= block.last ? block.last - encoder_.c_ + 1 : 0;
  if (out_limit - encoder_.stats_.bytes_out < max_output(units)) return Stall::kOutput;
  // Only this thread changes dispatched_.
  const std::uint64_t number = dispatched_ - static_cast<std::uint64_t>(run.count);
  wait_for(number + 1);
  std::copy(run.in_flight + 1, run.in_flight + run.count, run.in_flight);
  --run.count;
  const std::uint64_t first = encoder_.c_;
  const double parsing = thread_seconds();
  parse(block.last, output);
  const double parse_seconds = thread_seconds() - parsing;
  const Clock::time_point now = Clock::now();
  if (report_ != nullptr) report_->parse_seconds += parse_seconds;
  // What a block costs in a run of such blocks: the longest of the workers' replays, or the
  // parse if that takes longer, or all their work shared out over the machine's cores
  // where there are fewer cores than threads. (The time from one parse to the next says
  // the same over many blocks, but not of one: blocks in flight finish in bursts.) The
  // first block also pays for handing the trees over and waking the workers, and is left
  // out.
  double longest = parse_seconds;
  double work = parse_seconds;
  for (const auto& worker : workers_) {
    longest = std::max(longest, worker->replay_seconds[number % kBlockSlots]);
    work += worker->replay_seconds[number % kBlockSlots];
  }
  const double cost = std::max(longest, work / cores_);
  if (run.parsed++ > 0) {
    chooser.measured(true, cost / static_cast<double>(block.last - block.first));
  }
  if (report_ != nullptr) {
    ++report_->split_blocks;
    report_->split_positions += encoder_.c_ - first;
    report_->split_seconds += std::chrono::duration<double>(now - run.since).count();
  }
  run.since = now;
  return Stall::kNone;
}

void ParallelEncoder::parse(std::uint64_t last, ByteSink& output) {
  // The parse is the encoder's: its group, its counts and its coding index go on from here
  // when the next block is coded alone.
  Encoder& e = encoder_;
  const std::uint64_t size = input_size();
  while (e.c_ <= last && e.c_ < size) {
    const Match match = matches_[e.c_ & kMatchMask];
    e.c_ += static_cast<std::uint64_t>(e.group_.store(match.length, match.position, size - e.c_,
                                                      input_at(e.c_), output, e.stats_));
  }
  e.t_ = last;
}

void ParallelEncoder::split_trees(std::uint64_t first, std::uint64_t last) {
  // Trees go to the worker with the least work so far, the largest first; a tree's work is
  // guessed from how many positions of the next blocks start with its byte.
  std::array<std::uint64_t, 256> weight{};
  for (std::uint64_t j = first; j < last; ++j) ++weight[input_at(j)];
  std::array<std::uint8_t, 256> order{};
  for (int c = 0; c < 256; ++c) order[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
  // Nothing here allocates: a split must not fail for want of memory once the workers run.
  std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
    return weight[a] != weight[b] ? weight[a] > weight[b] : a < b;
  });
  std::array<std::uint64_t, kMaxWorkers> load{};
  const auto loads = std::span(load).first(workers_.size());
  for (const std::uint8_t c : order) {
    const std::size_t w =
        static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
    loads[w] += weight[c] + 1;
    owner_[c] = static_cast<std::uint8_t>(w);
  }
}

void ParallelEncoder::Worker::take_trees(const ParallelEncoder& encoder) {
  // On the worker's own thread, so that its tables are in its own core's caches when the
  // first blocks are replayed and measured; the encoder's tables stay as they are until
  // every worker has finished the run of split blocks.
  window = encoder.window();
  tree.reset();
  for (int c = 0; c < 256; ++c) {
    own[c] = encoder.owner_[c] == index;
    if (own[c]) tree.copy_tree(encoder.tree(), c);
  }
}

void ParallelEncoder::merge_trees() {
  // The run ended at a block boundary: every step up to the encoder's t_ is replayed, and
  // worker 0's window holds the bytes up to t_ + kMaxMatch - 1, as the encoder's would.
  Encoder& e = encoder_;
  e.window_ = workers_.front()->window;
  e.tree_.reset();
  for (int c = 0; c < 256; ++c) e.tree_.copy_tree(workers_[owner_[c]]->tree, c);
  e.taken_ = std::min(e.t_ + kMaxMatch, have_);
  e.ended_ = ended_ && e.taken_ == have_;
  e.stats_.bytes_in = static_cast<std::uint32_t>(e.taken_);
}

void ParallelEncoder::dispatch(const Block& block) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_[dispatched_ % kBlockSlots] = block;
    ++dispatched_;
  }
  dispatched_changed_.notify_all();
}

void ParallelEncoder::wait_for(std::uint64_t blocks) {
  std::unique_lock<std::mutex> lock(mutex_);
  block_done_.wait(lock, [&] {
    return std::all_of(workers_.begin(), workers_.end(),
                       [&](const auto& worker) { return worker->done >= blocks; });
  });
}

EncodeStats ParallelEncoder::run(ByteSource& input, ByteSink& output, ParallelReport* report) {
  // No worker outlives the call, whatever the source or the sink throws.
  struct Stop {
    ParallelEncoder& encoder;
    ~Stop() { encoder.stop_workers(); }
  } stop{*this};
  start(report);
  std::span<const std::uint8_t> pending;
  bool ended = false;
  while (!finished()) {
    if (pending.empty() && !ended) {
      pending = input.read_block();
      ended = pending.empty();
    }
    code(pending, ended, output, kUnlimitedRoom);
  }
  if (report_ != nullptr) {
    for (const auto& worker : workers_) {
      for (int c = 0; c < 256; ++c) {
        report_->tree_operations[c] += worker->operations[static_cast<std::size_t>(c)];
        report_->tree_seconds[c] += worker->seconds[static_cast<std::size_t>(c)];
      }
      report_->worker_seconds.push_back(worker->busy);
      report_->scan_seconds += worker->scan;
    }
  }
  return encoder_.stats();
}

}  // namespace lzss
