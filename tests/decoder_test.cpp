// decoder_test.cpp - the library's reader: it restores every file in the format, from
// memory or from a stream cut into blocks of any size, agrees with the strict reader, and
// refuses damaged files with the right problem at the right offset.
#include <gtest/gtest.h>

#include <algorithm>

#include "lzss/lzss.h"
#include "strict_reader.h"
#include "test_support.h"

namespace lzss::test {
namespace {

Bytes decompress_chunked(std::span<const std::uint8_t> file, std::vector<std::size_t> sizes) {
  static Decoder decoder;
  Bytes data;
  ChunkedSource source(file, std::move(sizes));
  VectorSink sink(data);
  const CompressedHeader header = decoder.run(source, sink);
  EXPECT_EQ(header.input_size, data.size());
  return data;
}

// Piece and take sizes for decompress_pushed().
const std::pair<std::size_t, std::size_t> kPushes[] = {
    {1, 1}, {7, 5000}, {4096, 1}, {65536, SIZE_MAX}};

const std::vector<std::vector<std::size_t>> kBlockings = {{1},  {2},    {3},      {7, 1, 16},
                                                          {17}, {4096}, {100000}, {5, 9000, 1, 33}};

TEST(Decoder, RestoresThroughEveryBlockingOfTheInput) {
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"text", text_like(200000, 1)},
      {"random", random_bytes(50000, 2)},
      {"zeros", repeated(100000, 0)},
      {"period_5", periodic(70000, 5, 3)},
      {"runs", runs(90000, 40, 4)},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const Bytes file = compress_bytes(input);
    for (const auto& sizes : kBlockings) {
      SCOPED_TRACE(sizes.front());
      EXPECT_TRUE(decompress_chunked(file, sizes) == input);
    }
    for (const auto& [piece, take] : kPushes) {
      SCOPED_TRACE(testing::Message() << "pushed in pieces of " << piece << ", taken " << take);
      EXPECT_TRUE(decompress_pushed(file, piece, take) == input);
    }
  }
}

TEST(Decoder, RestoresEveryCorpusFile) {
  const auto paths = engine_corpus_files();
  if (paths.empty()) GTEST_SKIP() << "benchmark corpus not found at " << LZSS_CORPUS_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const Bytes input = read_file(path);
    const Bytes file = compress_bytes(input);
    EXPECT_TRUE(decompress(file) == input);
    EXPECT_TRUE(decompress_chunked(file, {3, 1000, 17}) == input);
  }
}

// A file made by hand from a list of units: the header, then the units in groups of eight.
struct Unit {
  int literal = -1;  // the byte, or -1 for a pair
  unsigned position = 0;
  unsigned length = 0;
};

Bytes file_of(const std::vector<Unit>& units) {
  Bytes payload;
  std::uint32_t restored = 0;
  std::size_t flag_at = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i % 8 == 0) {
      flag_at = payload.size();
      payload.push_back(0);
    }
    const Unit& u = units[i];
    if (u.literal >= 0) {
      payload[flag_at] = static_cast<std::uint8_t>(payload[flag_at] | 1u << (i % 8));
      payload.push_back(static_cast<std::uint8_t>(u.literal));
      ++restored;
    } else {
      payload.push_back(static_cast<std::uint8_t>(u.position & 0xFF));
      payload.push_back(static_cast<std::uint8_t>((u.position >> 4 & 0xF0) | (u.length - 3)));
      restored += u.length;
    }
  }
  Bytes file(8 + payload.size());
  store_le32(restored, file.data());
  store_le32(static_cast<std::uint32_t>(payload.size()), file.data() + 4);
  std::copy(payload.begin(), payload.end(), file.begin() + 8);
  return file;
}

// Copies whose source starts fewer bytes behind than their length, at every distance up to
// past the widest move the decoder makes, and every length: distinct literals, then a pair
// whose source is the first of them. Each case alone, a short file that the checked loop
// decodes, and all of them in one long file, which the fast loop decodes.
TEST(Decoder, OverlappingCopiesRepeatWhatTheyJustWrote) {
  std::vector<Unit> all_units;
  Bytes all_expected;
  for (unsigned distance = 1; distance <= 40; ++distance) {
    for (unsigned length = 3; length <= 18; ++length) {
      // Where the next byte of the long file lands in the ring.
      const unsigned at = (kStartPos + static_cast<unsigned>(all_expected.size())) % kWindowSize;
      for (unsigned i = 0; i < distance; ++i) {
        all_units.push_back({static_cast<int>(0x41 + (i + length) % 50)});
        all_expected.push_back(static_cast<std::uint8_t>(0x41 + (i + length) % 50));
      }
      all_units.push_back({-1, at, length});
      for (unsigned j = 0; j < length; ++j)
        all_expected.push_back(all_expected[all_expected.size() - distance]);

      std::vector<Unit> units;
      Bytes expected;
      for (unsigned i = 0; i < distance; ++i) {
        units.push_back({static_cast<int>(0x41 + i % 50)});
        expected.push_back(static_cast<std::uint8_t>(0x41 + i % 50));
      }
      units.push_back({-1, kStartPos, length});
      for (unsigned j = 0; j < length; ++j)
        expected.push_back(expected[expected.size() - distance]);
      const Bytes file = file_of(units);
      SCOPED_TRACE(testing::Message() << "distance " << distance << ", length " << length);
      const ReadResult strict = read_compressed(file);
      ASSERT_TRUE(strict.ok) << strict.error;
      ASSERT_EQ(to_hex(strict.data), to_hex(expected));
      EXPECT_EQ(to_hex(decompress(file)), to_hex(expected));
    }
  }
  const Bytes file = file_of(all_units);
  const ReadResult strict = read_compressed(file);
  ASSERT_TRUE(strict.ok) << strict.error;
  ASSERT_TRUE(strict.data == all_expected);
  EXPECT_TRUE(decompress(file) == all_expected);
}

// Any 12-bit position is a valid source: the ring starts as spaces everywhere, and a pair
// that names its own write position reads the byte a whole ring behind.
TEST(Decoder, EveryPositionIsAValidSource) {
  const std::vector<Unit> ring_of_literals = [] {
    std::vector<Unit> units;
    for (const std::uint8_t b : random_bytes(kWindowSize, 5)) units.push_back({b});
    return units;
  }();
  const struct {
    const char* name;
    std::vector<Unit> units;
    Bytes restored;
  } cases[] = {
      {"own_position_at_the_start", {{-1, kStartPos, 3}}, repeated(3, ' ')},
      {"ahead_of_the_first_bytes", {{'A'}, {-1, kStartPos + 2, 3}}, Bytes{'A', ' ', ' ', ' '}},
      {"fill_then_ring_start", {{-1, 4094, 18}}, repeated(18, ' ')},
      {"a_whole_ring_back",
       [&] {
         auto units = ring_of_literals;
         units.push_back({-1, kStartPos, 18});
         return units;
       }(),
       [] {
         Bytes data = random_bytes(kWindowSize, 5);
         data.insert(data.end(), data.begin(), data.begin() + 18);
         return data;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_of(c.units);
    EXPECT_FALSE(read_compressed(file).ok) << "the compressor never names such a source";
    const ReadResult any = read_compressed(file, Sources::kAny);
    ASSERT_TRUE(any.ok) << any.error;
    EXPECT_EQ(to_hex(any.data), to_hex(c.restored));
    EXPECT_EQ(to_hex(decompress(file)), to_hex(c.restored));
  }
}

TEST(Decoder, RefusesDamagedFilesWhereTheDamageShows) {
  for (const DamagedFile& d : damaged_files()) {
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(read_compressed(d.file, Sources::kAny).ok);
    const auto expect_refused = [&](auto&& restore) {
      try {
        restore();
        ADD_FAILURE() << "accepted";
      } catch (const FormatError& error) {
        EXPECT_EQ(error.problem(), d.problem) << error.what();
        EXPECT_EQ(error.offset(), d.offset) << error.what();
        EXPECT_TRUE(std::string(error.what()).ends_with(" at byte " + std::to_string(d.offset)))
            << error.what();
      }
    };
    for (const auto& sizes : kBlockings) {
      SCOPED_TRACE(sizes.front());
      expect_refused([&] { decompress_chunked(d.file, sizes); });
    }
    for (const auto& [piece, take] : kPushes) {
      SCOPED_TRACE(testing::Message() << "pushed in pieces of " << piece);
      expect_refused([&] { decompress_pushed(d.file, piece, take); });
    }
  }
}

TEST(Decoder, RefusesEveryTruncationOfAValidFile) {
  const Bytes file = compress_bytes(text_like(3000, 6));
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    try {
      decompress(std::span(file).first(length));
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.problem(),
                length < 8 ? FormatProblem::kShortHeader : FormatProblem::kFileEnds);
      EXPECT_EQ(error.offset(), length);
    }
  }
}

// The library's reader against the strict one, on files with one byte changed and on random
// bytes: both accept the same files, with the same data, or both refuse.
TEST(Decoder, AgreesWithTheStrictReaderOnDamagedFiles) {
  const Bytes valid = compress_bytes(text_like(600, 7));
  std::vector<Bytes> files;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    for (const unsigned flip : {0x01u, 0x10u, 0x80u, 0xFFu}) {
      Bytes file = valid;
      file[i] = static_cast<std::uint8_t>(file[i] ^ flip);
      files.push_back(std::move(file));
    }
  }
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    Bytes file = random_bytes(static_cast<std::size_t>(8 + seed % 40), seed);
    // Sizes small enough that some of these files are valid.
    file[0] = static_cast<std::uint8_t>(file[0] % 64);
    file[1] = file[2] = file[3] = 0;
    store_le32(static_cast<std::uint32_t>(file.size() - 8 - seed % 2), file.data() + 4);
    files.push_back(std::move(file));
  }
  int accepted = 0;
  int refused = 0;
  for (const Bytes& file : files) {
    const ReadResult strict = read_compressed(file, Sources::kAny);
    try {
      const Bytes data = decompress(file);
      ASSERT_TRUE(strict.ok) << to_hex(file);
      ASSERT_TRUE(data == strict.data) << to_hex(file);
      ++accepted;
    } catch (const FormatError& error) {
      ASSERT_FALSE(strict.ok) << to_hex(file) << ": " << error.what();
      ASSERT_LE(error.offset(), file.size());
      ++refused;
    }
  }
  // Both outcomes must have occurred, or the comparison says little.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 50);
}

}  // namespace
}  // namespace lzss::test
