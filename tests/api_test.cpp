// api_test.cpp - the public library interface in lzss/lzss.h: its three forms write the
// same complete files as the command's code path, return the header's counts, call the
// optional hooks, and pass failures on to the caller.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "lzss/lzss.h"
#include "lzss/lzss_c.h"
#include "test_support.h"

namespace lzss::test {
namespace {

// Pairs the label shown by SCOPED_TRACE with the input bytes, so a failure names the input it came
// from.
struct NamedInput {
  const char* name;
  Bytes data;
};

// Builds a fresh vector on every call, ranging from nothing through one and nine bytes to a long
// zero run, random bytes and text-like data. Callers that need the same inputs twice keep one
// copy, as ConcurrentCallsDoNotShareState does.
std::vector<NamedInput> inputs() {
  return {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"group_and_one", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}},
      {"zeros_70000", repeated(70000, 0)},
      {"random_70000", random_bytes(70000, 11)},
      {"text_300000", text_like(300000, 12)},
  };
}

// The Source and Sink form of compress; VectorSink appends each written piece to file, which
// starts empty.
Bytes compress_streaming(std::span<const std::uint8_t> input) {
  Bytes file;
  MemorySource source(input);
  VectorSink sink(file);
  compress(source, sink);
  return file;
}

// Reads four bytes least significant first, so 03 00 00 00 yields 3. operator[] is unchecked, so
// offset + 4 must not exceed file.size().
std::uint32_t load_le32(const Bytes& file, std::size_t offset) {
  return static_cast<std::uint32_t>(file[offset] | file[offset + 1] << 8 | file[offset + 2] << 16 |
                                    file[offset + 3] << 24);
}

// Compresses each input three ways: the command's path, in memory and through a Source and Sink.
// It requires byte-identical files, a correct round trip and a size within max_compressed_size.
TEST(PublicApi, EveryFormWritesTheCommandsBytes) {
  for (const NamedInput& input : inputs()) {
    SCOPED_TRACE(input.name);
    // compress_bytes drives the encoder exactly as the command does.
    const Bytes reference = compress_bytes(input.data);
    // The in-memory form takes a span and returns the whole file, header included.
    const Bytes in_memory = compress(input.data);
    EXPECT_EQ(in_memory, reference);
    EXPECT_EQ(compress_streaming(input.data), reference);
    EXPECT_EQ(round_trip_failure(input.data, in_memory), std::nullopt);
    EXPECT_LE(in_memory.size(), max_compressed_size(input.data.size()));
  }
  // And against bytes known independently of the encoder.
  EXPECT_EQ(to_hex(compress(Bytes{'a', 'b', 'c'})),
            to_hex(from_hex("03000000 04000000 | 07 61 62 63")));
}

// The bound for 0 bytes is the header alone, 8 bytes, and one literal takes it to 10. For the 256
// distinct bytes the real size must equal the bound exactly.
TEST(PublicApi, IncompressibleInputFillsTheWorstCaseBound) {
  // 256 distinct bytes are all literals: the bound is reached exactly, so it is not loose.
  Bytes input;
  for (int i = 0; i < 256; ++i) input.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(compress(input).size(), max_compressed_size(256));
  EXPECT_EQ(max_compressed_size(0), 8u);
  EXPECT_EQ(max_compressed_size(1), 10u);
}

// For one and two threads, checks that the returned stats match the header fields. The progress
// snapshots must also be monotonic and end at those totals.
TEST(PublicApi, StatsAndProgressDescribeTheFile) {
  for (const NamedInput& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes reference = compress_bytes(input.data);
    for (const unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(threads);
      Bytes file;
      MemorySource source(input.data);
      VectorSink sink(file);
      std::vector<EncodeStats> calls;
      const EncodeStats stats =
          compress(source, sink, {.threads = threads, .progress = [&](const EncodeStats& so_far) {
                                    calls.push_back(so_far);
                                  }});
      EXPECT_EQ(file, reference) << "progress changed the output";
      EXPECT_EQ(stats.bytes_in, input.data.size());
      // bytes_out excludes the header; for abc the 12-byte file gives 12 - 8 = 4, which is also
      // the field stored at offset 4.
      EXPECT_EQ(stats.bytes_out, file.size() - kHeaderSize);
      EXPECT_EQ(load_le32(file, 0), stats.bytes_in);
      EXPECT_EQ(load_le32(file, 4), stats.bytes_out);

      // At least one call per 64 KiB piece of input, the counts never going back, and the
      // totals last.
      ASSERT_GE(calls.size(), input.data.size() / 65536 + 1);
      // The bound above asks text_300000 for at least 300000 / 65536 + 1 = 5 calls and the empty
      // input for one; here each snapshot must not fall below the one before.
      for (std::size_t i = 1; i < calls.size(); ++i) {
        ASSERT_LE(calls[i - 1].bytes_in, calls[i].bytes_in);
        ASSERT_LE(calls[i - 1].bytes_out, calls[i].bytes_out);
      }
      EXPECT_EQ(calls.back().bytes_in, stats.bytes_in);
      EXPECT_EQ(calls.back().bytes_out, stats.bytes_out);
      // Only inputs longer than one 64 KiB piece must show a partial count first; for the
      // 70000-byte inputs the first call must report fewer than 70000 bytes in.
      if (input.data.size() > 65536) {
        EXPECT_LT(calls.front().bytes_in, stats.bytes_in);
      }
    }
  }
}

TEST(PublicApi, ProgressThatThrowsEndsTheCall) {
  const Bytes input = text_like(300000, 3);
  Bytes file;
  MemorySource source(input);
  VectorSink sink(file);
  EXPECT_EQ(failure_of([&] {
              compress(source, sink, {.progress = [](const EncodeStats& so_far) {
                         // The threshold lies a third of the way into the 300000 bytes, so the
                         // exception leaves compress partway through and must surface unchanged as
                         // the failure message.
                         if (so_far.bytes_in > 100000) {
                           throw std::runtime_error("cancelled");
                         }
                       }});
            }),
            "cancelled");
}

// The encoder is static and reused in input order, so the empty and short files come after
// whatever the previous test case left in it. Each output must still equal a fresh one-shot
// compress.
TEST(PublicApi, OneEncoderServesManyFiles) {
  // A long input leaves the tables full; the next file must not depend on them.
  static Encoder encoder;
  for (const NamedInput& input : inputs()) {
    SCOPED_TRACE(input.name);
    Bytes file;
    MemorySource source(input.data);
    VectorSink sink(file);
    compress(encoder, source, sink);
    EXPECT_EQ(file, compress(input.data));
  }
}

// Four threads compress every input twice, once per form, concurrently. All results must equal the
// single-threaded expectations computed up front.
TEST(PublicApi, ConcurrentCallsDoNotShareState) {
  const std::vector<NamedInput> all = inputs();
  std::vector<Bytes> expected;
  for (const NamedInput& input : all) expected.push_back(compress(input.data));

  // Each thread goes through every input in both forms, from a different starting point,
  // all starting together, so that long runs overlap.
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::size_t k = 0; k < 2 * all.size(); ++k) {
        // Rotates the start so threads work on different inputs at once; with six inputs, thread 2
        // begins with input 2 and wraps after input 5.
        const std::size_t i = (k + static_cast<std::size_t>(t)) % all.size();
        // The first pass over the inputs uses the in-memory form and the second the streaming
        // form.
        const Bytes file = k < all.size() ? compress(all[i].data) : compress_streaming(all[i].data);
        // Each thread appends only to its own string, so no lock is needed; the strings are
        // checked after every thread has joined.
        if (file != expected[i]) mismatches[static_cast<std::size_t>(t)] += all[i].name;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& mismatch : mismatches) EXPECT_EQ(mismatch, "");
}

TEST(PublicApi, FailuresReachTheCaller) {
  const Bytes input = random_bytes(5000, 13);
  {
    MemorySource source(input);
    // 1000 bytes cannot hold the compressed 5000 random bytes, so the sink's own exception message
    // must reach the caller.
    FailingSink sink(1000);
    EXPECT_EQ(failure_of([&] { compress(source, sink); }), "sink full");
  }
  {
    // Everything fits, but the header cannot be written back.
    MemorySource source(input);
    // The sink has room for all of it, so the only failure left is the header write at the end.
    FailingSink sink(1 << 20);
    EXPECT_EQ(failure_of([&] { compress(source, sink); }), "cannot seek");
  }
  // A span of 2^32 bytes can only be formed where size_t has 64 bits.
  if constexpr (sizeof(std::size_t) >= 8) {
    // An input the header cannot describe is refused before a byte of it is read: the
    // 4 GiB are inaccessible address space, so any read would crash.
    constexpr auto kTooLarge = static_cast<std::size_t>(std::uint64_t{1} << 32);
    // PROT_NONE with MAP_NORESERVE reserves the address range without backing memory, so touching
    // any byte faults.
    void* pages =
        mmap(nullptr, kTooLarge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(pages), kTooLarge);
    // Both the single-threaded and the threaded path must reject the size before touching the
    // data.
    EXPECT_THROW(compress(huge), SizeLimitError);
    EXPECT_THROW(compress(huge, CompressOptions{.threads = 2}), SizeLimitError);
    munmap(pages, kTooLarge);
  }
}

// Each file is restored three ways: in memory, through decompress with a Source and Sink, and
// through a reused static Decoder's run. The streaming forms must also return the header's two
// counts.
TEST(PublicApi, DecompressRestoresInEveryForm) {
  static Decoder decoder;
  for (const NamedInput& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes file = compress(input.data);
    EXPECT_TRUE(decompress(file) == input.data);
    for (const bool own_decoder : {false, true}) {
      Bytes restored;
      MemorySource source(file);
      VectorSink sink(restored);
      const CompressedHeader header =
          own_decoder ? decoder.run(source, sink) : decompress(source, sink);
      EXPECT_TRUE(restored == input.data);
      EXPECT_EQ(header.input_size, input.data.size());
      EXPECT_EQ(header.payload_size, file.size() - kHeaderSize);
    }
  }
}

// Output must match the reference for every mix of input piece size and output room, 5 × 4 = 20
// combinations per input.
TEST(PublicApi, PushCompressorGivesTheSameBytesHoweverTheDataIsCut) {
  for (const NamedInput& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes reference = compress_bytes(input.data);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, SIZE_MAX}) {
      for (const std::size_t room : {1u, 9u, 4096u, 100000u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", room " << room);
        EXPECT_TRUE(compress_pushed(input.data, piece, room) == reference);
      }
    }
  }
}

TEST(PublicApi, PushCompressorStartsAgainAndGivesTheHeaderOnlyAtTheEnd) {
  const Bytes first = text_like(100000, 16);
  const Bytes second = {'a', 'b', 'c'};
  Compressor compressor;
  Bytes out(200000);
  std::span<const std::uint8_t> input(first);
  // Half the input, then a new file: nothing of the first may remain.
  input = input.first(50000);
  // Feeds 50000 bytes without marking them last, so the compressor stays mid-file.
  compressor.run(input, out, false);
  EXPECT_FALSE(compressor.finished());
  // The header exists only once the file is finished, so asking for it earlier throws logic_error.
  EXPECT_THROW(compressor.header(), std::logic_error);
  // After reset the next run must start a new file, with no trace of the abandoned half.
  compressor.reset();
  input = second;
  // With last set, one call takes all three bytes and returns how many bytes it wrote to out.
  const std::size_t n = compressor.run(input, out, true);
  ASSERT_TRUE(compressor.finished());
  Bytes file(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  const HeaderBytes header = compressor.header();
  // The header is copied over the first 8 bytes of the output, which the compressor left for it,
  // to give the complete file.
  std::copy(header.begin(), header.end(), file.begin());
  EXPECT_EQ(to_hex(file), to_hex(from_hex("03000000 04000000 | 07 61 62 63")));
}

// Damage is reported only once every byte restored before it has been handed out, however
// the file falls into pieces and however little room the caller offers.
TEST(PublicApi, DecompressorHandsOutEverythingBeforeTheDamage) {
  const Bytes data = text_like(200000, 15);
  Bytes with_junk = compress(data);
  const std::size_t file_size = with_junk.size();
  // Three junk bytes after a valid file; cut, below, is the same file missing its last byte.
  with_junk.insert(with_junk.end(), {'x', 'y', 'z'});
  const Bytes cut(with_junk.begin(),
                  with_junk.begin() + static_cast<std::ptrdiff_t>(file_size - 1));
  for (const std::size_t piece : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    for (const std::size_t room : {1u, 1000u, 65536u}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", room " << room);
      const Bytes* const files[] = {&with_junk, &cut};
      for (const Bytes* file : files) {
        Decompressor decompressor;
        Bytes restored;
        Bytes out(room);
        try {
          // Feeds the file in pieces; the min keeps the final piece in bounds, so piece 7 with 3
          // bytes left yields a 3-byte span.
          for (std::size_t at = 0;;) {
            std::span<const std::uint8_t> in =
                std::span(*file).subspan(at, std::min(piece, file->size() - at));
            at += in.size();
            const bool last = at == file->size();
            std::size_t got = 0;
            // run advances in, so this repeats until the piece is used up and a call produces
            // nothing. A 1-byte room therefore drains one byte per call.
            do {
              got = decompressor.run(in, out, last);
              restored.insert(restored.end(), out.begin(),
                              out.begin() + static_cast<std::ptrdiff_t>(got));
            } while (!in.empty() || got > 0);
            if (last) break;
          }
          // Reaching this line means run accepted the whole file without throwing.
          ADD_FAILURE() << "the damage was not reported";
        } catch (const FormatError& error) {
          if (file == &with_junk) {
            EXPECT_EQ(error.problem(), FormatProblem::kBytesAfterPayload);
            // The junk is reported at its first byte, file_size, and only after every restored
            // byte has been handed out.
            EXPECT_EQ(error.offset(), file_size);
            EXPECT_TRUE(restored == data);
          } else {
            EXPECT_EQ(error.problem(), FormatProblem::kFileEnds);
            // All but what the missing byte would have restored, and nothing else.
            EXPECT_GE(restored.size(), data.size() - 18);
            EXPECT_TRUE(std::equal(restored.begin(), restored.end(), data.begin()));
          }
        }
        // A decompressor that has thrown must not report itself finished.
        EXPECT_FALSE(decompressor.finished());
      }
    }
  }
}

TEST(PublicApi, DecompressFailuresReachTheCaller) {
  const Bytes file = compress(random_bytes(5000, 14));
  {
    MemorySource source(file);
    FailingSink sink(1000);
    EXPECT_EQ(failure_of([&] { decompress(source, sink); }), "sink full");
  }
  const Bytes cut(file.begin(), file.end() - 1);
  try {
    decompress(cut);
    ADD_FAILURE() << "a file cut short was accepted";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.problem(), FormatProblem::kFileEnds);
    // A truncated file is reported at its end offset, here the cut length.
    EXPECT_EQ(error.offset(), cut.size());
  }
}

// What a C++ callback throws stops at the C interface and becomes a status.
struct ThrowingCallbacks {
  // Consumed by read, which advances the span past each chunk it hands out.
  std::span<const std::uint8_t> input;
  const char* throwing;  // "read", "write" or "rewrite_header"
  bool out_of_memory;

  // Throws only from the callback named in throwing, as bad_alloc or runtime_error according to
  // out_of_memory.
  void maybe_throw(const char* callback) const {
    if (std::string_view(callback) != throwing) return;
    if (out_of_memory) throw std::bad_alloc();
    throw std::runtime_error("callback failed");
  }
  static ThrowingCallbacks& of(void* user) { return *static_cast<ThrowingCallbacks*>(user); }
  // Copies up to capacity bytes and returns 0; once input is exhausted, got is 0.
  static int read(void* user, void* buffer, std::size_t capacity, std::size_t* got) {
    ThrowingCallbacks& self = of(user);
    self.maybe_throw("read");
    *got = std::min(capacity, self.input.size());
    std::memcpy(buffer, self.input.data(), *got);
    self.input = self.input.subspan(*got);
    return 0;
  }
  // Discards the data; this callback only has to be able to throw.
  static int write(void* user, const void*, std::size_t) {
    of(user).maybe_throw("write");
    return 0;
  }
  static int rewrite_header(void* user, const unsigned char*) {
    of(user).maybe_throw("rewrite_header");
    return 0;
  }
};

// Each of the three callbacks throws each of the two exception types in turn. The C entry points
// must turn them into LZSS_OUT_OF_MEMORY or LZSS_CALLBACK_THREW rather than let them propagate.
TEST(PublicApi, CInterfaceStopsWhatACallbackThrows) {
  const Bytes input = text_like(20000, 15);
  const Bytes file = compress(input);
  for (const char* throwing : {"read", "write", "rewrite_header"}) {
    for (const bool out_of_memory : {false, true}) {
      SCOPED_TRACE(std::string(throwing) + (out_of_memory ? ", bad_alloc" : ", runtime_error"));
      const lzss_status expected = out_of_memory ? LZSS_OUT_OF_MEMORY : LZSS_CALLBACK_THREW;
      ThrowingCallbacks packing{input, throwing, out_of_memory};
      const lzss_reader reader{ThrowingCallbacks::read, &packing};
      const lzss_writer writer{ThrowingCallbacks::write, ThrowingCallbacks::rewrite_header,
                               &packing};
      EXPECT_EQ(lzss_compress_stream(&reader, &writer, nullptr), expected);
      if (std::string_view(throwing) == "rewrite_header") continue;  // not called restoring
      // Restoring reads a valid compressed file, so the failure can only come from the callback
      // that throws.
      ThrowingCallbacks restoring{file, throwing, out_of_memory};
      const lzss_reader file_reader{ThrowingCallbacks::read, &restoring};
      // Decompression passes no rewrite_header hook.
      const lzss_writer restorer{ThrowingCallbacks::write, nullptr, &restoring};
      EXPECT_EQ(lzss_decompress_stream(&file_reader, &restorer, nullptr, nullptr), expected);
    }
  }
}

}  // namespace
}  // namespace lzss::test
