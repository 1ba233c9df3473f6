// constants.h - the fixed numbers of the compressed format and of the coder.
//
// Every other number in the engine is derived from these. Changing any of them
// changes the bytes of every file the tool writes, so none of them is a tuning knob.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzss {

// Bytes in the sliding ring that pairs point into; a pair stores a 12-bit position.
inline constexpr int kWindowSize = 4096;

// Longest match in bytes, and the lookahead the coder keeps; a pair stores length - 3 in 4 bits.
inline constexpr int kMaxMatch = 18;

// A match must be longer than this (in bytes) to be coded as a pair: a pair costs two
// bytes, so matches of one or two bytes are cheaper as literals.
inline constexpr int kThreshold = 2;

// Ring position of the first input byte; the 18 positions after it hold the first lookahead.
inline constexpr int kStartPos = kWindowSize - kMaxMatch;

// Byte value that fills ring positions 0..kStartPos-1 before the first input byte, so that
// the first strings of the input can already match it.
inline constexpr std::uint8_t kFillByte = 0x20;

// "No position": an empty child link, or a position that is in no tree.
inline constexpr int kNil = kWindowSize;

// Bytes of the window array: the ring plus a mirror of its first kMaxMatch - 1 positions, so
// that the string of any position can be read without wrapping.
inline constexpr int kWindowBytes = kWindowSize + kMaxMatch - 1;

// Bytes of the header at the front of every compressed file: input size, payload size.
inline constexpr std::size_t kHeaderSize = 8;

// Largest group: a flag byte and eight two-byte pairs.
inline constexpr int kMaxGroupBytes = 1 + 8 * 2;

static_assert((kWindowSize & (kWindowSize - 1)) == 0, "positions wrap with a mask");
static_assert(kWindowSize == 1 << 12, "a pair stores a 12-bit position");
static_assert(kMaxMatch - (kThreshold + 1) == 15, "a pair stores length - 3 in 4 bits");
static_assert(kStartPos == 4078);
static_assert(kWindowBytes == 4113);

}  // namespace lzss
