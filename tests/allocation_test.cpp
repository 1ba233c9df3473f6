// allocation_test.cpp - compressing and decompressing allocate nothing once the encoder or
// decoder exists, and a header's claims never size an allocation. This binary replaces
// operator new and delete, and (outside sanitizer builds, whose runtime owns them) malloc and
// its relatives, with versions that count the calls made inside a window, and their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lzss/lzss.h"
#include "lzss/lzss_c.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define LZSS_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZSS_COUNT_MALLOC 0
#endif
#endif
#ifndef LZSS_COUNT_MALLOC
#define LZSS_COUNT_MALLOC 1
#endif

namespace {

bool g_counting = false;
long g_allocations = 0;
std::size_t g_bytes = 0;
// While g_refusing, operator new grants g_granted more blocks, then throws bad_alloc.
bool g_refusing = false;
long g_granted = 0;

void count_allocation(std::size_t size) {
  if (g_counting) {
    ++g_allocations;
    g_bytes += size;
  }
}

}  // namespace

#if LZSS_COUNT_MALLOC
// The C library's own entry points, which the replacements forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  count_allocation(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  count_allocation(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  count_allocation(size);
  return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count_allocation(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  count_allocation(size);
  *block = __libc_memalign(alignment, size);
  return *block == nullptr ? ENOMEM : 0;
}
void free(void* block) noexcept { __libc_free(block); }
}
#endif

namespace {

// The replacement operators take their blocks from malloc. Kept out of line, so that the
// compiler does not pair an inlined free() with operator new and warn about a mismatch.
[[gnu::noinline]] void* take_block(std::size_t size) {
  const bool counting = g_counting;
  g_counting = false;  // the same allocation as the operator new that asks for it
  void* block = std::malloc(size == 0 ? 1 : size);
  g_counting = counting;
  return block;
}
[[gnu::noinline]] void give_back(void* block) { std::free(block); }

}  // namespace

void* operator new(std::size_t size) {
  if (g_refusing && g_granted-- <= 0) throw std::bad_alloc();
  count_allocation(size);
  void* block = take_block(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { give_back(block); }
void operator delete[](void* block) noexcept { give_back(block); }
void operator delete(void* block, std::size_t) noexcept { give_back(block); }
void operator delete[](void* block, std::size_t) noexcept { give_back(block); }

namespace lzss::test {
namespace {

template <class Action>
long allocations_during(Action&& action) {
  g_allocations = 0;
  g_bytes = 0;
  g_counting = true;
  action();
  g_counting = false;
  return g_allocations;
}

// Keeps the optimiser from pairing an allocation with its release and removing both.
void* volatile g_escape = nullptr;

TEST(Allocation, CountingSeesAllocations) {
  EXPECT_EQ(allocations_during([] {
              g_escape = new int(1);
              delete static_cast<int*>(g_escape);
            }),
            1);
#if LZSS_COUNT_MALLOC
  EXPECT_EQ(allocations_during([] {
              g_escape = std::malloc(16);
              std::free(g_escape);
            }),
            1);
#endif
}

TEST(Allocation, CompressingAllocatesNothing) {
  static Encoder encoder;  // created once, before any counting
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"text", text_like(1 << 20, 21)},
      {"random", random_bytes(300000, 22)},
      {"zeros", repeated(200000, 0)},
      {"runs", runs(200000, 40, 23)},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    Bytes file;
    file.reserve(16 + input.size() + input.size() / 8);
    MemorySource source(input);
    VectorSink sink(file);
    EXPECT_EQ(allocations_during([&] { compress(encoder, source, sink); }), 0);
    EXPECT_EQ(round_trip_failure(input, file), std::nullopt);
  }
}

// Compressing on several threads takes memory for the threads; where it cannot be had, at
// any of its allocations, the calling thread codes alone, to the same bytes.
TEST(Allocation, ThreadsGiveWayWhenMemoryRunsOut) {
  const Bytes input = text_like(300000, 24);
  const Bytes expected = compress_bytes(input);
  const auto compress_on_threads = [&](Bytes& file) {
    file.reserve(16 + input.size() + input.size() / 8);
    MemorySource source(input);
    VectorSink sink(file);
    compress(source, sink, CompressOptions{.threads = 2});
  };
  // Every allocation the threads make, each refused in turn.
  Bytes all;
  const long allocations = allocations_during([&] { compress_on_threads(all); }) - 1;
  EXPECT_GT(allocations, 3);
  for (long granted = 0; granted <= allocations; ++granted) {
    SCOPED_TRACE(granted);
    Bytes file;
    file.reserve(16 + input.size() + input.size() / 8);
    g_granted = granted;
    g_refusing = true;
    bool refused = false;
    try {
      compress_on_threads(file);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    g_refusing = false;
    EXPECT_FALSE(refused) << "out of memory reached the caller";
    EXPECT_TRUE(file == expected);
  }
}

TEST(Allocation, DecompressingAllocatesNothing) {
  static Decoder decoder;  // created once, before any counting
  const Bytes inputs[] = {
      {}, text_like(1 << 20, 24), random_bytes(300000, 25), repeated(200000, 0)};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    const Bytes file = compress_bytes(input);
    Bytes restored;
    restored.reserve(input.size());
    MemorySource source(file);
    VectorSink sink(restored);
    EXPECT_EQ(allocations_during([&] { decoder.run(source, sink); }), 0);
    EXPECT_TRUE(restored == input);
  }
}

TEST(Allocation, TheCInterfaceAllocatesNothingWhenItSucceeds) {
  const Bytes input = text_like(300000, 26);
  Bytes file(static_cast<std::size_t>(lzss_compress_bound(input.size())));
  Bytes restored(input.size());
  std::size_t file_size = 0;
  std::size_t restored_size = 0;
  EXPECT_EQ(allocations_during([&] {
              EXPECT_EQ(
                  lzss_compress(input.data(), input.size(), file.data(), file.size(), &file_size),
                  LZSS_OK);
            }),
            0);
  EXPECT_EQ(allocations_during([&] {
              EXPECT_EQ(lzss_decompress(file.data(), file_size, restored.data(), restored.size(),
                                        &restored_size, nullptr),
                        LZSS_OK);
            }),
            0);
  EXPECT_TRUE(restored == input);

  // Streaming, through callbacks over buffers that are already there.
  struct Buffers {
    std::span<const std::uint8_t> in;
    std::span<std::uint8_t> out;
    std::size_t written = 0;
  };
  const auto read = [](void* user, void* buffer, std::size_t capacity, std::size_t* got) {
    Buffers& b = *static_cast<Buffers*>(user);
    *got = std::min(capacity, b.in.size());
    std::memcpy(buffer, b.in.data(), *got);
    b.in = b.in.subspan(*got);
    return 0;
  };
  const auto write = [](void* user, const void* data, std::size_t size) {
    Buffers& b = *static_cast<Buffers*>(user);
    if (size > b.out.size() - b.written) return 1;
    std::memcpy(b.out.data() + b.written, data, size);
    b.written += size;
    return 0;
  };
  const auto rewrite_header = [](void* user, const unsigned char* header) {
    std::memcpy(static_cast<Buffers*>(user)->out.data(), header, kHeaderSize);
    return 0;
  };
  Bytes streamed(file.size());
  Buffers packing{input, streamed};
  const lzss_reader input_reader{read, &packing};
  const lzss_writer file_writer{write, rewrite_header, &packing};
  EXPECT_EQ(allocations_during([&] {
              EXPECT_EQ(lzss_compress_stream(&input_reader, &file_writer, nullptr), LZSS_OK);
            }),
            0);
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.begin() + packing.written, file.begin(),
                         file.begin() + file_size));
  std::fill(restored.begin(), restored.end(), 0);
  Buffers restoring{std::span(file).first(file_size), restored};
  const lzss_reader file_reader{read, &restoring};
  const lzss_writer restored_writer{write, nullptr, &restoring};
  EXPECT_EQ(allocations_during([&] {
              EXPECT_EQ(lzss_decompress_stream(&file_reader, &restored_writer, nullptr, nullptr),
                        LZSS_OK);
            }),
            0);
  EXPECT_EQ(restoring.written, input.size());
  EXPECT_TRUE(restored == input);
}

TEST(Allocation, AHeaderClaimSizesNothing) {
  // 4 GiB claimed, by a header in front of 4 and of 3000 payload bytes.
  Bytes big_claim = from_hex("FFFFFFFF B80B0000");
  big_claim.resize(8 + 3000, 0x0F);
  for (const Bytes& file : {from_hex("FFFFFFFF 04000000 | 00 00 0F 00"), big_claim}) {
    SCOPED_TRACE(file.size());
    allocations_during([&] { EXPECT_THROW(decompress(file), FormatError); });
    // The decoder's buffer, the exception, and what the payload can restore at most.
    EXPECT_LT(g_bytes, sizeof(Decoder) + 4096 + 9 * file.size()) << g_bytes << " bytes allocated";
  }
}

}  // namespace
}  // namespace lzss::test
