/* lzss_c.h - the library's C interface, for C and for every language that can call C.
 *
 * It compresses into the lzss file format and restores from it, exactly as the lzss and
 * unlzss commands do: a compressed file is an 8-byte header (restored size, then payload
 * size, both unsigned 32-bit little-endian) followed by the payload, and the same input
 * always gives the same bytes. C99; usable from C++ too.
 *
 * Memory: the caller owns the data and the state of the push forms (lzss_compressor_* and
 * lzss_decompressor_*), which live in memory the caller provides. The other calls keep
 * their state on the calling thread's stack, about 100 KB for compressing (the coder's
 * tables are 81 KB of it) and about 60 KB for restoring; a thread with a smaller stack must
 * not call them. On one thread, a call that succeeds allocates nothing on the heap; one that
 * fails may, briefly, for the report of its failure. Compressing on several threads
 * allocates the threads' memory, as lzss_compress_threads says.
 *
 * Threads: any number of calls may run at once on different threads; they share nothing.
 * The callbacks of one streaming call are called on the thread that made the call. A thread
 * count is the number of threads started besides the calling one: 1 starts none and codes
 * on the calling thread alone, 0 starts one per core, and N above 1 starts N. Every count
 * gives the same bytes.
 *
 * Results: every function that can fail returns an lzss_status. LZSS_OK means that the
 * whole result was written; after any other status the destination holds an incomplete
 * result, which the caller should discard. Nothing is ever written past a destination's
 * capacity.
 */
#ifndef LZSS_LZSS_C_H
#define LZSS_LZSS_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(LZSS_C_EXPORTS)
#define LZSS_C_API __declspec(dllexport)
#elif defined(LZSS_C_STATIC)
#define LZSS_C_API
#else
#define LZSS_C_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LZSS_C_API __attribute__((visibility("default")))
#else
#define LZSS_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum lzss_status {
  LZSS_OK = 0,
  /* The destination cannot hold the whole result. */
  LZSS_DESTINATION_TOO_SMALL = 1,
  /* The input, or the payload it would compress to, reaches 4 GiB: the header's 32-bit
   * sizes cannot describe it. */
  LZSS_TOO_LARGE = 2,
  /* A damaged file, by what is wrong with it; lzss_damage_offset tells where it shows. */
  LZSS_DAMAGED_SHORT_HEADER = 3,        /* fewer than 8 bytes */
  LZSS_DAMAGED_FILE_ENDS = 4,           /* the file ends before the payload size in its header */
  LZSS_DAMAGED_PAYLOAD_ENDS = 5,        /* the payload ends before the restored size */
  LZSS_DAMAGED_PAIR_PAST_END = 6,       /* a pair reaches past the restored size */
  LZSS_DAMAGED_PAYLOAD_LEFT_OVER = 7,   /* payload left over after the restored size */
  LZSS_DAMAGED_BYTES_AFTER_PAYLOAD = 8, /* the file is longer than its header says */
  /* A read or write callback reported a failure. */
  LZSS_READ_FAILED = 9,
  LZSS_WRITE_FAILED = 10,
  /* A required pointer is null. */
  LZSS_INVALID_ARGUMENT = 11,
  /* A callback written in C++ threw an exception; it is not passed on through C. */
  LZSS_CALLBACK_THREW = 12,
  /* Memory ran out: while a failure was being reported, or in a callback written in C++. */
  LZSS_OUT_OF_MEMORY = 13
} lzss_status;

/* The status in words, such as "the destination is too small"; for damage, the reader's own
 * words, as unlzss prints them. Never null. */
LZSS_C_API const char* lzss_status_text(lzss_status status);

/* A short fixed name for the status, for programs to tell statuses apart by: "ok",
 * "destination-too-small", "too-large", "short-header", "file-ends", "payload-ends",
 * "pair-past-end", "payload-left-over", "bytes-after-payload", "read-failed",
 * "write-failed", "invalid-argument", "callback-threw", "out-of-memory"; "unknown" for any
 * other value. Never null. */
LZSS_C_API const char* lzss_status_name(lzss_status status);

/* Nonzero for the statuses that mean a damaged file. */
LZSS_C_API int lzss_is_damage(lzss_status status);

/* The library's version, such as "1.0.0", and as major * 10000 + minor * 100 + patch. */
LZSS_C_API const char* lzss_version(void);
LZSS_C_API unsigned lzss_version_number(void);

/* The largest file that compressing `input_size` bytes can give: the header, every byte a
 * literal, and one flag byte for every eight. */
LZSS_C_API uint64_t lzss_compress_bound(uint64_t input_size);

/* Compresses `src_size` bytes at `src` into the complete file at `dst`, which holds
 * `dst_capacity` bytes; stores the file's length in `*written`. `src` may be null when
 * `src_size` is 0; `written` may be null. */
LZSS_C_API lzss_status lzss_compress(const void* src, size_t src_size, void* dst,
                                     size_t dst_capacity, size_t* written);

/* lzss_compress with `threads` threads besides the calling one (see "Threads" above; 1 is
 * lzss_compress itself). The bytes are the same for every count. With a count other than 1
 * this function also allocates about 210 KB on the heap, and once the input is long enough
 * to be split 512 KB more and 220 KB per thread, which it starts then; it joins and frees
 * them all before it returns. Where the threads or their memory cannot be had, it
 * compresses on the calling thread alone. */
LZSS_C_API lzss_status lzss_compress_threads(const void* src, size_t src_size, void* dst,
                                             size_t dst_capacity, size_t* written,
                                             unsigned threads);

/* The most data that a file of `file_size` bytes can restore, 18 bytes for every 2 of its
 * payload: a header that claims more belongs to a damaged file. With lzss_restored_size, it
 * sizes a destination without trusting the header:
 *   capacity = min(restored size, lzss_restored_bound(file size)) */
LZSS_C_API uint64_t lzss_restored_bound(uint64_t file_size);

/* The restored size from the header of the file at `src` (at least its first 8 bytes). */
LZSS_C_API lzss_status lzss_restored_size(const void* src, size_t src_size,
                                          uint64_t* restored_size);

/* Restores the complete file of `src_size` bytes at `src` into `dst`, which holds
 * `dst_capacity` bytes; stores the restored length in `*written`. A damaged file gives its
 * LZSS_DAMAGED_... status, and `*damage_offset` the byte of the file, counted from its
 * start, where the damage shows. LZSS_DESTINATION_TOO_SMALL is given only for a restored
 * size that the file could hold; a larger claim is damage and reported as such. `written`
 * and `damage_offset` may be null. */
LZSS_C_API lzss_status lzss_decompress(const void* src, size_t src_size, void* dst,
                                       size_t dst_capacity, size_t* written,
                                       uint64_t* damage_offset);

/* Where a streaming call reads its input. */
typedef struct lzss_reader {
  /* Reads up to `capacity` bytes into `buffer` and stores how many in `*got`: 0 at the end
   * of the input. Returns 0, or nonzero for a failure, which ends the call with
   * LZSS_READ_FAILED. */
  int (*read)(void* user, void* buffer, size_t capacity, size_t* got);
  void* user;
} lzss_reader;

/* Where a streaming call writes its output. */
typedef struct lzss_writer {
  /* Takes the next `size` bytes of the output. Returns 0, or nonzero for a failure, which
   * ends the call with LZSS_WRITE_FAILED. */
  int (*write)(void* user, const void* data, size_t size);
  /* For compressing only, called once at the end: replaces the first 8 bytes written with
   * `header`, which is known only when the payload is done (a file can seek back to its
   * start; a pipe cannot, and should fail). May be null for restoring. Returns 0, or
   * nonzero for a failure. */
  int (*rewrite_header)(void* user, const unsigned char header[8]);
  void* user;
} lzss_writer;

/* The two sizes of a file's header. */
typedef struct lzss_sizes {
  uint32_t restored_size;
  uint32_t payload_size;
} lzss_sizes;

/* Compresses everything `reader` yields into `writer` as a complete file. `sizes`, if not
 * null, receives the header's two sizes. */
LZSS_C_API lzss_status lzss_compress_stream(const lzss_reader* reader, const lzss_writer* writer,
                                            lzss_sizes* sizes);

/* lzss_compress_stream on `threads` threads, as lzss_compress_threads: the same bytes, the
 * same memory and threads; the callbacks are still called on the calling thread alone. */
LZSS_C_API lzss_status lzss_compress_stream_threads(const lzss_reader* reader,
                                                    const lzss_writer* writer, lzss_sizes* sizes,
                                                    unsigned threads);

/* Restores the complete file that `reader` yields into `writer`. `sizes` and `damage_offset`
 * as above; either may be null. */
LZSS_C_API lzss_status lzss_decompress_stream(const lzss_reader* reader, const lzss_writer* writer,
                                              lzss_sizes* sizes, uint64_t* damage_offset);

/* Compressing data that arrives in pieces (from a socket, a reader that pushes, a page's
 * file stream), into output space that the caller offers in pieces: the mirror of
 * lzss_decompressor_* below. The state lives in memory the caller provides,
 * lzss_compressor_size() bytes of it, of any alignment; on one thread nothing is allocated.
 * Pieces of any size, down to one byte on either side, give the same file as lzss_compress.
 *
 * The output begins with 8 zero bytes, which stand in for the header: it holds both sizes
 * and is known only once the input has ended. Then lzss_compressor_header() gives it, to be
 * written over those 8 bytes (a file seeks back to its start; a caller that keeps the output
 * in parts puts it in front of the rest).
 *
 *   void* memory = malloc(lzss_compressor_size());
 *   lzss_compressor* c = lzss_compressor_init(memory, lzss_compressor_size(), 1);
 *   for each piece of the input (then once more with an empty piece and last = 1):
 *     do {
 *       status = lzss_compressor_run(c, piece, size, &used, out, sizeof out, &got, last);
 *       if (status != LZSS_OK) stop (the input reached 4 GiB);
 *       hand on got bytes of out; piece += used, size -= used;
 *     } while (size > 0 || got == sizeof out);
 *   lzss_compressor_finished(c) is now nonzero: lzss_compressor_header(c, header), write the
 *   8 bytes of header over the first 8 of the output; lzss_compressor_end(c); free(memory).
 *
 * With threads, the compressor takes the input into a ring of its own and codes it in
 * blocks of 32 KiB, each once its input has arrived (or the input has ended) and the caller
 * has taken the last one's output; its threads may go on with blocks in flight between two
 * calls, and stop once the input is coded or lzss_compressor_end() is called. */
typedef struct lzss_compressor lzss_compressor;

/* The memory a compressor needs, about 90 KB, of any alignment. */
LZSS_C_API size_t lzss_compressor_size(void);

/* Sets up a compressor for a new input in `memory`, which holds `size` bytes, to compress
 * with `threads` threads besides the calling one (see "Threads" above), and returns it
 * (inside `memory`, not necessarily at its start); null if `memory` is null or `size` too
 * small. With a count other than 1 it allocates the threads' memory, about 200 KB, and
 * 512 KB and 220 KB per thread more once it first splits a block; where that cannot be had,
 * it compresses on the calling thread alone, to the same bytes. */
LZSS_C_API lzss_compressor* lzss_compressor_init(void* memory, size_t size, unsigned threads);

/* Takes input bytes from the `src_size` bytes at `src`, stores how many in `*src_used`, and
 * writes up to `dst_capacity` output bytes to `dst`, storing how many in `*dst_written`.
 * `last` is nonzero when no input follows those at `src`. Returns once `dst` is full, or
 * once all of `src` is taken and everything it allows is written: with `last`, the whole
 * file, after which lzss_compressor_finished() is nonzero. Returns LZSS_OK, or
 * LZSS_TOO_LARGE once the input or the output would reach 4 GiB, which the header cannot
 * describe; a compressor that failed gives the same status again at every call until it is
 * set up anew. `src` may be null when `src_size` is 0, `dst` when `dst_capacity` is 0;
 * `src_used` and `dst_written` must not be null. */
LZSS_C_API lzss_status lzss_compressor_run(lzss_compressor* compressor, const void* src,
                                           size_t src_size, size_t* src_used, void* dst,
                                           size_t dst_capacity, size_t* dst_written, int last);

/* Nonzero once the input has ended and the whole output has been handed out. */
LZSS_C_API int lzss_compressor_finished(const lzss_compressor* compressor);

/* Once the compressor is finished, stores the file's header in `header` and returns
 * nonzero; returns 0 and leaves `header` alone before. */
LZSS_C_API int lzss_compressor_header(const lzss_compressor* compressor, unsigned char header[8]);

/* Stops the compressor's threads and frees what it allocated. Call it before the memory is
 * freed or set up anew, unless the compressor was set up with 1 thread, whose state needs no
 * other clean-up than being freed; it may always be called, also on a null pointer, and
 * once called, the compressor must be set up anew before it is used again. */
LZSS_C_API void lzss_compressor_end(lzss_compressor* compressor);

/* Restoring a file that arrives in pieces (from a socket, an HTTP body, a reader that
 * pushes), into output space that the caller offers in pieces. The decompressor's state
 * lives in memory the caller provides, lzss_decompressor_size() bytes of it; it restores at
 * most 32 KiB ahead of what the caller has taken, so memory stays fixed whatever the file
 * claims. One decompressor serves one file at a time, on one thread at a time.
 *
 *   void* memory = malloc(lzss_decompressor_size());
 *   lzss_decompressor* d = lzss_decompressor_init(memory, lzss_decompressor_size(), 0);
 *   for each piece of the file (then once more with an empty piece and last = 1):
 *     do {
 *       status = lzss_decompressor_run(d, piece, size, &used, out, sizeof out, &got, last,
 *                                      &offset);
 *       hand on got bytes of out;
 *       if (status != LZSS_OK) the file is damaged at `offset`: stop;
 *       piece += used, size -= used;
 *     } while (size > 0 || got == sizeof out);
 *   lzss_decompressor_finished(d) is now nonzero.
 *
 * Every byte restored before the damage shows is handed out: a call that finds damage still
 * writes them and counts them in `*dst_written`, however the file falls into pieces.
 */
typedef struct lzss_decompressor lzss_decompressor;

/* Leave bytes that follow the file in the input, for the caller (the file may be followed
 * by other data). Without it they are damage, LZSS_DAMAGED_BYTES_AFTER_PAYLOAD. */
#define LZSS_DECOMPRESSOR_LEAVE_TRAILING 1u

/* The memory a decompressor needs, about 37 KB, of any alignment. */
LZSS_C_API size_t lzss_decompressor_size(void);

/* Sets up a decompressor for a new file in `memory`, which holds `size` bytes, and returns
 * it (inside `memory`, not necessarily at its start); null if `memory` is null, `size` is
 * too small or `flags` holds an unknown bit. Calling it again on the same memory starts a
 * new file. The memory needs no other clean-up than being freed. */
LZSS_C_API lzss_decompressor* lzss_decompressor_init(void* memory, size_t size, unsigned flags);

/* Takes bytes of the file from the `src_size` bytes at `src`, as many as it can restore
 * ahead of the caller, stores how many in `*src_used`, and writes up to `dst_capacity`
 * restored bytes to `dst`, storing how many in `*dst_written`. `last` is nonzero when no
 * byte of the file follows those at `src`: a file that is not complete by then is damaged.
 * Once the file is complete, no more input is taken: bytes that follow it are left in `src`
 * with LZSS_DECOMPRESSOR_LEAVE_TRAILING, and refused otherwise. Returns LZSS_OK while the
 * file is sound so far, or the status of its damage with `*damage_offset` the byte of the
 * file where it shows, once every byte restored before it has been written (so the call
 * that returns it may have written some); a damaged decompressor gives the same status again
 * at every call, writing nothing, until it is set up anew. `src` may be null when `src_size` is 0,
 * `dst` when `dst_capacity` is 0; `src_used` and `dst_written` must not be null, `damage_offset`
 * may. */
LZSS_C_API lzss_status lzss_decompressor_run(lzss_decompressor* decompressor, const void* src,
                                             size_t src_size, size_t* src_used, void* dst,
                                             size_t dst_capacity, size_t* dst_written, int last,
                                             uint64_t* damage_offset);

/* Restored bytes waiting to be written, which the next call hands out before it takes any
 * more input. */
LZSS_C_API size_t lzss_decompressor_pending(const lzss_decompressor* decompressor);

/* Nonzero once the whole file has been restored and handed out. */
LZSS_C_API int lzss_decompressor_finished(const lzss_decompressor* decompressor);

/* Bytes of the file taken so far, header included; with the header's sizes, once its 8
 * bytes have been taken (nonzero result), for showing progress. `sizes` may be null. */
LZSS_C_API int lzss_decompressor_progress(const lzss_decompressor* decompressor,
                                          uint64_t* file_bytes, lzss_sizes* sizes);

#ifdef __cplusplus
}
#endif

#endif /* LZSS_LZSS_C_H */
