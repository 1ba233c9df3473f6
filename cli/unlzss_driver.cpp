// unlzss_driver.cpp - the reader's command line: restore one file, test files, list files.
#include "cli/unlzss_driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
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

constexpr const char* kUsage = "usage: unlzss INPUT OUTPUT | unlzss -t FILE... | unlzss -l FILE...";

constexpr const char* kHelp =
    "usage: unlzss INPUT OUTPUT   restore INPUT, a compressed file, into OUTPUT\n"
    "       unlzss -t FILE...     test that each FILE is complete and undamaged\n"
    "       unlzss -l FILE...     list the stored and restored size of each FILE\n"
    "       unlzss --version      show the version\n"
    "\n"
    "A name '-' stands for standard input, or as OUTPUT for standard output. Damage is\n"
    "reported on standard error with the byte offset where it shows. A restored file is\n"
    "removed again if anything fails. The exit status is 0 when everything succeeded,\n"
    "otherwise 1.\n";

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

std::string input_label(const char* name) {
  return is_standard_stream(name) ? "standard input" : name;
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

void close_input(const InputFile& input, const char* name) {
  if (input.fd > 2 && !close_file(input.fd)) throw_io_error("close", input_label(name).c_str());
}

// Restores the file open as `input` into `output`. Throws RunError for a damaged file, naming
// it, and for a read or write error.
CompressedHeader restore(const InputFile& input, const char* name, ByteSink& output) {
  // The decoder's buffer is fixed-size; it lives in static storage, not on the stack.
  static Decoder decoder;
  const std::string label = input_label(name);
  FileSource source(input.fd, label.c_str());
  try {
    return decoder.run(source, output);
  } catch (const FormatError& damage) {
    throw RunError(label + ": " + damage.what());
  }
}

int restore_file(const char* input_name, const char* output_name) {
  InputFile input;
  try {
    input = open_named_input(input_name);
  } catch (const RunError& failure) {
    return fail_with(failure.what());
  }

  OutputFile output;
  const bool to_stdout = is_standard_stream(output_name);
  const std::string output_label = to_stdout ? "standard output" : output_name;
  const OutputStatus status =
      to_stdout ? open_standard_output(input, output) : open_output(output_name, input, {}, output);
  switch (status) {
    case OutputStatus::kOpened:
      break;
    case OutputStatus::kSameAsInput:
      return fail_with("cannot restore " + input_label(input_name) + " into " + output_label +
                       ": it is the input file itself");
    case OutputStatus::kCannotOpen:
    case OutputStatus::kExists:  // not asked for: an existing output is replaced
    case OutputStatus::kNotSeekable:
      return fail_with("cannot open " + output_label + ": " + error_text());
  }

  try {
    FileSink sink(output.fd, output_label.c_str());
    restore(input, input_name, sink);
    // Every byte is written: from here on a signal leaves the complete file.
    finish_output();
    close_input(input, input_name);
    if (!close_file(std::exchange(output.fd, -1))) throw_io_error("close", output_label.c_str());
  } catch (const std::exception& failure) {
    if (output.fd != -1) close_file(output.fd);
    if (!to_stdout) remove_output(output_name, output);
    return fail_with(failure.what());
  }
  return kSuccess;
}

// Opens the input `name`, hands it to `use` and closes it again. Throws RunError.
template <class Use>
auto with_input(const char* name, Use&& use) {
  const InputFile input = open_named_input(name);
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

// One line of the listing: the sizes and the ratio in fixed columns, then the name.
std::string listing_line(std::uint64_t stored, std::uint64_t restored, const std::string& label) {
  char columns[64];
  std::snprintf(columns, sizeof columns, "%12" PRIu64 " %12" PRIu64 " %6.1f%%  ", stored, restored,
                saving(stored, restored));
  return columns + label + "\n";
}

int list_files(const std::vector<const char*>& names) {
  int status = kSuccess;
  bool written = true;
  std::uint64_t total_stored = 0;
  std::uint64_t total_restored = 0;
  int listed = 0;
  written &= write_output_text("      stored     restored   ratio  name\n");
  for (const char* name : names) {
    try {
      const Listing listing =
          with_input(name, [&](const InputFile& input) { return list_file(input, name); });
      written &= write_output_text(
          listing_line(listing.stored, listing.header.input_size, input_label(name)));
      total_stored += listing.stored;
      total_restored += listing.header.input_size;
      ++listed;
    } catch (const RunError& failure) {
      status = fail_with(failure.what());
    }
  }
  if (listed > 1)
    written &= write_output_text(listing_line(total_stored, total_restored, "(totals)"));
  if (!written) status = fail_with("cannot write standard output: " + error_text());
  return status;
}

}  // namespace

int run_unlzss(int argc, char** argv) {
  prepare_process();

  enum class Mode { kRestore, kTest, kList } mode = Mode::kRestore;
  std::vector<const char*> names;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || is_standard_stream(arg)) {
      names.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("unlzss %s\n", kVersion);
      return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    } else if (std::strcmp(arg, "-t") == 0 || std::strcmp(arg, "-l") == 0) {
      if (mode != Mode::kRestore) return usage_error("only one of -t and -l");
      mode = arg[1] == 't' ? Mode::kTest : Mode::kList;
    } else {
      return usage_error(std::string("unknown option ") + arg);
    }
  }

  switch (mode) {
    case Mode::kTest:
    case Mode::kList:
      if (names.empty()) return usage_error("no file named");
      return mode == Mode::kTest ? test_files(names) : list_files(names);
    case Mode::kRestore:
      if (names.size() < 2)
        return usage_error(names.empty() ? "no input named" : "no output named");
      if (names.size() > 2)
        return usage_error(std::string("one output only, not also ") + names[2]);
      return restore_file(names[0], names[1]);
  }
  return kFailure;
}

}  // namespace lzss::cli
