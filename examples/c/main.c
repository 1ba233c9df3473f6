/* main.c - compresses a file with the lzss C interface, writes the compressed file (the
 * same bytes as `lzss INPUT OUTPUT`), and checks that it restores the input. */
#include <lzss/lzss_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of `path` in a buffer of the caller's, or NULL. */
static unsigned char* read_all(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  unsigned char* data = NULL;
  long length;
  if (in == NULL) return NULL;
  if (fseek(in, 0, SEEK_END) == 0 && (length = ftell(in)) >= 0 && fseek(in, 0, SEEK_SET) == 0) {
    *size = (size_t)length;
    data = malloc(*size + 1);
    if (data != NULL && fread(data, 1, *size, in) != *size) {
      free(data);
      data = NULL;
    }
  }
  fclose(in);
  return data;
}

int main(int argc, char** argv) {
  size_t input_size = 0;
  size_t file_size = 0;
  size_t restored_size = 0;
  unsigned char* input;
  unsigned char* file;
  unsigned char* restored;
  lzss_status status;
  FILE* out;

  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  input = read_all(argv[1], &input_size);
  if (input == NULL) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  /* One buffer of the largest size the file can have; the library allocates nothing. */
  file = malloc((size_t)lzss_compress_bound(input_size));
  restored = malloc(input_size + 1);
  if (file == NULL || restored == NULL) return 1;

  status =
      lzss_compress(input, input_size, file, (size_t)lzss_compress_bound(input_size), &file_size);
  if (status != LZSS_OK) {
    fprintf(stderr, "cannot compress %s: %s\n", argv[1], lzss_status_text(status));
    return 1;
  }
  status = lzss_decompress(file, file_size, restored, input_size, &restored_size, NULL);
  if (status != LZSS_OK || restored_size != input_size ||
      memcmp(input, restored, input_size) != 0) {
    fprintf(stderr, "%s does not restore: %s\n", argv[1], lzss_status_text(status));
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL || fwrite(file, 1, file_size, out) != file_size || fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  printf("%s: %lu bytes -> %lu bytes (lzss %s)\n", argv[1], (unsigned long)input_size,
         (unsigned long)file_size, lzss_version());
  free(input);
  free(file);
  free(restored);
  return 0;
}
