// process.cpp - fork and exec with redirected standard streams.
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lzss::test {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Both paths come from the LZSS_BINARY and UNLZSS_BINARY macros given at build time.
std::filesystem::path lzss_binary() { return LZSS_BINARY; }
std::filesystem::path unlzss_binary() { return UNLZSS_BINARY; }

std::vector<std::string> command_for(const std::filesystem::path& binary) {
  std::vector<std::string> words;
  const char* launcher = std::getenv("LZSS_TEST_LAUNCHER");
  // The launcher is put only in front of the two binaries under test, so /bin/sh and other helper
  // programs always start bare. Its words are split on whitespace with no quoting, so no single
  // launcher word can hold a space.
  if (launcher != nullptr && (binary == lzss_binary() || binary == unlzss_binary())) {
    std::istringstream text(launcher);
    for (std::string word; text >> word;) words.push_back(word);
  }
  words.push_back(binary.string());
  return words;
}

RunResult run_in_shell(const std::string& script, const std::filesystem::path& binary,
                       const std::vector<std::string>& args, const RunOptions& options) {
  // With sh -c, the word after the script becomes $0, so the binary's own words start at $1 and
  // the script sees them, followed by args, as "$@".
  std::vector<std::string> words = {"-c", script, "sh"};
  for (std::string& word : command_for(binary)) words.push_back(std::move(word));
  words.insert(words.end(), args.begin(), args.end());
  return run_process("/bin/sh", words, options);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's writable
  // buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "lzss-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors are swallowed so that the destructor never throws, even while a test is unwinding.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Members are initialised in declaration order: capture_ comes first, so its directory exists
// before out_path_ and err_path_ are formed from it. When stdout is closed or given as a
// descriptor, capture_out_ is false and out_path_ goes unused.
Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const RunOptions& options)
    : out_path_(options.stdout_path.empty() ? capture_ / "stdout" : options.stdout_path),
      err_path_(capture_ / "stderr"),
      capture_out_(!options.close_stdout && options.stdout_fd < 0) {
  // argv is built before fork, and argv_text is not changed afterwards, so the char pointers stay
  // valid in the child.
  std::vector<std::string> argv_text = command_for(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, every setup failure ends it with status 127, the same as a failed exec, so the
  // parent sees these cases only as status 127.
  if (pid_ == 0) {
    const int in = open(options.stdin_path.c_str(), O_RDONLY);
    const int out = capture_out_ ? open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                 : options.stdout_fd;
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) _exit(127);
    if (options.close_stdout) {
      close(1);
    } else if (out < 0 || dup2(out, 1) < 0) {
      _exit(127);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // A test may ignore SIGPIPE for itself; the program must start with the usual action.
    std::signal(SIGPIPE, SIG_DFL);
    // Nor may it inherit an ending signal that whoever ran the tests ignores or blocks
    // (nohup, a script's background job): the signal tests send these to it.
    for (const int ending : {SIGINT, SIGTERM, SIGHUP}) std::signal(ending, SIG_DFL);
    // An empty mask unblocks every signal the test process had blocked, since the child inherits
    // the mask across exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

// A process nobody waited for is killed and reaped here, so it neither outlives the test nor stays
// a zombie; wait() sets pid_ to -1, so this runs at most once.
Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

RunResult Process::wait() {
  int wait_status = 0;
  // waitpid is retried while it fails, for example when a signal interrupts it.
  while (waitpid(pid_, &wait_status, 0) < 0) {
  }
  pid_ = -1;
  RunResult result;
  // Exactly one of status and signal is set; the other keeps its default of -1 or 0.
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  // The capture files are read only after the child has ended, so they hold all it wrote.
  if (capture_out_) result.out = slurp(out_path_);
  result.err = slurp(err_path_);
  return result;
}

RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // The temporary is destroyed after wait() has set pid_ to -1, so no kill is sent; the capture
  // directory is removed after its files have been read.
  return Process(program, args, options).wait();
}

}  // namespace lzss::test
