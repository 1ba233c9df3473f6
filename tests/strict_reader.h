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

// Refuses a file shorter than its header, whose length is not 8 + payload size, whose
// payload ends inside a unit or before the input size is reached, or that has payload
// bytes left over once the input size is reached.
ReadResult read_compressed(std::span<const std::uint8_t> file);

}  // namespace lzss::test
