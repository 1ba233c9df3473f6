/* c_api_test.c - the C interface from a C99 program, linked against the shared library:
 * round trips in memory and through callbacks, every status, destinations one byte too
 * small (with guard bytes behind them that must stay untouched), damaged files with their
 * offsets, and calls on threads with small stacks.
 *
 * Built with -std=c99 -Wall -Wextra -Werror -pedantic. Prints each failed check and exits
 * with status 1 if there was any. */
#include <lzss/lzss_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__linux__)
#include <pthread.h>
#endif

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

#define CHECK_STATUS(call, expected)                                                    \
  do {                                                                                  \
    const lzss_status got_ = (call);                                                    \
    if (got_ != (expected)) {                                                           \
      fprintf(stderr, "%s:%d: %s gave \"%s\", not \"%s\"\n", __FILE__, __LINE__, #call, \
              lzss_status_text(got_), lzss_status_text(expected));                      \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)

/* Bytes after a destination's capacity, which no call may touch. */
#define GUARD 64
#define GUARD_BYTE 0xA5

static unsigned char* guarded_buffer(size_t capacity) {
  unsigned char* buffer = malloc(capacity + GUARD);
  if (buffer == NULL) abort();
  memset(buffer, GUARD_BYTE, capacity + GUARD);
  return buffer;
}

static int guard_intact(const unsigned char* buffer, size_t capacity) {
  size_t i;
  for (i = 0; i < GUARD; ++i) {
    if (buffer[capacity + i] != GUARD_BYTE) return 0;
  }
  return 1;
}

/* Deterministic data of a few kinds: random bytes (0), runs of five letters taken from a
 * sentence at random places, which repeat at many distances (1), one letter (2). */
static unsigned char* make_data(size_t size, int kind) {
  static const char sentence[] = "the quick brown fox jumps over the lazy dog ";
  unsigned char* data = malloc(size == 0 ? 1 : size);
  unsigned long x = 12345u + (unsigned long)kind;
  size_t i;
  if (data == NULL) abort();
  for (i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    switch (kind) {
      case 0:
        data[i] = (unsigned char)(x >> 16);
        break;
      case 1:
        data[i] = (unsigned char)sentence[(x >> 16) % 8 * 5 + i % 5];
        break;
      default:
        data[i] = 'a';
        break;
    }
  }
  return data;
}

static void round_trip_in_memory(size_t size, int kind) {
  unsigned char* input = make_data(size, kind);
  const size_t bound = (size_t)lzss_compress_bound(size);
  unsigned char* file = guarded_buffer(bound);
  unsigned char* restored = guarded_buffer(size);
  size_t file_size = 0;
  size_t restored_size = 7;
  uint64_t claimed = 0;

  CHECK_STATUS(lzss_compress(input, size, file, bound, &file_size), LZSS_OK);
  CHECK(file_size >= 8 && file_size <= bound);
  CHECK(guard_intact(file, bound));
  {
    /* On several threads, and on one per core: the same bytes. */
    static const unsigned threads[] = {0, 2, 3};
    unsigned char* other = guarded_buffer(bound);
    size_t t;
    for (t = 0; t < sizeof threads / sizeof threads[0]; ++t) {
      size_t other_size = 0;
      CHECK_STATUS(lzss_compress_threads(input, size, other, bound, &other_size, threads[t]),
                   LZSS_OK);
      CHECK(other_size == file_size && memcmp(other, file, file_size) == 0);
      CHECK(guard_intact(other, bound));
    }
    free(other);
  }
  CHECK_STATUS(lzss_restored_size(file, file_size, &claimed), LZSS_OK);
  CHECK(claimed == size);
  CHECK_STATUS(lzss_decompress(file, file_size, restored, size, &restored_size, NULL), LZSS_OK);
  CHECK(restored_size == size);
  CHECK(size == 0 || memcmp(input, restored, size) == 0);
  CHECK(guard_intact(restored, size));

  /* One byte short, in either direction: the status says so, and nothing is written past
   * the capacity. */
  if (file_size > 0) {
    size_t short_size = 7;
    memset(file + file_size - 1, GUARD_BYTE, bound - (file_size - 1) + GUARD);
    CHECK_STATUS(lzss_compress(input, size, file, file_size - 1, &short_size),
                 LZSS_DESTINATION_TOO_SMALL);
    CHECK(short_size == 0);
    CHECK(guard_intact(file, file_size - 1));
  }
  if (size > 0) {
    size_t exact = 0;
    CHECK_STATUS(lzss_compress(input, size, file, bound, &exact), LZSS_OK);
    memset(restored, GUARD_BYTE, size + GUARD);
    CHECK_STATUS(lzss_decompress(file, exact, restored, size - 1, &restored_size, NULL),
                 LZSS_DESTINATION_TOO_SMALL);
    CHECK(guard_intact(restored, size - 1));
  }
  free(input);
  free(file);
  free(restored);
}

static void exact_bytes(void) {
  static const unsigned char expected[] = {3, 0, 0, 0, 4, 0, 0, 0, 0x07, 'a', 'b', 'c'};
  unsigned char file[32];
  size_t written = 0;
  CHECK_STATUS(lzss_compress("abc", 3, file, sizeof file, &written), LZSS_OK);
  CHECK(written == sizeof expected && memcmp(file, expected, sizeof expected) == 0);
  CHECK_STATUS(lzss_compress(NULL, 0, file, sizeof file, &written), LZSS_OK);
  CHECK(written == 8 && memcmp(file, "\0\0\0\0\0\0\0\0", 8) == 0);
  CHECK(lzss_compress_bound(0) == 8);
  CHECK(lzss_compress_bound(1) == 10);
  CHECK(lzss_compress_bound(256) == 8 + 256 + 32);
  CHECK(lzss_restored_bound(8) == 0);
  CHECK(lzss_restored_bound(9) == 1);
  CHECK(lzss_restored_bound(10) == 18);
  CHECK(lzss_restored_bound(12) == 36);
}

/* Every capacity from 0 up to the exact size, for a small file: only the exact one works. */
static void every_capacity(void) {
  unsigned char* input = make_data(300, 1);
  unsigned char file[400];
  unsigned char buffer[400 + GUARD];
  size_t file_size = 0;
  size_t capacity;
  CHECK_STATUS(lzss_compress(input, 300, file, sizeof file, &file_size), LZSS_OK);
  for (capacity = 0; capacity <= file_size; ++capacity) {
    size_t written = 1;
    memset(buffer, GUARD_BYTE, sizeof buffer);
    CHECK_STATUS(lzss_compress(input, 300, capacity ? buffer : NULL, capacity, &written),
                 capacity == file_size ? LZSS_OK : LZSS_DESTINATION_TOO_SMALL);
    CHECK(guard_intact(buffer, capacity));
  }
  for (capacity = 0; capacity <= 300; ++capacity) {
    size_t written = 1;
    memset(buffer, GUARD_BYTE, sizeof buffer);
    CHECK_STATUS(
        lzss_decompress(file, file_size, capacity ? buffer : NULL, capacity, &written, NULL),
        capacity == 300 ? LZSS_OK : LZSS_DESTINATION_TOO_SMALL);
    CHECK(guard_intact(buffer, capacity));
  }
  free(input);
}

struct damage {
  const char* name;
  const char* file;
  size_t size;
  lzss_status status;
  uint64_t offset;
};

static const struct damage damaged_cases[] = {
    {"empty", "", 0, LZSS_DAMAGED_SHORT_HEADER, 0},
    {"seven bytes", "\0\0\0\0\0\0\0", 7, LZSS_DAMAGED_SHORT_HEADER, 7},
    {"zero header before a payload", "\0\0\0\0\0\0\0\0\x01\x41", 10,
     LZSS_DAMAGED_BYTES_AFTER_PAYLOAD, 8},
    {"file ends", "\x01\0\0\0\x02\0\0\0\x01", 9, LZSS_DAMAGED_FILE_ENDS, 9},
    {"payload ends", "\x02\0\0\0\x02\0\0\0\x01\x41", 10, LZSS_DAMAGED_PAYLOAD_ENDS, 10},
    {"pair past the end", "\x02\0\0\0\x03\0\0\0\x00\xED\xF0", 11, LZSS_DAMAGED_PAIR_PAST_END, 9},
    {"payload left over", "\x01\0\0\0\x03\0\0\0\x01\x41\x42", 11, LZSS_DAMAGED_PAYLOAD_LEFT_OVER,
     10},
    {"bytes after the payload", "\x01\0\0\0\x02\0\0\0\x01\x41\x00", 11,
     LZSS_DAMAGED_BYTES_AFTER_PAYLOAD, 10},
    /* A claim beyond what the file can hold is damage, not a destination too small. */
    {"4 GiB claimed by 12 bytes", "\xFF\xFF\xFF\xFF\x04\0\0\0\x00\x00\x0F\x00", 12,
     LZSS_DAMAGED_PAYLOAD_ENDS, 12},
    {"4 GiB claimed, bytes after the payload", "\xFF\xFF\xFF\xFF\0\0\0\0\x01\x02", 10,
     LZSS_DAMAGED_PAYLOAD_ENDS, 8},
};

static void damaged_files(void) {
  size_t i;
  for (i = 0; i < sizeof damaged_cases / sizeof damaged_cases[0]; ++i) {
    const struct damage* d = &damaged_cases[i];
    unsigned char out[64];
    size_t written = 1;
    uint64_t offset = 99;
    const lzss_status status =
        lzss_decompress(d->file, d->size, out, sizeof out, &written, &offset);
    if (status != d->status || (lzss_is_damage(status) && offset != d->offset)) {
      fprintf(stderr, "damaged file \"%s\": \"%s\" at byte %lu\n", d->name,
              lzss_status_text(status), (unsigned long)offset);
      ++failures;
    }
  }
}

/* Streaming through callbacks, over memory, in reads of awkward sizes. */
struct memory_reader {
  const unsigned char* data;
  size_t size;
  size_t at;
  size_t step;
  int fail_after; /* calls before a failure; negative for none */
};

static int memory_read(void* user, void* buffer, size_t capacity, size_t* got) {
  struct memory_reader* r = user;
  size_t n = r->size - r->at;
  if (r->fail_after == 0) return -1;
  if (r->fail_after > 0) --r->fail_after;
  if (n > capacity) n = capacity;
  if (n > r->step) n = r->step;
  memcpy(buffer, r->data + r->at, n);
  r->at += n;
  *got = n;
  return 0;
}

struct memory_writer {
  unsigned char* data;
  size_t capacity;
  size_t size;
  int fail;
};

static int memory_write(void* user, const void* data, size_t size) {
  struct memory_writer* w = user;
  if (w->fail || size > w->capacity - w->size) return 1;
  memcpy(w->data + w->size, data, size);
  w->size += size;
  return 0;
}

static int memory_rewrite_header(void* user, const unsigned char header[8]) {
  struct memory_writer* w = user;
  if (w->fail || w->size < 8) return 1;
  memcpy(w->data, header, 8);
  return 0;
}

static void streaming(void) {
  const size_t size = 200000;
  unsigned char* input = make_data(size, 1);
  const size_t bound = (size_t)lzss_compress_bound(size);
  unsigned char* expected = malloc(bound);
  unsigned char* out = malloc(bound + size);
  size_t expected_size = 0;
  struct memory_reader r;
  struct memory_writer w;
  lzss_reader reader;
  lzss_writer writer;
  lzss_sizes sizes = {0, 0};
  uint64_t offset = 0;
  if (expected == NULL || out == NULL) abort();
  reader.read = memory_read;
  reader.user = &r;
  writer.write = memory_write;
  writer.rewrite_header = memory_rewrite_header;
  writer.user = &w;
  CHECK_STATUS(lzss_compress(input, size, expected, bound, &expected_size), LZSS_OK);

  r.data = input, r.size = size, r.at = 0, r.step = 777, r.fail_after = -1;
  w.data = out, w.capacity = bound, w.size = 0, w.fail = 0;
  CHECK_STATUS(lzss_compress_stream(&reader, &writer, &sizes), LZSS_OK);
  CHECK(w.size == expected_size && memcmp(out, expected, expected_size) == 0);
  CHECK(sizes.restored_size == size && sizes.payload_size == expected_size - 8);

  r.data = expected, r.size = expected_size, r.at = 0, r.step = 5, r.fail_after = -1;
  w.data = out, w.capacity = bound + size, w.size = 0, w.fail = 0;
  CHECK_STATUS(lzss_decompress_stream(&reader, &writer, &sizes, &offset), LZSS_OK);
  CHECK(w.size == size && memcmp(out, input, size) == 0);

  /* On three threads: the same file, through the same callbacks. */
  r.data = input, r.size = size, r.at = 0, r.step = 777, r.fail_after = -1;
  w.data = out, w.capacity = bound, w.size = 0, w.fail = 0;
  CHECK_STATUS(lzss_compress_stream_threads(&reader, &writer, &sizes, 3), LZSS_OK);
  CHECK(w.size == expected_size && memcmp(out, expected, expected_size) == 0);

  /* Failures of the callbacks, and of the file, on one thread and on two. */
  r.data = input, r.size = size, r.at = 0, r.step = 1000, r.fail_after = 3;
  w.size = 0;
  CHECK_STATUS(lzss_compress_stream(&reader, &writer, NULL), LZSS_READ_FAILED);
  r.at = 0, r.fail_after = 150;
  w.size = 0;
  CHECK_STATUS(lzss_compress_stream_threads(&reader, &writer, NULL, 2), LZSS_READ_FAILED);
  r.at = 0, r.fail_after = -1;
  w.size = 0, w.fail = 1;
  CHECK_STATUS(lzss_compress_stream(&reader, &writer, NULL), LZSS_WRITE_FAILED);
  r.at = 0;
  w.size = 0, w.fail = 1;
  CHECK_STATUS(lzss_compress_stream_threads(&reader, &writer, NULL, 2), LZSS_WRITE_FAILED);
  r.data = expected, r.size = expected_size - 1, r.at = 0, r.fail_after = -1;
  w.size = 0, w.fail = 0;
  CHECK_STATUS(lzss_decompress_stream(&reader, &writer, NULL, &offset), LZSS_DAMAGED_FILE_ENDS);
  CHECK(offset == expected_size - 1);

  writer.rewrite_header = NULL;
  CHECK_STATUS(lzss_compress_stream(&reader, &writer, NULL), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_compress_stream(NULL, &writer, NULL), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_decompress_stream(&reader, NULL, NULL, NULL), LZSS_INVALID_ARGUMENT);
  free(input);
  free(expected);
  free(out);
}

/* Pushes `size` bytes of `file` through a decompressor in pieces of `piece` bytes (then an
 * empty last piece), taking output `capacity` bytes at a time into `out` (room for
 * `out_room` bytes). Returns the status; the restored length in `*restored`. */
static lzss_status push_through(lzss_decompressor* d, const unsigned char* file, size_t size,
                                size_t piece, unsigned char* out, size_t out_room, size_t capacity,
                                size_t* restored, uint64_t* offset) {
  size_t at = 0;
  *restored = 0;
  for (;;) {
    const size_t n = size - at < piece ? size - at : piece;
    const int last = at + n == size;
    size_t left = n;
    size_t got;
    do {
      size_t used = 0;
      const size_t room = out_room - *restored < capacity ? out_room - *restored : capacity;
      const lzss_status status = lzss_decompressor_run(d, file + at + (n - left), left, &used,
                                                       out + *restored, room, &got, last, offset);
      CHECK(used <= left && got <= room);
      /* What was restored before damage is handed out too. */
      *restored += got;
      if (status != LZSS_OK) return status;
      left -= used;
      if (used == 0 && got == 0) break; /* bytes after the file, left to the caller */
    } while (left > 0 || got == capacity);
    at += n - left;
    if (last || left > 0) return LZSS_OK;
  }
}

/* A file that arrives in pieces, restored into output taken in pieces: every piece size and
 * capacity gives the same data, damage the same status at the same offset as in memory, and
 * bytes after the file are left to the caller when asked. */
static void decompressor_in_pieces(void) {
  static const size_t pieces[] = {1, 7, 4096, 1000000};
  static const size_t capacities[] = {1, 1000, 65536};
  const size_t size = 100000;
  const size_t memory_size = lzss_decompressor_size();
  unsigned char* input = make_data(size, 1);
  const size_t bound = (size_t)lzss_compress_bound(size);
  unsigned char* file = malloc(bound + 3);
  unsigned char* out = malloc(size + 64);
  unsigned char* memory = malloc(memory_size + 1);
  size_t file_size = 0;
  size_t p, c, i, restored = 0, used = 0, got = 0;
  uint64_t offset = 0;
  lzss_sizes sizes = {0, 0};
  lzss_decompressor* d;
  if (file == NULL || out == NULL || memory == NULL) abort();
  CHECK(memory_size > 32768 && memory_size < 65536);
  CHECK_STATUS(lzss_compress(input, size, file, bound, &file_size), LZSS_OK);

  for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
    for (c = 0; c < sizeof capacities / sizeof capacities[0]; ++c) {
      /* Memory one byte off its start: the decompressor aligns itself. */
      d = lzss_decompressor_init(memory + 1, memory_size, 0);
      CHECK(d != NULL);
      if (d == NULL) continue;
      CHECK(!lzss_decompressor_progress(d, NULL, NULL));
      CHECK_STATUS(push_through(d, file, file_size, pieces[p], out, size + 64, capacities[c],
                                &restored, &offset),
                   LZSS_OK);
      CHECK(restored == size && memcmp(out, input, size) == 0);
      CHECK(lzss_decompressor_finished(d) && lzss_decompressor_pending(d) == 0);
      CHECK(lzss_decompressor_progress(d, &offset, &sizes) && offset == file_size);
      CHECK(sizes.restored_size == size && sizes.payload_size == file_size - 8);
    }
  }

  for (i = 0; i < sizeof damaged_cases / sizeof damaged_cases[0]; ++i) {
    const struct damage* damage = &damaged_cases[i];
    for (p = 0; p < 2; ++p) {
      lzss_status status;
      d = lzss_decompressor_init(memory, memory_size, 0);
      offset = 99;
      status = push_through(d, (const unsigned char*)damage->file, damage->size, pieces[p], out,
                            size + 64, 1, &restored, &offset);
      if (status != damage->status || offset != damage->offset) {
        fprintf(stderr, "pushed in pieces of %lu, damaged file \"%s\": \"%s\" at byte %lu\n",
                (unsigned long)pieces[p], damage->name, lzss_status_text(status),
                (unsigned long)offset);
        ++failures;
      }
      /* Damage stays: every later call gives it again. */
      offset = 99;
      CHECK_STATUS(lzss_decompressor_run(d, NULL, 0, &used, NULL, 0, &got, 1, &offset),
                   damage->status);
      CHECK(offset == damage->offset && !lzss_decompressor_finished(d));
    }
  }

  /* Bytes after the file: left in the input when asked, damage otherwise. */
  memcpy(file + file_size, "xyz", 3);
  d = lzss_decompressor_init(memory, memory_size, LZSS_DECOMPRESSOR_LEAVE_TRAILING);
  CHECK_STATUS(lzss_decompressor_run(d, file, file_size + 3, &used, out, size, &got, 0, NULL),
               LZSS_OK);
  CHECK(used == file_size && got == size && lzss_decompressor_finished(d));
  CHECK_STATUS(lzss_decompressor_run(d, file + used, 3, &used, out, size, &got, 1, NULL), LZSS_OK);
  CHECK(used == 0 && got == 0);
  /* Every byte before the damage comes out first, however the file falls into pieces and
   * however little room there is for output. */
  for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
    for (c = 0; c < sizeof capacities / sizeof capacities[0]; ++c) {
      d = lzss_decompressor_init(memory, memory_size, 0);
      memset(out, 0, size);
      CHECK_STATUS(push_through(d, file, file_size + 3, pieces[p], out, size + 64, capacities[c],
                                &restored, &offset),
                   LZSS_DAMAGED_BYTES_AFTER_PAYLOAD);
      CHECK(offset == file_size && restored == size && memcmp(out, input, size) == 0);
    }
  }

  CHECK(lzss_decompressor_init(NULL, memory_size, 0) == NULL);
  CHECK(lzss_decompressor_init(memory, 1000, 0) == NULL);
  CHECK(lzss_decompressor_init(memory, memory_size, 2) == NULL);
  d = lzss_decompressor_init(memory, memory_size, 0);
  CHECK_STATUS(lzss_decompressor_run(NULL, file, 1, &used, out, 1, &got, 0, NULL),
               LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_decompressor_run(d, NULL, 1, &used, out, 1, &got, 0, NULL),
               LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_decompressor_run(d, file, 1, NULL, out, 1, &got, 0, NULL),
               LZSS_INVALID_ARGUMENT);
  free(input);
  free(file);
  free(out);
  free(memory);
}

/* Pushes `size` bytes of `input` through a compressor in pieces of `piece` bytes, taking
 * output `capacity` bytes at a time into `out`, then puts the header in front. Returns the
 * status; the file's length in `*written`. */
static lzss_status compress_through(lzss_compressor* c, const unsigned char* input, size_t size,
                                    size_t piece, unsigned char* out, size_t out_room,
                                    size_t capacity, size_t* written) {
  size_t at = 0;
  *written = 0;
  for (;;) {
    const size_t n = size - at < piece ? size - at : piece;
    const int last = at + n == size;
    size_t left = n;
    size_t got;
    do {
      size_t used = 0;
      const size_t room = out_room - *written < capacity ? out_room - *written : capacity;
      const lzss_status status = lzss_compressor_run(c, input + at + (n - left), left, &used,
                                                     out + *written, room, &got, last);
      if (status != LZSS_OK) return status;
      CHECK(used <= left && got <= room);
      left -= used;
      *written += got;
    } while (left > 0 || got == capacity);
    at += n;
    if (last) break;
  }
  CHECK(lzss_compressor_finished(c));
  CHECK(*written >= 8 && memcmp(out, "\0\0\0\0\0\0\0\0", 8) == 0);
  CHECK(lzss_compressor_header(c, out));
  return LZSS_OK;
}

/* Input that arrives in pieces, compressed into output taken in pieces: every piece size,
 * capacity and thread count gives the bytes of lzss_compress. */
static void compressor_in_pieces(void) {
  static const size_t pieces[] = {1, 7, 4096, 1000000};
  static const size_t capacities[] = {1, 1000, 65536};
  static const unsigned threads[] = {1, 2, 0};
  const size_t size = 300000;
  const size_t memory_size = lzss_compressor_size();
  unsigned char* input = make_data(size, 1);
  const size_t bound = (size_t)lzss_compress_bound(size);
  unsigned char* expected = malloc(bound);
  unsigned char* out = guarded_buffer(bound);
  unsigned char* memory = malloc(memory_size + 1);
  unsigned char header[8];
  size_t expected_size = 0, written = 0, used = 0, got = 0;
  size_t p, c, t;
  lzss_compressor* compressor;
  if (expected == NULL || memory == NULL) abort();
  CHECK(memory_size > 81920 && memory_size < 131072);
  CHECK_STATUS(lzss_compress(input, size, expected, bound, &expected_size), LZSS_OK);
  for (t = 0; t < sizeof threads / sizeof threads[0]; ++t) {
    for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
      for (c = 0; c < sizeof capacities / sizeof capacities[0]; ++c) {
        /* One byte of pieces and of output at once only on one thread: slow, and the same
         * path. */
        if (threads[t] != 1 && pieces[p] == 1 && capacities[c] == 1) continue;
        /* Memory one byte off its start: the compressor aligns itself. */
        compressor = lzss_compressor_init(memory + 1, memory_size, threads[t]);
        CHECK(compressor != NULL);
        if (compressor == NULL) continue;
        CHECK(!lzss_compressor_finished(compressor) && !lzss_compressor_header(compressor, header));
        CHECK_STATUS(compress_through(compressor, input, size, pieces[p], out, bound, capacities[c],
                                      &written),
                     LZSS_OK);
        if (written != expected_size || memcmp(out, expected, expected_size) != 0) {
          fprintf(stderr,
                  "compressor: %u threads, pieces of %lu, output %lu at a time: other bytes\n",
                  threads[t], (unsigned long)pieces[p], (unsigned long)capacities[c]);
          ++failures;
        }
        CHECK(guard_intact(out, bound));
        lzss_compressor_end(compressor);
      }
    }
  }
  /* An empty input: the header alone. */
  compressor = lzss_compressor_init(memory, memory_size, 1);
  CHECK_STATUS(lzss_compressor_run(compressor, NULL, 0, &used, out, bound, &got, 1), LZSS_OK);
  CHECK(got == 8 && lzss_compressor_finished(compressor));
  CHECK(lzss_compressor_header(compressor, header) && memcmp(header, out, 8) == 0);

  CHECK(lzss_compressor_init(NULL, memory_size, 1) == NULL);
  CHECK(lzss_compressor_init(memory, 1000, 1) == NULL);
  CHECK_STATUS(lzss_compressor_run(NULL, input, 1, &used, out, 1, &got, 0), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_compressor_run(compressor, NULL, 1, &used, out, 1, &got, 0),
               LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_compressor_run(compressor, input, 1, &used, NULL, 1, &got, 0),
               LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_compressor_run(compressor, input, 1, NULL, out, 1, &got, 0),
               LZSS_INVALID_ARGUMENT);
  lzss_compressor_end(compressor);
  lzss_compressor_end(NULL);
  free(input);
  free(expected);
  free(out);
  free(memory);
}

static void arguments_and_words(void) {
  unsigned char byte = 0;
  uint64_t size = 0;
  int status;
  CHECK_STATUS(lzss_compress(NULL, 5, &byte, 1, NULL), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_decompress(&byte, 1, NULL, 5, NULL, NULL), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_restored_size(NULL, 8, &size), LZSS_INVALID_ARGUMENT);
  CHECK_STATUS(lzss_restored_size(&byte, 1, &size), LZSS_DAMAGED_SHORT_HEADER);
  /* 4 GiB and more is refused before a byte of it is read. */
  if (sizeof(size_t) > 4) {
    CHECK_STATUS(lzss_compress(&byte, (size_t)((uint64_t)1 << 32), &byte, 1, NULL), LZSS_TOO_LARGE);
  }
  for (status = LZSS_OK; status <= LZSS_OUT_OF_MEMORY; ++status) {
    const char* text = lzss_status_text((lzss_status)status);
    CHECK(text != NULL && text[0] != '\0');
    CHECK(lzss_is_damage((lzss_status)status) ==
          (status >= LZSS_DAMAGED_SHORT_HEADER && status <= LZSS_DAMAGED_BYTES_AFTER_PAYLOAD));
    CHECK(strcmp(lzss_status_name((lzss_status)status), "unknown") != 0);
  }
  CHECK(strcmp(lzss_status_name(LZSS_OK), "ok") == 0);
  CHECK(strcmp(lzss_status_name(LZSS_DAMAGED_FILE_ENDS), "file-ends") == 0);
  CHECK(strcmp(lzss_status_name(LZSS_DAMAGED_BYTES_AFTER_PAYLOAD), "bytes-after-payload") == 0);
  CHECK(strcmp(lzss_status_name(LZSS_OUT_OF_MEMORY), "out-of-memory") == 0);
  CHECK(strcmp(lzss_status_name((lzss_status)99), "unknown") == 0);
  CHECK(strcmp(lzss_status_text(LZSS_DAMAGED_FILE_ENDS),
               "the file is shorter than its header says") == 0);
  {
    char number[32];
    const unsigned v = lzss_version_number();
    sprintf(number, "%u.%u.%u", v / 10000, v / 100 % 100, v % 100);
    CHECK(strcmp(number, lzss_version()) == 0);
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* The stack each call needs, as documented in the header, with a margin for the thread's
 * own use. */
static void* compress_on_small_stack(void* unused) {
  (void)unused;
  round_trip_in_memory(100000, 1);
  return NULL;
}

static void small_stacks(void) {
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  CHECK(pthread_attr_setstacksize(&attributes, 160 * 1024) == 0);
  CHECK(pthread_create(&thread, &attributes, compress_on_small_stack, NULL) == 0);
  CHECK(pthread_join(thread, NULL) == 0);
  pthread_attr_destroy(&attributes);
}
#else
static void small_stacks(void) {}
#endif

int main(void) {
  static const size_t sizes[] = {0, 1, 17, 18, 19, 4078, 4096, 4097, 70000};
  size_t i;
  int kind;
  exact_bytes();
  for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    for (kind = 0; kind < 3; ++kind) round_trip_in_memory(sizes[i], kind);
  }
  every_capacity();
  damaged_files();
  streaming();
  decompressor_in_pieces();
  compressor_in_pieces();
  arguments_and_words();
  small_stacks();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
