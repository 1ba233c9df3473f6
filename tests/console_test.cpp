// console_test.cpp - the progress line and the two totals: exact texts, the number and shape
// of the lines for any input, unsigned counts up to 2^32 - 1, standard output on a terminal
// and in a pipe, and standard output that cannot be written.
#include "cli/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "process.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;
using cli::ConsoleLine;
using cli::ConsoleReport;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine and a sanitizer build; only reached when a test fails.
constexpr milliseconds kPatience{30000};

// Console lines kept as text.
struct CapturedLines {
  std::string text;
  void write(const ConsoleLine& line) { text += line.view(); }
};

// What the tool prints for `input`, made in memory. The compressed file is checked as well.
std::string console_text(const Bytes& input) {
  CapturedLines lines;
  ConsoleReport report(lines);
  const Bytes file = compress_bytes(input, report);
  EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
  return lines.text;
}

std::string repeat(std::size_t count, char c) { return std::string(count, c); }
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------
// Rendering

TEST(ConsoleLines, CountsAreUnsignedDecimal) {
  struct Case {
    std::uint32_t count_in, count_out;
    const char* progress;
    const char* input_total;
    const char* output_total;
  };
  const Case cases[] = {
      {0, 0, "           0           0\r", "In : 0 bytes\n", "Out: 0 bytes\n"},
      {1, 2, "           1           2\r", "In : 1 bytes\n", "Out: 2 bytes\n"},
      {1025, 118, "        1025         118\r", "In : 1025 bytes\n", "Out: 118 bytes\n"},
      {999999999, 1000000000, "   999999999  1000000000\r", "In : 999999999 bytes\n",
       "Out: 1000000000 bytes\n"},
      {2147483647, 2147483648, "  2147483647  2147483648\r", "In : 2147483647 bytes\n",
       "Out: 2147483648 bytes\n"},
      {2147483648, 3000000000, "  2147483648  3000000000\r", "In : 2147483648 bytes\n",
       "Out: 3000000000 bytes\n"},
      {4294967295, 4294966272, "  4294967295  4294966272\r", "In : 4294967295 bytes\n",
       "Out: 4294966272 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count_in);
    EXPECT_EQ(cli::progress_line(c.count_in, c.count_out).view(), c.progress);
    EXPECT_EQ(cli::input_total_line(c.count_in).view(), c.input_total);
    EXPECT_EQ(cli::output_total_line(c.count_out).view(), c.output_total);
  }
}

// ---------------------------------------------------------------------------------------
// The threshold

// Counts the lines and keeps the last one, for runs with millions of lines.
struct CountedLines {
  std::uint64_t count = 0;
  std::string last;
  void write(const ConsoleLine& line) {
    ++count;
    last = line.view();
  }
};

TEST(ConsoleReport, ThresholdNeverWrapsUpToTheLargestCount) {
  CountedLines lines;
  ConsoleReport report(lines);
  EXPECT_EQ(report.next_report(), 0u);
  // bytes_in rises as the encoder's does, in steps smaller than the 1024 between thresholds,
  // up to the largest count of a run: 2^32 - 1 bytes, which must get ceil(count / 1024) =
  // 2^22 lines.
  constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
  report.report_progress({1000, 0});
  EXPECT_EQ(lines.last, "        1000           0\r");
  EXPECT_EQ(report.next_report(), 1024u);
  for (std::uint64_t in = 2000; in < kLargest; in += 1000) {
    report.report_progress({static_cast<std::uint32_t>(in), 7});
  }
  // The last multiple of 1000 above the last threshold 2^32 - 1024 = 4294966272.
  EXPECT_EQ(lines.last, "  4294967000           7\r");
  EXPECT_EQ(lines.count, std::uint64_t{1} << 22);
  for (int step = 0; step < 100; ++step) report.report_progress({0xFFFFFFFFu, 9});
  EXPECT_EQ(lines.count, std::uint64_t{1} << 22) << "a line after the last threshold";
  EXPECT_EQ(report.next_report(), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------
// The text of a run

// The shape that every console text has, for an input of `size` >= 1 bytes and a payload of
// `payload` bytes: ceil(size / 1024) progress lines of 24 characters and a carriage return,
// line k showing a bytes_in just past k * 1024 and a bytes_out that never falls and never
// passes the payload; then the two totals.
void expect_console_shape(const std::string& text, std::uint64_t size, std::uint64_t payload) {
  std::vector<std::string> progress;
  std::size_t start = 0;
  for (std::size_t cr; (cr = text.find('\r', start)) != std::string::npos; start = cr + 1) {
    progress.push_back(text.substr(start, cr - start));
  }
  EXPECT_EQ(text.substr(start), "In : " + std::to_string(size) +
                                    " bytes\nOut: " + std::to_string(payload) + " bytes\n");
  ASSERT_EQ(progress.size(), (size + 1023) / 1024);

  // A right-aligned count: spaces, then digits with no leading zero.
  const auto field = [](const std::string& line, std::size_t at) -> std::optional<std::uint64_t> {
    const std::string_view text_field = std::string_view(line).substr(at, 12);
    const std::size_t digits = text_field.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    if (text_field[digits] == '0' && digits != 11) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(text_field.data() + digits, text_field.data() + text_field.size(), value);
    if (error != std::errc() || end != text_field.data() + text_field.size()) return std::nullopt;
    return value;
  };
  std::uint64_t last_in = 0;
  std::uint64_t last_out = 0;
  for (std::size_t k = 0; k < progress.size(); ++k) {
    SCOPED_TRACE("progress line " + std::to_string(k) + ": \"" + progress[k] + "\"");
    ASSERT_EQ(progress[k].size(), 24u);
    const auto in = field(progress[k], 0);
    const auto out = field(progress[k], 12);
    ASSERT_TRUE(in && out);
    const std::uint64_t threshold = k * 1024;
    EXPECT_GT(*in, threshold);
    EXPECT_LE(*in, std::min(size, k == 0 ? 36 : threshold + 18));
    EXPECT_GT(*in, last_in);
    EXPECT_GE(*out, last_out);
    EXPECT_LE(*out, payload);
    if (k == 0) {
      EXPECT_EQ(*out, 0u);
    }
    last_in = *in;
    last_out = *out;
  }
}

TEST(ConsoleText, OneLinePerThresholdPassed) {
  const std::size_t sizes[] = {1,    2,    3,    17,   18,   19,   36,   37,    100,   1023,
                               1024, 1025, 2047, 2048, 2049, 3072, 4097, 10000, 65536, 100001};
  const std::pair<const char*, std::function<Bytes(std::size_t)>> kinds[] = {
      {"random", [](std::size_t n) { return random_bytes(n, 11); }},
      {"text", [](std::size_t n) { return text_like(n, 12); }},
      {"runs", [](std::size_t n) { return runs(n, 40, 13); }},
      {"periodic", [](std::size_t n) { return periodic(n, 7, 14); }},
      {"small_alphabet", [](std::size_t n) { return random_alphabet(n, 3, 'a', 15); }},
      {"one_value", [](std::size_t n) { return repeated(n, 0x61); }},
  };
  for (const auto& [kind, make] : kinds) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(size));
      const Bytes input = make(size);
      const std::string text = console_text(input);
      expect_console_shape(text, size, compress_bytes(input).size() - kHeaderSize);
    }
  }
}

TEST(ConsoleText, OneLinePerThresholdPassedOnTheCorpus) {
  const fs::path dir = corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "canterbury")) {
    SCOPED_TRACE(entry.path().string());
    const Bytes input = read_file(entry.path());
    expect_console_shape(console_text(input), input.size(),
                         compress_bytes(input).size() - kHeaderSize);
    ++files;
  }
  EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------------------
// The tool's standard output

RunResult run_lzss(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_process(lzss_binary(), args, options);
}

struct StdoutCase {
  const char* name;
  Bytes input;
  std::string expected;
};

const StdoutCase kStdoutCases[] = {
    {"empty", {}, ""},
    {"one_byte", {0x41}, "           1           0\rIn : 1 bytes\nOut: 2 bytes\n"},
    {"abc", {0x61, 0x62, 0x63}, "           3           0\rIn : 3 bytes\nOut: 4 bytes\n"},
    {"three_spaces", bytes_of("   "), "           3           0\rIn : 3 bytes\nOut: 3 bytes\n"},
    {"forty_spaces", bytes_of(repeat(40, ' ')),
     "          36           0\rIn : 40 bytes\nOut: 7 bytes\n"},
    {"a_1024", bytes_of(repeat(1024, 'a')),
     "          19           0\rIn : 1024 bytes\nOut: 123 bytes\n"},
    {"a_1025", bytes_of(repeat(1025, 'a')),
     "          19           0\r        1025         118\rIn : 1025 bytes\nOut: 123 bytes\n"},
    {"a_2049", bytes_of(repeat(2049, 'a')),
     "          19           0\r        1027         118\r        2049         237\r"
     "In : 2049 bytes\nOut: 244 bytes\n"},
};

class StdoutText : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(StdoutText, IsExact) {
  const StdoutCase& c = GetParam();
  TempDir dir;
  write_file(dir / "in", c.input);
  const RunResult run = run_lzss({(dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(console_text(c.input), c.expected);
  const Bytes file = read_file(dir / "out");
  EXPECT_EQ(file, compress_bytes(c.input));
  EXPECT_EQ(round_trip_failure(c.input, file), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Console, StdoutText, ::testing::ValuesIn(kStdoutCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

void expect_tool_prints_what_the_report_renders(
    const std::vector<std::pair<std::string, Bytes>>& inputs) {
  TempDir dir;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    write_file(dir / "in", input);
    const RunResult run = run_lzss({(dir / "in").string(), (dir / "out").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_text(input));
    EXPECT_EQ(read_file(dir / "out"), compress_bytes(input));
  }
}

TEST(ConsoleText, ToolPrintsWhatTheReportRenders) {
  expect_tool_prints_what_the_report_renders(
      {{"text", text_like(300000, 16)}, {"random", random_bytes(50000, 17)}});
}

TEST(ConsoleText, ToolPrintsWhatTheReportRendersForCorpusFiles) {
  const fs::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const char* name : {"alice29.txt", "kennedy.xls"}) {
    inputs.emplace_back(name, read_file(corpus / "canterbury" / name));
  }
  expect_tool_prints_what_the_report_renders(inputs);
}

TEST(ConsoleStdout, UnwritableStdoutChangesNothing) {
  TempDir dir;
  // Its console text (about 75 KB) is more than the tool buffers, so writes fail during the
  // run as well as in the flush at exit.
  const Bytes input = text_like(3'000'000, 18);
  write_file(dir / "in", input);
  const Bytes expected = compress_bytes(input);
  ASSERT_GT(console_text(input).size(), 70000u);

  enum class Kind { kClosed, kFullDevice, kPipeWithoutReader };
  for (const Kind kind : {Kind::kClosed, Kind::kFullDevice, Kind::kPipeWithoutReader}) {
    SCOPED_TRACE(static_cast<int>(kind));
    RunOptions options;
    int fd = -1;
    switch (kind) {
      case Kind::kClosed:
        options.close_stdout = true;
        break;
      case Kind::kFullDevice:
        fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        break;
      case Kind::kPipeWithoutReader: {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        fd = ends[1];
        break;
      }
    }
    if (kind != Kind::kClosed) {
      ASSERT_GE(fd, 0);
    }
    options.stdout_fd = fd;
    fs::remove(dir / "out");
    const RunResult run = run_lzss({(dir / "in").string(), (dir / "out").string()}, options);
    if (fd >= 0) close(fd);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "out"), expected);
  }
}

// ---------------------------------------------------------------------------------------
// When the text arrives: a child process fed through a FIFO that the test holds open

// A child process that is killed and reaped if the test leaves before it has ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The wait status once the child has ended, or nothing after `timeout`.
  std::optional<int> wait(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if ((done < 0 && errno != EINTR) || Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

 private:
  pid_t pid_;
};

// Closes a descriptor when the test leaves.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// In a forked child: runs lzss (behind the launcher, if one is set), with the default
// SIGPIPE action as a shell would give it.
[[noreturn]] void exec_lzss(const fs::path& input, const fs::path& output) {
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> words = lzss_command();
  words.push_back(input.string());
  words.push_back(output.string());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Opens the FIFO for writing once the child has opened it for reading.
int open_fifo_writer(const fs::path& fifo) {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

bool write_bytes(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` into `text` until `done(text)` holds (true), the writers have all gone
// (true; a terminal reports that as EIO), or `timeout` has passed (false).
bool read_until(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
                milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool has_carriage_return(const std::string& text) { return text.find('\r') != std::string::npos; }
bool never(const std::string&) { return false; }

// The child is asleep, which for lzss means blocked reading its input.
bool is_asleep(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_text;
  std::getline(stat_file, stat_text);
  const std::size_t paren = stat_text.rfind(')');
  return paren != std::string::npos && stat_text.substr(paren + 1, 3) == " S ";
}

// A terminal shows the line feed of the totals as a carriage return and a line feed.
std::string as_on_terminal(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// lzss on a pseudo-terminal reads from a FIFO. The first bytes hold no more than the first
// threshold's worth; while the FIFO stays open the tool waits for more, and the first
// progress line, which ends without a line feed, must already be on the terminal.
TEST(ConsoleTerminal, ShowsEachLineTheMomentItIsWritten) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that died must fail the test, not end it
  TempDir dir;
  const Bytes input = text_like(20000, 19);
  constexpr std::size_t kFirstBytes = 300;
  const std::string expected = console_text(input);
  const std::string first_line = expected.substr(0, expected.find('\r') + 1);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) exec_lzss(dir / "fifo", dir / "out");
  Child child(pid);
  OwnedFd screen_fd(terminal);
  OwnedFd writer(open_fifo_writer(dir / "fifo"));
  ASSERT_GE(writer.fd, 0) << "lzss did not open its input";

  ASSERT_TRUE(write_bytes(writer.fd, input.data(), kFirstBytes));
  std::string screen;
  ASSERT_TRUE(read_until(screen_fd.fd, screen, has_carriage_return, kPatience))
      << "no progress line while the input was still open; seen: \"" << screen << "\"";
  EXPECT_EQ(screen, first_line);

  ASSERT_TRUE(write_bytes(writer.fd, input.data() + kFirstBytes, input.size() - kFirstBytes));
  writer.reset();
  EXPECT_TRUE(read_until(screen_fd.fd, screen, never, kPatience));
  const std::optional<int> status = child.wait(kPatience);
  ASSERT_TRUE(status.has_value()) << "lzss did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(screen, as_on_terminal(expected));
  const Bytes file = read_file(dir / "out");
  EXPECT_EQ(file, compress_bytes(input));
  EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
}

// The same with a pipe as standard output: the lines due so far stay in the tool's buffer
// while it waits for input, and the whole text arrives, unchanged, by the time it exits.
TEST(ConsoleStdout, PipeGetsTheTextInBlocks) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const Bytes input = text_like(20000, 20);
  constexpr std::size_t kFirstBytes = 3000;  // three lines due
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  OwnedFd reader(ends[0]);
  OwnedFd pipe_writer(ends[1]);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (dup2(ends[1], 1) < 0) _exit(127);
    exec_lzss(dir / "fifo", dir / "out");
  }
  Child child(pid);
  pipe_writer.reset();
  OwnedFd writer(open_fifo_writer(dir / "fifo"));
  ASSERT_GE(writer.fd, 0) << "lzss did not open its input";

  ASSERT_TRUE(write_bytes(writer.fd, input.data(), kFirstBytes));
  // Wait until lzss has taken every byte and is asleep waiting for more.
  const auto deadline = Clock::now() + kPatience;
  for (int unread = 1; unread != 0 || !is_asleep(child.pid());) {
    ASSERT_EQ(ioctl(writer.fd, FIONREAD, &unread), 0);
    ASSERT_LT(Clock::now(), deadline) << "lzss did not take its input";
    std::this_thread::sleep_for(milliseconds(5));
  }
  pollfd p{reader.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "text reached the pipe before the end";

  ASSERT_TRUE(write_bytes(writer.fd, input.data() + kFirstBytes, input.size() - kFirstBytes));
  writer.reset();
  std::string text;
  EXPECT_TRUE(read_until(reader.fd, text, never, kPatience));
  const std::optional<int> status = child.wait(kPatience);
  ASSERT_TRUE(status.has_value()) << "lzss did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(text, console_text(input));
  EXPECT_EQ(read_file(dir / "out"), compress_bytes(input));
}

}  // namespace
}  // namespace lzss::test
