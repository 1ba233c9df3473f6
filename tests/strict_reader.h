// strict_reader.h - restores the input from a compressed file, refusing any file that is
// not exactly what a complete run writes. Written from the format's reading rules alone;
// it shares no code with the encoder, so it checks the encoder independently.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lzss::test {

struct ReadResult {
  bool ok = false;
  std::vector<std::uint8_t> data;  // the restored input, when ok
  std::string error;               // why the file was refused, when not ok
};

// Which pair sources a file may name.
enum class Sources {
  // Only what the compressor can write: 1 to 4078 positions behind the byte being produced.
  kWritten,
  // Any of the 4096 positions, as a reader of files from any writer must accept; the whole
  // ring starts as spaces.
  kAny,
};

// Refuses a file shorter than its header, whose length is not 8 + payload size, whose
// payload ends inside a unit or before the input size is reached, that has payload bytes
// left over once the input size is reached, or that names a source outside `sources`.
ReadResult read_compressed(std::span<const std::uint8_t> file, Sources sources = Sources::kWritten);

}  // namespace lzss::test
