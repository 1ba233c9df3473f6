// round_trip_test.cpp - every output reads back to its input: boundary sizes, kinds of
// data, long inputs that wrap the ring many times, and the benchmark corpus.
#include <gtest/gtest.h>

#include "strict_reader.h"
#include "test_support.h"

namespace lzss::test {
namespace {

// round_trip_failure returns nullopt when the file reads back to exactly this input.
void expect_round_trip(const Bytes& input) {
  const Bytes file = compress_bytes(input);
  ASSERT_EQ(round_trip_failure(input, file), std::nullopt) << "input of " << input.size();
  // Every byte is a literal at worst, one flag byte per eight units.
  EXPECT_LE(file.size() - 8, input.size() + (input.size() + 7) / 8);
}

// Each size is tried with four kinds of data: random, all zero bytes, all spaces and text-like.
TEST(RoundTrip, BoundarySizesOfEveryKind) {
  // Around the first read, a group, the ring, and the mirror.
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (std::size_t n : {4077u, 4078u, 4079u, 4095u, 4096u, 4097u, 4113u, 8192u, 65536u}) {
    sizes.push_back(n);
  }
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    expect_round_trip(random_bytes(size, size));
    expect_round_trip(repeated(size, 0));
    expect_round_trip(repeated(size, ' '));
    expect_round_trip(text_like(size, size));
  }
}

// Every period from 1 to 20 is tried on 5000 bytes, with period also given as the third argument.
TEST(RoundTrip, PeriodicPatternsOfPeriodOneToTwenty) {
  for (std::size_t period = 1; period <= 20; ++period) {
    SCOPED_TRACE(period);
    expect_round_trip(periodic(5000, period, period));
  }
}

TEST(RoundTrip, LongInputsWrapTheRingManyTimes) {
  expect_round_trip(runs(300000, 40, 1));
  expect_round_trip(random_alphabet(300000, 2, 'a', 2));
  expect_round_trip(random_alphabet(300000, 4, 'A', 3));
  expect_round_trip(text_like(300000, 4));
  expect_round_trip(random_bytes(100000, 5));
}

// The payload size is file.size() minus the 8-byte header, so passing 65536 requires a nonzero
// third byte in the payload size field.
TEST(RoundTrip, PayloadSizeUsesThreeBytes) {
  // Hardly any repeats: the payload passes 65536 bytes.
  const Bytes input = random_bytes(70000, 6);
  const Bytes file = compress_bytes(input);
  EXPECT_GT(file.size() - 8, 65536u);
  EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
}

// The test is skipped when no corpus files are found; otherwise the count confirms that at least
// one file was checked.
TEST(RoundTrip, EveryCorpusFile) {
  const auto paths = engine_corpus_files();
  if (paths.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  int files = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    expect_round_trip(read_file(path));
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(StrictReader, RefusesBrokenFiles) {
  const Bytes good = compress_bytes(text_like(2000, 7));
  ASSERT_TRUE(read_compressed(good).ok);

  // These cases break the agreement between the header's payload size and the file's real length.
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes zero_header = good;
  // Both sizes become zero while the payload is still there, so the length check fails.
  std::fill(zero_header.begin(), zero_header.begin() + 8, 0);
  Bytes extra_payload = good;
  extra_payload.push_back(0x01);
  // Bumping the low payload-size byte and appending one byte keeps the length consistent, but the
  // reader reaches the input size before that byte and finds it left over.
  extra_payload[4] = static_cast<std::uint8_t>(extra_payload[4] + 1);  // payload size + 1
  const struct {
    const char* name;
    Bytes file;
  } broken[] = {
      {"longer than header says", longer},
      {"shorter than header says", shorter},
      {"header of zeros before a payload", zero_header},
      {"payload left over", extra_payload},
      {"shorter than a header", Bytes(7, 0)},
      {"ends inside a pair", from_hex("03000000 02000000 | 00 ED")},
      {"ends before the input size", from_hex("02000000 02000000 | 01 41")},
      {"pair past the input size", from_hex("02000000 03000000 | 00 ED F0")},
      {"pair source in the future", from_hex("03000000 03000000 | 00 EE F0")},
  };
  // Each broken file must be refused; the name reports which one was accepted.
  for (const auto& c : broken) EXPECT_FALSE(read_compressed(c.file).ok) << c.name;
}

}  // namespace
}  // namespace lzss::test
