// driver.cpp - opens both files, runs the encoder, fills in the header, closes.
#include "cli/driver.h"

#include <exception>
#include <string>
#include <utility>

#include "cli/console.h"
#include "cli/file_stream.h"
#include "cli/platform.h"
#include "lzss/encoder.h"

namespace lzss::cli {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

int fail_with(const std::string& message) {
  write_error_line("lzss: " + message);
  return kFailure;
}

// Runs the encoder between the open files and completes the output. Throws on failure.
void compress_files(const InputFile& input, const char* input_name, OutputFile& output,
                    const char* output_name) {
  // The encoder's tables are fixed-size; they live in static storage, not on the stack.
  static Encoder encoder;
  FileSource source(input.fd, input_name);
  FileSink sink(output.fd, output_name);
  StdoutLines console;
  ConsoleReport report(console);
  try {
    compress(encoder, source, sink, report);
  } catch (const SizeLimitError& limit) {
    throw RunError(std::string("cannot compress ") + input_name + ": " + limit.what());
  }
  // The header is in place: from here on a signal leaves the complete file.
  finish_output();
  if (!close_file(input.fd)) throw_io_error("close", input_name);
  if (!close_file(std::exchange(output.fd, -1))) throw_io_error("close", output_name);
}

}  // namespace

int run_driver(int argc, char** argv) {
  prepare_process();
  prepare_stdout();

  if (argc < 2) return kFailure;
  const char* input_name = argv[1];
  InputFile input;
  if (!open_input(input_name, input)) return kFailure;
  if (!fits_header(input.regular_size)) {
    return fail_with(std::string("cannot compress ") + input_name + ": input is 4 GiB or larger");
  }

  if (argc < 3) return kFailure;
  const char* output_name = argv[2];
  OutputFile output;
  switch (open_output(output_name, input, {.use = OutputUse::kRewritesStart}, output)) {
    case OutputStatus::kOpened:
      break;
    case OutputStatus::kCannotOpen:
    case OutputStatus::kSameAsInput:
    case OutputStatus::kExists:  // not asked for: an existing output is replaced
      return kFailure;
    case OutputStatus::kNotSeekable:
      return fail_with(std::string("cannot seek in ") + output_name + ": " + error_text());
  }

  try {
    compress_files(input, input_name, output, output_name);
  } catch (const std::exception& failure) {
    if (output.fd != -1) close_file(output.fd);
    remove_output(output);
    return fail_with(failure.what());
  }
  return kSuccess;
}

}  // namespace lzss::cli
