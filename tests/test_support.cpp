// test_support.cpp - file helpers, hex text and the round-trip check.
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lzss/lzss.h"
#include "strict_reader.h"

namespace lzss::test {

namespace {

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

Bytes decompress_pushed(std::span<const std::uint8_t> file, std::size_t piece, std::size_t take) {
  static Decoder decoder;  // 37 KB: kept off the caller's stack
  decoder.start();
  Bytes data;
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::span<const std::uint8_t> input = file.subspan(at, n);
    at += n;
    const bool last = at == file.size();
    do {
      decoder.feed(input, last);
      const std::span<const std::uint8_t> ready = decoder.restored();
      const std::size_t k = std::min(take, ready.size());
      data.insert(data.end(), ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(k));
      decoder.take(k);
    } while (!input.empty() || !decoder.restored().empty());
    if (last) break;
  }
  if (!decoder.finished() || decoder.file_offset() != file.size()) {
    throw std::logic_error("the decoder has not finished at the end of the file");
  }
  return data;
}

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

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Snapshot snapshot(const std::filesystem::path& dir) {
  Snapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : Bytes{'?'};
  }
  return files;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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

std::filesystem::path corpus_dir() {
  const std::filesystem::path dir = LZSS_CORPUS_DIR;
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = corpus_dir();
  if (dir.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace lzss::test
