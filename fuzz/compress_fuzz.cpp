// compress_fuzz.cpp - compresses each input in memory with the match trees checked after
// every insert and remove, reads the file back with the strict reader and with the library's
// decompress(), and compresses again to require the very same bytes. Any breach aborts,
// which the fuzzer reports.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "lzss/lzss.h"
#include "strict_reader.h"
#include "test_support.h"
#include "tree_checker.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "compress_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lzss::test;
  const std::span<const std::uint8_t> input(data, size);

  TreeCheckHooks checks;
  Bytes file;
  try {
    file = compress_bytes(input, checks);
  } catch (const std::logic_error& broken) {
    fail("match tree broken", broken.what());
  }
  if (size > 0 && checks.checks == 0) fail("the trees were never checked", "");

  const ReadResult read = read_compressed(file);
  if (!read.ok) fail("strict reader refused the file", read.error);
  if (read.data.size() != size || !std::equal(read.data.begin(), read.data.end(), data)) {
    fail("the file does not restore the input", "");
  }
  if (compress_bytes(input) != file) fail("a second run gave other bytes", "");
  try {
    if (lzss::decompress(file) != read.data) fail("decompress restored other bytes", "");
  } catch (const lzss::FormatError& error) {
    fail("decompress refused the file", error.what());
  }
  return 0;
}
