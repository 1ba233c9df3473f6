// process.h - runs the built binaries as child processes for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lzss::test {

struct RunResult {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  int signal = 0;   // the signal that ended it, if any
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  std::filesystem::path cwd;  // working directory; the current one if empty
  std::filesystem::path stdin_path = "/dev/null";
  std::filesystem::path stdout_path;  // a file to capture into; a temporary one if empty
  // Standard output other than a capture file: a descriptor of the caller's (a pipe, a
  // device) that the child gets as its own, or none at all. RunResult::out stays empty.
  int stdout_fd = -1;
  bool close_stdout = false;
};

// Runs `program` with `args` (not including the program name) and waits for it. The lzss
// and unlzss binaries run behind the launcher, if one is set (see command_for).
RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A fresh, empty directory that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A child process running in the background, as run_process starts it, for tests that act
// on it while it runs. Killed and reaped with the object if nobody waited for it.
class Process {
 public:
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Waits for the process to end.
  RunResult wait();

 private:
  TempDir capture_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  bool capture_out_;
  int pid_ = -1;
};

// The lzss and unlzss binaries under test.
std::filesystem::path lzss_binary();
std::filesystem::path unlzss_binary();

// The words that start `binary`: the binary itself, after the words of the environment
// variable LZSS_TEST_LAUNCHER when it is set (such as "valgrind -q --error-exitcode=99") and
// the binary is one of the two under test. For tests that start them through another program.
std::vector<std::string> command_for(const std::filesystem::path& binary);
inline std::vector<std::string> lzss_command() { return command_for(lzss_binary()); }

// Runs `script` with /bin/sh, with "$@" standing for `binary` (behind its launcher, as
// command_for starts it) followed by `args`: `exec "$@"` in the script starts the program.
RunResult run_in_shell(const std::string& script, const std::filesystem::path& binary,
                       const std::vector<std::string>& args = {}, const RunOptions& options = {});

// Whether the binaries under test run under an emulator (a cross build's tests).
constexpr bool kEmulated = LZSS_TEST_EMULATED;

}  // namespace lzss::test
