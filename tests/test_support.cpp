// test_support.cpp - file helpers, hex text and the round-trip check.
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lzss/format.h"
#include "lzss/lzss.h"
#include "strict_reader.h"

namespace lzss::test {

namespace {

// Reports a length difference before comparing any bytes. The sizes are then equal, so
// std::mismatch, which reads `restored` only as far as `input`, cannot run past its end. Returns
// nothing when the two match.
std::optional<std::string> difference(std::span<const std::uint8_t> input, const Bytes& restored) {
  if (restored.size() != input.size()) {
    return "restored " + std::to_string(restored.size()) + " bytes of " +
           std::to_string(input.size());
  }
  const auto [in, out] = std::mismatch(input.begin(), input.end(), restored.begin());
  if (in != input.end())
    return "restored data differs at byte " + std::to_string(in - input.begin());
  return std::nullopt;
}

}  // namespace

// The strict reader goes first, with its default Sources::kWritten, so a file naming a source the
// compressor never writes fails here even if decompress() would accept it. decompress() reports
// damage by throwing FormatError, which becomes words; any other exception propagates to the
// caller.
std::optional<std::string> round_trip_failure(std::span<const std::uint8_t> input,
                                              std::span<const std::uint8_t> file) {
  const ReadResult read = read_compressed(file);
  if (!read.ok) return "strict reader refused the file: " + read.error;
  if (auto failure = difference(input, read.data)) return "strict reader: " + *failure;
  Bytes restored;
  try {
    restored = decompress(file);
  } catch (const FormatError& error) {
    return std::string("decompress refused the file: ") + error.what();
  }
  if (auto failure = difference(input, restored)) return "decompress: " + *failure;
  return std::nullopt;
}

// Feeds the file in slices of `piece` bytes; an empty file makes the first slice the last at once.
Bytes decompress_pushed(std::span<const std::uint8_t> file, std::size_t piece, std::size_t take) {
  Decompressor decompressor;
  Bytes data;
  // More room than the decompressor ever restores ahead stands for "take everything".
  Bytes room(std::min<std::size_t>(take, std::size_t{1} << 18));
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::span<const std::uint8_t> input = file.subspan(at, n);
    at += n;
    const bool last = at == file.size();
    std::size_t got = 0;
    // Calls run() again while the slice still holds bytes or the last call restored something.
    // Restored bytes the decompressor holds back after taking the slice are drained before the
    // next slice, and on the last slice everything left is flushed.
    do {
      got = decompressor.run(input, room, last);
      data.insert(data.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(got));
    } while (!input.empty() || got > 0);
    if (last) break;
  }
  // Checking the offset as well catches a decompressor that reports it has finished while bytes of
  // the file are still unread.
  if (!decompressor.finished() || decompressor.file_offset() != file.size()) {
    throw std::logic_error("the decompressor has not finished at the end of the file");
  }
  return data;
}

// The compressor's output begins with 8 zero bytes. The real header is known only once it has
// finished, and is copied over them at the end.
Bytes compress_pushed(std::span<const std::uint8_t> input, std::size_t piece, std::size_t room,
                      unsigned threads) {
  Compressor compressor({.threads = threads});
  Bytes file;
  Bytes out(room);
  std::size_t at = 0;
  bool last = false;
  while (!last) {
    std::span<const std::uint8_t> in = input.subspan(at, std::min(piece, input.size() - at));
    at += in.size();
    last = at == input.size();
    std::size_t got = 0;
    do {
      got = compressor.run(in, out, last);
      file.insert(file.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    } while (!in.empty() || got == out.size());
  }
  if (!compressor.finished()) throw std::logic_error("the compressor has not finished");
  const HeaderBytes header = compressor.header();
  // The size check comes first, so the placeholder test never reads past the end of a short
  // output.
  if (file.size() < header.size() ||
      !std::all_of(file.begin(), file.begin() + 8, [](std::uint8_t b) { return b == 0; })) {
    throw std::logic_error("the output does not begin with the header's placeholder");
  }
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

Bytes compress_parallel(std::span<const std::uint8_t> input, unsigned threads,
                        ParallelEncoder::Schedule schedule, std::uint32_t block,
                        std::size_t piece) {
  // `tables` is declared before `encoder`, so it is constructed first, as the ParallelEncoder
  // built from it needs. Both live on the heap through make_unique.
  struct Threaded {
    Threaded(unsigned count, ParallelEncoder::Schedule kind, std::uint32_t length)
        : encoder(tables, count, kind, length) {}
    Encoder tables;
    ParallelEncoder encoder;
  };
  const auto threaded = std::make_unique<Threaded>(threads, schedule, block);
  ParallelEncoder& encoder = threaded->encoder;
  Bytes file;
  VectorSink sink(file);
  // With no piece size, compress() writes and rewrites the header itself.
  if (piece == 0) {
    MemorySource source(input);
    compress(encoder, source, sink);
    return file;
  }
  // Room for the output of one block and a little more: each call codes a block or two.
  const std::uint64_t room = ParallelEncoder::max_output(block + kMaxMatch) + 7;
  // A zeroed header is flushed ahead of the payload. It is overwritten at the end with the sizes
  // counted in `tables`.
  const HeaderBytes placeholder{};
  sink.write(placeholder.data(), placeholder.size());
  sink.flush();
  encoder.start();
  std::size_t at = 0;
  while (!encoder.finished()) {
    std::span<const std::uint8_t> in = input.subspan(at, std::min(piece, input.size() - at));
    at += in.size();
    const bool last = at == input.size();
    do {
      const std::size_t before = file.size();
      const std::size_t left = in.size();
      encoder.code(in, last, sink, room);
      sink.flush();
      // Output is measured after the flush, so each call's whole output is compared with `room`.
      if (file.size() - before > room) throw std::logic_error("more output than the room");
      // Every call takes input, writes output or finishes, or waits for input it lacks.
      if (file.size() == before && in.size() == left && !encoder.finished() &&
          (last || !in.empty())) {
        throw std::logic_error("the encoder made no progress");
      }
    } while (!in.empty() || (last && !encoder.finished()));
  }
  sink.rewrite_header(
      pack_header({threaded->tables.stats().bytes_in, threaded->tables.stats().bytes_out}));
  return file;
}

// Each entry's offset is where the reader finds the damage. The first 4 header bytes give the
// restored size and the next 4 the payload size, little-endian. In payload_left_over, 1 byte is
// claimed from a 3-byte payload: flag 01 and literal 41 restore it by offset 10, where 42 is left
// over.
std::vector<DamagedFile> damaged_files() {
  return {
      {"empty_file", {}, FormatProblem::kShortHeader, 0},
      {"seven_bytes", Bytes(7, 0), FormatProblem::kShortHeader, 7},
      {"zero_header_before_a_payload", from_hex("00000000 00000000 | 01 41"),
       FormatProblem::kBytesAfterPayload, 8},
      {"file_ends_inside_the_payload", from_hex("01000000 02000000 | 01"), FormatProblem::kFileEnds,
       9},
      {"payload_ends_before_the_restored_size", from_hex("02000000 02000000 | 01 41"),
       FormatProblem::kPayloadEnds, 10},
      {"payload_ends_inside_a_pair", from_hex("03000000 02000000 | 00 ED"),
       FormatProblem::kPayloadEnds, 10},
      {"payload_ends_inside_a_literal", from_hex("02000000 02000000 | 03 41"),
       FormatProblem::kPayloadEnds, 10},
      {"payload_ends_before_a_flag_byte",
       from_hex("09000000 09000000 | FF 41 42 43 44 45 46 47 48"), FormatProblem::kPayloadEnds, 17},
      {"pair_past_the_restored_size", from_hex("02000000 03000000 | 00 ED F0"),
       FormatProblem::kPairPastEnd, 9},
      {"pair_past_the_restored_size_late", from_hex("03000000 04000000 | 01 41 ED F0"),
       FormatProblem::kPairPastEnd, 10},
      {"payload_left_over", from_hex("01000000 03000000 | 01 41 42"),
       FormatProblem::kPayloadLeftOver, 10},
      {"payload_size_beyond_the_file", from_hex("01000000 03000000 | 01 41"),
       FormatProblem::kFileEnds, 10},
      {"bytes_after_the_payload", from_hex("01000000 02000000 | 01 41 00"),
       FormatProblem::kBytesAfterPayload, 10},
      {"4_GiB_claimed_by_12_bytes", from_hex("FFFFFFFF 04000000 | 00 00 0F 00"),
       FormatProblem::kPayloadEnds, 12},
      {"4_GiB_payload_claimed_by_12_bytes", from_hex("FFFFFFFF FFFFFFFF | 00 00 0F 00"),
       FormatProblem::kFileEnds, 12},
  };
}

// Reads the whole file in binary. Only a failure to open is reported; a file that cannot be opened
// throws.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// is_regular_file follows links, so the is_symlink test is what gives a link to a regular file "?"
// rather than its target's contents. A dangling link is "?" too.
Snapshot snapshot(const std::filesystem::path& dir) {
  Snapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : Bytes{'?'};
  }
  return files;
}

// Truncates any existing file. The stream state is tested after the write, so a failed open or a
// failed write both throw.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `high` holds a pending first digit, or -1 when none. Separators are skipped even between the two
// digits of one byte. For "4 1", 4 waits in `high`, then 4 << 4 | 1 gives 0x41.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  int high = -1;
  for (const char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == ' ' || c == '|') {
      continue;
    } else {
      throw std::invalid_argument("bad hex text");
    }
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// Upper-case digits, one space between bytes and none at the end; empty input gives "". from_hex
// reads it back.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The path comes from the build's LZSS_CORPUS_DIR. Anything that is not a folder yields an empty
// path.
std::filesystem::path corpus_dir() {
  const std::filesystem::path dir = LZSS_CORPUS_DIR;
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = corpus_dir();
  if (dir.empty()) return files;
  // Walks subfolders as well and leaves out .md files. Sorting full paths keeps the order the same
  // from run to run.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::filesystem::path> engine_corpus_files() {
  std::vector<std::filesystem::path> files = corpus_files();
  // Under emulation, drops every file larger than 1,200,000 bytes.
  if (LZSS_TEST_EMULATED) {
    std::erase_if(files, [](const std::filesystem::path& path) {
      return std::filesystem::file_size(path) > 1200000;
    });
  }
  return files;
}

}  // namespace lzss::test
