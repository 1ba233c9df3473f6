// platform_windows.cpp - the platform seam on Windows.
//
// Files are C runtime descriptors in binary mode, so no byte is translated in either
// direction (a 1A byte does not end the input, and 0A is never written as 0D 0A). The
// Win32 handle behind a descriptor answers what the descriptor cannot: which file it is
// (volume serial number and file index, the counterpart of device and inode) and what kind
// of file it is (only a disk file can be positioned back to its start; for pipes and
// character devices the file pointer means nothing).
//
// File names are the narrow strings that main() receives, in the process's ANSI code page,
// and they go to the ANSI forms of the file functions (_open, CreateFileA, DeleteFileA)
// unchanged, so a name reaches the file system exactly as the command line spelled it. A
// name with characters outside that code page cannot be given; the wide command line would
// lift that, at the price of a second entry point.
//
// Windows has no SIGPIPE: a write to a pipe whose reader went away fails with an error.
// Standard output ignores it, and the compressed output is always a disk file.
//
// Ctrl-C, Ctrl-Break and closing the console reach a console control handler, on a thread
// of its own, while the main thread goes on. The handler removes the unfinished output, then
// ends the process at once with STATUS_CONTROL_C_EXIT, as the default handler would, but
// without running the C runtime's exit code, which could wait for a lock that the stopped
// main thread holds. The output is opened with FILE_SHARE_DELETE, so that the name goes at
// once and the file with the process's last handle.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"

// The MinGW start-up code can expand wildcards in the arguments before main() runs. The
// names must arrive as given: "*.txt" is no file name, and must fail like any other.
extern "C" {
int _dowildcard = 0;
}

namespace lzss::cli {
namespace {

// Volume serial numbers are 32 bits wide, so this identity is never a real file's: an input
// without one (a pipe, a console) matches no output.
constexpr FileIdentity kNoIdentity{~std::uint64_t{0}, ~std::uint64_t{0}};

// What _get_osfhandle reports for a standard descriptor that has no handle behind it.
constexpr std::intptr_t kNoHandle = -1;
constexpr std::intptr_t kNoConsoleHandle = -2;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool query(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// The identity of what `name` denotes now. The handle asks for the attributes only, which
// neither changes the file nor conflicts with the sharing mode of another opener, and with
// backup semantics it opens a directory too.
bool identity_by_name(const char* name, FileIdentity& identity) {
  const HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = query(handle, info);
  CloseHandle(handle);
  if (known) identity = identity_of(info);
  return known;
}

// Takes the open descriptor `fd` as the input; fails for a directory.
bool take_input(int fd, InputFile& input) {
  const HANDLE handle = handle_of(fd);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    input.fd = fd;
    input.identity = kNoIdentity;
    input.regular = false;
    input.regular_size = 0;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!query(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  input.fd = fd;
  input.identity = identity_of(info);
  input.regular = true;
  input.regular_size = size_of(info);
  return true;
}

// The unfinished output, for the console control handler. The lock makes recording,
// finishing and removing it one step each against the handler, which takes the lock for
// good: the process ends in it.
CRITICAL_SECTION g_unfinished_lock;
bool g_unfinished = false;
const char* g_unfinished_name = nullptr;
FileIdentity g_unfinished_identity;

class UnfinishedLock {
 public:
  UnfinishedLock() { EnterCriticalSection(&g_unfinished_lock); }
  ~UnfinishedLock() { LeaveCriticalSection(&g_unfinished_lock); }
  UnfinishedLock(const UnfinishedLock&) = delete;
  UnfinishedLock& operator=(const UnfinishedLock&) = delete;
};

// Removes the output if it is unfinished and its name still denotes it.
void remove_if_unfinished() {
  FileIdentity current;
  if (g_unfinished && identity_by_name(g_unfinished_name, current) &&
      current == g_unfinished_identity) {
    DeleteFileA(g_unfinished_name);
  }
  g_unfinished = false;
}

BOOL WINAPI end_by_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&g_unfinished_lock);
  remove_if_unfinished();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void prepare_process() {
  // A process started without a standard handle gets a descriptor that the runtime marks
  // open but that has no handle behind it. It is put on the null device, so that writes to
  // it succeed like any other and the descriptor is never mistaken for a file of ours.
  for (int fd = 0; fd <= 2; ++fd) {
    const std::intptr_t handle = _get_osfhandle(fd);
    if (handle != kNoHandle && handle != kNoConsoleHandle) continue;
    const int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null_fd == -1) continue;
    if (null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
  }
  InitializeCriticalSection(&g_unfinished_lock);
  // Ctrl-C stays ignored for a process that was started with it ignored: the handler is not
  // called then.
  SetConsoleCtrlHandler(end_by_console_event, TRUE);
}

bool open_input(const char* name, InputFile& input) {
  const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd == -1) return false;
  if (!take_input(fd, input)) {
    _close(fd);
    errno = EISDIR;
    return false;
  }
  return true;
}

bool open_standard_input(InputFile& input) {
  _setmode(0, _O_BINARY);
  return take_input(0, input);
}

OutputStatus open_output(const char* name, const InputFile& input, OutputUse use,
                         OutputFile& output) {
  FileIdentity existing;
  if (identity_by_name(name, existing) && existing == input.identity) {
    return OutputStatus::kSameAsInput;
  }

  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is only cut once it is known not to be
  // the input. The attributes right is for the identity check below; the sharing mode is
  // the one the C runtime's own opens use, and lets the control handler delete the file.
  const UnfinishedLock lock;
  const HANDLE handle = CreateFileA(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OutputStatus::kCannotOpen;
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  // A pipe or a character device (NUL, CON, a serial port) is never created by the open,
  // so there is nothing to remove; it takes a stream, but its start cannot be written again.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    if (use == OutputUse::kRewritesStart) {
      CloseHandle(handle);
      errno = ESPIPE;
      return OutputStatus::kNotSeekable;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0);
    if (fd == -1) {
      CloseHandle(handle);
      return OutputStatus::kCannotOpen;
    }
    output.fd = fd;
    output.identity = kNoIdentity;
    output.removable = false;
    return OutputStatus::kOpened;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!query(handle, info)) {
    CloseHandle(handle);
    if (created) DeleteFileA(name);
    return OutputStatus::kCannotOpen;
  }
  if (identity_of(info) == input.identity) {
    CloseHandle(handle);
    return OutputStatus::kSameAsInput;
  }
  // A file this open created is empty; only an existing one needs cutting.
  if (size_of(info) != 0 && SetEndOfFile(handle) == 0) {
    CloseHandle(handle);
    return OutputStatus::kCannotOpen;
  }
  // Without _O_TEXT the descriptor is binary.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0);
  if (fd == -1) {
    CloseHandle(handle);
    if (created) DeleteFileA(name);
    return OutputStatus::kCannotOpen;
  }
  output.fd = fd;
  output.identity = identity_of(info);
  output.removable = true;
  g_unfinished_name = name;
  g_unfinished_identity = output.identity;
  g_unfinished = true;
  return OutputStatus::kOpened;
}

OutputStatus open_standard_output(const InputFile& input, OutputFile& output) {
  _setmode(1, _O_BINARY);
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE handle = handle_of(1);
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK && query(handle, info);
  if (disk && identity_of(info) == input.identity) return OutputStatus::kSameAsInput;
  output.fd = 1;
  output.identity = disk ? identity_of(info) : kNoIdentity;
  output.removable = false;
  return OutputStatus::kOpened;
}

std::ptrdiff_t read_some(int fd, std::uint8_t* data, std::size_t size) {
  const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return _read(fd, data, count);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int n = _write(fd, data, count);
    if (n < 0) return false;
    if (n == 0) {
      // The runtime reports a disk that took no byte this way.
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool seek_to_start(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

bool close_file(int fd) { return _close(fd) == 0; }

void finish_output() {
  const UnfinishedLock lock;
  g_unfinished = false;
}

void remove_output(const char* name, const OutputFile& output) {
  const UnfinishedLock lock;
  FileIdentity current;
  if (output.removable && identity_by_name(name, current) && current == output.identity) {
    DeleteFileA(name);
  }
  g_unfinished = false;
}

std::string error_text() { return std::strerror(errno); }

void write_error_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool stdout_is_terminal() {
  // _isatty() holds for every character device, NUL included; only a console accepts
  // GetConsoleMode.
  DWORD mode = 0;
  const HANDLE handle = handle_of(_fileno(stdout));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace lzss::cli
