// decoder.cpp - the two decoding loops, and the checks at the edges of the file.
#include "lzss/decoder.h"

#include <algorithm>
#include <cstring>

namespace lzss {

const char* describe(FormatProblem problem) {
  switch (problem) {
    case FormatProblem::kShortHeader:
      return "the file is shorter than its 8-byte header";
    case FormatProblem::kFileEnds:
      return "the file is shorter than its header says";
    case FormatProblem::kPayloadEnds:
      return "the payload ends before the restored size is reached";
    case FormatProblem::kPairPastEnd:
      return "a pair reaches past the restored size";
    case FormatProblem::kPayloadLeftOver:
      return "payload bytes are left over after the restored size is reached";
    case FormatProblem::kBytesAfterPayload:
      return "the file is longer than its header says";
  }
  return "the file is damaged";
}

FormatError::FormatError(FormatProblem problem, std::uint64_t offset, const std::string& detail)
    : std::runtime_error(std::string(describe(problem)) +
                         (detail.empty() ? "" : " (" + detail + ")") + " at byte " +
                         std::to_string(offset)),
      problem_(problem),
      offset_(offset) {}

namespace {

// Copies the `length` bytes that start `distance` bytes behind `to`, one after the other as
// if byte by byte, so that a source closer than `length` repeats what the copy has just
// written. May write up to 29 bytes past the end of the copy.
inline void copy_match(std::uint8_t* to, std::size_t distance, unsigned length) {
  const std::uint8_t* from = to - distance;
  if (distance >= 16) {
    // Each move reads only bytes in place before it starts: 16 bytes back at least.
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 16);
  } else if (distance >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + 16, from + 16, 8);
  } else {
    for (unsigned j = 0; j < length; ++j) to[j] = from[j];
  }
}

// Produces the pair (b0, b1) at index o of `buffer`, where index i holds ring position
// (i + kStartPos) mod kWindowSize; returns its length. The source lies 1 to kWindowSize
// indexes back, a whole ring when the pair names o's own position.
inline unsigned produce_pair(std::uint8_t* buffer, std::size_t o, unsigned b0, unsigned b1) {
  const unsigned position = b0 | (b1 & 0xF0u) << 4;
  const unsigned length = (b1 & 0x0Fu) + (kThreshold + 1);
  const std::size_t distance =
      ((o + kStartPos - position - 1) & static_cast<std::size_t>(kWindowSize - 1)) + 1;
  copy_match(buffer + o, distance, length);
  return length;
}

// Decodes whole groups without a check per unit while o < fast_end and the input in hand
// holds a whole group. The caller guarantees room for a group's output from any o below
// fast_end, and that the restored size lies at least that far away.
inline void decode_fast(std::uint8_t* buffer, std::size_t& o_ref, std::size_t fast_end,
                        const std::uint8_t*& in_ref, const std::uint8_t* in_end) {
  // Local copies, so that both stay in registers.
  std::size_t o = o_ref;
  const std::uint8_t* in = in_ref;
  while (o < fast_end && in_end - in >= kMaxGroupBytes) {
    unsigned flags = *in++;
    if (flags == 0xFF) {
      std::memcpy(buffer + o, in, 8);
      in += 8;
      o += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k, flags >>= 1) {
      if (flags & 1) {
        buffer[o++] = *in++;
      } else {
        o += produce_pair(buffer, o, in[0], in[1]);
        in += 2;
      }
    }
  }
  o_ref = o;
  in_ref = in;
}

}  // namespace

Decoder::Decoder() { std::fill(std::begin(buffer_), std::end(buffer_), kFillByte); }

CompressedHeader Decoder::run(ByteSource& input, ByteSink& output) {
  static_assert(kBlockSize % kWindowSize == 0, "the block moves on in whole rings");
  static_assert(kCopyOverrun >= 32 - (kThreshold + 1), "room for the overrun of a copy");

  std::uint8_t header_bytes[kHeaderSize];
  for (std::size_t i = 0; i < kHeaderSize; ++i) {
    const int c = input.get();
    if (c == ByteSource::kEnd) {
      throw FormatError(FormatProblem::kShortHeader, i, std::to_string(i) + " bytes");
    }
    header_bytes[i] = static_cast<std::uint8_t>(c);
  }
  const CompressedHeader header = unpack_header(header_bytes);

  // The payload in hand is in..in_end; payload_left bytes of it are still in the source.
  const std::uint8_t* in = nullptr;
  const std::uint8_t* in_end = nullptr;
  std::uint64_t payload_left = header.payload_size;
  bool bytes_after_payload = false;
  const auto offset = [&]() {
    return kHeaderSize + (header.payload_size - payload_left) -
           static_cast<std::uint64_t>(in_end - in);
  };
  // Takes the next block of payload from the source; false once the payload size is used up.
  const auto next_block = [&]() {
    if (payload_left == 0) return false;
    const std::span<const std::uint8_t> block = input.read_block();
    if (block.empty()) {
      throw FormatError(FormatProblem::kFileEnds, offset(),
                        std::to_string(payload_left) + " bytes missing");
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), payload_left));
    in = block.data();
    in_end = in + take;
    payload_left -= take;
    bytes_after_payload = take < block.size();
    return true;
  };
  // The next payload byte, or -1 once the payload size is used up.
  const auto fetch = [&]() -> int {
    if (in == in_end && !next_block()) return -1;
    return *in++;
  };

  std::fill(buffer_, buffer_ + kHistory, kFillByte);
  std::uint8_t* const buffer = buffer_;
  std::size_t o = kHistory;  // where the next byte goes
  // Index at which the restored size is reached.
  std::uint64_t end_index = kHistory + std::uint64_t{header.input_size};

  while (o < end_index) {
    if (o >= kHistory + kBlockSize) {
      // Hand on whole rings, so that index and ring position stay in step, and keep the
      // last kWindowSize bytes and the rest of the block.
      const std::size_t done = (o - kHistory) / kWindowSize * kWindowSize;
      output.write(buffer + kHistory, done);
      std::memmove(buffer, buffer + done, o - done);
      o -= done;
      end_index -= done;
    }

    // Whole groups without checks, while a group fits the input in hand, the block and the
    // restored size.
    const std::size_t fast_end = static_cast<std::size_t>(std::min<std::uint64_t>(
        kHistory + kBlockSize, end_index > kGroupOutput ? end_index - kGroupOutput : 0));
    decode_fast(buffer, o, fast_end, in, in_end);
    if (o >= end_index || o >= kHistory + kBlockSize) continue;

    // One group with every unit checked: near the end of the input in hand, of the block or
    // of the restored data.
    const int flags = fetch();
    if (flags < 0) throw FormatError(FormatProblem::kPayloadEnds, offset(), "at a flag byte");
    for (int k = 0; k < 8 && o < end_index; ++k) {
      if (flags & (1 << k)) {
        const int literal = fetch();
        if (literal < 0) {
          throw FormatError(FormatProblem::kPayloadEnds, offset(), "inside a literal");
        }
        buffer[o++] = static_cast<std::uint8_t>(literal);
        continue;
      }
      const int b0 = fetch();
      const int b1 = b0 < 0 ? -1 : fetch();
      if (b1 < 0) throw FormatError(FormatProblem::kPayloadEnds, offset(), "inside a pair");
      const unsigned length = (static_cast<unsigned>(b1) & 0x0Fu) + (kThreshold + 1);
      if (o + length > end_index) {
        throw FormatError(FormatProblem::kPairPastEnd, offset() - 2,
                          std::to_string(o + length - end_index) + " bytes too many");
      }
      o += produce_pair(buffer, o, static_cast<unsigned>(b0), static_cast<unsigned>(b1));
    }
  }

  // The restored size is reached: the payload must end here, and the file with it.
  if (in != in_end || payload_left != 0) {
    const std::uint64_t at = offset();
    const std::uint64_t left = header.payload_size - (at - kHeaderSize);
    if (in == in_end && input.read_block().empty()) {
      throw FormatError(FormatProblem::kFileEnds, at, std::to_string(left) + " bytes missing");
    }
    throw FormatError(FormatProblem::kPayloadLeftOver, at, std::to_string(left) + " bytes");
  }
  if (bytes_after_payload || !input.read_block().empty()) {
    throw FormatError(FormatProblem::kBytesAfterPayload, offset(), "");
  }
  output.write(buffer + kHistory, o - kHistory);
  output.flush();
  return header;
}

}  // namespace lzss
