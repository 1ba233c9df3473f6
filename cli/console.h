// console.h - the live progress line and the two totals on standard output.
//
// While the encoder runs, one line shows the bytes read and the payload bytes written so
// far. It ends in a carriage return and no line feed, so on a terminal each line overwrites
// the one before; at the end two lines give the totals. The encoder calls report_progress
// once per coding step, so the test whether a line is due is inline and costs a single
// 32-bit comparison; rendering and writing a line live out of line and run about once per
// kReportStep input bytes.
//
// The counters are unsigned 32-bit and are always shown as such: a count of 2^31 or more
// never appears negative, whatever the width of `long` on the platform.
//
// Nothing here can fail: whatever happens to standard output (closed, full, a pipe without
// a reader), the results of the writes are ignored and the compression goes on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "lzss/lzss.h"

namespace lzss::cli {

// Input bytes between two progress lines.
inline constexpr std::uint32_t kReportStep = 1024;

// One rendered console line, line end included.
struct ConsoleLine {
  // The longest line is the progress line: two fields of 12 characters and "\r".
  char text[32];
  std::size_t length = 0;
  std::string_view view() const { return {text, length}; }
};

// Two counts, each right-aligned in 12 columns, then "\r": always 25 characters.
ConsoleLine progress_line(std::uint32_t bytes_in, std::uint32_t bytes_out);
// "In : <bytes_in> bytes\n"
ConsoleLine input_total_line(std::uint32_t bytes_in);
// "Out: <bytes_out> bytes\n"
ConsoleLine output_total_line(std::uint32_t bytes_out);

// The threshold that follows `threshold` once its progress line has been written.
//
// It grows by kReportStep per line. The last threshold that fits in 32 bits is
// 2^32 - kReportStep; one more step would wrap it to 0, and from then on every coding step
// would print a line. It saturates at the largest 32-bit value instead, which no bytes_in
// can exceed, so the line for that last threshold is also the last line of the run. Inputs
// up to 2^32 - 1 bytes thus get exactly ceil(size / kReportStep) progress lines.
constexpr std::uint32_t next_threshold(std::uint32_t threshold) {
  constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
  return threshold > kTop - kReportStep ? kTop : threshold + kReportStep;
}

static_assert(next_threshold(0) == kReportStep);
static_assert(next_threshold(0xFFFFF800u) == 0xFFFFFC00u);
static_assert(next_threshold(0xFFFFFC00u) == 0xFFFFFFFFu);
static_assert(next_threshold(0xFFFFFFFFu) == 0xFFFFFFFFu);

// Sets up standard output for the console lines. Call once, before anything is written to
// it. On a terminal it is unbuffered, so that each progress line shows the moment it is
// written although it ends without a line feed; elsewhere (a file, a pipe) it is fully
// buffered in a static block and reaches its destination when the block fills or the
// process exits.
void prepare_stdout();

// Writes console lines to standard output and ignores the result.
struct StdoutLines {
  void write(const ConsoleLine& line) const;
};

// The console reporting of one run, writing its lines to `Out` (anything with
// `write(const ConsoleLine&)`: StdoutLines in the tool, a capture in tests). It is also the
// encoder's hooks type: the encoder calls progress() and summary().
template <class Out>
class ConsoleReport {
 public:
  explicit ConsoleReport(Out& out) : out_(out) {}

  // A progress line whenever bytes_in has passed the threshold, at most one per call.
  void report_progress(const EncodeStats& stats) {
    if (stats.bytes_in > next_report_) [[unlikely]] {
      write_progress(stats);
    }
  }

  // The two totals; called once, after the last group.
  void report_summary(const EncodeStats& stats) {
    out_.write(input_total_line(stats.bytes_in));
    out_.write(output_total_line(stats.bytes_out));
  }

  void progress(const EncodeStats& stats) { report_progress(stats); }
  void summary(const EncodeStats& stats) { report_summary(stats); }

  // bytes_in must exceed this for the next progress line: 0 at the start, then
  // kReportStep more per line written.
  std::uint32_t next_report() const { return next_report_; }

 private:
  void write_progress(const EncodeStats& stats) {
    out_.write(progress_line(stats.bytes_in, stats.bytes_out));
    next_report_ = next_threshold(next_report_);
  }

  Out& out_;
  std::uint32_t next_report_ = 0;
};

}  // namespace lzss::cli
