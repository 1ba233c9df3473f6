// platform_windows.cpp - the platform seam on Windows.
//
// Files are C runtime descriptors in binary mode, so no byte is translated in either
// direction (a 1A byte does not end the input, and 0A is never written as 0D 0A). The
// Win32 handle behind a descriptor answers what the descriptor cannot: which file it is
// (volume serial number and file index, the counterpart of device and inode) and what kind
// of file it is (only a disk file can be positioned back to its start; for pipes and
// character devices the file pointer means nothing).
//
// File names arrive in UTF-16 at the wide entry point and are turned into UTF-8 once, for
// the drivers; every file call here turns them back and goes to the wide form of the file
// functions (_wopen, CreateFileW, DeleteFileW), so a name reaches the file system exactly as
// the command line spelled it, whatever the ANSI code page. The conversion is exact for
// every name Windows allows, an unpaired surrogate included (see to_utf8). Messages on
// standard error go to a console as UTF-16, which it shows as it is, and elsewhere as the
// UTF-8 bytes they are.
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// _isatty() holds for every character device, NUL included; only a console accepts
// GetConsoleMode.
bool is_console(int fd) {
  DWORD mode = 0;
  const HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void append_utf8(std::string& text, std::uint32_t code_point) {
  const auto byte = [&](std::uint32_t bits) { text += static_cast<char>(bits); };
  if (code_point < 0x80) {
    byte(code_point);
    return;
  }
  if (code_point < 0x800) {
    byte(0xC0 | code_point >> 6);
  } else if (code_point < 0x10000) {
    byte(0xE0 | code_point >> 12);
    byte(0x80 | (code_point >> 6 & 0x3F));
  } else {
    byte(0xF0 | code_point >> 18);
    byte(0x80 | (code_point >> 12 & 0x3F));
    byte(0x80 | (code_point >> 6 & 0x3F));
  }
  byte(0x80 | (code_point & 0x3F));
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// UTF-16 to UTF-8. A surrogate without its partner, which a Windows name may hold, gets the
// three-byte form of its own value, so that to_utf16 gives it back and the name still
// denotes its file.
std::string to_utf8(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size() * 3);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code_point = wide[i];
    if (is_high_surrogate(code_point) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    }
    append_utf8(text, code_point);
  }
  return text;
}

// UTF-8, as to_utf8 makes it, back to UTF-16. A byte that begins no valid sequence, which
// to_utf8 never writes, becomes U+FFFD.
std::wstring to_utf16(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = code_point << 6 | (next & 0x3Fu);
    }
    // Overlong forms and values past U+10FFFF (two-byte overlongs have leads below C2).
    valid = valid && !(length == 3 && code_point < 0x800) &&
            !(length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF));
    if (!valid) {
      wide += L'\uFFFD';
      ++at;
      continue;
    }
    if (code_point >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code_point);
    }
    at += length;
  }
  return wide;
}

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
bool identity_by_name(const wchar_t* name, FileIdentity& identity) {
  const HANDLE handle = CreateFileW(name, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = query(handle, info);
  CloseHandle(handle);
  if (known) identity = identity_of(info);
  return known;
}

bool is_folder(const wchar_t* name) {
  const DWORD attributes = GetFileAttributesW(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether `name` denotes a device rather than a file: a reserved name (CON, NUL, COM1, ...)
// or a \\.\ path, as Windows' own full path of the name shows.
bool is_device(const wchar_t* name) {
  const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(name, size, full.data(), nullptr);
  return length > 0 && length < size && full.compare(0, 4, L"\\\\.\\") == 0;
}

// Sets errno for a CreateFileW on `name` that failed, so that error_text() gives the reason
// in the C runtime's words, as for its own opens.
void set_errno_for_open(const wchar_t* name) {
  const DWORD error = GetLastError();
  if (is_folder(name)) {
    errno = EISDIR;
    return;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EINVAL;
      break;
  }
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

// The removable output, where a failure or the console control handler removes it: the path
// of the file itself, as its handle names it, so that the file goes and not a symbolic link
// to it. The lock makes recording, finishing and removing it one step each against the
// handler, which takes the lock for good: the process ends in it. The path is kept in UTF-16,
// made when the output is opened, so that the handler allocates nothing: the main thread
// goes on running meanwhile and may be inside the heap.
CRITICAL_SECTION g_unfinished_lock;
bool g_unfinished = false;
std::wstring g_output_path;
FileIdentity g_output_identity;

class UnfinishedLock {
 public:
  UnfinishedLock() { EnterCriticalSection(&g_unfinished_lock); }
  ~UnfinishedLock() { LeaveCriticalSection(&g_unfinished_lock); }
  UnfinishedLock(const UnfinishedLock&) = delete;
  UnfinishedLock& operator=(const UnfinishedLock&) = delete;
};

// Removes the file at g_output_path if it is still the output; also once copy_attributes
// has made it read-only, which DeleteFileW refuses.
void remove_output_file() {
  FileIdentity current;
  if (identity_by_name(g_output_path.c_str(), current) && current == g_output_identity &&
      DeleteFileW(g_output_path.c_str()) == 0 && GetLastError() == ERROR_ACCESS_DENIED) {
    SetFileAttributesW(g_output_path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(g_output_path.c_str());
  }
}

// The path of the file that `handle` has open, or `name` where it cannot be told.
std::wstring path_of(HANDLE handle, std::wstring name) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(
      handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) return name;
  path.resize(length);
  return path;
}

BOOL WINAPI end_by_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&g_unfinished_lock);
  if (g_unfinished) remove_output_file();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

char** utf8_arguments(int argc, wchar_t** argv) {
  // Kept to the end of the process, as the runtime keeps argv.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  for (int i = 0; i < argc; ++i) texts.push_back(to_utf8(argv[i]));
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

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
  const int fd = _wopen(to_utf16(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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

OutputStatus open_output(const char* name, const InputFile& input, const OutputRequest& request,
                         OutputFile& output) {
  std::wstring wide_name = to_utf16(name);
  FileIdentity existing;
  if (identity_by_name(wide_name.c_str(), existing) && existing == input.identity) {
    return OutputStatus::kSameAsInput;
  }
  // A device's start cannot be written again. Refused before any open, which for CON may
  // fail by itself (the console takes no other access than plain writing, and there may be
  // no console at all) and would then be reported as an output that cannot be opened.
  if (request.use == OutputUse::kRewritesStart && is_device(wide_name.c_str())) {
    errno = ESPIPE;
    return OutputStatus::kNotSeekable;
  }

  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is only cut once it is known not to be
  // the input. CREATE_NEW creates a file only where the name is free, in one step. The
  // attributes right is for the identity check below; the sharing mode is the one the C
  // runtime's own opens use, and lets the control handler delete the file.
  const UnfinishedLock lock;
  const auto open_as = [&](DWORD disposition) {
    return CreateFileW(wide_name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const bool refuse = request.existing == Existing::kRefuse;
  HANDLE handle = open_as(refuse ? CREATE_NEW : OPEN_ALWAYS);
  bool created =
      handle != INVALID_HANDLE_VALUE && (refuse || GetLastError() != ERROR_ALREADY_EXISTS);
  bool found = false;
  if (handle == INVALID_HANDLE_VALUE && refuse &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // Taken: opened as it is, to see whether it is a device, which is written, or a file,
    // refused below before anything changes.
    found = true;
    handle = open_as(OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE && !is_folder(wide_name.c_str())) {
      return OutputStatus::kExists;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_for_open(wide_name.c_str());
    return OutputStatus::kCannotOpen;
  }
  // A pipe or a character device (NUL, CON, a serial port) is never created by the open,
  // so there is nothing to remove; it takes a stream, but its start cannot be written again.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    if (request.use == OutputUse::kRewritesStart) {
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
  if (found) {
    CloseHandle(handle);
    return OutputStatus::kExists;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!query(handle, info)) {
    CloseHandle(handle);
    if (created) DeleteFileW(wide_name.c_str());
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
    if (created) DeleteFileW(wide_name.c_str());
    return OutputStatus::kCannotOpen;
  }
  output.fd = fd;
  output.identity = identity_of(info);
  output.removable = true;
  g_output_path = path_of(handle, std::move(wide_name));
  g_output_identity = output.identity;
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

void copy_attributes(const InputFile& input, const OutputFile& output) {
  BY_HANDLE_FILE_INFORMATION from;
  BY_HANDLE_FILE_INFORMATION to;
  if (!output.removable || !input.regular || !query(handle_of(input.fd), from) ||
      !query(handle_of(output.fd), to)) {
    return;
  }
  // Times left at zero and attributes at zero stay as they are.
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.LowPart = from.ftLastWriteTime.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(from.ftLastWriteTime.dwHighDateTime);
  if ((from.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes =
        (to.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY;
  }
  SetFileInformationByHandle(handle_of(output.fd), FileBasicInfo, &basic, sizeof basic);
}

void remove_output(const OutputFile& output) {
  const UnfinishedLock lock;
  if (output.removable) remove_output_file();
  g_unfinished = false;
}

std::string error_text() { return std::strerror(errno); }

bool reader_gone() {
  const DWORD error = GetLastError();
  return errno == EPIPE || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

void end_as_reader_gone() { std::_Exit(1); }

namespace {

// Writes UTF-8 `text` to the console behind `stream` as UTF-16, which it shows as it is,
// where bytes would be read in the console's code page and garble every name outside it.
// False if the stream is no console.
bool write_to_console(std::FILE* stream, const std::string& text, bool& written) {
  const int fd = _fileno(stream);
  if (!is_console(fd)) return false;
  std::fflush(stream);
  // Each line ends in CR LF, as the C runtime's text mode writes it.
  std::wstring wide;
  for (const wchar_t c : to_utf16(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  DWORD done = 0;
  written = WriteConsoleW(handle_of(fd), wide.data(), static_cast<DWORD>(wide.size()), &done,
                          nullptr) != 0 &&
            done == wide.size();
  return true;
}

}  // namespace

void write_error_line(const std::string& line) {
  bool written = false;
  if (!write_to_console(stderr, line + "\n", written)) std::fprintf(stderr, "%s\n", line.c_str());
}

bool write_output_text(const std::string& text) {
  bool written = false;
  if (write_to_console(stdout, text, written)) return written;
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

bool stdout_is_terminal() { return is_console(_fileno(stdout)); }

}  // namespace lzss::cli
