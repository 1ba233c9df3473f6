// lzss.h - the public interface of the library for C++: the one header to include. (From C
// and from other languages, lzss/lzss_c.h offers the same over a shared library.)
//
// Compressing
// -----------
// Every compress function here writes a complete compressed file, exactly the bytes that
// the `lzss` command writes for the same input: an 8-byte header (input size, then payload
// size, both unsigned 32-bit little-endian) followed by the payload. The bytes depend on the
// input alone, never on the platform, the buffer sizes or the way the input arrives, so a
// file made here can replace one made by the command and the other way round.
//
// Three forms, from the most convenient to the most controlled:
//
//   std::vector<std::uint8_t> file = lzss::compress(input_bytes);
//       The whole file in memory. The encoder's tables (about 81 KB) are allocated on the
//       heap for the call; the vector is reserved at its worst-case size up front.
//
//   lzss::EncodeStats stats = lzss::compress(source, sink, hooks);
//       Streams from a ByteSource to a ByteSink; the encoder's tables live on the calling
//       thread's stack (about 81 KB) and nothing is allocated on the heap.
//
//   lzss::EncodeStats stats = lzss::compress(encoder, source, sink, hooks);
//       The same, with an Encoder the caller owns and may reuse for any number of files
//       (one file at a time), for example as a static or a member object.
//
// Thread safety: the first two forms use an encoder of their own on every call, so they
// may run on several threads at once as long as no two calls share a source, a sink or a
// hooks object. An Encoder object serves one call at a time.
//
// Sources and sinks (lzss/byte_io.h): MemorySource reads a span, VectorSink appends to a
// std::vector. For anything else, derive from ByteSource and implement next_block(), or
// from ByteSink and implement drain() and overwrite_header(); the sink must be able to go
// back and replace the first 8 bytes it took, because the header is only known at the end
// (a sink over a pipe cannot, and should throw). The library reports failures by
// exceptions: it throws SizeLimitError when the input or the payload reaches 4 GiB, which
// the 32-bit header cannot describe, and passes on whatever the source or the sink throws.
// After an exception the sink holds an incomplete file, which the caller should discard.
//
// Hooks are optional: pass an object whose type defines either or both of
//   void progress(const lzss::EncodeStats& so_far);  // after every coding step
//   void summary(const lzss::EncodeStats& totals);   // once, after the last payload byte
// They are called directly (no virtual call), so an empty or inline hook costs nothing. The
// counts are the input bytes read and the payload bytes written so far; the header is not
// counted. An empty input calls neither hook. Hooks see the counts and cannot change the
// output.
//
// Decompressing
// -------------
//   std::vector<std::uint8_t> data = lzss::decompress(file_bytes);
//       The restored data in memory. The decoder's buffer (about 37 KB) is allocated on the
//       heap for the call; the vector is reserved at the size the header gives, but never
//       beyond what the payload at hand can produce (kMaxMatch bytes per pair of bytes), so
//       a header that claims gigabytes allocates nothing of the kind.
//
//   lzss::CompressedHeader header = lzss::decompress(source, sink);
//   lzss::CompressedHeader header = lzss::decompress(decoder, source, sink);
//       Streams a whole file from a ByteSource to a ByteSink and returns the header. The
//       sink's overwrite_header() is never called, so it may do nothing (DiscardSink, in
//       lzss/byte_io.h, takes the data and keeps none of it, for checking a file). The
//       decoder's buffer lives on the calling thread's stack (about 37 KB), or in a Decoder
//       the caller owns and may reuse, one file at a time; a WideDecoder (about 135 KB, for a
//       static or heap object) hands the sink 128 KiB blocks instead of 32 KiB ones, which
//       saves time where every block costs a system call. Nothing is allocated on the heap.
//
//   decoder.start(); decoder.feed(piece, is_last); decoder.restored(); decoder.take(n);
//       For a file that arrives in pieces (pushed, not pulled through a ByteSource), taken out
//       in pieces of any size: see Decoder in lzss/decoder.h. The same checks, the same
//       memory, and FormatError as soon as the bytes at hand show the damage.
//
// Any file in the format restores, whoever wrote it: every pair is valid whatever ring
// position it names, and the ring starts as spaces (0x20) throughout. A damaged file throws
// FormatError (lzss/decoder.h), which tells what is wrong and the byte offset, counted from
// the start of the file, where it shows: a file shorter than its header or than the payload
// size it gives, a payload that ends early, a pair that reaches past the restored size,
// payload left over, or bytes after the payload. What the source or the sink throws passes
// on. After an exception the sink may hold part of the data, which the caller should
// discard. The thread-safety rules are those of compressing.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "lzss/byte_io.h"
#include "lzss/decoder.h"
#include "lzss/encoder.h"
#include "lzss/parallel_encoder.h"

namespace lzss {

// How to compress.
struct CompressOptions {
  // Threads that compress: 1, the default, codes on the calling thread alone, as the lzss
  // command does; 0 takes one per core; more than 1 starts that many threads besides the
  // calling one (see ParallelEncoder in lzss/parallel_encoder.h). Every count gives the
  // same bytes.
  unsigned threads = 1;
};

template <class Hooks>
concept CompressHooks = !std::same_as<std::remove_cvref_t<Hooks>, CompressOptions>;

// Compresses everything `input` yields into `output` as a complete file and returns the
// counts that went into its header. Uses an Encoder on the stack (about 81 KB).
template <CompressHooks Hooks = NoHooks>
EncodeStats compress(ByteSource& input, ByteSink& output, Hooks&& hooks = {}) {
  Encoder encoder;
  return compress(encoder, input, output, hooks);
}

// Worst-case size of the complete file for `input_size` bytes: the header, one byte per
// input byte, and a flag byte for every eight units.
constexpr std::uint64_t max_compressed_size(std::uint64_t input_size) {
  return kHeaderSize + input_size + (input_size + 7) / 8;
}

// The complete compressed file for `input`.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input);

// The same with options. With more than one thread the encoder (about 85 KB) lives on the
// stack as with one, and 130 KB are allocated for the call, and once a block is split
// (never for an input of one block) 512 KB more and 220 KB per thread besides the calling
// one, which start then; all is released, and every thread joined, before the call returns
// or throws. Where the threads or their memory cannot be had, the calling thread codes
// alone, to the same bytes.
EncodeStats compress(ByteSource& input, ByteSink& output, const CompressOptions& options);

// The complete compressed file for `input`, with hooks as above. The encoder's tables
// (about 81 KB) are allocated on the heap for the call.
template <CompressHooks Hooks>
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input, Hooks&& hooks) {
  // Refused before anything is allocated; the encoder would only notice after 4 GiB.
  if (std::uint64_t{input.size()} > 0xFFFFFFFFu) {
    throw SizeLimitError("input is 4 GiB or larger");
  }
  const auto encoder = std::make_unique<Encoder>();
  std::vector<std::uint8_t> file;
  // Reserved once, so the vector never moves while the encoder runs; pages that are never
  // written are never touched.
  const std::uint64_t bound = max_compressed_size(input.size());
  if (bound <= file.max_size()) file.reserve(static_cast<std::size_t>(bound));
  MemorySource source(input);
  VectorSink sink(file);
  compress(*encoder, source, sink, hooks);
  return file;
}

// The complete compressed file for `input`, compressed with `options`.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input,
                                   const CompressOptions& options);

// Restores the data of the complete compressed file `file`. Throws FormatError if it is
// damaged.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> file);

// Restores a complete compressed file from `input` into `output` with a decoder the caller
// owns, and returns its header. Throws FormatError if it is damaged.
template <std::size_t kBlock>
CompressedHeader decompress(BasicDecoder<kBlock>& decoder, ByteSource& input, ByteSink& output) {
  return decoder.run(input, output);
}

// The same with a decoder on the stack (about 37 KB).
inline CompressedHeader decompress(ByteSource& input, ByteSink& output) {
  Decoder decoder;
  return decoder.run(input, output);
}

}  // namespace lzss
