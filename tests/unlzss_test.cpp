// unlzss_test.cpp - the unlzss binary end to end: files restored through both binaries and
// through pipes, in each form of the command line (INPUT OUTPUT, NAME.lzss..., -c), files
// tested and listed, damaged files refused with the offset where the damage shows and
// nothing left behind, existing outputs refused without -f, and the command line's own
// errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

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

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunOptions in_folder(const fs::path& dir) {
  RunOptions options;
  options.cwd = dir;
  return options;
}

// Runs unlzss with its address space limited to 32 MiB, far below what a damaged header may
// claim: nothing in a file may size the reader's memory, which needs well under 8 MiB. Not
// behind a launcher or under a sanitizer, which reserve much more of their own.
RunResult run_unlzss_in_little_memory(const std::vector<std::string>& args,
                                      const RunOptions& options = {}) {
  if (std::getenv("LZSS_TEST_LAUNCHER") != nullptr || kSanitized) return run_unlzss(args, options);
  return run_in_shell("ulimit -v 32768 && exec \"$@\"", unlzss_binary(), args, options);
}

// A failure: status 1 and exactly one line on standard error, from unlzss.
void expect_one_error_line(const RunResult& run) {
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("unlzss: ")) << run.err;
  EXPECT_EQ(line_count(run.err), 1) << run.err;
}

// A cross build's tests run under an emulator; they compare with the lzss of the machine
// that built them, which runs natively. Empty in a native build, or when it is not built.
fs::path native_lzss() {
#ifdef LZSS_NATIVE_LZSS
  const fs::path native = LZSS_NATIVE_LZSS;
  if (fs::is_regular_file(native)) return native;
#endif
  return {};
}

// Compresses `input` with the lzss binary, restores it with unlzss, into a file and
// through standard input and output, and checks both against the input. In a cross build,
// the file must also be the one that the build machine's lzss writes.
void expect_round_trip(const fs::path& dir, const std::string& name, const Bytes& input) {
  SCOPED_TRACE(name);
  const fs::path original = dir / name, packed = dir / (name + ".lzss");
  const fs::path restored = dir / (name + ".out"), piped = dir / (name + ".piped");
  write_file(original, input);
  ASSERT_EQ(run_process(lzss_binary(), {original.string(), packed.string()}).status, 0);
  if (const fs::path native = native_lzss(); !native.empty()) {
    const fs::path by_native = dir / (name + ".native");
    ASSERT_EQ(run_process(native, {original.string(), by_native.string()}).status, 0);
    EXPECT_TRUE(read_file(packed) == read_file(by_native)) << "differs from " << native;
  }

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

#ifdef LZSS_NATIVE_LZSS
// Without the build machine's lzss the round trips above compare with nothing but the input.
TEST(CrossBuild, ComparesWithTheBuildMachinesLzss) {
  if (native_lzss().empty()) {
    GTEST_SKIP() << LZSS_NATIVE_LZSS << " is not built: the release preset builds it";
  }
  const RunResult run = run_process(native_lzss(), {});
  EXPECT_EQ(run.status, 1) << "not an lzss that runs here: " << LZSS_NATIVE_LZSS;
}
#endif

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

// Restores a damaged file into an output that exists (replaced with -f) or not: the run fails
// with the problem and the offset where it shows, in little memory, and leaves no output
// behind.
void expect_refused(const DamagedFile& d, bool output_existed) {
  TempDir dir;
  write_file(dir / "in.lzss", d.file);
  std::vector<std::string> args = {(dir / "in.lzss").string(), (dir / "out").string()};
  if (output_existed) {
    write_file(dir / "out", random_bytes(5000, 12));
    args.insert(args.begin(), "-f");
  }
  const RunResult run = run_unlzss_in_little_memory(args);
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
    const Bytes noise = random_bytes(static_cast<std::size_t>(10 + seed * 300), 100 + seed);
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
            "      stored     restored   saved  name\n"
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
            "      stored     restored   saved  name\n"
            "          12            3 -300.0%  standard input\n");
  EXPECT_EQ(mixed.err,
            "unlzss: short.lzss: the file is shorter than its header says (3 bytes missing) "
            "at byte 10\n");

  // Standard input that starts inside its file: the rest of the file is the compressed one.
  Bytes prefixed = {'J', 'U', 'N', 'K', '!'};
  const Bytes file = read_file(dir / "abc.lzss");
  prefixed.insert(prefixed.end(), file.begin(), file.end());
  write_file(dir / "prefixed", prefixed);
  const RunResult offset = run_in_shell(
      "dd bs=5 count=1 of=/dev/null 2>/dev/null; exec \"$@\" -l - <&0", unlzss_binary(), {}, [&] {
        RunOptions o = in_dir;
        o.stdin_path = dir / "prefixed";
        return o;
      }());
  EXPECT_EQ(offset.status, 0) << offset.err;
  EXPECT_TRUE(offset.out.ends_with("          12            3 -300.0%  standard input\n"))
      << offset.out;
}

// An output named through a symbolic link is the file the link leads to: a failure removes
// that file, for both tools, not the link. unlzss replaces what exists only with -f.
TEST(Unlzss, FailureRemovesTheFileBehindASymlink) {
  TempDir dir;
  write_file(dir / "damaged.lzss", from_hex("02000000 02000000 | 01 41"));
  const struct {
    const char* name;
    fs::path binary;
    std::vector<std::string> args;
  } runs[] = {{"unlzss", unlzss_binary(), {"-f", (dir / "damaged.lzss").string()}},
              {"lzss", lzss_binary(), {"/proc/self/mem"}}};
  for (const auto& r : runs) {
    for (const bool target_existed : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (target_existed ? ", target existed" : ", dangling link"));
      if (target_existed) write_file(dir / "target", Bytes{1, 2, 3});
      fs::create_symlink(dir / "target", dir / "link");
      std::vector<std::string> args = r.args;
      args.push_back((dir / "link").string());
      const RunResult run = run_process(r.binary, args);
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(fs::exists(dir / "target"));
      EXPECT_TRUE(fs::is_symlink(dir / "link"));
      fs::remove(dir / "link");
    }
  }
}

// Every spelling of the input as its output is refused, -f or not, in the form that names the
// output and in the one that takes it from NAME.lzss.
TEST(Unlzss, RefusesTheInputAsItsOwnOutput) {
  TempDir dir;
  const Bytes file = compress_bytes(text_like(20000, 15));
  write_file(dir / "in", file);
  fs::create_hard_link(dir / "in", dir / "hard");
  fs::create_symlink(dir / "in", dir / "soft");
  write_file(dir / "same.lzss", file);
  fs::create_hard_link(dir / "same.lzss", dir / "same");
  fs::create_symlink("link.lzss", dir / "link");
  write_file(dir / "link.lzss", file);
  const Snapshot before = snapshot(dir.path());
  const struct {
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {{"in", "in"}, "in into in"},           {{"in", "./in"}, "in into ./in"},
      {{"in", "hard"}, "in into hard"},       {{"in", "soft"}, "in into soft"},
      {{"same.lzss"}, "same.lzss into same"}, {{"link.lzss"}, "link.lzss into link"},
  };
  for (const auto& c : cases) {
    for (const bool forced : {false, true}) {
      SCOPED_TRACE(c.message + (forced ? " with -f" : ""));
      std::vector<std::string> args = c.names;
      if (forced) args.insert(args.begin(), "-f");
      const RunResult run = run_unlzss(args, in_folder(dir.path()));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "unlzss: cannot restore " + c.message + ": it is the input file itself\n");
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
  // Standard input and standard output both the input file, appending to it; with -c too.
  for (const char* command :
       {"exec \"$@\" - - <in >>in", "exec \"$@\" -c - <in >>in", "exec \"$@\" -c in >>in"}) {
    SCOPED_TRACE(command);
    const RunResult run = run_in_shell(command, unlzss_binary(), {}, in_folder(dir.path()));
    expect_one_error_line(run);
    EXPECT_EQ(read_file(dir / "in"), file);
  }
}

TEST(Unlzss, ReadAndWriteErrorsFailAndRemoveTheOutput) {
  TempDir dir;
  write_file(dir / "out", Bytes{1, 2, 3});
  // Reading a process's own memory at offset 0 fails with an I/O error.
  expect_one_error_line(run_unlzss({"-f", "/proc/self/mem", (dir / "out").string()}));
  EXPECT_FALSE(fs::exists(dir / "out"));

  write_file(dir / "in.lzss", compress_bytes(random_bytes(300000, 16)));
  expect_one_error_line(run_unlzss({(dir / "in.lzss").string(), "/dev/full"}));
  EXPECT_TRUE(fs::exists("/dev/full"));
  // A write to a regular file that fails half-way, here at the file size limit (whose signal
  // the tool ignores): the part restored so far is removed.
  write_file(dir / "out", Bytes{1, 2, 3});
  expect_one_error_line(run_in_shell("ulimit -f 64 && exec \"$@\"", unlzss_binary(),
                                     {"-f", (dir / "in.lzss").string(), (dir / "out").string()}));
  EXPECT_FALSE(fs::exists(dir / "out"));
  // A device takes the stream like a file, and needs no -f though it exists.
  EXPECT_EQ(run_unlzss({(dir / "in.lzss").string(), "/dev/null"}).status, 0);
}

// Names that all end in .lzss: each NAME.lzss restores into NAME, which gets its permissions
// (no more than read, write and execute) and modification time; "-" restores standard input
// onto standard output. The run goes on past a damaged or missing file, which leaves no
// output, and ends with status 1. No input is removed.
TEST(Unlzss, RestoresEachNameLzssIntoName) {
  TempDir dir;
  const Bytes a = text_like(20000, 20), b = random_bytes(3000, 21), piped = text_like(700, 22);
  write_file(dir / "a.lzss", compress_bytes(a));
  write_file(dir / "damaged.lzss", from_hex("02000000 02000000 | 01 41"));
  write_file(dir / "b.x.lzss", compress_bytes(b));
  write_file(dir / "piped", compress_bytes(piped));
  // Permissions that no umask gives a new file, with set-user-ID, and a time long past.
  ASSERT_EQ(chmod((dir / "a.lzss").c_str(), 04751), 0);
  const timespec times[2] = {{1000000000, 0}, {1234567890, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.lzss").c_str(), times, 0), 0);
  Snapshot expected = snapshot(dir.path());

  RunOptions options = in_folder(dir.path());
  options.stdin_path = dir / "piped";
  const RunResult run =
      run_unlzss({"-k", "a.lzss", "damaged.lzss", "-", "missing.lzss", "b.x.lzss"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(bytes_of(run.out) == piped);
  EXPECT_EQ(run.err,
            "unlzss: damaged.lzss: the payload ends before the restored size is reached (inside "
            "a pair) at byte 10\n"
            "unlzss: cannot open missing.lzss: No such file or directory\n");
  expected["a"] = a;
  expected["b.x"] = b;
  EXPECT_EQ(snapshot(dir.path()), expected);

  struct stat restored, input;
  ASSERT_EQ(stat((dir / "a").c_str(), &restored), 0);
  EXPECT_EQ(restored.st_mode & 07777, 0751u);
  EXPECT_EQ(restored.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(restored.st_mtim.tv_nsec, 987654321);
  ASSERT_EQ(stat((dir / "b.x").c_str(), &restored), 0);
  ASSERT_EQ(stat((dir / "b.x.lzss").c_str(), &input), 0);
  EXPECT_EQ(restored.st_mode, input.st_mode);
}

// An output that exists is refused in every form, with one line and nothing changed, unless
// -f is given: a file, a link to one, and a link that leads nowhere alike, since the name is
// taken only where it is free. With -f it is replaced, through the link. Among several
// names, the others are restored all the same.
TEST(Unlzss, RefusesAnExistingOutputUnlessForced) {
  const Bytes a = text_like(5000, 23), b = text_like(6000, 24), old = {'o', 'l', 'd'};
  const struct {
    const char* name;
    std::function<void(const fs::path& output)> make;
    const char* written;  // the file that -f writes: the output or the target of its link
  } existing[] = {
      {"file", [&](const fs::path& output) { write_file(output, old); }, nullptr},
      {"link",
       [&](const fs::path& output) {
         write_file(output.parent_path() / "target", old);
         fs::create_symlink("target", output);
       },
       "target"},
      {"dangling_link", [](const fs::path& output) { fs::create_symlink("target", output); },
       "target"},
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* restored_anyway;  // the output of another name, or nullptr
  } forms[] = {
      {"one_name", {"a.lzss"}, "a", nullptr},
      {"input_output", {"a.lzss", "out"}, "out", nullptr},
      {"several", {"b.lzss", "a.lzss"}, "a", "b"},
  };
  for (const auto& form : forms) {
    for (const auto& e : existing) {
      SCOPED_TRACE(std::string(form.name) + ", " + e.name);
      TempDir dir;
      write_file(dir / "a.lzss", compress_bytes(a));
      write_file(dir / "b.lzss", compress_bytes(b));
      e.make(dir / form.output);
      Snapshot expected = snapshot(dir.path());
      if (form.restored_anyway != nullptr) expected[form.restored_anyway] = b;
      const RunResult refused = run_unlzss(form.args, in_folder(dir.path()));
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "unlzss: cannot restore a.lzss into " + std::string(form.output) +
                                 ": it exists already; -f replaces it\n");
      EXPECT_EQ(snapshot(dir.path()), expected);

      std::vector<std::string> forced = form.args;
      forced.insert(forced.begin(), "-f");
      const RunResult replaced = run_unlzss(forced, in_folder(dir.path()));
      EXPECT_EQ(replaced.status, 0) << replaced.err;
      EXPECT_EQ(replaced.out + replaced.err, "");
      EXPECT_TRUE(read_file(dir / (e.written != nullptr ? e.written : form.output)) == a);
    }
  }

  // A folder cannot be replaced, nor is a device refused: it takes the stream as it is.
  TempDir dir;
  write_file(dir / "a.lzss", compress_bytes(a));
  fs::create_directory(dir / "a");
  fs::create_symlink("/dev/null", dir / "null");
  fs::copy_file(dir / "a.lzss", dir / "null.lzss");
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "-f" : "no -f");
    const std::vector<std::string> args =
        forced ? std::vector<std::string>{"-f", "a.lzss"} : std::vector<std::string>{"a.lzss"};
    const RunResult run = run_unlzss(args, in_folder(dir.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "unlzss: cannot open a: Is a directory\n");
    EXPECT_TRUE(fs::is_empty(dir / "a"));
  }
  const RunResult device = run_unlzss({"null.lzss"}, in_folder(dir.path()));
  EXPECT_EQ(device.status, 0) << device.err;
  EXPECT_TRUE(fs::is_symlink(dir / "null"));
}

// -c restores every name onto standard output in turn, whatever the name ends in, and "-"
// from standard input; it goes on past a damaged file and writes no file.
TEST(Unlzss, RestoresOntoStandardOutputWithC) {
  TempDir dir;
  const Bytes a = text_like(3000, 25), b = random_bytes(2000, 26), piped = text_like(900, 27);
  write_file(dir / "a.lzss", compress_bytes(a));
  write_file(dir / "short.lzss", Bytes(3, 0));
  write_file(dir / "b.bin", compress_bytes(b));
  write_file(dir / "piped", compress_bytes(piped));
  // The output a restore into a file would take exists: -c leaves it alone.
  write_file(dir / "a", Bytes{'o', 'l', 'd'});
  const Snapshot before = snapshot(dir.path());
  RunOptions options = in_folder(dir.path());
  options.stdin_path = dir / "piped";

  const RunResult run = run_unlzss({"-c", "a.lzss", "short.lzss", "b.bin", "-"}, options);
  EXPECT_EQ(run.status, 1);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), piped.begin(), piped.end());
  EXPECT_TRUE(bytes_of(run.out) == expected);
  EXPECT_EQ(run.err,
            "unlzss: short.lzss: the file is shorter than its 8-byte header (3 bytes) "
            "at byte 3\n");
  EXPECT_EQ(snapshot(dir.path()), before);

  // Letters that share a hyphen; "-" alone, as gunzip takes it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-kcf", "a.lzss"}, std::vector<std::string>{"-"}}) {
    SCOPED_TRACE(args[0]);
    options.stdin_path = dir / "a.lzss";
    const RunResult one = run_unlzss(args, options);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(bytes_of(one.out) == a);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// When nobody reads standard output any more (less quit early, head has its lines), unlzss
// stops quietly, by SIGPIPE, as cat does: restoring with -c and onto "-", and listing; with
// status 1 where SIGPIPE was ignored from the start. A named output, a FIFO here, whose reader
// goes away is a failed write like any other, with its message.
TEST(Unlzss, StandardOutputWithoutAReaderEndsQuietly) {
  TempDir dir;
  write_file(dir / "big.lzss", compress_bytes(random_bytes(300000, 31)));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  RunOptions to_no_reader = in_folder(dir.path());
  to_no_reader.stdout_fd = ends[1];
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "big.lzss"}, std::vector<std::string>{"big.lzss", "-"},
        std::vector<std::string>{"-l", "big.lzss"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = run_unlzss(args, to_no_reader);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
  }
  const RunResult ignoring = run_in_shell("trap '' PIPE && exec \"$@\"", unlzss_binary(),
                                          {"-c", "big.lzss"}, to_no_reader);
  EXPECT_EQ(ignoring.status, 1);
  EXPECT_EQ(ignoring.err, "");
  close(ends[1]);

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_NE(reader, -1);
  Process restoring(unlzss_binary(), {"big.lzss", "fifo"}, in_folder(dir.path()));
  pollfd first_bytes{reader, POLLIN, 0};
  ASSERT_EQ(poll(&first_bytes, 1, 60000), 1);
  close(reader);
  const RunResult named = restoring.wait();
  expect_one_error_line(named);
  EXPECT_EQ(named.err, "unlzss: cannot write fifo: Broken pipe\n");
}

TEST(Unlzss, CommandLine) {
  TempDir dir;
  write_file(dir / "in.lzss", compress_bytes(Bytes{'a'}));
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // what the line on standard error holds
  } cases[] = {
      {"no_arguments", {}, "no input named; usage: unlzss"},
      {"no_output",
       {"notes"},
       "notes does not end in .lzss, so it names no output: give one (unlzss notes OUTPUT), or "
       "restore onto standard output with -c"},
      {"only_the_suffix", {".lzss"}, ".lzss is no more than .lzss, so it names no output"},
      {"folder_and_suffix", {"in.lzss", "sub/.lzss"}, "sub/.lzss is no more than .lzss"},
      {"three_names", {"in.lzss", "a", "b.lzss"}, "a does not end in .lzss"},
      {"input_without_suffix", {"a", "in.lzss"}, "a does not end in .lzss"},
      {"other_case", {"IN.LZSS"}, "IN.LZSS does not end in .lzss"},
      {"unknown_option", {"-x", "in.lzss", "a"}, "unknown option -x; usage: unlzss"},
      {"unknown_letter", {"-cx", "in.lzss"}, "unknown option -x; usage: unlzss"},
      {"unknown_long_option", {"--force", "in.lzss"}, "unknown option --force; usage: unlzss"},
      {"test_without_files", {"-t"}, "no file named; usage: unlzss"},
      {"list_without_files", {"-l"}, "no file named; usage: unlzss"},
      {"restore_without_files", {"-c"}, "no input named; usage: unlzss"},
      {"test_and_list", {"-t", "-l", "in.lzss"}, "only one of -t and -l"},
      {"test_and_list_letters", {"-tl", "in.lzss"}, "only one of -t and -l"},
      {"test_to_stdout", {"-c", "-t", "in.lzss"}, "-c and -f restore"},
      {"list_forced", {"-lf", "in.lzss"}, "-c and -f restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_unlzss(c.args, in_folder(dir.path()));
    EXPECT_EQ(run.out, "");
    expect_one_error_line(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  }
  for (const char* help : {"-h", "--help"}) {
    const RunResult run = run_unlzss({help});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: unlzss [-fk] NAME.lzss...")) << run.out;
    EXPECT_EQ(run.err, "");
    // Every option that the command line takes is named in the help.
    std::string text = run.out;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == '|'; }, ' ');
    std::istringstream words_in(text);
    const std::set<std::string> words{std::istream_iterator<std::string>(words_in), {}};
    for (const char* option : {"-c", "-f", "-k", "-t", "-l", "-h", "--help", "--version", "--"}) {
      EXPECT_TRUE(words.contains(option)) << option << " is missing from the help:\n" << run.out;
    }
  }
  const RunResult version = run_unlzss({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("unlzss ")) << version.out;
  EXPECT_EQ(line_count(version.out), 1);

  // After "--", a name that begins with a hyphen is a name; "-" before .lzss is no standard
  // stream.
  fs::copy_file(dir / "in.lzss", dir / "-in");
  fs::copy_file(dir / "in.lzss", dir / "-.lzss");
  const RunResult dashed = run_unlzss({"--", "-in", "-out"}, in_folder(dir.path()));
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(read_file(dir / "-out"), Bytes{'a'});
  const RunResult stem = run_unlzss({"--", "-.lzss"}, in_folder(dir.path()));
  EXPECT_EQ(stem.status, 0) << stem.err;
  EXPECT_EQ(stem.out, "");
  EXPECT_EQ(read_file(dir / "-"), Bytes{'a'});
}

}  // namespace
}  // namespace lzss::test
