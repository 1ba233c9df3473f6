// main.cpp - reads a compressed file into memory, restores it with the lzss library, and
// writes the restored data: the same bytes as `unlzss INPUT OUTPUT`.
#include <lzss/lzss.h>

#include <cstdint>
#include <cstdio>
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
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  std::vector<std::uint8_t> data;
  try {
    data = lzss::decompress(file);
  } catch (const lzss::FormatError& damage) {
    // What is wrong, and damage.offset(), the byte of the file where it shows.
    std::fprintf(stderr, "%s is damaged: %s\n", argv[1], damage.what());
    return 1;
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes -> %zu bytes\n", argv[1], file.size(), data.size());
  return 0;
}
