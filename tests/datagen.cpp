// datagen.cpp - the generators, over one small seeded PRNG (splitmix64).
#include "datagen.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lzss::test {
namespace {

// Each generator makes its own Rng from its seed, so a given seed always yields the same sequence,
// independent of other calls.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // The state only ever moves by a fixed increment; the returned value is a scrambled copy of it,
  // so consecutive outputs look unrelated.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in 0..bound-1.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  // Takes the top 8 bits of one draw.
  std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }

 private:
  std::uint64_t state_;
};

}  // namespace

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  return random_alphabet(size, 256, 0, seed);
}

// alphabet must be nonzero, since below() divides by it; first plus the draw wraps in the byte
// cast, e.g. first 250 with alphabet 10 yields 250..255 and 0..3.
Bytes random_alphabet(std::size_t size, unsigned alphabet, std::uint8_t first, std::uint64_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(first + rng.below(alphabet));
  return out;
}

Bytes periodic(std::size_t size, std::size_t period, std::uint64_t seed) {
  const Bytes pattern = random_bytes(period, seed);
  Bytes out(size);
  // period must be nonzero; period 3 with pattern "abc" gives "abcabca…".
  for (std::size_t i = 0; i < size; ++i) out[i] = pattern[i % period];
  return out;
}

Bytes runs(std::size_t size, std::size_t max_run, std::uint64_t seed) {
  Rng rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // The run is clipped to the room left, so the output ends at exactly size: with size 10, 8
    // written and a draw of 5, the run is 2.
    const std::size_t run = std::min(1 + rng.below(max_run), size - out.size());
    out.insert(out.end(), run, rng.byte());
  }
  return out;
}

Bytes text_like(std::size_t size, std::uint64_t seed) {
  static constexpr std::array<std::string_view, 24> kWords = {
      "the",   "of",      "and",    "to",     "in",       "a",     "compress", "window",
      "tree",  "match",   "string", "byte",   "position", "which", "that",     "is",
      "while", "through", "every",  "longer", "shorter",  "equal", "ring",     "group"};
  Rng rng(seed);
  Bytes out;
  // A final word of up to 8 bytes plus its separator can overshoot size, and resize trims it.
  out.reserve(size + 16);
  while (out.size() < size) {
    const std::string_view word = kWords[rng.below(kWords.size())];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(rng.below(12) == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

Bytes repeated(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

}  // namespace lzss::test
