// wine_test.cpp - the Windows build, lzss.exe, run under wine beside the Linux build: the
// same compressed bytes, the same console text except that the summary lines end in CR LF,
// and the same exit statuses for the failures that stop a run before it starts.
//
// Wine runs in the UTF-8 locale C.UTF-8: it turns the bytes of the Unix arguments and file
// names into UTF-16 by the locale's character set (under C or POSIX every non-ASCII byte comes
// out garbled), while the ANSI code page of that locale is 1252, Western. Names in Greek,
// Cyrillic, Japanese or with an emoji are then outside the code page, as they are on a
// Western Windows. Standard output and error are files here, not a console, except where a
// test puts standard error on a pseudo-terminal, which wine makes the process's console.
//
// All cases share one wine prefix under the build tree and one wine server, which the
// environment below starts before the first case and stops after the last. Creating the
// prefix takes seconds, once; with the server kept running, each later start of lzss.exe
// takes a fraction of a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "process.h"
#include "test_support.h"

namespace lzss::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsExe = LZSS_WINDOWS_EXE;
const fs::path kWine = LZSS_WINE;
const fs::path kWineserver = LZSS_WINESERVER;
const fs::path kObjdump = LZSS_MINGW_OBJDUMP;
const fs::path kTimeout = LZSS_TIMEOUT;
const fs::path kPrefix = LZSS_WINE_PREFIX;

// The longest a single run may take before it counts as hung; the first start of wine in a
// new prefix is the slowest by far.
constexpr const char* kRunLimit = "180";

RunResult run_bounded(const fs::path& program, std::vector<std::string> args,
                      const fs::path& cwd = {}) {
  args.insert(args.begin(), {"-k", "10", kRunLimit, program.string()});
  RunOptions options;
  options.cwd = cwd;
  return run_process(kTimeout, args, options);
}

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("WINEPREFIX", kPrefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // No .NET or HTML engine: the prefix gets made without looking for either.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    fs::create_directories(kPrefix);
    // The server stays up between the runs, and ends by itself half a minute after the
    // last one if the stop below is never reached.
    ASSERT_EQ(run_bounded(kWineserver, {"-p30"}).status, 0);
    const RunResult boot = run_bounded(kWine, {"wineboot", "--init"});
    ASSERT_EQ(boot.status, 0) << boot.err;
  }

  void TearDown() override { run_bounded(kWineserver, {"-k"}); }
};

[[maybe_unused]] const auto* const kWineEnvironment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

// unlzss.exe, built beside lzss.exe.
const fs::path kWindowsUnlzss = kWindowsExe.parent_path() / "unlzss.exe";

RunResult run_windows(const std::vector<std::string>& args, const fs::path& cwd,
                      const fs::path& exe = kWindowsExe) {
  std::vector<std::string> words = {exe.string()};
  words.insert(words.end(), args.begin(), args.end());
  return run_bounded(kWine, words, cwd);
}

RunResult run_linux(const std::vector<std::string>& args, const fs::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return run_process(lzss_binary(), args, options);
}

// The Linux console text as a Windows text stream writes it: each line feed becomes CR LF,
// and a carriage return alone stays one carriage return.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The name of a Linux path on wine's drive Z:, which maps the root directory.
std::string windows_path(const fs::path& path) {
  std::string name = "Z:" + path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Compresses `input_path` with both builds and compares everything they leave. The Windows
// build gets the name as a Windows user would give it, drive letter and backslashes, and
// writes `windows_output` in a folder of its own.
void expect_same_as_linux(const fs::path& input_path, const Bytes& input,
                          const std::string& windows_output = "windows.lzss") {
  TempDir dir;
  const RunResult linux_run = run_linux({input_path.string(), "linux.lzss"}, dir.path());
  const RunResult windows_run = run_windows({windows_path(input_path), windows_output}, dir.path());
  ASSERT_EQ(linux_run.status, 0) << linux_run.err;
  ASSERT_EQ(windows_run.status, 0) << windows_run.err;
  EXPECT_EQ(windows_run.err, "");

  const Bytes file = read_file(dir / windows_output);
  EXPECT_EQ(file, read_file(dir / "linux.lzss"));
  EXPECT_EQ(round_trip_failure(input, file), std::nullopt);

  EXPECT_EQ(windows_run.out, with_crlf(linux_run.out));
  if (input.empty()) {
    EXPECT_EQ(windows_run.out, "");
  } else {
    // Both totals, from the sizes of the files themselves, in their Windows form.
    std::ostringstream totals;
    totals << "\rIn : " << input.size() << " bytes\r\nOut: " << file.size() - 8 << " bytes\r\n";
    EXPECT_TRUE(windows_run.out.ends_with(totals.str())) << windows_run.out;
  }
}

TEST(WindowsBuild, ImportsOnlyLibrariesOfEveryWindows) {
  for (const fs::path& exe :
       {kWindowsExe, kWindowsUnlzss, kWindowsExe.parent_path() / "lzss.dll"}) {
    SCOPED_TRACE(exe.filename().string());
    const RunResult dump = run_bounded(kObjdump, {"-p", exe.string()});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::set<std::string> imports;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("DLL Name: ");
      if (at != std::string::npos) imports.insert(line.substr(at + 10));
    }
    EXPECT_EQ(imports, (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
  }
}

Bytes all_byte_values() {
  Bytes bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// Bytes that a text-mode stream would change: 1A ends a text-mode read, 0A is written as
// 0D 0A, and 0D 0A is read as 0A.
Bytes text_mode_traps() {
  return bytes_of("\x1a\r\n\n\r\r\n\x1a\x1a\n" + std::string(40, '\n') +
                  "line\r\nline\nline\r\x1a" + std::string(30, '\r'));
}

TEST(WindowsBuild, CompressesLikeTheLinuxBuild) {
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"A", bytes_of("A")},
      {"abc", bytes_of("abc")},
      {"8_letters", bytes_of("abcdefgh")},
      {"9_letters", bytes_of("abcdefghi")},
      {"18_letters", bytes_of("abcdefghijklmnopqr")},
      {"00_to_FF", all_byte_values()},
      {"100_a", bytes_of(std::string(100, 'a'))},
      {"1025_a", bytes_of(std::string(1025, 'a'))},
      {"3_spaces", bytes_of("   ")},
      {"50_spaces", bytes_of(std::string(50, ' '))},
      {"ab_20_times", bytes_of([] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "ab";
         return s;
       }())},
      {"70000_zeros", repeated(70000, 0)},
      {"text_mode_traps", text_mode_traps()},
      {"text_300000", text_like(300000, 71)},
      {"random_70000", random_bytes(70000, 72)},
  };
  TempDir dir;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    write_file(dir / name, input);
    expect_same_as_linux(dir / name, input);
  }
}

TEST(WindowsBuild, CompressesCorpusFilesLikeTheLinuxBuild) {
  const fs::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  for (const char* name : {"canterbury/alice29.txt", "canterbury/kennedy.xls", "canterbury/ptt5",
                           "canterbury/sum", "large/E.coli"}) {
    SCOPED_TRACE(name);
    expect_same_as_linux(corpus / name, read_file(corpus / name));
  }
}

// Names that code page 1252 cannot hold (Japanese, Cyrillic, Greek, an emoji, which UTF-16
// stores as a surrogate pair, a name of non-ASCII characters only, and one mixed with a space)
// and one that it can, with spaces.
const char* const kNamesOutsideTheCodePage[] = {
    "日本語.txt", "Кириллица.bin", "Ελληνικά.dat", "😀.txt", "データ", "ÆØÅ データ", "my résumé.txt",
};

// Each name as input and as output: the same compressed bytes as the Linux build's, and
// unlzss.exe restores them, from such a name into such a name.
TEST(WindowsBuild, TakesNamesOutsideTheCodePage) {
  TempDir dir;
  fs::create_directory(dir / "restored");
  std::uint64_t seed = 80;
  for (const std::string name : kNamesOutsideTheCodePage) {
    SCOPED_TRACE(name);
    const Bytes input = text_like(3000, ++seed);
    write_file(dir / name, input);
    expect_same_as_linux(dir / name, input, name + ".lzss");

    write_file(dir / (name + ".lzss"), compress_bytes(input));
    const RunResult restored =
        run_windows({"..\\" + name + ".lzss", name}, dir / "restored", kWindowsUnlzss);
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(read_file(dir / "restored" / name) == input);
    const RunResult listed = run_windows({"-l", name + ".lzss"}, dir.path(), kWindowsUnlzss);
    EXPECT_TRUE(listed.out.ends_with("  " + name + ".lzss\r\n")) << listed.out;
  }
}

// A run that must stop before it starts: status 1, nothing printed, nothing on disk created,
// changed or removed.
void expect_silent_failure(const RunResult& run, const fs::path& dir, const Snapshot& before) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(snapshot(dir), before);
}

struct FailureCase {
  const char* name;
  std::function<void(const fs::path& dir)> setup;
  std::vector<std::string> args;  // relative to the directory of the case
};

void write_input(const fs::path& dir) { write_file(dir / "in", text_like(5000, 73)); }

TEST(WindowsBuild, FailsBeforeStartingAsTheLinuxBuildDoes) {
  const FailureCase cases[] = {
      {"no_arguments", [](const fs::path&) {}, {}},
      {"only_an_input", write_input, {"in"}},
      {"missing_input_keeps_output",
       [](const fs::path& d) {
         write_file(d / "out", Bytes{9, 9});
       },
       {"missing", "out"}},
      {"input_is_a_directory",
       [](const fs::path& d) { fs::create_directory(d / "sub"); },
       {"sub", "out"}},
      {"output_is_the_input", write_input, {"in", "in"}},
      {"output_is_a_directory",
       [](const fs::path& d) {
         write_input(d);
         fs::create_directory(d / "sub");
       },
       {"in", "sub"}},
      {"output_in_a_missing_directory", write_input, {"in", "nowhere/out"}},
      // No name has a '*' on either system; it must not be expanded into the names of files.
      {"wildcard_is_a_name", write_input, {"*", "out"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir linux_dir;
    TempDir windows_dir;
    c.setup(linux_dir.path());
    c.setup(windows_dir.path());
    const auto before = snapshot(windows_dir.path());
    const RunResult linux_run = run_linux(c.args, linux_dir.path());
    const RunResult windows_run = run_windows(c.args, windows_dir.path());
    EXPECT_EQ(linux_run.status, 1);
    EXPECT_EQ(windows_run.status, linux_run.status);
    expect_silent_failure(windows_run, windows_dir.path(), before);
  }
}

// The short name that wine made for a file in `dir`, as `dir /x` lists it, or "" if it made
// none. The listing gives long names in the ANSI code page, garbled for the names of these
// tests, so `dir` must hold a single file whose long name is not already a short one.
std::string short_name_in(const fs::path& dir) {
  const RunResult listing = run_bounded(kWine, {"cmd", "/c", "dir", "/x"}, dir);
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<DIR>") != std::string::npos || line.find("Directory of") != std::string::npos) {
      continue;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.find('~') != std::string::npos) return word;
    }
  }
  return "";
}

// Windows has more ways to spell one file than Linux: they are all found to be the input,
// for names outside the code page too. lzss refuses silently; unlzss says why, naming both.
TEST(WindowsBuild, RefusesEverySpellingOfTheInputAsOutput) {
  const struct {
    std::string input;
    std::string other_case;
  } cases[] = {
      {"in", "IN"},
      {"Ελληνικά.txt", "ελληνικά.TXT"},
      {"😀 Кириллица", "😀 кИРИЛЛИЦА"},
      {"日本語.txt", "日本語.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    write_file(dir / c.input, text_like(5000, 73));
    const std::string short_name = short_name_in(dir.path());
    // Wine makes a short name for every name that is not one already.
    EXPECT_EQ(short_name.empty(), c.input == "in") << short_name;
    fs::create_hard_link(dir / c.input, dir / "link");
    // Any other output is taken: the refusals below are not a failure to open the input.
    ASSERT_EQ(run_windows({c.input, "other.lzss"}, dir.path()).status, 0);
    fs::remove(dir / "other.lzss");
    const auto before = snapshot(dir.path());

    std::vector<std::string> spellings = {c.input, ".\\" + c.input, c.other_case,
                                          windows_path(dir / c.input), "link"};
    if (!short_name.empty()) spellings.push_back(short_name);
    for (const std::string& output : spellings) {
      SCOPED_TRACE(output);
      expect_silent_failure(run_windows({c.input, output}, dir.path()), dir.path(), before);
      const RunResult restore = run_windows({c.input, output}, dir.path(), kWindowsUnlzss);
      EXPECT_EQ(restore.status, 1);
      EXPECT_EQ(restore.err, "unlzss: cannot restore " + c.input + " into " + output +
                                 ": it is the input file itself\r\n");
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
}

TEST(WindowsBuild, RefusesAnOutputThatCannotBePositioned) {
  // A device takes no header written back at its start: the null device, and the console,
  // which cannot even be opened where the process has none, as here.
  TempDir dir;
  write_input(dir.path());
  for (const std::string device : {"NUL", "CON", "con"}) {
    SCOPED_TRACE(device);
    const RunResult run = run_windows({"in", device}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("lzss: cannot seek in " + device + ": ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  }
}

TEST(WindowsBuild, ReadErrorRemovesTheOutputAsOnLinux) {
  // Reading a process's own memory at offset 0 fails; under wine that is the memory of the
  // wine process. The output existed before, so it was truncated, and must be gone after.
  // The message names the input as it was given, in UTF-8 also when it is outside the code
  // page; the input is then a symbolic link to that memory.
  const struct {
    std::string input;
    std::string output;
  } cases[] = {{"/proc/self/mem", "out"}, {"記憶 Ω", "出力 😀"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir linux_dir;
    TempDir windows_dir;
    for (const TempDir* dir : {&linux_dir, &windows_dir}) {
      write_file(*dir / c.output, random_bytes(1000, 74));
      if (!c.input.starts_with('/')) fs::create_symlink("/proc/self/mem", *dir / c.input);
    }
    const RunResult linux_run = run_linux({c.input, c.output}, linux_dir.path());
    const RunResult windows_run = run_windows({c.input, c.output}, windows_dir.path());
    for (const RunResult* run : {&linux_run, &windows_run}) {
      EXPECT_EQ(run->status, 1);
      EXPECT_TRUE(run->err.starts_with("lzss: cannot read " + c.input + ": ")) << run->err;
    }
    EXPECT_FALSE(fs::exists(linux_dir / c.output));
    EXPECT_FALSE(fs::exists(windows_dir / c.output));
  }
}

// lzss.dll exports the C interface and nothing else, and passes the C interface's test
// program, built for Windows against it.
TEST(WindowsBuild, TheDllServesTheCInterface) {
  const fs::path bin = kWindowsExe.parent_path();
  const RunResult dump = run_bounded(kObjdump, {"-p", (bin / "lzss.dll").string()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::set<std::string> exports;
  std::istringstream lines(dump.out);
  bool in_names = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_names = true;
    } else if (in_names && line.find(']') != std::string::npos) {
      exports.insert(line.substr(line.find(']') + 2));
    } else if (in_names && !line.empty()) {
      in_names = false;
    }
  }
  // The functions that the header declares: the name before the '(' of each line that
  // starts with LZSS_C_API.
  std::set<std::string> declared;
  std::ifstream header(LZSS_C_HEADER);
  const std::string text(std::istreambuf_iterator<char>(header), {});
  for (std::size_t at = text.find("\nLZSS_C_API "); at != std::string::npos;
       at = text.find("\nLZSS_C_API ", at + 1)) {
    const std::size_t end = text.find('(', at);
    if (end == std::string::npos || text.find(';', at) < end) continue;
    std::size_t name = end;
    while (name > at && (std::isalnum(static_cast<unsigned char>(text[name - 1])) != 0 ||
                         text[name - 1] == '_')) {
      --name;
    }
    declared.insert(text.substr(name, end - name));
  }
  EXPECT_GT(declared.size(), 5u) << "the header was not read";
  EXPECT_EQ(exports, declared);

  const RunResult test = run_windows({}, bin, bin / "c_api_test.exe");
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, "all checks passed\r\n");
}

// unlzss.exe restores the Linux build's files, into a file and onto standard output, with
// no byte translated, and refuses a damaged file as the Linux build does.
TEST(WindowsBuild, UnlzssRestoresTheLinuxBuildsFiles) {
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"00_to_FF", all_byte_values()},
      {"text_mode_traps", text_mode_traps()},
      {"70000_zeros", repeated(70000, 0)},
      {"text_300000", text_like(300000, 75)},
  };
  TempDir dir;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    write_file(dir / name, input);
    ASSERT_EQ(run_linux({name, name + ".lzss"}, dir.path()).status, 0);
    const RunResult restored =
        run_windows({name + ".lzss", name + ".out"}, dir.path(), kWindowsUnlzss);
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(read_file(dir / (name + ".out")) == input);
    const RunResult streamed = run_windows({name + ".lzss", "-"}, dir.path(), kWindowsUnlzss);
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_TRUE(bytes_of(streamed.out) == input);
    EXPECT_EQ(run_windows({"-t", name + ".lzss"}, dir.path(), kWindowsUnlzss).status, 0);
  }

  write_file(dir / "cut.lzss", from_hex("05000000 06000000 | 1F 61 62 63"));
  write_file(dir / "cut.out", Bytes{1, 2, 3});
  const RunResult damaged = run_windows({"-f", "cut.lzss", "cut.out"}, dir.path(), kWindowsUnlzss);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err,
            "unlzss: cut.lzss: the file is shorter than its header says (2 bytes missing) at "
            "byte 12\r\n");
  EXPECT_FALSE(fs::exists(dir / "cut.out"));
}

// The forms of unlzss.exe beside INPUT OUTPUT, as on Linux: each NAME.lzss restores into
// NAME (a capital .LZSS too, and names outside the code page) with the input's modification
// time and read-only attribute, going on past a damaged file. An output that exists is
// refused without -f in every form, found by any case of its name, and the input as its own
// output with -f too, while NUL takes the stream. -c writes each file onto standard output
// with no byte translated.
TEST(WindowsBuild, UnlzssTakesTheOutputsNameFromTheInput) {
  TempDir dir;
  const Bytes a = text_mode_traps(), b = text_like(4000, 78), c = all_byte_values();
  const std::string other = "データ Ω";
  write_file(dir / "a.lzss", compress_bytes(a));
  write_file(dir / "NOTES.LZSS", compress_bytes(b));
  write_file(dir / (other + ".lzss"), compress_bytes(c));
  write_file(dir / "cut.lzss", from_hex("05000000 06000000 | 1F 61 62 63"));
  // Read-only, and a time long past in whole seconds: Windows keeps times in 100 ns steps.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.lzss").c_str(), times, 0), 0);
  ASSERT_EQ(chmod((dir / "a.lzss").c_str(), 0444), 0);
  Snapshot expected = snapshot(dir.path());

  const RunResult run = run_windows({"a.lzss", "cut.lzss", "NOTES.LZSS", other + ".lzss"},
                                    dir.path(), kWindowsUnlzss);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "unlzss: cut.lzss: the file is shorter than its header says (2 bytes missing) at "
            "byte 12\r\n");
  expected["a"] = a;
  expected["NOTES"] = b;
  expected[other] = c;
  EXPECT_EQ(snapshot(dir.path()), expected);
  struct stat restored;
  ASSERT_EQ(stat((dir / "a").c_str(), &restored), 0);
  EXPECT_EQ(restored.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(restored.st_mode & 0222, 0u) << "not read-only";
  ASSERT_EQ(stat((dir / "NOTES").c_str(), &restored), 0);
  EXPECT_NE(restored.st_mode & 0200, 0u) << "read-only";

  fs::copy_file(dir / "NOTES.LZSS", dir / "b.lzss");
  fs::copy_file(dir / "NOTES.LZSS", dir / "same.lzss");
  fs::create_hard_link(dir / "same.lzss", dir / "same");
  expected = snapshot(dir.path());
  const std::string exists = ": it exists already; -f replaces it";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"NOTES.LZSS"}, "NOTES.LZSS into NOTES" + exists},
      {{"notes.lzss"}, "notes.lzss into notes" + exists},
      {{other + ".lzss", "a"}, other + ".lzss into a" + exists},
      // b.lzss is restored all the same.
      {{"b.lzss", other + ".lzss"}, other + ".lzss into " + other + exists},
      {{"same.lzss"}, "same.lzss into same: it is the input file itself"},
      {{"-f", "same.lzss"}, "same.lzss into same: it is the input file itself"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    const RunResult refused = run_windows(r.args, dir.path(), kWindowsUnlzss);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "unlzss: cannot restore " + r.message + "\r\n");
  }
  expected["b"] = b;
  EXPECT_EQ(snapshot(dir.path()), expected);

  const RunResult replaced = run_windows({"-f", "NOTES.LZSS", other}, dir.path(), kWindowsUnlzss);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  expected[other] = b;
  const RunResult device = run_windows({"a.lzss", "NUL"}, dir.path(), kWindowsUnlzss);
  EXPECT_EQ(device.status, 0) << device.err;
  const RunResult streamed =
      run_windows({"-c", "a.lzss", "NOTES.LZSS"}, dir.path(), kWindowsUnlzss);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_TRUE(bytes_of(streamed.out) == both);
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// The text that a terminal received, with the escape sequences that wine's console draws it
// with taken out: a move of the cursor to the right as the spaces it skips, others dropped.
std::string without_escapes(const std::string& screen) {
  std::string text;
  for (std::size_t at = 0; at < screen.size(); ++at) {
    if (screen.compare(at, 2, "\x1b[") != 0) {
      text += screen[at];
      continue;
    }
    std::size_t end = at + 2;
    while (end < screen.size() && (screen[end] < 0x40 || screen[end] > 0x7E)) ++end;
    if (end < screen.size() && screen[end] == 'C') {
      const std::string count = screen.substr(at + 2, end - at - 2);
      text.append(count.empty() ? 1 : std::stoul(count), ' ');
    }
    at = end;
  }
  return text;
}

// Runs `exe` with standard error, and standard output too if `output_too`, on a
// pseudo-terminal, which wine makes the process's console, and the other streams on
// /dev/null; returns what the terminal received.
std::string run_on_console(const fs::path& exe, const std::vector<std::string>& args,
                           const fs::path& cwd, bool output_too = false) {
  std::vector<std::string> words = {kTimeout.string(), "-k",           "10",
                                    kRunLimit,         kWine.string(), exe.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || (!output_too && dup2(null_fd, 1) < 0) ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Until the terminal is closed on all sides, or a second after the process ended, should
  // another process of wine's still hold it.
  std::string screen;
  bool ended = false;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 1000) > 0) {
      char buffer[4096];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n > 0) {
        screen.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (ended) break;
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
  }
  close(terminal);
  if (!ended) waitpid(pid, nullptr, 0);
  return screen;
}

// A console is given messages and the listing as UTF-16 and shows each name as it is; bytes
// written to it would be read in its code page and come out garbled. Wine's console shows a
// surrogate pair as two U+FFFD, so the names here have none.
TEST(WindowsBuild, ConsoleShowsNamesInMessagesAndTheListing) {
  TempDir dir;
  const std::string name = "欠けた Ωé.lzss";
  const RunResult redirected = run_windows({"-t", name}, dir.path(), kWindowsUnlzss);
  const std::string line = "unlzss: cannot open " + name + ": No such file or directory";
  EXPECT_EQ(redirected.err, line + "\r\n");
  const std::string screen = run_on_console(kWindowsUnlzss, {"-t", name}, dir.path());
  EXPECT_NE(without_escapes(screen).find(line), std::string::npos) << screen;

  const std::string listed = "ΑΒΓ 一覧.lzss";
  write_file(dir / listed, compress_bytes(Bytes{'a', 'b', 'c'}));
  const std::string row = "          12            3 -300.0%  " + listed;
  const RunResult to_file = run_windows({"-l", listed}, dir.path(), kWindowsUnlzss);
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(to_file.out.ends_with(row + "\r\n")) << to_file.out;
  const std::string listing = run_on_console(kWindowsUnlzss, {"-l", listed}, dir.path(), true);
  EXPECT_NE(without_escapes(listing).find(row), std::string::npos) << listing;
}

// Ctrl-C removes the unfinished output and ends the process with STATUS_CONTROL_C_EXIT, of
// which a Linux parent sees the low byte. Wine turns a SIGINT to its process into the
// console's Ctrl-C event; it cannot show that a Ctrl-C ignored from the start stays ignored,
// since it handles SIGINT itself whatever the parent left. The handler finds the output by a
// name outside the code page, one that unlzss.exe created and one that it replaced with -f.
// The form that takes the output's name from NAME.lzss cannot be held mid-run here: wine
// reads a FIFO opened by name as a file that ends where its data does. Its output is found
// and removed the same way; the Linux signal tests hold it by such a FIFO.
TEST(WindowsBuild, CtrlCRemovesTheUnfinishedOutput) {
  constexpr int kControlCExitLowByte = 0xC000013A & 0xFF;
  const std::string out = "出力 😀";
  TempDir dir;
  write_file(dir / "other", Bytes{1, 2, 3});
  // lzss.exe on an input that takes it seconds; unlzss.exe on standard input held open.
  write_file(dir / "big", random_bytes(40 << 20, 76));
  const Bytes file = compress_bytes(text_like(3 << 20, 77));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const fs::path& exe;
    std::vector<std::string> args;
    bool from_fifo;
    bool output_existed;
  } runs[] = {{kWindowsExe, {"big", out}, false, false},
              {kWindowsUnlzss, {"-", out}, true, false},
              {kWindowsUnlzss, {"-f", "-", out}, true, true}};
  const Bytes old_output = bytes_of("an output that existed");
  for (const auto& r : runs) {
    SCOPED_TRACE(r.exe.filename().string() + (r.output_existed ? ", replacing" : ""));
    if (r.output_existed) write_file(dir / out, old_output);
    RunOptions options;
    options.cwd = dir.path();
    if (r.from_fifo) options.stdin_path = dir / "fifo";
    std::vector<std::string> args = {r.exe.string()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Process run(kWine, args, options);
    int feed = -1;
    if (r.from_fifo) {
      feed = open((dir / "fifo").c_str(), O_WRONLY);
      ASSERT_GE(feed, 0);
      ASSERT_EQ(write(feed, file.data(), file.size() / 2), static_cast<ssize_t>(file.size() / 2));
    }
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
      std::error_code ignored;
      // Past the old content, which the run cuts first.
      started = fs::file_size(dir / out, ignored) > old_output.size();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started) << "no output appeared";
    // Wine turns SIGINT into the Ctrl-C event only some time after the program has started;
    // a SIGINT before that ends the process as a Linux one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    const RunResult result = run.wait();
    if (feed >= 0) close(feed);
    EXPECT_EQ(result.status, kControlCExitLowByte)
        << "signal " << result.signal << ", " << result.err;
    // Wine's server removes the file once it closes the ended process's last handle on it,
    // which may come a moment after the parent has seen the process end.
    for (int i = 0; i < 200 && fs::exists(dir / out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(dir / out));
    EXPECT_EQ(read_file(dir / "other"), (Bytes{1, 2, 3}));
  }
}

}  // namespace
}  // namespace lzss::test
