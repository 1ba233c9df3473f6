// lzss.cpp - the in-memory form without hooks, compiled once into the library.
#include "lzss/lzss.h"

namespace lzss {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input) {
  return compress(input, NoHooks{});
}

}  // namespace lzss
