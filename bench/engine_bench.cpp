// engine_bench.cpp - the engine in memory, through the library's public interface:
// compressing and decompressing, in bytes of restored data per second over the benchmark
// corpus, with no file I/O. Each file of the corpus is one benchmark in each direction
// (compress/..., decompress/...), and two more of the push compressor fed in pieces of 4 KiB
// and 64 KiB (push4k/..., push64k/...), whose output goes to a 64 KiB buffer; the input is
// read and compressed once before timing, and the output goes to a vector reserved
// beforehand.
//
//   build/release/bin/engine_bench [--benchmark_filter=dickens]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzss/lzss.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file into a byte vector in one construction, through the stream's buffer.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void compress_file(benchmark::State& state, const Bytes& input) {
  Bytes output;
  // Room for the input plus an eighth plus 64 bytes (1000 input bytes give 1189), so the timed
  // loop does not reallocate while the output stays within it.
  output.reserve(input.size() + input.size() / 8 + 64);
  for (auto _ : state) {
    // clear() keeps the capacity, so every iteration writes into the same storage.
    output.clear();
    lzss::MemorySource source(input);
    lzss::VectorSink sink(output);
    const lzss::EncodeStats stats = lzss::compress(source, sink);
    benchmark::DoNotOptimize(stats);
    benchmark::DoNotOptimize(output.data());
  }
  // Both directions count input bytes, so compress and decompress throughputs are both in bytes of
  // restored data.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  // Taken from the last iteration's output: 400 bytes out of 1000 in shows 0.4.
  state.counters["ratio"] = static_cast<double>(output.size()) / static_cast<double>(input.size());
}

void compress_pushed(benchmark::State& state, const Bytes& input, std::size_t piece) {
  lzss::Compressor compressor;
  // Sized rather than reserved, because copy_n writes through iterators into existing elements.
  Bytes output(input.size() + input.size() / 8 + 64);
  std::vector<std::uint8_t> buffer(65536);
  std::size_t size = 0;
  for (auto _ : state) {
    // Each iteration starts a fresh stream on the same compressor.
    compressor.reset();
    size = 0;
    std::span<const std::uint8_t> rest(input);
    bool last = false;
    while (!compressor.finished()) {
      // Slices of `piece` bytes: 10000 bytes in pieces of 4096 give 4096, 4096 and 1808, and
      // `last` is set with the third.
      std::span<const std::uint8_t> in = rest.first(std::min(piece, rest.size()));
      rest = rest.subspan(in.size());
      last = rest.empty();
      std::size_t n = 0;
      // Runs until this slice is used up and a call leaves the buffer less than full; a full
      // buffer may mean more output is pending.
      do {
        n = compressor.run(in, buffer, last);
        std::copy_n(buffer.begin(), n, output.begin() + static_cast<std::ptrdiff_t>(size));
        size += n;
      } while (!in.empty() || n == buffer.size());
    }
    // The header is only complete at the end and goes over the first bytes of the output.
    const lzss::HeaderBytes header = compressor.header();
    std::copy(header.begin(), header.end(), output.begin());
    benchmark::DoNotOptimize(output.data());
  }
  // Checked once, outside the timing, against the one-shot compressor, over the first `size`
  // bytes.
  if (!std::equal(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(size),
                  lzss::compress(input).begin())) {
    state.SkipWithError("the pushed file differs from lzss::compress");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void decompress_file(benchmark::State& state, const Bytes& input) {
  // Compressed once, before timing, so only decompression is measured.
  const Bytes file = lzss::compress(input);
  Bytes output;
  output.reserve(input.size());
  for (auto _ : state) {
    output.clear();
    lzss::MemorySource source(file);
    lzss::VectorSink sink(output);
    const lzss::CompressedHeader header = lzss::decompress(source, sink);
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(output.data());
  }
  // Round-trip check on the last iteration's output.
  if (output != input) state.SkipWithError("the restored data differ from the input");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path corpus = LZSS_CORPUS_DIR;
  std::vector<std::filesystem::path> files;
  // A missing corpus directory leaves the list empty, and main fails after parsing the arguments.
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md")
        files.push_back(entry.path());
    }
  }
  // Sorted so that the benchmarks register and run in a stable order.
  std::sort(files.begin(), files.end());
  // Static and reserved up front: each benchmark holds a reference to inputs.back(), which a
  // reallocation would leave dangling.
  static std::vector<Bytes> inputs;  // outlives the registered benchmarks
  inputs.reserve(files.size());
  for (const auto& path : files) {
    inputs.push_back(read_file(path));
    const std::string name =
        path.parent_path().filename().string() + "/" + path.filename().string();
    benchmark::RegisterBenchmark(("compress/" + name).c_str(), compress_file,
                                 std::cref(inputs.back()))
        ->Unit(benchmark::kMillisecond);
    // Registers push4k/... and push64k/... for each file.
    for (const std::size_t piece : {4096u, 65536u}) {
      benchmark::RegisterBenchmark(("push" + std::to_string(piece / 1024) + "k/" + name).c_str(),
                                   [piece](benchmark::State& state, const Bytes& input) {
                                     compress_pushed(state, input, piece);
                                   },
                                   std::cref(inputs.back()))
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("decompress/" + name).c_str(), decompress_file,
                                 std::cref(inputs.back()))
        ->Unit(benchmark::kMillisecond);
  }
  // Called after registration so that the filter flags apply to every benchmark.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (files.empty()) {
    std::fprintf(stderr, "engine_bench: no corpus files in %s\n", corpus.string().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
