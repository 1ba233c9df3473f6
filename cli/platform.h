// platform.h - the operating-system services the driver needs, behind one small seam.
//
// Files are plain descriptors opened in binary mode. Everything here reports failure by
// its result and leaves the reason in errno; error_text() turns it into words. One source
// file per platform implements it: platform_posix.cpp and platform_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lzss::cli {

// The entry point of both tools and the form of the arguments it receives: on Windows the
// wide one (linked with -municode), whose arguments are UTF-16 whatever the ANSI code page,
// so that any name can be given; elsewhere main() with the arguments as bytes.
#ifdef _WIN32
#define LZSS_CLI_MAIN wmain
using ArgumentChar = wchar_t;
#else
#define LZSS_CLI_MAIN main
using ArgumentChar = char;
#endif

// How the file system compares and splits names: on Windows "A.LZSS" and "a.lzss" name the
// same file, and a name's folder part ends at a backslash, a slash or a drive's colon.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
inline constexpr std::string_view kFolderSeparators = "\\/:";
#else
inline constexpr bool kNamesIgnoreCase = false;
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// The arguments as the drivers take them: every name is a string of bytes, UTF-8 on Windows,
// where each file call converts it back to UTF-16; on POSIX the arguments unchanged. The
// strings last as long as the process.
char** utf8_arguments(int argc, ArgumentChar** argv);

// Device and file number: what makes two names the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct InputFile {
  int fd = -1;
  FileIdentity identity;
  // A regular file, whose size is known before it is read.
  bool regular = false;
  // What is left to read of a regular file; 0 for anything else (a pipe, a device).
  std::uint64_t regular_size = 0;
};

// How an output is written.
enum class OutputUse {
  // Its first bytes are written again at the end (the header): only a file that can be
  // positioned back to its start will do.
  kRewritesStart,
  // Written once from start to end: a pipe or a device will do as well.
  kStreams,
};

// What becomes of an output name that exists already. A device or a FIFO is written either
// way: it is never created, truncated or removed.
enum class Existing {
  kReplace,  // a file is truncated and written
  kRefuse,   // a file, or anything else but a device or a FIFO, is left alone (kExists)
};

// What open_output is asked for.
struct OutputRequest {
  OutputUse use = OutputUse::kStreams;
  Existing existing = Existing::kReplace;
  // A regular output stays readable and writable by its owner alone until copy_attributes
  // gives it the input's permissions: nobody else can read it while it is restored.
  bool owner_only = false;
};

enum class OutputStatus {
  kOpened,
  kCannotOpen,   // missing name, no access, a directory, no reader on a FIFO, ...
  kSameAsInput,  // the name denotes the input file; nothing was opened
  kExists,       // refused by Existing::kRefuse; nothing was changed
  kNotSeekable,  // opened, but its start could not be written again; already closed
};

struct OutputFile {
  int fd = -1;  // -1 once closed
  FileIdentity identity;
  // A regular file that this run created or truncated; the only kind of output that is
  // removed after a failure.
  bool removable = false;
};

// Makes sure descriptors 0, 1 and 2 are open (on the null device if need be), so that no
// file opened later takes their place, and keeps a reader that went away (SIGPIPE) or a file
// size limit (SIGXFSZ) from killing the process: such writes fail and are reported instead.
// Also makes the signals that end a run from outside (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break and closing the console) remove an unfinished output first, then end
// the process as they would have; a signal that is ignored when the process starts stays
// ignored.
void prepare_process();

// Opens `name` for binary reading. Fails for a missing or unreadable file and a directory.
bool open_input(const char* name, InputFile& input);
// Takes standard input as the input, in binary mode.
bool open_standard_input(InputFile& input);

// Opens `name` for binary writing, truncated to length 0, unless it is the input itself.
// The same-file test comes before anything is opened for writing, so the input is never
// touched. With Existing::kRefuse a new file is created in the same step that finds the name
// free (O_EXCL, CREATE_NEW), so a file that appears meanwhile is never overwritten. For
// kRewritesStart, an output that cannot be positioned back to its start is refused before
// any byte is written to it. A removable output is unfinished from the moment it is opened:
// a signal that ends the process removes it (see prepare_process) until finish_output() or
// remove_output() is called. `name` must stay valid until then.
OutputStatus open_output(const char* name, const InputFile& input, const OutputRequest& request,
                         OutputFile& output);
// Takes standard output as the output, in binary mode; refused if it is the input file
// itself. Never removable.
OutputStatus open_standard_output(const InputFile& input, OutputFile& output);

// Reads up to `size` bytes; 0 at the end of the input, -1 on an error.
std::ptrdiff_t read_some(int fd, std::uint8_t* data, std::size_t size);
// Writes all `size` bytes, retrying partial writes; false on an error.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);
// Moves to offset 0; false on an error.
bool seek_to_start(int fd);
bool close_file(int fd);
// Marks the output as complete: from now on a signal leaves it in place.
void finish_output();
// Gives a removable output, still open and written in full, the modification time and the
// permissions of the input, a regular file that is still open, as far as the platform and
// the file system keep them: on POSIX the read, write and execute bits of owner, group and
// others; on Windows the read-only attribute. Anything they cannot take is left as it is.
void copy_attributes(const InputFile& input, const OutputFile& output);
// Removes a removable output after a failure, if it is still there: the file itself, also
// where the name it was opened by is a symbolic link to it (the name kept by open_output()).
// Called once the output is closed: Windows deletes no file while a handle is open on it.
void remove_output(const OutputFile& output);

// The reason for the last failure, in words.
std::string error_text();

// Whether the write that just failed found no reader any more at the other end of its pipe
// (EPIPE).
bool reader_gone();

// Ends the process as a program that leaves SIGPIPE alone ends when the reader of its
// output goes away: by that signal, and so quietly; with status 1 where SIGPIPE was ignored
// when the process started, and on Windows, which has no such signal.
[[noreturn]] void end_as_reader_gone();

// Writes `line` and a line end to standard error, ignoring failures.
void write_error_line(const std::string& line);

// Writes `text` to standard output, unbuffered, so that it keeps its place among the lines
// on standard error; false if it could not be written. Names in it show as given on a
// console too.
bool write_output_text(const std::string& text);

bool stdout_is_terminal();

}  // namespace lzss::cli
