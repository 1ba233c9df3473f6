// platform_posix.cpp - the platform seam on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"

namespace lzss::cli {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free descriptor, which is `fd` itself.
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd != -1 && null_fd != fd) close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file size limit the write then fails with EFBIG, and the run ends like any other
  // write error, instead of being killed with a partial output left behind.
  std::signal(SIGXFSZ, SIG_IGN);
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
  input.regular_size = input.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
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

OutputStatus open_output(const char* name, const InputFile& input, OutputUse use,
                         OutputFile& output) {
  struct stat st;
  const bool existed = stat(name, &st) == 0;
  if (existed && identity_of(st) == input.identity) return OutputStatus::kSameAsInput;

  // No O_TRUNC yet: the file is only cut once it is known not to be the input. For an
  // output whose start is written again, O_NONBLOCK makes a FIFO without a reader fail at
  // once instead of hanging; such an output could never take the header anyway.
  const bool rewrites = use == OutputUse::kRewritesStart;
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (rewrites ? O_NONBLOCK : 0), 0666);
  if (fd == -1) return OutputStatus::kCannotOpen;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return OutputStatus::kCannotOpen;
  }
  if (identity_of(st) == input.identity) {
    close(fd);
    return OutputStatus::kSameAsInput;
  }
  const int flags = rewrites ? fcntl(fd, F_GETFL) : 0;
  if (rewrites && (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ||
                   lseek(fd, 0, SEEK_SET) == -1)) {
    const int saved = errno;
    close(fd);
    if (!existed && S_ISREG(st.st_mode)) unlink(name);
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

void remove_output(const char* name, const OutputFile& output) {
  struct stat st;
  if (output.removable && stat(name, &st) == 0 && identity_of(st) == output.identity) {
    unlink(name);
  }
}

std::string error_text() { return std::strerror(errno); }

void write_error_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace lzss::cli
