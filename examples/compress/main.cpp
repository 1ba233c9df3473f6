// main.cpp - compresses a file of any size in fixed memory with the lzss library's push
// compressor, reading and writing 64 KiB at a time, and writes the complete compressed
// file: the same bytes as `lzss INPUT OUTPUT`.
#include <lzss/lzss.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <span>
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
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 1;
  }

  std::vector<std::uint8_t> piece(65536);
  std::vector<std::uint8_t> buffer(65536);
  lzss::Compressor compressor;
  std::uint64_t read_total = 0;
  try {
    // The output begins with 8 zero bytes in place of the header, which is known only at
    // the end; then the header is written over them.
    bool last = false;
    while (!last) {
      in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      if (in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
      }
      last = in.eof();
      std::span<const std::uint8_t> input(piece.data(), static_cast<std::size_t>(in.gcount()));
      read_total += input.size();
      std::size_t n = 0;
      do {
        n = compressor.run(input, buffer, last);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
      } while (!input.empty() || n == buffer.size());
    }
    const lzss::HeaderBytes header = compressor.header();
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
  } catch (const std::exception& e) {  // lzss::SizeLimitError for 4 GiB and more
    std::fprintf(stderr, "cannot compress %s: %s\n", argv[1], e.what());
    return 1;
  }
  out.seekp(0, std::ios::end);
  const std::streamoff written = out.tellp();
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %llu bytes -> %lld bytes\n", argv[1],
              static_cast<unsigned long long>(read_total), static_cast<long long>(written));
  return 0;
}
