// main.cpp - reads a file into memory, compresses the buffer with the lzss library, and
// writes the complete compressed file: the same bytes as `lzss INPUT OUTPUT`.
#include <lzss/lzss.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  std::vector<std::uint8_t> file;
  try {
    file = lzss::compress(input);
  } catch (const std::exception& e) {  // lzss::SizeLimitError for 4 GiB and more
    std::fprintf(stderr, "cannot compress %s: %s\n", argv[1], e.what());
    return 1;
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes -> %zu bytes\n", argv[1], input.size(), file.size());
  return 0;
}
