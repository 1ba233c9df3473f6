// strict_reader.cpp - the reading rules of the compressed format.
#include "strict_reader.h"

#include <algorithm>
#include <array>

namespace lzss::test {
namespace {

// Assembles a 32-bit little-endian value from four bytes.
std::uint32_t load_le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A refusal carries ok false, no output and the reason.
ReadResult refuse(std::string why) { return {false, {}, std::move(why)}; }

}  // namespace

ReadResult read_compressed(std::span<const std::uint8_t> file, Sources sources) {
  constexpr std::size_t kHeader = 8;
  constexpr unsigned kRing = 4096;
  if (file.size() < kHeader) return refuse("file shorter than its header");
  // The sizes are held as 64-bit values, so 8 + payload_size cannot overflow.
  const std::uint64_t input_size = load_le32(file.data());
  const std::uint64_t payload_size = load_le32(file.data() + 4);
  if (file.size() != kHeader + payload_size) {
    return refuse("file length " + std::to_string(file.size()) + " is not 8 + payload size " +
                  std::to_string(payload_size));
  }
  const std::span<const std::uint8_t> payload = file.subspan(kHeader);

  std::array<std::uint8_t, kRing> ring;
  // The ring starts as spaces, and writing begins at 4078, so every earlier position holds that
  // initial fill.
  ring.fill(0x20);
  unsigned w = 4078;
  std::vector<std::uint8_t> out;
  // A 2-byte pair yields at most 18 bytes, so the output can never exceed 9 bytes per payload
  // byte; this bound caps the reservation when a header claims a huge input size.
  out.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>({input_size, std::uint64_t{9} * payload.size(), out.max_size()})));
  std::size_t in = 0;
  // Each produced byte goes both to the output and into the ring at w, which then wraps modulo
  // 4096.
  auto produce = [&](std::uint8_t b) {
    out.push_back(b);
    ring[w] = b;
    w = (w + 1) % kRing;
  };

  while (out.size() < input_size) {
    if (in >= payload.size()) return refuse("payload ends before the input size is reached");
    const std::uint8_t flags = payload[in++];
    // Flag bits are read from the lowest upward; once the input size is reached, the remaining
    // bits of that flag byte are ignored.
    for (int k = 0; k < 8 && out.size() < input_size; ++k) {
      if (flags & (1u << k)) {
        if (in + 1 > payload.size()) return refuse("payload ends inside a literal");
        produce(payload[in++]);
      } else {
        if (in + 2 > payload.size()) return refuse("payload ends inside a pair");
        const unsigned b0 = payload[in];
        const unsigned b1 = payload[in + 1];
        in += 2;
        // The position has 12 bits and the length runs from 3 to 18. For example, b0 0x34 and b1
        // 0x5A give position 0x534 and length 13.
        const unsigned p = b0 | (b1 & 0xF0u) << 4;
        const unsigned length = (b1 & 0x0Fu) + 3;
        // A source further back than this would read ring bytes that no unit has produced
        // yet (the first-read positions), or that the current lookahead has overwritten.
        const unsigned distance = (w - p) % kRing;
        // Only Sources::kWritten checks the source distance; a distance of 0 is a source at the
        // write position itself.
        if (sources == Sources::kWritten && (distance < 1 || distance > 4078)) {
          return refuse("pair source " + std::to_string(distance) + " positions back");
        }
        // Bytes are copied one at a time, so a source that overlaps the write position repeats the
        // bytes just produced; a distance of 1 repeats the last byte length times.
        for (unsigned j = 0; j < length; ++j) {
          // A pair that runs past the input size is refused rather than cut short.
          if (out.size() == input_size) return refuse("a pair runs past the input size");
          produce(ring[(p + j) % kRing]);
        }
      }
    }
  }
  // Payload bytes remaining once the output is complete make the file invalid.
  if (in != payload.size()) {
    return refuse(std::to_string(payload.size() - in) + " payload bytes left over");
  }
  return {true, std::move(out), {}};
}

}  // namespace lzss::test
