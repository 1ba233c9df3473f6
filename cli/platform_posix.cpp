// platform_posix.cpp - the platform seam on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/platform.h"

namespace lzss::cli {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Outputs that take a stream as they are, and are never created, truncated or removed.
bool is_device_or_fifo(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode);
}

// The signals that end a run from outside, and remove its unfinished output.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The path of the removable output, where a failure or an ending signal removes it: its
// name, or where the name's symbolic links lead, so that the file itself goes and not a link
// to it. Set while the ending signals are blocked, so the handler never sees it half
// written; the handler acts only while the output is unfinished.
char g_output_path[PATH_MAX];
FileIdentity g_output_identity;
volatile std::sig_atomic_t g_unfinished = 0;

// SIGPIPE was ignored when the process started; it then stays ignored to the end.
bool g_sigpipe_ignored_at_start = false;

// Removes the file at g_output_path if it is still the output. Async-signal-safe.
void remove_output_file() {
  struct stat st;
  if (stat(g_output_path, &st) == 0 && identity_of(st) == g_output_identity) {
    unlink(g_output_path);
  }
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// Blocks the ending signals for its lifetime, if `hold`, so that creating the output and
// recording it as unfinished (or removing it and forgetting it) happen as one step.
class EndingSignalsHeld {
 public:
  explicit EndingSignalsHeld(bool hold = true) {
    const sigset_t set = ending_signals();
    sigprocmask(hold ? SIG_BLOCK : SIG_SETMASK, hold ? &set : nullptr, &saved_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Removes the unfinished output, if its name still denotes it, then ends the process by the
// same signal with its default action, so that the parent sees what ended it. Only
// async-signal-safe calls: stat, unlink, sigaction, raise.
extern "C" void end_by_signal(int sig) {
  if (g_unfinished != 0) remove_output_file();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // Delivered as soon as the handler returns and the signal is unblocked.
  raise(sig);
}

void install_ending_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  // A second ending signal waits until the first has done its work.
  action.sa_mask = ending_signals();
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

char** utf8_arguments(int, char** argv) { return argv; }

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free descriptor, which is `fd` itself.
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd != -1 && null_fd != fd) close(null_fd);
    }
  }
  g_sigpipe_ignored_at_start = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  // Past a file size limit the write then fails with EFBIG, and the run ends like any other
  // write error, instead of being killed with a partial output left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  install_ending_signal_handlers();
}

// Takes the open descriptor `fd` as the input; fails for a directory.
bool take_input(int fd, InputFile& input) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  input.fd = fd;
  input.identity = identity_of(st);
  input.regular = S_ISREG(st.st_mode);
  input.regular_size = 0;
  if (input.regular) {
    // What is left to read: standard input may start anywhere in its file.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    input.regular_size =
        static_cast<std::uint64_t>(st.st_size - (at > 0 && at <= st.st_size ? at : 0));
  }
  return true;
}

bool open_input(const char* name, InputFile& input) {
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) return false;
  if (!take_input(fd, input)) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  return true;
}

bool open_standard_input(InputFile& input) { return take_input(STDIN_FILENO, input); }

OutputStatus open_output(const char* name, const InputFile& input, const OutputRequest& request,
                         OutputFile& output) {
  struct stat st;
  const bool existed = stat(name, &st) == 0;
  if (existed && identity_of(st) == input.identity) return OutputStatus::kSameAsInput;

  // No O_TRUNC yet: the file is only cut once it is known not to be the input, nor a file
  // to leave alone. For an output whose start is written again, O_NONBLOCK makes a FIFO
  // without a reader fail at once instead of hanging; such an output could never take the
  // header anyway.
  const bool rewrites = request.use == OutputUse::kRewritesStart;
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (rewrites ? O_NONBLOCK : 0);
  const mode_t mode = request.owner_only ? S_IRUSR | S_IWUSR : 0666;
  // Not while opening a FIFO or a device, which may wait for the other side, and which is
  // never removed anyway.
  std::optional<EndingSignalsHeld> held;
  if (!existed || S_ISREG(st.st_mode)) held.emplace();
  int fd = -1;
  bool created = false;
  bool found = false;
  if (request.existing == Existing::kRefuse) {
    fd = open(name, flags | O_CREAT | O_EXCL, mode);
    created = fd != -1;
    if (fd == -1 && errno == EEXIST) {
      // Taken: opened without creating, to see whether it is a device or a FIFO, which are
      // written, or a file, refused below before anything changes.
      found = true;
      held.reset();
      fd = open(name, flags);
      // A file that cannot be written, or a symbolic link that leads nowhere (which O_EXCL
      // counts as taken), is refused for existing all the same; a directory cannot be opened.
      if (fd == -1 && !(stat(name, &st) == 0 && (is_device_or_fifo(st) || S_ISDIR(st.st_mode)))) {
        return OutputStatus::kExists;
      }
    }
  } else {
    fd = open(name, flags | O_CREAT, mode);
    created = fd != -1 && !existed;
  }
  if (fd == -1) return OutputStatus::kCannotOpen;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return OutputStatus::kCannotOpen;
  }
  if (identity_of(st) == input.identity) {
    close(fd);
    return OutputStatus::kSameAsInput;
  }
  if (found && !is_device_or_fifo(st)) {
    close(fd);
    return OutputStatus::kExists;
  }
  const int status_flags = rewrites ? fcntl(fd, F_GETFL) : 0;
  if (rewrites && (status_flags == -1 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == -1 ||
                   lseek(fd, 0, SEEK_SET) == -1)) {
    const int saved = errno;
    close(fd);
    if (created && S_ISREG(st.st_mode)) unlink(name);
    errno = saved;
    return OutputStatus::kNotSeekable;
  }
  output.fd = fd;
  output.identity = identity_of(st);
  output.removable = S_ISREG(st.st_mode);
  if (output.removable && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return OutputStatus::kCannotOpen;
  }
  // A file that existed keeps its permissions when it is opened; where this user owns it,
  // they become the owner's alone as well.
  if (output.removable && request.owner_only && !created) fchmod(fd, mode);
  if (output.removable) {
    struct stat link;
    const bool is_link = lstat(name, &link) == 0 && S_ISLNK(link.st_mode);
    if (!(is_link && realpath(name, g_output_path) != nullptr)) {
      std::strncpy(g_output_path, name, sizeof g_output_path - 1);
    }
    g_output_identity = output.identity;
    g_unfinished = 1;
  }
  return OutputStatus::kOpened;
}

OutputStatus open_standard_output(const InputFile& input, OutputFile& output) {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return OutputStatus::kCannotOpen;
  if (S_ISREG(st.st_mode) && identity_of(st) == input.identity) return OutputStatus::kSameAsInput;
  output.fd = STDOUT_FILENO;
  output.identity = identity_of(st);
  output.removable = false;
  return OutputStatus::kOpened;
}

std::ptrdiff_t read_some(int fd, std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool seek_to_start(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

bool close_file(int fd) { return close(fd) == 0 || errno == EINTR; }

void finish_output() { g_unfinished = 0; }

void copy_attributes(const InputFile& input, const OutputFile& output) {
  struct stat st;
  if (!output.removable || !input.regular || fstat(input.fd, &st) != 0) return;
  // The access time is left as writing the output set it; set-user-ID and the like are never
  // handed on to a file that this user owns.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  fchmod(output.fd, st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
  futimens(output.fd, times);
}

void remove_output(const OutputFile& output) {
  const EndingSignalsHeld held;
  if (output.removable) remove_output_file();
  g_unfinished = 0;
}

std::string error_text() { return std::strerror(errno); }

bool reader_gone() { return errno == EPIPE; }

void end_as_reader_gone() {
  if (!g_sigpipe_ignored_at_start) {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
  }
  std::_Exit(1);
}

void write_error_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool write_output_text(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace lzss::cli
