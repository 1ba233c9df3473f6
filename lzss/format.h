// format.h - byte layout of the compressed file: the header and the two-byte pair.
//
// A compressed file is an 8-byte header (input size, payload size, both 32-bit
// little-endian) followed by the payload: groups of a flag byte and up to eight units.
// Bit k of the flag byte (bit 0 = 1) says whether unit k is a literal (1, one byte) or a
// pair (0, two bytes: a 12-bit absolute ring position and the match length - 3 in 4 bits).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "lzss/constants.h"

namespace lzss {

// Both sizes of a finished file. Every field of the format is 32 bits wide, so an input
// or a payload of 2^32 bytes or more cannot be described.
struct CompressedHeader {
  std::uint32_t input_size = 0;
  std::uint32_t payload_size = 0;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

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
