// unlzss_test.cpp - the unlzss binary end to end: files restored through both binaries and
// through pipes, files tested and listed, damaged files refused with the offset where the
// damage shows and nothing left behind, and the command line's own errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "lzss/decoder.h"
#include "process.h"
#include "strict_reader.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

RunResult run_unlzss(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_process(unlzss_binary(), args, options);
}

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Runs unlzss with its address space limited to 32 MiB, far below what a damaged header may
// claim: nothing in a file may size the reader's memory, which needs well under 8 MiB. Not
// behind a launcher or under a sanitizer, which reserve much more of their own.
RunResult run_unlzss_in_little_memory(const std::vector<std::string>& args,
                                      const RunOptions& options = {}) {
  if (std::getenv("LZSS_TEST_LAUNCHER") != nullptr || kSanitized) return run_unlzss(args, options);
  std::vector<std::string> shell = {"-c", "ulimit -v 32768 && exec \"$0\" \"$@\"",
                                    unlzss_binary().string()};
  shell.insert(shell.end(), args.begin(), args.end());
  return run_process("/bin/sh", shell, options);
}

// A failure: status 1 and exactly one line on standard error, from unlzss.
void expect_one_error_line(const RunResult& run) {
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("unlzss: ")) << run.err;
  EXPECT_EQ(line_count(run.err), 1) << run.err;
}

// Compresses `input` with the lzss binary, restores it with unlzss, into a file and
// through standard input and output, and checks both against the input.
void expect_round_trip(const fs::path& dir, const std::string& name, const Bytes& input) {
  SCOPED_TRACE(name);
  const fs::path original = dir / name, packed = dir / (name + ".lzss");
  const fs::path restored = dir / (name + ".out"), piped = dir / (name + ".piped");
  write_file(original, input);
  ASSERT_EQ(run_process(lzss_binary(), {original.string(), packed.string()}).status, 0);

  const RunResult run = run_unlzss({packed.string(), restored.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(read_file(restored) == input);

  RunOptions through_pipes;
  through_pipes.stdin_path = packed;
  through_pipes.stdout_path = piped;
  const RunResult streamed = run_unlzss({"-", "-"}, through_pipes);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_TRUE(read_file(piped) == input);

  const RunResult tested = run_unlzss({"-t", packed.string()});
  EXPECT_EQ(tested.status, 0);
  EXPECT_EQ(tested.out + tested.err, "");
}

TEST(Unlzss, RestoresWhatLzssWrote) {
  TempDir dir;
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one", {0x41}},
      {"seventeen", random_bytes(17, 1)},
      {"eighteen", random_bytes(18, 2)},
      {"ring_start", text_like(4078, 3)},
      {"ring", random_alphabet(4096, 3, 'a', 4)},
      {"runs", runs(300000, 40, 5)},
      {"zeros", repeated(100000, 0)},
      {"period_3", periodic(50000, 3, 6)},
      {"period_4000", periodic(50000, 4000, 7)},
      {"random", random_bytes(200000, 8)},
      {"text", text_like(1000000, 9)},
  };
  for (const auto& [name, input] : inputs) expect_round_trip(dir.path(), name, input);
}

TEST(Unlzss, RestoresEveryCorpusFile) {
  const auto paths = corpus_files();
  if (paths.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  TempDir dir;
  for (const auto& path : paths) {
    expect_round_trip(dir.path(), path.filename().string(), read_file(path));
  }
}

std::string expected_message(const std::string& label, const DamagedFile& d) {
  const std::string what = FormatError(d.problem, d.offset, "").what();
  // The message carries details between the description and the offset.
  return label + ": " + what.substr(0, what.find(" at byte "));
}

// Restores a damaged file into an output that exists or not: the run fails with the problem
// and the offset where it shows, in little memory, and leaves no output behind.
void expect_refused(const DamagedFile& d, bool output_existed) {
  TempDir dir;
  write_file(dir / "in.lzss", d.file);
  if (output_existed) write_file(dir / "out", random_bytes(5000, 12));
  const RunResult run =
      run_unlzss_in_little_memory({(dir / "in.lzss").string(), (dir / "out").string()});
  expect_one_error_line(run);
  EXPECT_TRUE(run.err.starts_with("unlzss: " + expected_message((dir / "in.lzss").string(), d)))
      << run.err;
  EXPECT_TRUE(run.err.ends_with(" at byte " + std::to_string(d.offset) + "\n")) << run.err;
  EXPECT_EQ(snapshot(dir.path()), (Snapshot{{"in.lzss", d.file}}));
}

// Damaged files through the binary, each kind of damage.
TEST(Unlzss, RefusesDamagedFilesAndLeavesNoOutput) {
  std::vector<DamagedFile> cases = damaged_files();
  // A long valid file cut short: restored bytes have reached the output before the end.
  const Bytes long_file = compress_bytes(text_like(300000, 11));
  cases.push_back({"long_file_cut_short", Bytes(long_file.begin(), long_file.end() - 1000),
                   FormatProblem::kFileEnds, long_file.size() - 1000});
  for (const DamagedFile& d : cases) {
    SCOPED_TRACE(d.name);
    for (const bool output_existed : {false, true}) expect_refused(d, output_existed);

    TempDir dir;
    write_file(dir / "in.lzss", d.file);
    const RunResult tested = run_unlzss({"-t", (dir / "in.lzss").string()});
    expect_one_error_line(tested);
    EXPECT_EQ(tested.err, run_unlzss({(dir / "in.lzss").string(), (dir / "out").string()}).err);
  }
}

// Every truncation of a small valid file (inside the header, at a flag byte, inside a literal
// and a pair), and random bytes behind headers of any size.
TEST(Unlzss, RefusesEveryTruncationAndRandomBytes) {
  const std::string text = "to be or not to be, that is the question; to be or not to be";
  const Bytes file = compress_bytes(Bytes(text.begin(), text.end()));
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    expect_refused(
        {"", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)),
         length < kHeaderSize ? FormatProblem::kShortHeader : FormatProblem::kFileEnds, length},
        true);
  }
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const Bytes noise = random_bytes(10 + seed * 300, 100 + seed);
    ASSERT_FALSE(read_compressed(noise, Sources::kAny).ok);
    write_file(dir / "noise.lzss", noise);
    const RunResult run =
        run_unlzss_in_little_memory({(dir / "noise.lzss").string(), (dir / "out").string()});
    expect_one_error_line(run);
    EXPECT_NE(run.err.find(" at byte "), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  }
}

// A header that claims 4 GiB in front of a few bytes: the reader fails when the payload runs
// out, without writing or allocating anything near what the header claims. Standard output
// takes what was restored, which cannot be removed: at most 18 bytes per 2 payload bytes.
TEST(Unlzss, HugeClaimOnASmallFileFailsEarly) {
  TempDir dir;
  Bytes file = from_hex("FFFFFFFF 00100000");
  for (int i = 0; i < 512; ++i) {
    const Bytes group = from_hex("00 00 0F 00 0F 00 0F 00 0F 00 0F 00 0F 00 0F 00 0F");
    file.insert(file.end(), group.begin(), group.end());
  }
  file.resize(8 + 4096);
  write_file(dir / "claim.lzss", file);
  RunOptions options;
  options.stdout_path = dir / "restored";
  const RunResult run = run_unlzss_in_little_memory({(dir / "claim.lzss").string(), "-"}, options);
  expect_one_error_line(run);
  EXPECT_NE(run.err.find("at byte 4104"), std::string::npos) << run.err;
  EXPECT_LE(fs::file_size(dir / "restored"), 4096u / 2 * 18);
}

TEST(Unlzss, TestsEveryFileAndReportsEachDamagedOne) {
  TempDir dir;
  write_file(dir / "a.lzss", compress_bytes(text_like(5000, 13)));
  write_file(dir / "b.lzss", from_hex("02000000 02000000 | 01 41"));
  write_file(dir / "c.lzss", compress_bytes(random_bytes(5000, 14)));
  write_file(dir / "d.lzss", Bytes(3, 0));
  const RunResult run = run_unlzss({"-t", (dir / "a.lzss").string(), (dir / "b.lzss").string(),
                                    (dir / "c.lzss").string(), (dir / "d.lzss").string(),
                                    (dir / "missing.lzss").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "unlzss: " + (dir / "b.lzss").string() +
                         ": the payload ends before the restored size is reached (inside a "
                         "pair) at byte 10\n"
                         "unlzss: " +
                         (dir / "d.lzss").string() +
                         ": the file is shorter than its 8-byte header (3 bytes) at byte 3\n"
                         "unlzss: cannot open " +
                         (dir / "missing.lzss").string() + ": No such file or directory\n");
  EXPECT_EQ(snapshot(dir.path()).size(), 4u) << "testing wrote a file";

  const RunResult good = run_unlzss({"-t", (dir / "a.lzss").string(), (dir / "c.lzss").string()});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out + good.err, "");
}

TEST(Unlzss, ListsSizesFromTheHeader) {
  TempDir dir;
  write_file(dir / "abc.lzss", compress_bytes(Bytes{'a', 'b', 'c'}));
  write_file(dir / "zeros.lzss", compress_bytes(repeated(70000, 0)));
  write_file(dir / "short.lzss", from_hex("01000000 05000000 | 01 41"));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  const RunResult run = run_unlzss({"-l", "abc.lzss", "zeros.lzss"}, in_dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "      stored     restored   ratio  name\n"
            "          12            3 -300.0%  abc.lzss\n"
            "        8274        70000   88.2%  zeros.lzss\n"
            "        8286        70003   88.2%  (totals)\n");

  // From standard input, whose length is only known by reading it; and a file whose length
  // does not match its header, which is not listed.
  RunOptions piped = in_dir;
  piped.stdin_path = dir / "abc.lzss";
  const RunResult mixed = run_unlzss({"-l", "-", "short.lzss"}, piped);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out,
            "      stored     restored   ratio  name\n"
            "          12            3 -300.0%  standard input\n");
  EXPECT_EQ(mixed.err,
            "unlzss: short.lzss: the file is shorter than its header says (3 bytes missing) "
            "at byte 10\n");

  // Standard input that starts inside its file: the rest of the file is the compressed one.
  Bytes prefixed = {'J', 'U', 'N', 'K', '!'};
  const Bytes file = read_file(dir / "abc.lzss");
  prefixed.insert(prefixed.end(), file.begin(), file.end());
  write_file(dir / "prefixed", prefixed);
  const RunResult offset =
      run_process("/bin/sh",
                  {"-c", "dd bs=5 count=1 of=/dev/null 2>/dev/null; exec \"$0\" -l - <&0",
                   unlzss_binary().string()},
                  [&] {
                    RunOptions o = in_dir;
                    o.stdin_path = dir / "prefixed";
                    return o;
                  }());
  EXPECT_EQ(offset.status, 0) << offset.err;
  EXPECT_TRUE(offset.out.ends_with("          12            3 -300.0%  standard input\n"))
      << offset.out;
}

// An output named through a symbolic link is the file the link leads to: a failure removes
// that file, for both tools, not the link.
TEST(Unlzss, FailureRemovesTheFileBehindASymlink) {
  TempDir dir;
  write_file(dir / "damaged.lzss", from_hex("02000000 02000000 | 01 41"));
  const struct {
    const char* name;
    fs::path binary;
    std::string input;
  } runs[] = {{"unlzss", unlzss_binary(), (dir / "damaged.lzss").string()},
              {"lzss", lzss_binary(), "/proc/self/mem"}};
  for (const auto& r : runs) {
    for (const bool target_existed : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (target_existed ? ", target existed" : ", dangling link"));
      if (target_existed) write_file(dir / "target", Bytes{1, 2, 3});
      fs::create_symlink(dir / "target", dir / "link");
      const RunResult run = run_process(r.binary, {r.input, (dir / "link").string()});
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(fs::exists(dir / "target"));
      EXPECT_TRUE(fs::is_symlink(dir / "link"));
      fs::remove(dir / "link");
    }
  }
}

TEST(Unlzss, RefusesTheInputAsItsOwnOutput) {
  TempDir dir;
  const Bytes file = compress_bytes(text_like(20000, 15));
  write_file(dir / "in.lzss", file);
  fs::create_hard_link(dir / "in.lzss", dir / "hard");
  fs::create_symlink(dir / "in.lzss", dir / "soft");
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  for (const char* output : {"in.lzss", "./in.lzss", "hard", "soft"}) {
    SCOPED_TRACE(output);
    expect_one_error_line(run_unlzss({"in.lzss", output}, in_dir));
    EXPECT_EQ(read_file(dir / "in.lzss"), file);
  }
  // Standard input and standard output both the input file, appending to it.
  const RunResult run = run_process(
      "/bin/sh", {"-c", "exec \"$0\" - - <in.lzss >>in.lzss", unlzss_binary().string()}, in_dir);
  expect_one_error_line(run);
  EXPECT_EQ(read_file(dir / "in.lzss"), file);
}

TEST(Unlzss, ReadAndWriteErrorsFailAndRemoveTheOutput) {
  TempDir dir;
  write_file(dir / "out", Bytes{1, 2, 3});
  // Reading a process's own memory at offset 0 fails with an I/O error.
  expect_one_error_line(run_unlzss({"/proc/self/mem", (dir / "out").string()}));
  EXPECT_FALSE(fs::exists(dir / "out"));

  write_file(dir / "in.lzss", compress_bytes(random_bytes(300000, 16)));
  expect_one_error_line(run_unlzss({(dir / "in.lzss").string(), "/dev/full"}));
  EXPECT_TRUE(fs::exists("/dev/full"));
  // A write to a regular file that fails half-way, here at the file size limit (whose signal
  // the tool ignores): the part restored so far is removed.
  write_file(dir / "out", Bytes{1, 2, 3});
  expect_one_error_line(
      run_process("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", unlzss_binary().string(),
                              (dir / "in.lzss").string(), (dir / "out").string()}));
  EXPECT_FALSE(fs::exists(dir / "out"));
  // A device takes the stream like a file.
  EXPECT_EQ(run_unlzss({(dir / "in.lzss").string(), "/dev/null"}).status, 0);
}

TEST(Unlzss, CommandLine) {
  TempDir dir;
  write_file(dir / "in.lzss", compress_bytes(Bytes{'a'}));
  const std::string in = (dir / "in.lzss").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no_arguments", {}},
      {"no_output", {in}},
      {"three_names", {in, (dir / "a").string(), (dir / "b").string()}},
      {"unknown_option", {"-x", in, (dir / "a").string()}},
      {"test_without_files", {"-t"}},
      {"list_without_files", {"-l"}},
      {"test_and_list", {"-t", "-l", in}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_unlzss(c.args);
    EXPECT_EQ(run.out, "");
    expect_one_error_line(run);
    EXPECT_NE(run.err.find("usage: unlzss"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  }
  for (const char* help : {"-h", "--help"}) {
    const RunResult run = run_unlzss({help});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: unlzss INPUT OUTPUT")) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = run_unlzss({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("unlzss ")) << version.out;
  EXPECT_EQ(line_count(version.out), 1);

  // After "--", a name that begins with a hyphen is a name.
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  fs::copy_file(dir / "in.lzss", dir / "-in");
  const RunResult dashed = run_unlzss({"--", "-in", "-out"}, in_dir);
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(read_file(dir / "-out"), Bytes{'a'});
}

}  // namespace
}  // namespace lzss::test
