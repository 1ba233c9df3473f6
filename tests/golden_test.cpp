// golden_test.cpp - exact compressed bytes for inputs whose output is known by heart, and
// the inputs that those bytes restore.
#include <gtest/gtest.h>

#include <functional>

#include "lzss/lzss.h"
#include "test_support.h"

namespace lzss::test {
namespace {

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ascending(int first, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(first + i));
  return out;
}

Bytes all_literals_file() {
  // 32 full groups of eight literals: every flag byte FF.
  Bytes file = from_hex("00 01 00 00 20 01 00 00");
  for (int group = 0; group < 32; ++group) {
    file.push_back(0xFF);
    for (int k = 0; k < 8; ++k) file.push_back(static_cast<std::uint8_t>(group * 8 + k));
  }
  return file;
}

// Input 80..91, then a..z repeated over the rest of the ring, then 80..91 again: the last
// string can only be found 4078 positions back, at the oldest string of the ring.
Bytes farthest_match_input() {
  Bytes input = ascending(0x80, 18);
  for (int i = 0; i < 4060; ++i) input.push_back(static_cast<std::uint8_t>('a' + i % 26));
  const Bytes tail = ascending(0x80, 18);
  input.insert(input.end(), tail.begin(), tail.end());
  return input;
}

struct GoldenCase {
  const char* name;
  std::function<Bytes()> input;
  // The whole file when `whole` is set; otherwise the file's first bytes.
  std::function<Bytes()> expected;
  bool whole = true;
  // Bytes the file ends with, if checked.
  const char* suffix = "";
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

Bytes hex(const char* text) { return from_hex(text); }

const GoldenCase kGoldenCases[] = {
    {"empty", [] { return Bytes{}; }, [] { return hex("00000000 00000000"); }},
    {"one_literal", [] { return ascii("A"); }, [] { return hex("01000000 02000000 | 01 41"); }},
    {"three_literals", [] { return ascii("abc"); },
     [] { return hex("03000000 04000000 | 07 61 62 63"); }},
    {"one_full_group", [] { return ascending('A', 8); },
     [] { return hex("08000000 09000000 | FF 41 42 43 44 45 46 47 48"); }},
    {"full_group_and_one", [] { return ascending('A', 9); },
     [] { return hex("09000000 0B000000 | FF 41 42 43 44 45 46 47 48 | 01 49"); }},
    {"first_read_exactly_full", [] { return ascending('A', 18); },
     [] {
       return hex(
           "12000000 15000000 | FF 41 42 43 44 45 46 47 48 | FF 49 4A 4B 4C 4D 4E 4F 50"
           " | 03 51 52");
     }},
    {"all_byte_values", [] { return ascending(0, 256); }, all_literals_file},
    {"run_of_a", [] { return repeated(100, 'a'); },
     [] { return hex("64000000 0E000000 | 01 61 EE FF 00 0F 12 0F 24 0F 36 0F 40 06"); }},
    {"run_of_spaces", [] { return repeated(50, ' '); },
     [] { return hex("32000000 07000000 | 00 DC FF FF FF 11 0B"); }},
    {"three_spaces", [] { return repeated(3, ' '); },
     [] { return hex("03000000 03000000 | 00 ED F0"); }},
    {"period_two", [] { return ascii("abababababababababababababababababababab"); },
     [] { return hex("28000000 09000000 | 33 61 62 EE FF 00 0F 61 62"); }},
    {"farthest_match", farthest_match_input, [] { return hex("00100000"); }, false, "EE FF"},
    {"zeros_70000", [] { return repeated(70000, 0); },
     [] { return hex("70110100 4A200000 | 01 00 EE FF 00 0F 12 0F 24 0F 36 0F 48 0F 5A 0F"); },
     false},
};

class GoldenFiles : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFiles, CompressToExactBytes) {
  const GoldenCase& c = GetParam();
  const Bytes input = c.input();
  const Bytes file = compress_bytes(input);
  const Bytes expected = c.expected();
  if (c.whole) {
    EXPECT_EQ(to_hex(file), to_hex(expected));
  } else {
    ASSERT_GE(file.size(), expected.size());
    EXPECT_EQ(to_hex(std::span(file).first(expected.size())), to_hex(expected));
  }
  const Bytes suffix = from_hex(c.suffix);
  ASSERT_GE(file.size(), suffix.size());
  EXPECT_EQ(to_hex(std::span(file).last(suffix.size())), to_hex(suffix));
  EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
}

TEST_P(GoldenFiles, RestoreToTheirInput) {
  const GoldenCase& c = GetParam();
  // Where only the start of the file is known by heart, the rest is what was checked above.
  const Bytes file = c.whole ? c.expected() : compress_bytes(c.input());
  EXPECT_TRUE(decompress(file) == c.input());
}

INSTANTIATE_TEST_SUITE_P(Examples, GoldenFiles, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The counts handed to the hooks, in order: "p" for progress, "s" for summary.
struct RecordingHooks {
  void progress(const EncodeStats& stats) {
    calls.push_back({'p', stats.bytes_in, stats.bytes_out});
  }
  void summary(const EncodeStats& stats) {
    calls.push_back({'s', stats.bytes_in, stats.bytes_out});
  }
  struct Call {
    char kind;
    std::uint32_t bytes_in;
    std::uint32_t bytes_out;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

std::vector<RecordingHooks::Call> hook_calls(const Bytes& input, std::vector<std::size_t> pieces,
                                             Bytes& file) {
  static Encoder encoder;
  RecordingHooks hooks;
  file.clear();
  ChunkedSource source(input, std::move(pieces));
  VectorSink sink(file);
  compress(encoder, source, sink, hooks);
  return hooks.calls;
}

// The progress point comes once per coding step, after the step's reads, and the summary
// once after the last group: the same calls with the same counts however the input arrives,
// even where a step's reads fall into two pieces.
TEST(EncoderHooks, ComeAtTheirPointsWhateverThePieces) {
  using Call = RecordingHooks::Call;
  const std::vector<Call> three_steps(3, Call{'p', 3, 0});
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Call> expected;  // empty: only compared across the ways of cutting
  };
  std::vector<Call> eight_literals(7, Call{'p', 8, 0});
  eight_literals.push_back({'p', 8, 9});  // the full group goes out before the last refill
  eight_literals.push_back({'s', 8, 9});
  std::vector<Call> abc = three_steps;
  abc.push_back({'s', 3, 4});
  const Case cases[] = {
      {"empty", {}, {}},
      {"one_byte", {0x41}, {{'p', 1, 0}, {'s', 1, 2}}},
      {"abc", ascii("abc"), abc},
      {"eight_literals", ascending('A', 8), eight_literals},
      // Three pairs: the first refills 18 bytes, the second runs into the end of the input.
      {"run_of_spaces",
       repeated(50, ' '),
       {{'p', 36, 0}, {'p', 50, 0}, {'p', 50, 0}, {'s', 50, 7}}},
      {"text", text_like(20000, 4), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes whole_file;
    const std::vector<Call> whole = hook_calls(c.input, {c.input.size() + 1}, whole_file);
    if (!c.expected.empty() || c.input.empty()) {
      EXPECT_TRUE(whole == c.expected);
    }
    for (const auto& pieces : std::vector<std::vector<std::size_t>>{{1}, {2}, {7, 1, 18}, {19}}) {
      SCOPED_TRACE(pieces.front());
      Bytes file;
      EXPECT_TRUE(hook_calls(c.input, pieces, file) == whole);
      EXPECT_TRUE(file == whole_file);
    }
  }
}

}  // namespace
}  // namespace lzss::test
