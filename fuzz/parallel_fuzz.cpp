// parallel_fuzz.cpp - compresses each input on one thread and on several, with blocks as
// short as four positions so that the trees move between the threads everywhere, pulled and
// pushed in pieces, and requires the very same bytes. The first three bytes of the input also
// choose the number of threads (2 to 8), the length of a block and the size of a piece.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "lzss/lzss.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lzss;
  const std::span<const std::uint8_t> input(data, size);
  const unsigned threads = size > 0 ? 2 + data[0] % 7u : 2;
  const std::uint32_t block = size > 1 ? 4 + data[1] * 8u : 64;
  const std::size_t piece = size > 2 ? 1 + data[2] * 37u : 100;

  const test::Bytes expected = test::compress_bytes(input);
  for (const auto schedule :
       {ParallelEncoder::Schedule::kAlwaysSplit, ParallelEncoder::Schedule::kAdaptive}) {
    for (const std::size_t pieces : {std::size_t{0}, piece}) {
      if (test::compress_parallel(input, threads, schedule, block, pieces) != expected) {
        std::fprintf(stderr,
                     "parallel_fuzz: %u threads, blocks of %u, pieces of %zu: other bytes\n",
                     threads, static_cast<unsigned>(block), pieces);
        std::abort();
      }
    }
  }
  return 0;
}
