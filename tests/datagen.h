// datagen.h - deterministic test data: the same seed always gives the same bytes, so tests,
// fuzz seeds and benchmarks need no stored binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzss::test {

using Bytes = std::vector<std::uint8_t>;

// Uniform random bytes.
Bytes random_bytes(std::size_t size, std::uint64_t seed);
// Random bytes from an alphabet of `alphabet` values (1..256), starting at `first`.
Bytes random_alphabet(std::size_t size, unsigned alphabet, std::uint8_t first, std::uint64_t seed);
// A random pattern of `period` bytes repeated.
Bytes periodic(std::size_t size, std::size_t period, std::uint64_t seed);
// Runs of one byte with random lengths (1..max_run) and random values.
Bytes runs(std::size_t size, std::size_t max_run, std::uint64_t seed);
// Words drawn from a small vocabulary with spaces and line breaks: repeats at many
// distances and lengths, like prose.
Bytes text_like(std::size_t size, std::uint64_t seed);
// `size` copies of `value`.
Bytes repeated(std::size_t size, std::uint8_t value);

}  // namespace lzss::test
