// fault_test.cpp - the lzss binary under real faults: system-call errors injected with
// strace, a file size limit, outputs that cannot be positioned, closed standard streams,
// files refused to another user and immutable files. Every case checks the exit status and
// what is left on disk; the wording of messages is not checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "process.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

RunResult run_command(const Command& command, const RunOptions& options = {}) {
  return run_process(command.front(), {command.begin() + 1, command.end()}, options);
}

// `lzss in out`, behind the test launcher if one is set.
Command lzss_with(const std::vector<std::string>& args) {
  Command command = lzss_command();
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool have_program(const std::string& name) {
  return run_process("/bin/sh", {"-c", "command -v " + name}).status == 0;
}

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

std::string names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) text += name + " ";
  return text;
}

// The complete file for `input` as it stands before the header is filled in.
Bytes without_header(Bytes file) {
  std::fill(file.begin(), file.begin() + 8, std::uint8_t{0});
  return file;
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---------------------------------------------------------------------------------------
// Faults once both files are open.
//
// The output exists beforehand with old content and has a second name, `held`, so that
// its bytes can still be inspected after lzss has removed the name `out`.

enum class Left {
  kRemoved,          // status 1; `out` is gone, and it never got its header
  kRemovedComplete,  // status 1; `out` is gone although every byte had been written
  kOldOutput,        // status 1; the old output was not touched
  kComplete,         // status 0; the complete output
};

struct Fault {
  const char* name;
  std::size_t input_size;  // random bytes; 300000 take 5 reads and 6 payload writes
  // An strace fault: the file whose system calls are counted ("in" or "out") and the
  // inject= rule, where when=N counts the calls on that file only (a 32-bit process seeks
  // and truncates with the calls after the "?", which strace skips where they do not exist)...
  const char* traced;
  const char* inject;
  // ...or bash commands that set up the process before lzss is started in it.
  const char* shell;
  Left left;
  long stderr_lines;
};

constexpr std::size_t kSmall = 3000;  // one read, one payload write
constexpr std::size_t kLarge = 300000;

const Fault kFaults[] = {
    {"write_fails_on_the_first_block", kLarge, "out", "write:error=ENOSPC:when=1", nullptr,
     Left::kRemoved, 1},
    {"write_fails_mid_payload", kLarge, "out", "write:error=EIO:when=3", nullptr, Left::kRemoved,
     1},
    {"write_fails_on_the_final_flush", kLarge, "out", "write:error=ENOSPC:when=6", nullptr,
     Left::kRemoved, 1},
    {"write_fails_on_the_header", kSmall, "out", "write:error=EIO:when=2", nullptr, Left::kRemoved,
     1},
    {"write_takes_no_byte", kLarge, "out", "write:retval=0:when=2", nullptr, Left::kRemoved, 1},
    {"write_interrupted", kLarge, "out", "write:error=EINTR:when=2", nullptr, Left::kComplete, 0},
    {"seek_fails_when_opening", kSmall, "out", "lseek,?_llseek:error=ESPIPE:when=1", nullptr,
     Left::kOldOutput, 1},
    {"seek_fails_before_the_header", kSmall, "out", "lseek,?_llseek:error=EIO:when=2", nullptr,
     Left::kRemoved, 1},
    {"close_fails", kSmall, "out", "close:error=EIO", nullptr, Left::kRemovedComplete, 1},
    {"truncate_fails", kSmall, "out", "ftruncate,?ftruncate64:error=EIO", nullptr, Left::kOldOutput,
     0},
    {"read_fails_at_once", kLarge, "in", "read:error=EIO:when=1", nullptr, Left::kRemoved, 1},
    {"read_fails_after_some_blocks", kLarge, "in", "read:error=EIO:when=3+", nullptr,
     Left::kRemoved, 1},
    {"read_fails_at_the_end", kLarge, "in", "read:error=EIO:when=6", nullptr, Left::kRemoved, 1},
    {"read_interrupted", kLarge, "in", "read:error=EINTR:when=2", nullptr, Left::kComplete, 0},
    // ulimit -f counts 1024-byte blocks: the limit falls inside the first payload write.
    {"file_size_limit", kLarge, nullptr, nullptr, "trap '' XFSZ; ulimit -f 8", Left::kRemoved, 1},
    {"file_size_limit_with_default_signal", kLarge, nullptr, nullptr, "trap - XFSZ; ulimit -f 8",
     Left::kRemoved, 1},
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, AreReportedAndLoseNothing) {
  const Fault& c = GetParam();
  if (c.inject != nullptr && !have_program("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  TempDir trace_dir;
  const fs::path in = dir / "in", out = dir / "out", held = dir / "held";
  const Bytes input = random_bytes(c.input_size, 11);
  const Bytes old_output = random_bytes(5000, 12);
  write_file(in, input);
  write_file(out, old_output);
  fs::create_hard_link(out, held);

  Command command;
  const fs::path trace = trace_dir / "trace";
  if (c.inject != nullptr) {
    // LeakSanitizer cannot work under a tracer; leaks are checked in the other tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    command = {"strace",
               "-f",
               "-qq",
               "-o",
               trace.string(),
               "-P",
               (dir / c.traced).string(),
               "-E",
               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
               "-e",
               std::string("inject=") + c.inject,
               "--"};
  } else {
    command = {"bash", "-c", std::string(c.shell) + "; exec \"$@\"", "bash"};
  }
  const Command lzss = lzss_with({in.string(), out.string()});
  command.insert(command.end(), lzss.begin(), lzss.end());

  const RunResult run = run_command(command);
  if (c.inject != nullptr) {
    std::ifstream log(trace);
    const std::string text(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(text.find("(INJECTED)"), std::string::npos) << "the fault never struck:\n" << text;
  }
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(line_count(run.err), c.stderr_lines) << run.err;
  EXPECT_EQ(read_file(in), input);
  const Bytes complete = compress_bytes(input);
  switch (c.left) {
    case Left::kRemoved:
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(names_in(dir.path()), "held in ");
      EXPECT_TRUE(is_prefix(read_file(held), without_header(complete)))
          << "holds " << read_file(held).size() << " bytes that are not a headerless prefix";
      break;
    case Left::kRemovedComplete:
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(names_in(dir.path()), "held in ");
      EXPECT_EQ(read_file(held), complete);
      break;
    case Left::kOldOutput:
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(read_file(out), old_output);
      break;
    case Left::kComplete:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(read_file(out), complete);
      EXPECT_EQ(round_trip_failure(input, read_file(out)), std::nullopt);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DeviceOutput, FullDeviceFailsForAnySize) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    write_file(dir / "in", random_bytes(size, 13));
    const RunResult run = run_command(lzss_with({(dir / "in").string(), "/dev/full"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(line_count(run.err), 1) << run.err;
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A pipe cannot take the header back at its start: refused before any byte goes in.
TEST(NonSeekableOutput, PipeFailsBeforeAnyByte) {
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_file(dir / "in", text_like(20000, 14));
    Command command = {"bash", "-c", "\"$@\" | cat > piped; exit \"${PIPESTATUS[0]}\"", "bash"};
    const Command lzss = lzss_with({(dir / "in").string(), name});
    command.insert(command.end(), lzss.begin(), lzss.end());
    RunOptions options;
    options.cwd = dir.path();
    const RunResult run = run_command(command, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_EQ(fs::file_size(dir / "piped"), 0u);
    EXPECT_EQ(names_in(dir.path()), "in piped ");
  }
}

// Started with standard streams closed, lzss must not let its files take descriptors 0..2,
// or console lines would end up inside the output. The input is long enough for the
// progress lines to overflow the 64 KiB buffer of standard output while the output file is
// still open. Runs the binary without the launcher, since valgrind itself does not start
// with its standard streams closed, unless it cannot run without: qemu-user leaves them to
// the program it runs.
TEST(ClosedStandardStreams, GiveTheSameOutput) {
  const Command lzss = kEmulated ? lzss_command() : Command{lzss_binary().string()};
  const auto closed = [&](const std::string& closing, const Command& args) {
    Command command = {"bash", "-c", "exec \"$@\" " + closing, "bash"};
    command.insert(command.end(), lzss.begin(), lzss.end());
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command);
  };
  TempDir dir;
  const Bytes input = text_like(4 << 20, 15);
  const Bytes expected = compress_bytes(input);
  write_file(dir / "in", input);
  for (const char* closing : {"<&- >&- 2>&-", ">&-", "2>&-", "<&-"}) {
    SCOPED_TRACE(closing);
    fs::remove(dir / "out");
    const RunResult run = closed(closing, {(dir / "in").string(), (dir / "out").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == expected);
  }
  // A failure with nowhere to report it still fails and still removes the output.
  const RunResult run = closed("<&- >&- 2>&-", {"/proc/self/mem", (dir / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Endless inputs: a device has no size to refuse beforehand, so the run stops when a count
// would pass what the 32-bit header holds. Zeros compress 9:1, so the input count reaches
// 2^32 first (about a minute); random bytes grow by 1/8, so the payload count does (some
// minutes, and 4 GiB written). CTest labels these `slow`.
class EndlessInput : public ::testing::TestWithParam<const char*> {};

TEST_P(EndlessInput, FailsWithoutOutputOrHeader) {
  TempDir dir;
  const fs::path out = dir / "out", held = dir / "held";
  write_file(out, {});
  fs::create_hard_link(out, held);
  const RunResult run = run_command(lzss_with({GetParam(), out.string()}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_FALSE(fs::exists(out));
  // Gigabytes of payload were written; the header must still be the placeholder.
  std::ifstream written(held, std::ios::binary);
  char header[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(written.read(header, sizeof header));
  EXPECT_TRUE(std::all_of(std::begin(header), std::end(header), [](char b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(SlowSizeLimit, EndlessInput,
                         ::testing::Values("/dev/zero", "/dev/urandom"),
                         [](const auto& param_info) {
                           return std::string(param_info.param).substr(5);
                         });

// ---------------------------------------------------------------------------------------
// Files that cannot be opened for lack of rights: silent status 1, nothing changed.

constexpr const char* kNobody[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

Command as_nobody(const Command& command) {
  Command full(std::begin(kNobody), std::end(kNobody));
  full.insert(full.end(), command.begin(), command.end());
  return full;
}

TEST(OpenFailures, FilesRefusedToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  if (run_command(as_nobody({"test", "-x", lzss_binary().string()})).status != 0) {
    GTEST_SKIP() << "uid 65534 cannot reach " << lzss_binary();
  }
  struct Case {
    const char* name;
    fs::perms input_perms;
    bool output_exists;  // owned by root, mode 0644
    int status;
  };
  const Case cases[] = {
      {"input_unreadable", fs::perms::owner_read | fs::perms::owner_write, false, 1},
      {"output_unwritable", fs::perms(0644), true, 1},
      {"both_allowed", fs::perms(0644), false, 0},  // shows the user can run lzss at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const Bytes input = text_like(5000, 16);
    const Bytes old_output = random_bytes(100, 17);
    write_file(dir / "in", input);
    fs::permissions(dir / "in", c.input_perms);
    if (c.output_exists) write_file(dir / "out", old_output);
    const RunResult run =
        run_command(as_nobody(lzss_with({(dir / "in").string(), (dir / "out").string()})));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "in"), input);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / "out"), compress_bytes(input));
    } else if (c.output_exists) {
      EXPECT_EQ(read_file(dir / "out"), old_output);
    } else {
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

// Sets a file attribute with chattr and clears it again on the way out, so that the
// directory can be removed.
class FileAttribute {
 public:
  FileAttribute(fs::path path, std::string flag) : path_(std::move(path)), flag_(std::move(flag)) {
    set_ = run_process("chattr", {"+" + flag_, path_.string()}).status == 0;
  }
  ~FileAttribute() {
    if (set_) run_process("chattr", {"-" + flag_, path_.string()});
  }
  FileAttribute(const FileAttribute&) = delete;
  FileAttribute& operator=(const FileAttribute&) = delete;
  bool set() const { return set_; }

 private:
  fs::path path_;
  std::string flag_;
  bool set_ = false;
};

TEST(OpenFailures, ImmutableOrAppendOnlyOutput) {
  if (!have_program("chattr")) GTEST_SKIP() << "chattr is not installed";
  // tmpfs and overlay file systems refuse these attributes; try a few places.
  const fs::path places[] = {fs::temp_directory_path(), fs::current_path(), "/var/tmp"};
  for (const char* flag : {"i", "a"}) {
    SCOPED_TRACE(flag);
    bool tried = false;
    for (const fs::path& place : places) {
      std::string pattern = (place / "lzss-attr-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) continue;
      const fs::path dir = pattern;
      const Bytes input = text_like(5000, 18);
      const Bytes old_output = random_bytes(100, 19);
      write_file(dir / "in", input);
      write_file(dir / "out", old_output);
      {
        FileAttribute attribute(dir / "out", flag);
        if (attribute.set()) {
          tried = true;
          const RunResult run =
              run_command(lzss_with({(dir / "in").string(), (dir / "out").string()}));
          EXPECT_EQ(run.status, 1);
          EXPECT_EQ(run.err, "");
          EXPECT_EQ(read_file(dir / "out"), old_output);
        }
      }
      fs::remove_all(dir);
      if (tried) break;
    }
    if (!tried) GTEST_SKIP() << "no file system here takes chattr +" << flag;
  }
}

}  // namespace
}  // namespace lzss::test
