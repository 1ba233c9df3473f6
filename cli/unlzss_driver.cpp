// unlzss_driver.cpp - the reader's command line: restore files, test files, list files.
//
// Restoring takes three forms. `unlzss INPUT OUTPUT`, two names of which the second does not
// end in .lzss, restores one file into a name of its own. Names that all end in .lzss
// restore each NAME.lzss into NAME, in turn, and go on past a failure. With -c every name is
// an input, restored onto standard output in turn. In every form an output that exists
// already is refused unless -f is given; the input is never removed.
#include "cli/unlzss_driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/file_stream.h"
#include "cli/platform.h"
#include "lzss/decoder.h"
#include "lzss/version.h"

namespace lzss::cli {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr int kStandardOutput = 1;

constexpr const char* kUsage =
    "usage: unlzss [-f] NAME.lzss... | unlzss [-f] INPUT OUTPUT | unlzss -c FILE... | "
    "unlzss -t FILE... | unlzss -l FILE...";

constexpr const char* kHelp =
    "usage: unlzss [-fk] NAME.lzss...  restore each NAME.lzss into NAME\n"
    "       unlzss [-fk] INPUT OUTPUT  restore INPUT, a compressed file, into OUTPUT\n"
    "       unlzss -c FILE...          restore each FILE onto standard output\n"
    "       unlzss -t FILE...          test that each FILE is complete and undamaged\n"
    "       unlzss -l FILE...          list the stored and restored size of each FILE\n"
    "       unlzss -h | --help         show this help\n"
    "       unlzss --version           show the version\n"
    "\n"
    "  -f  replace an output file that exists; without it such a file is refused\n"
    "  -k  keep the input: accepted, and what unlzss always does\n"
    "  --  take every later argument as a name, even one that begins with '-'\n"
    "Letters may share one hyphen, as in -cf.\n"
    "\n"
    "Two names restore the first into the second unless the second ends in .lzss. A name\n"
    "'-' stands for standard input, or as OUTPUT for standard output; among NAME.lzss names\n"
    "it restores standard input onto standard output. NAME gets the modification time and\n"
    "permissions of NAME.lzss. Damage is reported on standard error with the byte offset\n"
    "where it shows. A restored file is removed again if anything fails. The exit status is\n"
    "0 when everything succeeded, otherwise 1.\n";

constexpr std::string_view kSuffix = ".lzss";

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

std::string input_label(const char* name) {
  return is_standard_stream(name) ? "standard input" : name;
}

bool same_letter(char a, char b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a == b || (kNamesIgnoreCase && lower(a) == lower(b));
}

bool ends_in_suffix(std::string_view name) {
  if (name.size() < kSuffix.size()) return false;
  const std::string_view end = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (!same_letter(end[i], kSuffix[i])) return false;
  }
  return true;
}

// The output that NAME.lzss restores into: NAME, or "" where that leaves no file name
// (".lzss", "notes/.lzss").
std::string restored_name(std::string_view name) {
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem.empty() || kFolderSeparators.find(stem.back()) != std::string_view::npos) return "";
  return std::string(stem);
}

int fail_with(const std::string& message) {
  write_error_line("unlzss: " + message);
  return kFailure;
}

int usage_error(const std::string& what) {
  write_error_line("unlzss: " + what + "; " + kUsage);
  return kFailure;
}

// Opens the input `name`, or standard input for "-". Throws RunError.
InputFile open_named_input(const char* name) {
  InputFile input;
  const bool opened =
      is_standard_stream(name) ? open_standard_input(input) : open_input(name, input);
  if (!opened) throw_io_error("open", input_label(name).c_str());
  return input;
}

// Closes the input unless it is standard input, and forgets it. Throws RunError.
void close_input(InputFile& input, const char* name) {
  const int fd = std::exchange(input.fd, -1);
  if (fd > 2 && !close_file(fd)) throw_io_error("close", input_label(name).c_str());
}

// Restores the file open as `input` into `output`. Throws RunError for a damaged file, naming
// it, and for a read or write error.
CompressedHeader restore(const InputFile& input, const char* name, ByteSink& output) {
  // The decoder's buffer is fixed-size; it lives in static storage, not on the stack.
  static WideDecoder decoder;
  const std::string label = input_label(name);
  FileSource source(input.fd, label.c_str());
  try {
    return decoder.run(source, output);
  } catch (const FormatError& damage) {
    throw RunError(label + ": " + damage.what());
  }
}

// Where restore_file writes, and how.
struct Destination {
  const char* name = nullptr;  // nullptr for standard output
  Existing existing = Existing::kRefuse;
  // The output takes the input's modification time and permissions once it is complete.
  bool copy_attributes = false;
};

int restore_file(const char* input_name, const Destination& destination) {
  InputFile input;
  try {
    input = open_named_input(input_name);
  } catch (const RunError& failure) {
    return fail_with(failure.what());
  }

  OutputFile output;
  const bool to_stdout = destination.name == nullptr;
  const std::string output_label = to_stdout ? "standard output" : destination.name;
  const bool copy = destination.copy_attributes && input.regular;
  const OutputStatus status =
      to_stdout ? open_standard_output(input, output)
                : open_output(destination.name, input,
                              {.existing = destination.existing, .owner_only = copy}, output);
  if (status != OutputStatus::kOpened) {
    if (input.fd > 2) close_file(input.fd);
    const std::string restoring = "cannot restore " + input_label(input_name) + " into ";
    switch (status) {
      case OutputStatus::kSameAsInput:
        return fail_with(restoring + output_label + ": it is the input file itself");
      case OutputStatus::kExists:
        return fail_with(restoring + output_label + ": it exists already; -f replaces it");
      case OutputStatus::kOpened:
      case OutputStatus::kCannotOpen:
      case OutputStatus::kNotSeekable:
        break;
    }
    return fail_with("cannot open " + output_label + ": " + error_text());
  }

  const auto abandon = [&](const char* message) {
    if (input.fd > 2) close_file(input.fd);
    if (!to_stdout) {
      if (output.fd != -1) close_file(output.fd);
      remove_output(output);
    }
    return fail_with(message);
  };
  try {
    FileSink sink(output.fd, output_label.c_str());
    restore(input, input_name, sink);
    // Every byte is written: from here on a signal leaves the complete file.
    finish_output();
    if (copy) copy_attributes(input, output);
    close_input(input, input_name);
    // Standard output stays open for the files after this one; run_unlzss closes it last.
    const int output_fd = std::exchange(output.fd, -1);
    if (!to_stdout && !close_file(output_fd)) throw_io_error("close", output_label.c_str());
  } catch (const ReaderGone& gone) {
    // Nobody reads standard output any more (less quit early, head has its lines): stop
    // quietly, as cat does. A named output that loses its reader is a failed write.
    if (to_stdout) end_as_reader_gone();
    return abandon(gone.what());
  } catch (const std::exception& failure) {
    return abandon(failure.what());
  }
  return kSuccess;
}

// Restores each of `names` in turn, going on past a failure: onto standard output with -c
// (`to_stdout`), otherwise each NAME.lzss into NAME, and "-" onto standard output.
int restore_each(const std::vector<const char*>& names, bool to_stdout, Existing existing) {
  int status = kSuccess;
  for (const char* name : names) {
    if (to_stdout || is_standard_stream(name)) {
      status |= restore_file(name, {});
      continue;
    }
    const std::string output = restored_name(name);
    status |= restore_file(name, {output.c_str(), existing, true});
  }
  return status;
}

// Restores `names` in the form they take without -c: INPUT OUTPUT, or names that all end in
// .lzss (or are "-"). Any other name gives no output name; then nothing is restored.
int restore_names(const std::vector<const char*>& names, Existing existing) {
  if (names.size() == 2 && !ends_in_suffix(names[1])) {
    const char* output = is_standard_stream(names[1]) ? nullptr : names[1];
    return restore_file(names[0], {output, existing, false});
  }
  for (const char* name : names) {
    if (is_standard_stream(name)) continue;
    const bool suffixed = ends_in_suffix(name);
    if (suffixed && !restored_name(name).empty()) continue;
    return fail_with(std::string(name) +
                     (suffixed ? " is no more than .lzss" : " does not end in .lzss") +
                     ", so it names no output: give one (unlzss " + name +
                     " OUTPUT), or restore onto standard output with -c");
  }
  return restore_each(names, false, existing);
}

// Opens the input `name`, hands it to `use` and closes it again. Throws RunError.
template <class Use>
auto with_input(const char* name, Use&& use) {
  InputFile input = open_named_input(name);
  try {
    auto result = use(input);
    close_input(input, name);
    return result;
  } catch (...) {
    if (input.fd > 2) close_file(input.fd);
    throw;
  }
}

int test_files(const std::vector<const char*>& names) {
  int status = kSuccess;
  for (const char* name : names) {
    try {
      with_input(name, [&](const InputFile& input) {
        DiscardSink sink;
        return restore(input, name, sink);
      });
    } catch (const RunError& failure) {
      status = fail_with(failure.what());
    }
  }
  return status;
}

// The stored and restored size of a compressed file, and where it is damaged if its length
// does not fit its header. Throws RunError.
struct Listing {
  std::uint64_t stored = 0;
  CompressedHeader header;
};

Listing list_file(const InputFile& input, const char* name) {
  const std::string label = input_label(name);
  FileSource source(input.fd, label.c_str());
  std::uint8_t bytes[kHeaderSize];
  std::uint64_t length = 0;
  for (; length < kHeaderSize; ++length) {
    const int c = source.get();
    if (c == ByteSource::kEnd) break;
    bytes[length] = static_cast<std::uint8_t>(c);
  }
  if (length < kHeaderSize) {
    throw RunError(
        label + ": " +
        FormatError(FormatProblem::kShortHeader, length, std::to_string(length) + " bytes").what());
  }
  if (input.regular) {
    length = input.regular_size;
  } else {
    while (!source.read_block().empty()) {
    }
  }
  Listing listing;
  listing.stored = length;
  listing.header = unpack_header(bytes);
  const std::uint64_t expected = kHeaderSize + std::uint64_t{listing.header.payload_size};
  if (length < expected) {
    throw RunError(label + ": " +
                   FormatError(FormatProblem::kFileEnds, length,
                               std::to_string(expected - length) + " bytes missing")
                       .what());
  }
  if (length > expected) {
    throw RunError(label + ": " +
                   FormatError(FormatProblem::kBytesAfterPayload, expected, "").what());
  }
  return listing;
}

// Saved space as a percentage of the restored size, as other compressors list it.
double saving(std::uint64_t stored, std::uint64_t restored) {
  if (restored == 0) return 0.0;
  return 100.0 * (1.0 - static_cast<double>(stored) / static_cast<double>(restored));
}

// One line of the listing: the sizes and the space saved in fixed columns, then the name.
std::string listing_line(std::uint64_t stored, std::uint64_t restored, const std::string& label) {
  char columns[64];
  std::snprintf(columns, sizeof columns, "%12" PRIu64 " %12" PRIu64 " %6.1f%%  ", stored, restored,
                saving(stored, restored));
  return columns + label + "\n";
}

// Writes a line of the listing; stops quietly, as restoring does, if nobody reads it any more.
bool write_listing(const std::string& text) {
  if (write_output_text(text)) return true;
  if (reader_gone()) end_as_reader_gone();
  return false;
}

int list_files(const std::vector<const char*>& names) {
  int status = kSuccess;
  bool written = true;
  std::uint64_t total_stored = 0;
  std::uint64_t total_restored = 0;
  int listed = 0;
  written &= write_listing("      stored     restored   saved  name\n");
  for (const char* name : names) {
    try {
      const Listing listing =
          with_input(name, [&](const InputFile& input) { return list_file(input, name); });
      written &=
          write_listing(listing_line(listing.stored, listing.header.input_size, input_label(name)));
      total_stored += listing.stored;
      total_restored += listing.header.input_size;
      ++listed;
    } catch (const RunError& failure) {
      status = fail_with(failure.what());
    }
  }
  if (listed > 1) written &= write_listing(listing_line(total_stored, total_restored, "(totals)"));
  if (!written) status = fail_with("cannot write standard output: " + error_text());
  return status;
}

}  // namespace

int run_unlzss(int argc, char** argv) {
  prepare_process();

  enum class Mode { kRestore, kTest, kList } mode = Mode::kRestore;
  bool to_stdout = false;
  bool replace = false;
  std::vector<const char*> names;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || is_standard_stream(arg)) {
      names.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(arg, "--help") == 0) {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("unlzss %s\n", kVersion);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    } else if (arg[1] == '-') {
      return usage_error(std::string("unknown option ") + arg);
    } else {
      // Letters may share one hyphen, as in -cf.
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        switch (*letter) {
          case 'h':
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? kSuccess : kFailure;
          case 'c':
            to_stdout = true;
            break;
          case 'f':
            replace = true;
            break;
          case 'k':
            break;
          case 't':
          case 'l':
            if (mode != Mode::kRestore) return usage_error("only one of -t and -l");
            mode = *letter == 't' ? Mode::kTest : Mode::kList;
            break;
          default:
            return usage_error(std::string("unknown option -") + *letter);
        }
      }
    }
  }

  if (mode != Mode::kRestore && (to_stdout || replace)) {
    return usage_error("-c and -f restore, and go with neither -t nor -l");
  }
  if (names.empty())
    return usage_error(mode == Mode::kRestore ? "no input named" : "no file named");
  const Existing existing = replace ? Existing::kReplace : Existing::kRefuse;
  switch (mode) {
    case Mode::kTest:
      return test_files(names);
    case Mode::kList:
      return list_files(names);
    case Mode::kRestore: {
      int status = to_stdout ? restore_each(names, true, existing) : restore_names(names, existing);
      // Once, after the last file: a write that fails only as the file is closed shows here.
      if (!close_file(kStandardOutput)) {
        status = fail_with("cannot close standard output: " + error_text());
      }
      return status;
    }
  }
  return kFailure;
}

}  // namespace lzss::cli
