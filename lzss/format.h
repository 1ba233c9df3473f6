// format.h - byte layout of the compressed file: the header and the two-byte pair.
//
// A compressed file is an 8-byte header (input size, payload size, both 32-bit
// little-endian) followed by the payload: groups of a flag byte and up to eight units.
// Bit k of the flag byte (bit 0 = 1) says whether unit k is a literal (1, one byte) or a
// pair (0, two bytes: a 12-bit absolute ring position and the match length - 3 in 4 bits).
#pragma once

#include <cassert>
#include <cstdint>
#include <tuple>

#include "lzss/byte_io.h"
#include "lzss/constants.h"
#include "lzss/lzss.h"

namespace lzss {

// The public interface states the format's sizes in numbers of its own; they must be these.
static_assert(std::tuple_size_v<HeaderBytes> == kHeaderSize);
static_assert(max_compressed_size(0) == kHeaderSize);
static_assert(max_compressed_size(8) == kHeaderSize + 9);
static_assert(max_restored_size(kHeaderSize + 2) == kMaxMatch);
static_assert(max_restored_size(kHeaderSize + 3) == kMaxMatch + 1);

// The largest size that the header's 32-bit fields hold.
inline constexpr std::uint64_t kMaxHeaderSize = 0xFFFFFFFFu;

// Whether the header can state `size`. Taken as 64 bits: where size_t has 32, a size_t
// always fits, and comparing it directly with kMaxHeaderSize is a test that cannot fail.
constexpr bool fits_header(std::uint64_t size) { return size <= kMaxHeaderSize; }

inline void store_le32(std::uint32_t value, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t load_le32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

inline HeaderBytes pack_header(const CompressedHeader& header) {
  HeaderBytes bytes{};
  store_le32(header.input_size, bytes.data());
  store_le32(header.payload_size, bytes.data() + 4);
  return bytes;
}

// Reads the header from the first kHeaderSize bytes of a file.
inline CompressedHeader unpack_header(const std::uint8_t* bytes) {
  return {load_le32(bytes), load_le32(bytes + 4)};
}

// Writes the two bytes of a pair: the low 8 bits of the position, then its high 4 bits
// above length - 3.
inline void pack_pair(int position, int length, std::uint8_t* out) {
  assert(position >= 0 && position < kWindowSize);
  assert(length > kThreshold && length <= kMaxMatch);
  out[0] = static_cast<std::uint8_t>(position);
  out[1] = static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - (kThreshold + 1)));
}

}  // namespace lzss
