// lzss_c.cpp - the C interface over the engine. Every call keeps its state on the stack or
// in the caller's memory, and turns every exception into a status before it returns: nothing
// of C++ crosses.
#include "lzss/lzss_c.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "lzss/decoder.h"
#include "lzss/encoder.h"
#include "lzss/lzss.h"
#include "lzss/push_compressor.h"
#include "lzss/version.h"

namespace {

using namespace lzss;

// Thrown by the adapters below and caught at the boundary; plain types, which carry nothing
// that would need allocating.
struct DestinationTooSmall {};
struct ReadFailed {};
struct WriteFailed {};

// Writes into the caller's buffer and never past its end.
class DestinationSink final : public ByteSink {
 public:
  DestinationSink(void* destination, std::size_t capacity)
      : ByteSink(buffer_),
        destination_(static_cast<std::uint8_t*>(destination)),
        capacity_(capacity) {}
  std::size_t written() const { return written_; }

 private:
  void drain(std::span<const std::uint8_t> bytes) override {
    // This check keeps written_ at or below capacity_, so the subtraction cannot wrap. If capacity
    // is 10, written is 8 and 3 bytes arrive, then 3 > 2 and it throws before any copy: the
    // destination never holds a partly copied block.
    if (bytes.size() > capacity_ - written_) throw DestinationTooSmall{};
    std::memcpy(destination_ + written_, bytes.data(), bytes.size());
    written_ += bytes.size();
  }
  // The header was drained first, so it is in the destination already.
  void overwrite_header(const HeaderBytes& header) override {
    // No capacity check is needed here: drain already checked these leading bytes when it accepted
    // them.
    std::memcpy(destination_, header.data(), header.size());
  }

  std::uint8_t buffer_[4096];
  std::uint8_t* destination_;
  std::size_t capacity_;
  std::size_t written_ = 0;
};

// Pulls the input from the caller's C read callback, one block of up to 8192 bytes at a time into
// its own buffer.
class ReaderSource final : public ByteSource {
 public:
  explicit ReaderSource(const lzss_reader& reader) : reader_(reader) {}

 private:
  std::span<const std::uint8_t> next_block() override {
    std::size_t got = 0;
    // A nonzero return is a failure. A reader that reports more bytes than it was offered is
    // treated the same way, since the returned span would otherwise reach past buffer_. A count of
    // 0 passes through as the end of the input.
    if (reader_.read(reader_.user, buffer_, sizeof buffer_, &got) != 0 || got > sizeof buffer_) {
      throw ReadFailed{};
    }
    return {buffer_, got};
  }

  // This is a reference to the caller's struct, so it must outlive the source. Each use builds the
  // source inside the call that received the struct.
  const lzss_reader& reader_;
  std::uint8_t buffer_[8192];
};

// Hands each drained block to the caller's write callback. The final header goes to
// rewrite_header, which compressing therefore needs.
class WriterSink final : public ByteSink {
 public:
  explicit WriterSink(const lzss_writer& writer) : ByteSink(buffer_), writer_(writer) {}

 private:
  void drain(std::span<const std::uint8_t> bytes) override {
    if (writer_.write(writer_.user, bytes.data(), bytes.size()) != 0) throw WriteFailed{};
  }
  void overwrite_header(const HeaderBytes& header) override {
    if (writer_.rewrite_header(writer_.user, header.data()) != 0) throw WriteFailed{};
  }

  const lzss_writer& writer_;
  std::uint8_t buffer_[4096];
};

// The damage statuses follow the order of FormatProblem, so each maps to the other by
// arithmetic, and the reader's descriptions serve as their texts.
static_assert(LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kShortHeader) ==
              LZSS_DAMAGED_SHORT_HEADER);
// The asserts fix each problem's value: this one holds only if kBytesAfterPayload is 5, since 3 +
// 5 is LZSS_DAMAGED_BYTES_AFTER_PAYLOAD, which is 8.
static_assert(LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kBytesAfterPayload) ==
              LZSS_DAMAGED_BYTES_AFTER_PAYLOAD);
static_assert(LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kFileEnds) ==
                  LZSS_DAMAGED_FILE_ENDS &&
              LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kPayloadEnds) ==
                  LZSS_DAMAGED_PAYLOAD_ENDS &&
              LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kPairPastEnd) ==
                  LZSS_DAMAGED_PAIR_PAST_END &&
              LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(FormatProblem::kPayloadLeftOver) ==
                  LZSS_DAMAGED_PAYLOAD_LEFT_OVER);

// Maps a problem to its status by offset: kPairPastEnd, at 3 by the asserts above, gives 3 + 3 =
// 6, LZSS_DAMAGED_PAIR_PAST_END.
lzss_status damage_status(FormatProblem problem) {
  return static_cast<lzss_status>(LZSS_DAMAGED_SHORT_HEADER + static_cast<int>(problem));
}

// This is the inverse of damage_status. It is called only after lzss_is_damage has accepted the
// status, so the subtraction lands on a listed problem.
FormatProblem damage_problem(lzss_status status) {
  return static_cast<FormatProblem>(status - LZSS_DAMAGED_SHORT_HEADER);
}

// Every status's name and, but for damage, its text; by the status's value.
struct StatusWords {
  const char* name;
  const char* text;
};
// Each row's index is its status value. The damage rows have no text, because lzss_status_text
// answers those statuses through describe before it looks here.
constexpr StatusWords kStatusWords[] = {
    {"ok", "success"},
    {"destination-too-small", "the destination is too small"},
    {"too-large", "the input or the compressed data would reach 4 GiB"},
    {"short-header", nullptr},
    {"file-ends", nullptr},
    {"payload-ends", nullptr},
    {"pair-past-end", nullptr},
    {"payload-left-over", nullptr},
    {"bytes-after-payload", nullptr},
    {"read-failed", "reading the input failed"},
    {"write-failed", "writing the output failed"},
    {"invalid-argument", "a required pointer is null"},
    {"callback-threw", "a callback threw a C++ exception"},
    {"out-of-memory", "out of memory"},
};
// Adding a status without adding a row here stops the build.
static_assert(std::size(kStatusWords) == LZSS_OUT_OF_MEMORY + 1);

const StatusWords* words_of(lzss_status status) {
  // Casting to unsigned turns a negative value into a huge one, so one comparison rejects values
  // on both sides. For example, -1 becomes UINT_MAX and gives null.
  const auto index = static_cast<unsigned>(status);
  return index < std::size(kStatusWords) ? &kStatusWords[index] : nullptr;
}

// Runs `call` and turns whatever it throws into a status.
template <class Call>
lzss_status guarded(Call&& call, std::uint64_t* damage_offset) {
  // The order of the handlers matters only in that catch (...) comes last. Only a FormatError
  // writes the damage offset; every other failure leaves *damage_offset untouched.
  try {
    call();
    return LZSS_OK;
  } catch (const FormatError& damage) {
    if (damage_offset != nullptr) *damage_offset = damage.offset();
    return damage_status(damage.problem());
  } catch (const SizeLimitError&) {
    return LZSS_TOO_LARGE;
  } catch (const DestinationTooSmall&) {
    return LZSS_DESTINATION_TOO_SMALL;
  } catch (const ReadFailed&) {
    return LZSS_READ_FAILED;
  } catch (const WriteFailed&) {
    return LZSS_WRITE_FAILED;
  } catch (const std::bad_alloc&) {
    return LZSS_OUT_OF_MEMORY;
  } catch (...) {
    // Only a C++ callback that throws gets here; its exception must not cross into C.
    return LZSS_CALLBACK_THREW;
  }
}

// Lets every optional output pointer be null: the value is dropped instead of stored.
template <class Value>
void store(Value* where, Value value) {
  if (where != nullptr) *where = value;
}

// The compressing calls, on the calling thread alone or, kThreads, on `threads` threads.
// The first goes straight to the Encoder, so that a program that never asks for threads
// links nothing of them (the WebAssembly build, for one).
template <bool kThreads>
void compress_with(unsigned threads, ByteSource& source, ByteSink& sink, EncodeStats& stats) {
  if constexpr (kThreads) {
    stats = compress(source, sink, CompressOptions{.threads = threads});
  } else {
    Encoder encoder;
    stats = lzss::compress(encoder, source, sink);
  }
}

template <bool kThreads>
lzss_status compress_memory(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                            size_t* written, unsigned threads) {
  // Clearing the count first means every failing return, the early ones included, reports 0 bytes
  // written.
  store(written, size_t{0});
  // A null buffer is accepted only with a size of 0, so a zero-length input or destination needs
  // no real pointer.
  if ((src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
    return LZSS_INVALID_ARGUMENT;
  }
  // Refused before a byte is read: the encoder would only notice after 4 GiB.
  if (!fits_header(src_size)) return LZSS_TOO_LARGE;
  return guarded(
      [&] {
        MemorySource source({static_cast<const std::uint8_t*>(src), src_size});
        DestinationSink sink(dst, dst_capacity);
        EncodeStats stats;
        compress_with<kThreads>(threads, source, sink, stats);
        // Stored only after the whole file is out; a failure thrown earlier leaves the 0 from the
        // start.
        store(written, sink.written());
      },
      nullptr);
}

template <bool kThreads>
lzss_status compress_streams(const lzss_reader* reader, const lzss_writer* writer,
                             lzss_sizes* sizes, unsigned threads) {
  // rewrite_header is required here, unlike when restoring: the compressor's header is known only
  // at the end and must replace the first 8 bytes written.
  if (reader == nullptr || reader->read == nullptr || writer == nullptr ||
      writer->write == nullptr || writer->rewrite_header == nullptr) {
    return LZSS_INVALID_ARGUMENT;
  }
  return guarded(
      [&] {
        ReaderSource source(*reader);
        WriterSink sink(*writer);
        EncodeStats stats;
        compress_with<kThreads>(threads, source, sink, stats);
        store(sizes, lzss_sizes{stats.bytes_in, stats.bytes_out});
      },
      nullptr);
}

}  // namespace

// A push compressor, and the failure that stopped it, given again at every later call.
struct lzss_compressor {
  // The thread count goes straight to the PushCompressor.
  explicit lzss_compressor(unsigned threads) : compressor(threads) {}
  PushCompressor compressor;
  // Once a call fails, its status is kept here, and every later run returns it without touching
  // the compressor.
  lzss_status status = LZSS_OK;
};

// A Decoder fed piece by piece, and the damage it found, given again at every later call.
struct lzss_decompressor {
  Decoder decoder;
  lzss_status status = LZSS_OK;
  // Kept so that repeated calls after damage can report the same offset again.
  std::uint64_t damage_offset = 0;
};

extern "C" {

const char* lzss_status_text(lzss_status status) {
  // Damage statuses take their text from describe. For every other known status the row's text is
  // not null, and values outside the table get "unknown status".
  if (lzss_is_damage(status)) return describe(damage_problem(status));
  const StatusWords* words = words_of(status);
  return words != nullptr ? words->text : "unknown status";
}

const char* lzss_status_name(lzss_status status) {
  const StatusWords* words = words_of(status);
  return words != nullptr ? words->name : "unknown";
}

int lzss_is_damage(lzss_status status) {
  // The damage statuses are exactly the contiguous range 3 to 8.
  return status >= LZSS_DAMAGED_SHORT_HEADER && status <= LZSS_DAMAGED_BYTES_AFTER_PAYLOAD;
}

const char* lzss_version(void) { return kVersion; }

unsigned lzss_version_number(void) {
  // For example, version 1.2.3 gives 10000 + 200 + 3 = 10203.
  return static_cast<unsigned>(kVersionMajor * 10000 + kVersionMinor * 100 + kVersionPatch);
}

uint64_t lzss_compress_bound(uint64_t input_size) { return max_compressed_size(input_size); }

uint64_t lzss_restored_bound(uint64_t file_size) { return max_restored_size(file_size); }

lzss_status lzss_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                          size_t* written) {
  // The count of 1 is never read: the false instantiation goes straight to the Encoder.
  return compress_memory<false>(src, src_size, dst, dst_capacity, written, 1);
}

lzss_status lzss_compress_threads(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                  size_t* written, unsigned threads) {
  return compress_memory<true>(src, src_size, dst, dst_capacity, written, threads);
}

lzss_status lzss_restored_size(const void* src, size_t src_size, uint64_t* restored_size) {
  if (src == nullptr || restored_size == nullptr) return LZSS_INVALID_ARGUMENT;
  // Too short to hold a header, so this reports short-header damage without reading anything.
  if (src_size < kHeaderSize) return LZSS_DAMAGED_SHORT_HEADER;
  *restored_size = unpack_header(static_cast<const std::uint8_t*>(src)).input_size;
  return LZSS_OK;
}

lzss_status lzss_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                            size_t* written, uint64_t* damage_offset) {
  store(written, size_t{0});
  if ((src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
    return LZSS_INVALID_ARGUMENT;
  }
  const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(src), src_size);
  // A file too short for a header claims 0. That passes both size checks below, and the decoder is
  // left to judge the file.
  const std::uint64_t claimed = src_size >= kHeaderSize ? unpack_header(file.data()).input_size : 0;
  return guarded(
      [&] {
        Decoder decoder;
        MemorySource source(file);
        // For example, a 10-byte file has 2 payload bytes, so by the header's rule of 18 for every
        // 2 it can restore at most 18. If it claims 1000 and the destination holds 100, both tests
        // hold and the file is decoded into nothing to find the damage.
        if (claimed > dst_capacity && claimed > max_restored_size(src_size)) {
          // More than the file can hold: it is damaged, and reading it finds where. A claim
          // that only outgrows the destination would make the caller retry with the memory
          // the header asks for.
          DiscardSink nowhere;
          decoder.run(source, nowhere);
        }
        // The claim is either one the file could hold but that outgrows the destination, or the
        // discard pass found no damage. In both cases nothing is written into dst.
        if (claimed > dst_capacity) throw DestinationTooSmall{};
        DestinationSink sink(dst, dst_capacity);
        // The DestinationSink still refuses any block past dst_capacity, whatever the header
        // claimed.
        decoder.run(source, sink);
        store(written, sink.written());
      },
      damage_offset);
}

lzss_status lzss_compress_stream(const lzss_reader* reader, const lzss_writer* writer,
                                 lzss_sizes* sizes) {
  return compress_streams<false>(reader, writer, sizes, 1);
}

lzss_status lzss_compress_stream_threads(const lzss_reader* reader, const lzss_writer* writer,
                                         lzss_sizes* sizes, unsigned threads) {
  return compress_streams<true>(reader, writer, sizes, threads);
}

lzss_status lzss_decompress_stream(const lzss_reader* reader, const lzss_writer* writer,
                                   lzss_sizes* sizes, uint64_t* damage_offset) {
  if (reader == nullptr || reader->read == nullptr || writer == nullptr ||
      writer->write == nullptr) {
    return LZSS_INVALID_ARGUMENT;
  }
  // rewrite_header is not required here: restoring writes straight through and never goes back.
  return guarded(
      [&] {
        Decoder decoder;
        ReaderSource source(*reader);
        WriterSink sink(*writer);
        // The returned header supplies the reported sizes, so they are stored only after the whole
        // file has been restored.
        const CompressedHeader header = decoder.run(source, sink);
        store(sizes, lzss_sizes{header.input_size, header.payload_size});
      },
      damage_offset);
}

// The extra alignof - 1 bytes let std::align find an aligned spot at any starting address. For
// example, with an alignment of 8, at most 7 bytes are skipped.
size_t lzss_compressor_size(void) { return sizeof(lzss_compressor) + alignof(lzss_compressor) - 1; }

lzss_compressor* lzss_compressor_init(void* memory, size_t size, unsigned threads) {
  if (memory == nullptr) return nullptr;
  void* place = memory;
  // std::align moves place forward to an aligned address and returns null when the object no
  // longer fits in the remaining size.
  if (std::align(alignof(lzss_compressor), sizeof(lzss_compressor), place, size) == nullptr) {
    return nullptr;
  }
  // Memory for the threads that cannot be had leaves the compressor on one thread.
  return new (place) lzss_compressor(threads);
}

lzss_status lzss_compressor_run(lzss_compressor* compressor, const void* src, size_t src_size,
                                size_t* src_used, void* dst, size_t dst_capacity,
                                size_t* dst_written, int last) {
  // Both counts are cleared before validation, so a rejected call reports that nothing was taken
  // or written.
  store(src_used, size_t{0});
  store(dst_written, size_t{0});
  if (compressor == nullptr || src_used == nullptr || dst_written == nullptr ||
      (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
    return LZSS_INVALID_ARGUMENT;
  }
  // A compressor that already failed repeats its status and does no work.
  if (compressor->status != LZSS_OK) return compressor->status;
  std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(src), src_size);
  // run shrinks input to what it did not take, so the count taken is the difference. For example,
  // 100 bytes in with 40 left gives 60. If run throws, neither count is assigned and both stay 0.
  compressor->status = guarded(
      [&] {
        *dst_written = compressor->compressor.run(
            input, {static_cast<std::uint8_t*>(dst), dst_capacity}, last != 0);
        *src_used = src_size - input.size();
      },
      nullptr);
  // The status is stored even when it is OK, so a later failure overwrites it and every call after
  // that repeats the failure.
  return compressor->status;
}

int lzss_compressor_finished(const lzss_compressor* compressor) {
  return compressor != nullptr && compressor->status == LZSS_OK &&
         compressor->compressor.finished();
}

int lzss_compressor_header(const lzss_compressor* compressor, unsigned char header[8]) {
  // lzss_compressor_finished is false for a null or failed compressor, so a header is handed out
  // only after a successful finish.
  if (!lzss_compressor_finished(compressor) || header == nullptr) return 0;
  const HeaderBytes bytes = compressor->compressor.header();
  std::memcpy(header, bytes.data(), bytes.size());
  return 1;
}

void lzss_compressor_end(lzss_compressor* compressor) {
  // The object was built with placement new, so it is destroyed in place; the caller frees the
  // memory itself.
  if (compressor != nullptr) compressor->~lzss_compressor();
}

size_t lzss_decompressor_size(void) {
  return sizeof(lzss_decompressor) + alignof(lzss_decompressor) - 1;
}

lzss_decompressor* lzss_decompressor_init(void* memory, size_t size, unsigned flags) {
  // Any flag bit other than LZSS_DECOMPRESSOR_LEAVE_TRAILING makes init fail instead of being
  // ignored.
  if (memory == nullptr || (flags & ~LZSS_DECOMPRESSOR_LEAVE_TRAILING) != 0) return nullptr;
  void* place = memory;
  if (std::align(alignof(lzss_decompressor), sizeof(lzss_decompressor), place, size) == nullptr) {
    return nullptr;
  }
  auto* decompressor = new (place) lzss_decompressor;
  // The flag chooses whether bytes after the file are left in the input or treated as damage.
  decompressor->decoder.start((flags & LZSS_DECOMPRESSOR_LEAVE_TRAILING) != 0
                                  ? TrailingBytes::kLeave
                                  : TrailingBytes::kDamage);
  return decompressor;
}

lzss_status lzss_decompressor_run(lzss_decompressor* decompressor, const void* src, size_t src_size,
                                  size_t* src_used, void* dst, size_t dst_capacity,
                                  size_t* dst_written, int last, uint64_t* damage_offset) {
  store(src_used, size_t{0});
  store(dst_written, size_t{0});
  if (decompressor == nullptr || src_used == nullptr || dst_written == nullptr ||
      (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
    return LZSS_INVALID_ARGUMENT;
  }
  // A damaged decompressor answers again with the same status and the same offset it stored,
  // without decoding.
  if (decompressor->status != LZSS_OK) {
    store(damage_offset, decompressor->damage_offset);
    return decompressor->status;
  }
  Decoder& decoder = decompressor->decoder;
  std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(src), src_size);
  lzss_status status = guarded(
      [&] {
        *dst_written =
            decoder.decode(input, {static_cast<std::uint8_t*>(dst), dst_capacity}, last != 0);
        *src_used = src_size - input.size();
        // decode records damage instead of throwing, so both counts are assigned first. Rethrowing
        // afterwards lets guarded turn the damage into a status while the bytes restored before it
        // are still counted.
        if (decoder.damaged()) throw decoder.damage();
      },
      &decompressor->damage_offset);
  // Only a failure is saved, so the stored status stays OK for as long as the file is sound.
  if (status != LZSS_OK) {
    decompressor->status = status;
    store(damage_offset, decompressor->damage_offset);
  }
  return status;
}

size_t lzss_decompressor_pending(const lzss_decompressor* decompressor) {
  // Bytes the decoder has restored but not yet written into a caller's destination.
  return decompressor == nullptr ? 0 : decompressor->decoder.restored().size();
}

int lzss_decompressor_finished(const lzss_decompressor* decompressor) {
  return decompressor != nullptr && decompressor->status == LZSS_OK &&
         decompressor->decoder.finished();
}

int lzss_decompressor_progress(const lzss_decompressor* decompressor, uint64_t* file_bytes,
                               lzss_sizes* sizes) {
  if (decompressor == nullptr) return 0;
  const Decoder& decoder = decompressor->decoder;
  // The byte count is stored even before the header is complete; the return stays 0 until all 8
  // header bytes have been taken.
  store(file_bytes, decoder.file_offset());
  if (!decoder.has_header()) return 0;
  store(sizes, lzss_sizes{decoder.header().input_size, decoder.header().payload_size});
  return 1;
}

}  // extern "C"
