/* lzss_js.c - what the JavaScript package calls besides the C interface: compressing and
 * restoring from JavaScript memory into JavaScript memory.
 *
 * lzss_compress_stream and lzss_decompress_stream read and write through callbacks; here
 * they pass every block on to functions of the package (lzssRead, lzssWrite and
 * lzssRewriteHeader, set on the module object), which copy it out of or into the caller's
 * arrays. So neither the input nor the output ever sits whole in the wasm heap, which would
 * otherwise grow to the largest data ever handled and never give the memory back; and a
 * restored block goes from the decoder straight to JavaScript, with no copy in between. */
#include <emscripten.h>
#include <stddef.h>

#include "lzss/lzss_c.h"

/* Copies up to `capacity` bytes of the input to `buffer`; returns how many (0 at the end of
 * the input), or a negative number when the package failed. */
EM_JS(int, js_read, (void* buffer, size_t capacity), { return Module.lzssRead(buffer, capacity); })

/* Takes the next `size` bytes of the output; returns 0, or nonzero when the package failed. */
EM_JS(int, js_write, (const void* data, size_t size), { return Module.lzssWrite(data, size); })

/* Replaces the file's first 8 bytes with the 8 at `header`; returns 0 or nonzero. */
EM_JS(int, js_rewrite_header, (const unsigned char* header),
      { return Module.lzssRewriteHeader(header); })

static int read_block(void* user, void* buffer, size_t capacity, size_t* got) {
  const int n = js_read(buffer, capacity);
  (void)user;
  if (n < 0) return 1;
  *got = (size_t)n;
  return 0;
}

static int write_block(void* user, const void* data, size_t size) {
  (void)user;
  return js_write(data, size);
}

static int rewrite_header(void* user, const unsigned char header[8]) {
  (void)user;
  return js_rewrite_header(header);
}

static const lzss_reader kReader = {read_block, NULL};

/* Compresses what lzssRead yields into lzssWrite, as lzss_compress_stream does. */
EMSCRIPTEN_KEEPALIVE lzss_status lzss_js_compress(void) {
  const lzss_writer writer = {write_block, rewrite_header, NULL};
  return lzss_compress_stream(&kReader, &writer, NULL);
}

/* Restores the file that lzssRead yields into lzssWrite, as lzss_decompress_stream does. */
EMSCRIPTEN_KEEPALIVE lzss_status lzss_js_decompress(uint64_t* damage_offset) {
  const lzss_writer writer = {write_block, NULL, NULL};
  return lzss_decompress_stream(&kReader, &writer, NULL, damage_offset);
}
