// signal_test.cpp - SIGINT, SIGTERM and SIGHUP in the middle of a run. Both tools remove the
// output they were writing, exactly as a failure would, and end by the same signal: unlzss
// also where it restores NAME.lzss into NAME, and whether it creates its output or replaces
// one with -f. Other files stay as they were; a signal that was ignored when the tool
// started stays ignored; and once the output is complete, a signal leaves it in place.
//
// A run is held in the middle by its input: a FIFO that the test feeds and keeps open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "process.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits up to a minute for `done`; false if it never came.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The write end of a FIFO that a child process reads. Opening it waits for the reader. A
// reader that has gone makes a write fail, instead of ending the test with SIGPIPE.
class FifoWriter {
 public:
  explicit FifoWriter(const fs::path& fifo) {
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = open(fifo.c_str(), O_WRONLY);
  }
  ~FifoWriter() { close_now(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n <= 0) return false;
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Tool {
  const char* name;
  fs::path (*binary)();
  // The bytes fed into the FIFO: enough for the tool to have written to its output, and no
  // end, since the FIFO stays open.
  Bytes (*feed)();
  // The FIFO's name, in the test's folder: "in", or the output's name with .lzss for the
  // form of unlzss that takes its output's name from the input's.
  const char* fifo;
  // The arguments that restore or compress `fifo` into `out`, which exists already if
  // `replace`.
  std::vector<std::string> (*args)(const fs::path& fifo, const fs::path& out, bool replace);
};

Bytes half_a_compressed_file() {
  const Bytes file = compress_bytes(text_like(600000, 2));
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
}

// unlzss refuses an output that exists unless -f is given.
std::vector<std::string> force_if(bool replace) {
  return replace ? std::vector<std::string>{"-f"} : std::vector<std::string>{};
}

const Tool kTools[] = {
    {"lzss", lzss_binary, [] { return text_like(300000, 1); }, "in",
     [](const fs::path& fifo, const fs::path& out, bool) {
       return std::vector<std::string>{fifo.string(), out.string()};
     }},
    {"unlzss", unlzss_binary, half_a_compressed_file, "in",
     [](const fs::path& fifo, const fs::path& out, bool replace) {
       std::vector<std::string> args = force_if(replace);
       args.insert(args.end(), {fifo.string(), out.string()});
       return args;
     }},
    {"unlzss_one_name", unlzss_binary, half_a_compressed_file, "out.lzss",
     [](const fs::path& fifo, const fs::path&, bool replace) {
       std::vector<std::string> args = force_if(replace);
       args.push_back(fifo.string());
       return args;
     }},
};

struct SignalCase {
  const Tool* tool;
  int signal;
  bool output_existed;
};

std::string case_name(const SignalCase& c) {
  const char* signal = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  return std::string(c.tool->name) + "_" + signal + (c.output_existed ? "_truncated" : "_created");
}

void PrintTo(const SignalCase& c, std::ostream* os) { *os << case_name(c); }

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (const Tool& tool : kTools) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const bool existed : {false, true}) cases.push_back({&tool, signal, existed});
    }
  }
  return cases;
}

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, RemovesTheUnfinishedOutputAndEndsByTheSignal) {
  const SignalCase& c = GetParam();
  TempDir dir;
  const fs::path fifo = dir / c.tool->fifo, out = dir / "out", other = dir / "other";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes unrelated = random_bytes(3000, 3);
  write_file(other, unrelated);
  const Bytes old_output = {'o', 'l', 'd'};
  if (c.output_existed) write_file(out, old_output);

  Process run(c.tool->binary(), c.tool->args(fifo, out, c.output_existed));
  FifoWriter feed(fifo);
  ASSERT_TRUE(feed.ok());
  ASSERT_TRUE(feed.write_all(c.tool->feed()));
  // Mid-way: the output is open and holds some of what the tool wrote, more than the old
  // content, which it cut first.
  ASSERT_TRUE(eventually([&] {
    std::error_code ignored;
    const std::uintmax_t size = fs::file_size(out, ignored);
    return !ignored && size > old_output.size();
  }));
  ASSERT_EQ(kill(run.pid(), c.signal), 0);
  const RunResult result = run.wait();
  EXPECT_EQ(result.signal, c.signal) << "status " << result.status << ", " << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(other), unrelated);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

INSTANTIATE_TEST_SUITE_P(Tools, EndingSignal, ::testing::ValuesIn(signal_cases()),
                         [](const auto& param_info) { return case_name(param_info.param); });

// Started with SIGINT ignored (as under nohup, or in a script's background job), a tool keeps
// ignoring it and completes its output.
TEST(IgnoredSignal, StaysIgnored) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    const fs::path fifo = dir / tool.fifo, out = dir / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"-c", "trap '' INT; exec \"$@\"", "sh"};
    for (const std::string& word : command_for(tool.binary())) args.push_back(word);
    for (const std::string& word : tool.args(fifo, out, false)) args.push_back(word);
    Process run("/bin/sh", args);

    const Bytes input = text_like(200000, 5);
    const Bytes file = compress_bytes(input);
    const bool compressing = tool.binary == kTools[0].binary;
    const Bytes& fed = compressing ? input : file;
    FifoWriter feed(fifo);
    ASSERT_TRUE(feed.ok());
    const std::size_t half = fed.size() / 2;
    ASSERT_TRUE(feed.write_all(std::span(fed).first(half)));
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(feed.write_all(std::span(fed).subspan(half)));
    feed.close_now();
    const RunResult result = run.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(out) == (compressing ? file : input));
  }
}

// A signal once the header is in place leaves the complete file. lzss is held there by its
// console text, which it writes only as it exits, into a pipe too small to take it; the pipe
// shows data exactly when the run is past the point where the output became complete.
TEST(SignalAfterCompletion, LeavesTheCompleteFile) {
  TempDir dir;
  const Bytes input = text_like(1 << 20, 6);
  write_file(dir / "in", input);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_GT(fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
  RunOptions options;
  options.stdout_fd = pipe_fds[1];
  Process run(lzss_binary(), {(dir / "in").string(), (dir / "out").string()}, options);
  close(pipe_fds[1]);
  pollfd readable{pipe_fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 60000), 1) << "no console text came";
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  const RunResult result = run.wait();
  close(pipe_fds[0]);
  EXPECT_EQ(result.signal, SIGTERM) << "status " << result.status;
  EXPECT_TRUE(read_file(dir / "out") == compress_bytes(input));
}

}  // namespace
}  // namespace lzss::test
