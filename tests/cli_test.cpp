// cli_test.cpp - the lzss binary end to end: files written, exit statuses, and what is left
// on disk after each kind of failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "process.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;
RunResult run_lzss(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_process(lzss_binary(), args, options);
}

// Runs the binary once per input, all in one temporary directory, and checks four things: exit
// status 0, empty standard error, a file byte for byte equal to what compress_bytes makes in
// memory, and that the file decodes back to the input.
void expect_writes_what_the_engine_writes(
    const std::vector<std::pair<std::string, Bytes>>& inputs) {
  TempDir dir;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    write_file(dir / name, input);
    const RunResult run = run_lzss({(dir / name).string(), (dir / (name + ".lzss")).string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const Bytes file = read_file(dir / (name + ".lzss"));
    EXPECT_EQ(file, compress_bytes(input));
    EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
  }
}

TEST(Cli, WritesWhatTheEngineWrites) {
  expect_writes_what_the_engine_writes({{"empty", {}},
                                        {"one", {0x41}},
                                        {"text", text_like(50000, 1)},
                                        {"random", random_bytes(9000, 2)}});
  // The empty case above therefore expects a file of just these eight zero bytes.
  EXPECT_EQ(compress_bytes({}), Bytes(8, 0));
}

TEST(Cli, WritesWhatTheEngineWritesForACorpusFile) {
  const std::filesystem::path corpus = corpus_dir();
  // corpus_dir gives an empty path when the corpus is absent, and the test is skipped rather than
  // failed.
  if (corpus.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  expect_writes_what_the_engine_writes(
      {{"alice", read_file(corpus / "canterbury" / "alice29.txt")}});
}

TEST(Cli, IgnoresArgumentsAfterTheSecond) {
  TempDir dir;
  write_file(dir / "in", text_like(3000, 3));
  // The "-v" and "extra" words must be neither read as options nor used as paths; the tool still
  // compresses from the first path to the second.
  const RunResult run = run_lzss({(dir / "in").string(), (dir / "out").string(), "-v", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(dir / "-v"));
  EXPECT_EQ(read_file(dir / "out"), compress_bytes(read_file(dir / "in")));
}

TEST(Cli, TruncatesALongerExistingOutput) {
  TempDir dir;
  write_file(dir / "in", Bytes{'a', 'b', 'c'});
  write_file(dir / "out", random_bytes(100000, 4));
  EXPECT_EQ(run_lzss({(dir / "in").string(), (dir / "out").string()}).status, 0);
  // Twelve bytes exactly: any leftover byte of the 100000 written earlier would make the file
  // longer, so the output must be truncated, not overwritten in place.
  EXPECT_EQ(to_hex(read_file(dir / "out")), "03 00 00 00 04 00 00 00 07 61 62 63");
}

// Failures before anything is written: status 1, not a word on either stream, and no file
// created, changed or removed.
struct SilentFailure {
  const char* name;
  std::function<void(const fs::path& dir)> setup;
  std::vector<std::string> args;  // "@" stands for the test directory
  // When set, the child runs inside the test directory, so relative arguments such as "in" and
  // "./in" name files there.
  bool run_in_dir = false;
};

// Each setup builds its files before the snapshot is taken. The cases that spell the input two
// ways, or reach it through a hard link or a symlink, check that the refusal does not rest on
// comparing path strings.
const SilentFailure kSilentFailures[] = {
    {"no_arguments", [](const fs::path&) {}, {}},
    {"only_an_input",
     [](const fs::path& d) {
       write_file(d / "in", Bytes{1, 2, 3});
     },
     {"@/in"}},
    {"missing_input_keeps_output",
     [](const fs::path& d) {
       write_file(d / "out", Bytes{9, 9});
     },
     {"@/missing", "@/out"}},
    {"input_is_a_directory",
     [](const fs::path& d) { fs::create_directory(d / "sub"); },
     {"@/sub", "@/out"}},
    {"output_in_missing_directory",
     [](const fs::path& d) {
       write_file(d / "in", Bytes{1, 2, 3});
     },
     {"@/in", "@/nowhere/out"}},
    {"output_is_a_directory",
     [](const fs::path& d) {
       write_file(d / "in", Bytes{1, 2, 3});
       fs::create_directory(d / "sub");
     },
     {"@/in", "@/sub"}},
    {"output_is_the_input",
     [](const fs::path& d) { write_file(d / "in", text_like(5000, 5)); },
     {"@/in", "@/in"}},
    {"output_is_the_input_with_dot_prefix",
     [](const fs::path& d) { write_file(d / "in", text_like(5000, 5)); },
     {"in", "./in"},
     true},
    {"output_is_the_input_by_absolute_path",
     [](const fs::path& d) { write_file(d / "in", text_like(5000, 5)); },
     {"in", "@/in"},
     true},
    {"output_is_a_hard_link_to_the_input",
     [](const fs::path& d) {
       write_file(d / "in", text_like(5000, 5));
       fs::create_hard_link(d / "in", d / "link");
     },
     {"@/in", "@/link"}},
    {"output_is_a_symlink_to_the_input",
     [](const fs::path& d) {
       write_file(d / "in", text_like(5000, 5));
       fs::create_symlink(d / "in", d / "link");
     },
     {"@/in", "@/link"}},
};

class SilentFailures : public ::testing::TestWithParam<SilentFailure> {};

TEST_P(SilentFailures, LeaveEverythingAsItWas) {
  const SilentFailure& c = GetParam();
  TempDir dir;
  c.setup(dir.path());
  // Taken after setup, so only changes made by the tool itself can make the final comparison fail.
  const Snapshot before = snapshot(dir.path());
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    // A leading "@" becomes the directory path: "@/in" turns into "<dir>/in", while "in" and
    // "./in" pass through unchanged.
    if (arg.starts_with("@")) arg = dir.path().string() + arg.substr(1);
    args.push_back(arg);
  }
  RunOptions options;
  if (c.run_in_dir) options.cwd = dir.path();
  const RunResult run = run_lzss(args, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Test names come from the case names, for example SilentFailures/no_arguments.
INSTANTIATE_TEST_SUITE_P(Cli, SilentFailures, ::testing::ValuesIn(kSilentFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Lets gtest print a failing case by its name alone, since the std::function member has nothing
// useful to print.
void PrintTo(const SilentFailure& c, std::ostream* os) { *os << c.name; }

// A failure once both files are open: status 1, exactly one line on standard error.
void expect_reported_failure(const RunResult& run) {
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("lzss: ")) << run.err;
  // Exactly one line feed means a single message line, not several.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(Cli, ReadErrorFailsAndRemovesTheOutput) {
  // Reading a process's own memory at offset 0 fails with an I/O error.
  TempDir dir;
  write_file(dir / "out", random_bytes(1000, 6));
  // Opened by lzss, this path is lzss's own memory, so the read error comes from the tool itself.
  const RunResult run = run_lzss({"/proc/self/mem", (dir / "out").string()});
  expect_reported_failure(run);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Cli, WriteErrorFails) {
  TempDir dir;
  write_file(dir / "in", random_bytes(300000, 7));
  expect_reported_failure(run_lzss({(dir / "in").string(), "/dev/full"}));
  // Here the output is a device, and it must still exist after the failure.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(Cli, OutputThatCannotSeekFailsBeforeAnyByte) {
  TempDir dir;
  write_file(dir / "in", text_like(20000, 8));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Holding a reader open lets the tool open the FIFO for writing without blocking; O_NONBLOCK
  // keeps the test's own open from waiting.
  const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  expect_reported_failure(run_lzss({(dir / "in").string(), (dir / "fifo").string()}));
  char byte;
  // Once the tool has exited, no writer is left, so an empty FIFO reads 0 bytes. Any byte here
  // would mean output was sent before the failure was found.
  EXPECT_EQ(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
  close(reader);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

TEST(Cli, InputTooLargeForTheHeaderFailsWithoutOutput) {
  // A sparse file of 4 GiB + 5 bytes: sizes of 2^32 and more do not fit the header.
  TempDir dir;
  write_file(dir / "big", {});
  // resize_file makes the file sparse, so no 4 GiB of data is written.
  fs::resize_file(dir / "big", (std::uint64_t{1} << 32) + 5);
  write_file(dir / "out", Bytes{7, 7, 7});
  expect_reported_failure(run_lzss({(dir / "big").string(), (dir / "out").string()}));
  // The old output is untouched, so the size check fails before the output is opened for
  // truncation.
  EXPECT_EQ(read_file(dir / "out"), (Bytes{7, 7, 7}));
}

}  // namespace
}  // namespace lzss::test
