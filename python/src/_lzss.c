/* _lzss.c - the CPython extension over the lzss C interface.
 *
 * Buffers come in through the buffer protocol, so bytes, bytearray, memoryview and every
 * other contiguous bytes-like object is read in place, never copied. The interpreter lock is
 * released while the library works; the streaming calls take it back for each read and
 * write of the caller's file objects.
 *
 * Two types keep state between calls. LZSSDecompressor restores a file that arrives in
 * pieces, over the library's push decompressor. _Compressor compresses what is pushed into
 * it although the library's encoder pulls its input: the encoder runs on a thread of its
 * own, and the two threads take turns, so that exactly one of them works at any time and
 * all of the caller's I/O stays on the caller's thread (see "_Compressor" below). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <limits.h>
#include <lzss/lzss_c.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static PyObject* FormatError;

/* Raises the exception for a failed status: FormatError (a ValueError) with the offset for
 * a damaged file, OverflowError for 4 GiB and more, ValueError otherwise. */
static PyObject* raise_status(lzss_status status, uint64_t damage_offset) {
  if (lzss_is_damage(status)) {
    PyObject* error =
        PyObject_CallFunction(FormatError, "N",
                              PyUnicode_FromFormat("%s at byte %llu", lzss_status_text(status),
                                                   (unsigned long long)damage_offset));
    if (error == NULL) return NULL;
    PyObject* offset = PyLong_FromUnsignedLongLong(damage_offset);
    PyObject* code = PyLong_FromLong((long)status);
    if (offset == NULL || code == NULL || PyObject_SetAttrString(error, "offset", offset) < 0 ||
        PyObject_SetAttrString(error, "status", code) < 0) {
      Py_XDECREF(offset);
      Py_XDECREF(code);
      Py_DECREF(error);
      return NULL;
    }
    Py_DECREF(offset);
    Py_DECREF(code);
    PyErr_SetObject(FormatError, error);
    Py_DECREF(error);
    return NULL;
  }
  PyErr_SetString(status == LZSS_TOO_LARGE ? PyExc_OverflowError : PyExc_ValueError,
                  lzss_status_text(status));
  return NULL;
}

/* The size of a bytes object for `size` bytes, or -1 with OverflowError set. */
static Py_ssize_t bytes_size(uint64_t size) {
  if (size > (uint64_t)PY_SSIZE_T_MAX) {
    raise_status(LZSS_TOO_LARGE, 0);
    return -1;
  }
  return (Py_ssize_t)size;
}

/* Takes the `threads` argument: 0 for one per core, or a count; stores it in `*count`.
 * Returns -1 with ValueError set for a negative one. */
static int thread_count(Py_ssize_t threads, unsigned* count) {
  if (threads < 0) {
    PyErr_SetString(PyExc_ValueError, "threads must be 0 (one per core) or a count of threads");
    return -1;
  }
  /* The library takes no more than it can use; a count beyond an unsigned is as many. */
  *count = threads > (Py_ssize_t)UINT_MAX ? UINT_MAX : (unsigned)threads;
  return 0;
}

static PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"", "threads", NULL};
  PyObject* arg;
  Py_ssize_t threads = 1;
  unsigned count;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$n:compress", keywords, &arg, &threads) ||
      thread_count(threads, &count) < 0) {
    return NULL;
  }
  Py_buffer input;
  if (PyObject_GetBuffer(arg, &input, PyBUF_C_CONTIGUOUS) < 0) return NULL;
  const Py_ssize_t bound = (uint64_t)input.len > 0xFFFFFFFFu
                               ? bytes_size(UINT64_MAX)
                               : bytes_size(lzss_compress_bound((uint64_t)input.len));
  PyObject* file = bound < 0 ? NULL : PyBytes_FromStringAndSize(NULL, bound);
  if (file == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  size_t written = 0;
  PyThreadState* thread = PyEval_SaveThread();
  const lzss_status status = lzss_compress_threads(
      input.buf, (size_t)input.len, PyBytes_AS_STRING(file), (size_t)bound, &written, count);
  PyEval_RestoreThread(thread);
  PyBuffer_Release(&input);
  if (status != LZSS_OK) {
    Py_DECREF(file);
    return raise_status(status, 0);
  }
  if (_PyBytes_Resize(&file, (Py_ssize_t)written) < 0) return NULL;
  return file;
}

static PyObject* restored_size(PyObject* module, PyObject* arg) {
  (void)module;
  Py_buffer file;
  if (PyObject_GetBuffer(arg, &file, PyBUF_C_CONTIGUOUS) < 0) return NULL;
  uint64_t size = 0;
  const uint64_t length = (uint64_t)file.len;
  const lzss_status status = lzss_restored_size(file.buf, (size_t)file.len, &size);
  PyBuffer_Release(&file);
  if (status != LZSS_OK) return raise_status(status, length);
  return PyLong_FromUnsignedLongLong(size);
}

static PyObject* decompress(PyObject* module, PyObject* arg) {
  (void)module;
  Py_buffer file;
  if (PyObject_GetBuffer(arg, &file, PyBUF_C_CONTIGUOUS) < 0) return NULL;
  uint64_t claimed = 0;
  lzss_status status = lzss_restored_size(file.buf, (size_t)file.len, &claimed);
  if (status != LZSS_OK) {
    const uint64_t length = (uint64_t)file.len;
    PyBuffer_Release(&file);
    return raise_status(status, length);
  }
  /* The header is not trusted to size anything: a claim beyond what the file can hold is
   * damage, which the library finds without the claimed memory. */
  const uint64_t bound = lzss_restored_bound((uint64_t)file.len);
  const Py_ssize_t capacity = bytes_size(claimed < bound ? claimed : bound);
  PyObject* data = capacity < 0 ? NULL : PyBytes_FromStringAndSize(NULL, capacity);
  if (data == NULL) {
    PyBuffer_Release(&file);
    return NULL;
  }
  size_t written = 0;
  uint64_t damage_offset = 0;
  PyThreadState* thread = PyEval_SaveThread();
  status = lzss_decompress(file.buf, (size_t)file.len, PyBytes_AS_STRING(data), (size_t)capacity,
                           &written, &damage_offset);
  PyEval_RestoreThread(thread);
  PyBuffer_Release(&file);
  if (status != LZSS_OK) {
    Py_DECREF(data);
    return raise_status(status, damage_offset);
  }
  return data;
}

/* The streaming calls: the library calls back into the caller's file objects, each time
 * with the interpreter lock taken. The first Python exception ends the call and is raised
 * when it returns. */
struct python_files {
  PyObject* source;
  PyObject* destination;
  PyObject* header_at; /* where the destination stood when the call began */
  int failed;
};

/* Reads with readinto() where the source has it, and with read() otherwise. readinto() gets
 * a view of the library's buffer, released when it returns, so that a source that keeps the
 * view cannot reach the buffer later. */
static int read_into(PyObject* source, void* buffer, size_t capacity, size_t* got) {
  if (PyObject_HasAttrString(source, "readinto")) {
    PyObject* view = PyMemoryView_FromMemory(buffer, (Py_ssize_t)capacity, PyBUF_WRITE);
    if (view == NULL) return -1;
    PyObject* count = PyObject_CallMethod(source, "readinto", "O", view);
    /* The release must not see an exception of readinto() pending. */
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* released = PyObject_CallMethod(view, "release", NULL);
    Py_DECREF(view);
    if (released == NULL) {
      Py_XDECREF(count);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(trace);
      return -1;
    }
    Py_DECREF(released);
    PyErr_Restore(type, value, trace);
    if (count == NULL) return -1;
    /* None: a non-blocking source with nothing at hand, which cannot be waited for here. */
    const Py_ssize_t n = count == Py_None ? -1 : PyLong_AsSsize_t(count);
    Py_DECREF(count);
    if (n < 0 || (size_t)n > capacity) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_OSError, "readinto() gave no count of bytes");
      return -1;
    }
    *got = (size_t)n;
    return 0;
  }
  PyObject* block = PyObject_CallMethod(source, "read", "n", (Py_ssize_t)capacity);
  if (block == NULL) return -1;
  Py_buffer bytes;
  if (PyObject_GetBuffer(block, &bytes, PyBUF_C_CONTIGUOUS) < 0) {
    Py_DECREF(block);
    return -1;
  }
  const int fits = (size_t)bytes.len <= capacity;
  if (fits) {
    memcpy(buffer, bytes.buf, (size_t)bytes.len);
    *got = (size_t)bytes.len;
  } else {
    PyErr_SetString(PyExc_OSError, "read() gave more bytes than asked for");
  }
  PyBuffer_Release(&bytes);
  Py_DECREF(block);
  return fits ? 0 : -1;
}

static int read_python(void* user, void* buffer, size_t capacity, size_t* got) {
  struct python_files* files = user;
  PyGILState_STATE gil = PyGILState_Ensure();
  const int result = read_into(files->source, buffer, capacity, got);
  if (result != 0) files->failed = 1;
  PyGILState_Release(gil);
  return result;
}

/* Writes all of data, however many calls of write() that takes. write() gets bytes of its
 * own, which it may keep. */
static int write_all(PyObject* destination, const void* data, size_t size) {
  while (size > 0) {
    PyObject* bytes = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
    PyObject* count = bytes == NULL ? NULL : PyObject_CallMethod(destination, "write", "O", bytes);
    Py_XDECREF(bytes);
    if (count == NULL) return -1;
    /* None: a non-blocking file that took nothing, which cannot be waited for here, or a
     * file object that does not say what it took; taking it as all would risk losing data. */
    const int none = count == Py_None;
    const Py_ssize_t n = none ? 0 : PyLong_AsSsize_t(count);
    Py_DECREF(count);
    if (n <= 0 || (size_t)n > size) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_OSError, none ? "write() returned None, not the number of bytes "
                                              "it took"
                                            : "write() took no bytes");
      }
      return -1;
    }
    data = (const char*)data + n;
    size -= (size_t)n;
  }
  return 0;
}

static int write_python(void* user, const void* data, size_t size) {
  struct python_files* files = user;
  PyGILState_STATE gil = PyGILState_Ensure();
  const int result = write_all(files->destination, data, size);
  if (result != 0) files->failed = 1;
  PyGILState_Release(gil);
  return result;
}

/* Goes back to where the file began, writes the header there, and returns to the end. */
static int rewrite_header_python(void* user, const unsigned char header[8]) {
  struct python_files* files = user;
  PyGILState_STATE gil = PyGILState_Ensure();
  int result = -1;
  PyObject* end = PyObject_CallMethod(files->destination, "tell", NULL);
  PyObject* moved =
      end == NULL ? NULL : PyObject_CallMethod(files->destination, "seek", "O", files->header_at);
  if (moved != NULL && write_all(files->destination, header, 8) == 0) {
    PyObject* back = PyObject_CallMethod(files->destination, "seek", "O", end);
    result = back == NULL ? -1 : 0;
    Py_XDECREF(back);
  }
  Py_XDECREF(moved);
  Py_XDECREF(end);
  if (result != 0) files->failed = 1;
  PyGILState_Release(gil);
  return result;
}

static PyObject* stream(PyObject* args, int compressing) {
  struct python_files files = {NULL, NULL, NULL, 0};
  Py_ssize_t threads = 1;
  unsigned count;
  if (!PyArg_ParseTuple(args, "OO|n", &files.source, &files.destination, &threads) ||
      thread_count(threads, &count) < 0) {
    return NULL;
  }
  if (compressing) {
    files.header_at = PyObject_CallMethod(files.destination, "tell", NULL);
    if (files.header_at == NULL) return NULL;
  }
  const lzss_reader reader = {read_python, &files};
  const lzss_writer writer = {write_python, rewrite_header_python, &files};
  lzss_sizes sizes = {0, 0};
  uint64_t damage_offset = 0;
  PyThreadState* thread = PyEval_SaveThread();
  const lzss_status status = compressing
                                 ? lzss_compress_stream_threads(&reader, &writer, &sizes, count)
                                 : lzss_decompress_stream(&reader, &writer, &sizes, &damage_offset);
  PyEval_RestoreThread(thread);
  Py_XDECREF(files.header_at);
  if (files.failed && PyErr_Occurred()) return NULL;
  if (status != LZSS_OK) return raise_status(status, damage_offset);
  return Py_BuildValue("(kk)", (unsigned long)sizes.restored_size,
                       (unsigned long)sizes.payload_size);
}

static PyObject* compress_stream(PyObject* module, PyObject* args) {
  (void)module;
  return stream(args, 1);
}

static PyObject* decompress_stream(PyObject* module, PyObject* args) {
  (void)module;
  return stream(args, 0);
}

/* One caller at a time per object, as in the standard library's compression modules: a
 * second thread waits, without the interpreter lock, until the first is done. */
static void acquire_object_lock(PyThread_type_lock lock) {
  if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
    PyThreadState* thread = PyEval_SaveThread();
    PyThread_acquire_lock(lock, WAIT_LOCK);
    PyEval_RestoreThread(thread);
  }
}

/* The end of an object of a type made from a PyType_Spec, which holds a reference to it. */
static void free_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

/* For the types whose constructor takes no arguments. */
static int refuse_arguments(const char* name, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) == 0 && (kwargs == NULL || PyDict_GET_SIZE(kwargs) == 0)) return 0;
  PyErr_Format(PyExc_TypeError, "%s() takes no arguments", name);
  return -1;
}

/* Grows *bytes (NULL at first) by `size` bytes from `data`, at least doubling its room so
 * that many small pieces cost linear time; *used counts the bytes in it. */
static int append_bytes(PyObject** bytes, Py_ssize_t* used, const void* data, size_t size) {
  if (size == 0) return 0;
  if ((size_t)(PY_SSIZE_T_MAX - *used) < size) {
    PyErr_NoMemory();
    return -1;
  }
  const Py_ssize_t need = *used + (Py_ssize_t)size;
  if (*bytes == NULL) {
    *bytes = PyBytes_FromStringAndSize(NULL, need);
    if (*bytes == NULL) return -1;
  } else if (PyBytes_GET_SIZE(*bytes) < need) {
    const Py_ssize_t room = PyBytes_GET_SIZE(*bytes);
    if (_PyBytes_Resize(bytes, room > need - room ? 2 * room : need) < 0) return -1;
  }
  memcpy(PyBytes_AS_STRING(*bytes) + *used, data, size);
  *used = need;
  return 0;
}

/* The bytes object of `used` bytes that append_bytes() made, or an empty one. */
static PyObject* finish_bytes(PyObject* bytes, Py_ssize_t used) {
  if (bytes == NULL) return PyBytes_FromStringAndSize(NULL, 0);
  if (_PyBytes_Resize(&bytes, used) < 0) return NULL;
  return bytes;
}

/* ---- LZSSDecompressor ------------------------------------------------------------------
 *
 * The library's decompressor takes input only as far as it can restore ahead of the
 * caller, so input that a max_length leaves untaken is kept here, in `kept`, and goes in
 * before the next call's data. Memory is the decompressor's ~37 KB, what the caller's
 * max_length leaves behind, and the output of each call. */

/* The first size of an output, which then doubles as it fills up to max_length: twice
 * what the decoder restores ahead of the caller. */
#define kFirstOutput ((Py_ssize_t)65536)

typedef struct {
  PyObject ob_base;
  PyThread_type_lock lock;
  void* memory; /* lzss_decompressor_size() bytes, where `state` lives */
  lzss_decompressor* state;
  unsigned char* kept; /* kept[kept_start, kept_start + kept_size): input not yet taken */
  size_t kept_start, kept_size, kept_room;
  PyObject* unused_data; /* the bytes that followed the file, once it is complete */
  /* LZSS_DECOMPRESSOR_LEAVE_TRAILING: bytes after the file go to unused_data, and input
   * after the end is refused with EOFError. Without it they are damage, which is why a
   * strict decompressor goes on taking input after the end. */
  char leave_trailing;
  char eof;
  char needs_input;
} Decompressor;

/* The types, made when the module is. */
static PyTypeObject* DecompressorType;
static PyTypeObject* CompressorType;

static PyObject* decompressor_create(PyTypeObject* type, unsigned flags) {
  Decompressor* self = (Decompressor*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->needs_input = 1;
  self->unused_data = PyBytes_FromStringAndSize(NULL, 0);
  self->lock = PyThread_allocate_lock();
  self->memory = PyMem_RawMalloc(lzss_decompressor_size());
  if (self->unused_data == NULL || self->lock == NULL || self->memory == NULL) {
    Py_DECREF(self);
    return PyErr_Occurred() ? NULL : PyErr_NoMemory();
  }
  self->state = lzss_decompressor_init(self->memory, lzss_decompressor_size(), flags);
  self->leave_trailing = (flags & LZSS_DECOMPRESSOR_LEAVE_TRAILING) != 0;
  return (PyObject*)self;
}

static PyObject* decompressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (refuse_arguments("LZSSDecompressor", args, kwargs) < 0) return NULL;
  /* Bytes after the file are left to the caller, as unused_data. */
  return decompressor_create(type, LZSS_DECOMPRESSOR_LEAVE_TRAILING);
}

/* A decompressor for LZSSFile, which reads a file that holds one compressed file and nothing
 * after it: bytes after the payload are damage there, as for the unlzss command. */
static PyObject* strict_decompressor(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return decompressor_create(DecompressorType, 0);
}

static void decompressor_dealloc(Decompressor* self) {
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  PyMem_RawFree(self->memory);
  PyMem_RawFree(self->kept);
  Py_XDECREF(self->unused_data);
  free_object((PyObject*)self);
}

/* Puts `size` bytes at `data` behind the kept input. */
static int keep_input(Decompressor* self, const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  if (self->kept_start > 0 && self->kept_start + self->kept_size + size > self->kept_room) {
    memmove(self->kept, self->kept + self->kept_start, self->kept_size);
    self->kept_start = 0;
  }
  if (self->kept_size + size > self->kept_room) {
    const size_t room =
        self->kept_size + size > 2 * self->kept_room ? self->kept_size + size : 2 * self->kept_room;
    unsigned char* grown = PyMem_RawRealloc(self->kept, room);
    if (grown == NULL) {
      PyErr_NoMemory();
      return -1;
    }
    self->kept = grown;
    self->kept_room = room;
  }
  memcpy(self->kept + self->kept_start + self->kept_size, data, size);
  self->kept_size += size;
  return 0;
}

/* Restores from the kept input and then `data`, up to max_length bytes (no limit if
 * negative); `last` when no byte of the file follows. */
static PyObject* decompressor_run(Decompressor* self, const unsigned char* data, size_t size,
                                  Py_ssize_t max_length, int last) {
  const unsigned char* in = data;
  size_t in_size = size;
  if (self->kept_size > 0) {
    if (keep_input(self, data, size) < 0) return NULL;
    in = self->kept + self->kept_start;
    in_size = self->kept_size;
  }
  /* The output starts small and doubles up to the limit, so that a large max_length does
   * not claim its memory up front. */
  const Py_ssize_t limit = max_length >= 0 ? max_length : PY_SSIZE_T_MAX;
  Py_ssize_t room = limit < kFirstOutput ? limit : kFirstOutput;
  PyObject* out = NULL;
  if (room > 0) {
    out = PyBytes_FromStringAndSize(NULL, room);
    if (out == NULL) return NULL;
  }
  size_t taken = 0;
  Py_ssize_t written = 0;
  for (;;) {
    size_t used = 0, got = 0;
    uint64_t damage_offset = 0;
    const size_t space = (size_t)(room - written);
    char* const to = out == NULL ? NULL : PyBytes_AS_STRING(out) + written;
    PyThreadState* thread = PyEval_SaveThread();
    const lzss_status status = lzss_decompressor_run(self->state, in + taken, in_size - taken,
                                                     &used, to, space, &got, last, &damage_offset);
    PyEval_RestoreThread(thread);
    taken += used;
    written += (Py_ssize_t)got;
    if (status != LZSS_OK) {
      Py_XDECREF(out);
      return raise_status(status, damage_offset);
    }
    if (lzss_decompressor_finished(self->state)) {
      self->eof = 1;
      break;
    }
    /* Room left over: everything at hand is restored and handed out. */
    if (got < space || (used == 0 && got == 0) || room == limit) break;
    room = room > limit / 2 ? limit : 2 * room;
    if (_PyBytes_Resize(&out, room) < 0) return NULL;
  }
  /* What the decompressor did not take: the bytes after the file, or kept for next time. */
  const size_t left = in_size - taken;
  if (self->eof && self->leave_trailing) {
    PyObject* unused = PyBytes_FromStringAndSize((const char*)in + taken, (Py_ssize_t)left);
    if (unused == NULL) {
      Py_XDECREF(out);
      return NULL;
    }
    Py_DECREF(self->unused_data);
    self->unused_data = unused;
    self->kept_size = 0;
  } else if (in == data) {
    if (keep_input(self, data + taken, left) < 0) {
      Py_XDECREF(out);
      return NULL;
    }
  } else {
    self->kept_start += taken;
    self->kept_size = left;
  }
  if (self->kept_size == 0) self->kept_start = 0;
  self->needs_input =
      !self->eof && self->kept_size == 0 && lzss_decompressor_pending(self->state) == 0;
  return finish_bytes(out, written);
}

static PyObject* decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &max_length)) {
    return NULL;
  }
  PyObject* result = NULL;
  acquire_object_lock(self->lock);
  if (self->eof && self->leave_trailing) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
  } else {
    result = decompressor_run(self, data.buf, (size_t)data.len, max_length, 0);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

static PyObject* decompressor_flush(Decompressor* self, PyObject* unused) {
  (void)unused;
  acquire_object_lock(self->lock);
  PyObject* result =
      self->eof ? PyBytes_FromStringAndSize(NULL, 0) : decompressor_run(self, NULL, 0, -1, 1);
  PyThread_release_lock(self->lock);
  return result;
}

static PyObject* decompressor_get_eof(Decompressor* self, void* unused) {
  (void)unused;
  return PyBool_FromLong(self->eof);
}

static PyObject* decompressor_get_needs_input(Decompressor* self, void* unused) {
  (void)unused;
  return PyBool_FromLong(self->needs_input);
}

static PyObject* decompressor_get_unused_data(Decompressor* self, void* unused) {
  (void)unused;
  return Py_NewRef(self->unused_data);
}

static PyMethodDef decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1) -> bytes\n\n"
     "Restores what `data` (and input kept from earlier calls) holds, at most max_length\n"
     "bytes if it is not negative; input beyond that is kept for the next call.\n"
     "Raises FormatError as soon as the data shows damage, and EOFError once the file\n"
     "is complete."},
    {"flush", (PyCFunction)decompressor_flush, METH_NOARGS,
     "flush() -> bytes\n\n"
     "Tells that no more data will come: returns what is still to be restored, and\n"
     "raises FormatError if the file is incomplete."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decompressor_getset[] = {
    {"eof", (getter)decompressor_get_eof, NULL, "True once the whole file is restored.", NULL},
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False while decompress() can give more without more data.", NULL},
    {"unused_data", (getter)decompressor_get_unused_data, NULL,
     "The bytes that followed the file, once it is complete.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot decompressor_slots[] = {
    {Py_tp_dealloc, decompressor_dealloc},
    {Py_tp_new, decompressor_new},
    {Py_tp_methods, decompressor_methods},
    {Py_tp_getset, decompressor_getset},
    {Py_tp_doc,
     "LZSSDecompressor()\n\n"
     "Restores a compressed file that arrives in pieces (from a socket, an HTTP body), in\n"
     "fixed memory: call decompress() with each piece and flush() at the end. Bytes that\n"
     "follow the file end up in unused_data."},
    {0, NULL},
};

static PyType_Spec decompressor_spec = {
    "lzss.LZSSDecompressor", sizeof(Decompressor), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    decompressor_slots,
};

/* ---- _Compressor -----------------------------------------------------------------------
 *
 * The encoder pulls its input through a read callback, but a file object in write mode is
 * pushed to. So the encoder runs on a worker thread, in lzss_compress_stream, and the caller
 * and the worker hand one turn back and forth: the caller gives the worker a piece of input
 * and waits; the worker compresses until it wants more input or has filled `out`, and gives
 * the turn back; the caller hands `out` to Python and goes on. Only the side whose turn it is
 * touches the shared fields, so the output is that of one call of lzss.compress on all the
 * data, and the worker never runs Python code. The header comes last, through the rewrite
 * callback, and is handed out by finish(). Memory: the encoder's ~100 KB on the worker's
 * stack and `out`. */

/* The worker's stack: the encoder needs about 100 KB of it. */
#define kWorkerStack ((size_t)512 * 1024)
/* Compressed bytes the worker gathers before it hands them out. */
#define kCompressorOutput 65536

enum { kCallersTurn, kWorkersTurn };

typedef struct {
  PyObject ob_base;
  PyThread_type_lock lock;
  pthread_mutex_t mutex;
  pthread_cond_t turn_changed;
  pthread_t thread;
  pid_t pid;     /* the process that started the worker: a fork's child has no worker */
  char started;  /* the worker runs or has not been joined yet */
  char done;     /* the worker's lzss_compress_stream returned `status` */
  char finished; /* finish() handed out the tail and the header */
  int turn;
  /* The caller's input, until the worker has taken all of it; input_ends after finish(). */
  const unsigned char* in;
  size_t in_left;
  char input_ends;
  char stop; /* the caller gives up: the worker's callbacks fail, and it returns */
  unsigned threads;
  lzss_status status;
  unsigned char header[8];
  size_t out_size;
  unsigned char out[kCompressorOutput];
} Compressor;

/* With the mutex held: gives the turn to the worker and waits until it comes back. */
static void wait_for_caller(Compressor* self) {
  self->turn = kCallersTurn;
  pthread_cond_signal(&self->turn_changed);
  while (self->turn != kWorkersTurn) pthread_cond_wait(&self->turn_changed, &self->mutex);
}

static int worker_read(void* user, void* buffer, size_t capacity, size_t* got) {
  Compressor* self = user;
  pthread_mutex_lock(&self->mutex);
  while (self->in_left == 0 && !self->input_ends && !self->stop) wait_for_caller(self);
  const size_t n = self->stop ? 0 : (self->in_left < capacity ? self->in_left : capacity);
  if (n > 0) {
    memcpy(buffer, self->in, n);
    self->in += n;
    self->in_left -= n;
  }
  *got = n;
  const int result = self->stop ? -1 : 0;
  pthread_mutex_unlock(&self->mutex);
  return result;
}

static int worker_write(void* user, const void* data, size_t size) {
  Compressor* self = user;
  pthread_mutex_lock(&self->mutex);
  while (size > 0 && !self->stop) {
    if (self->out_size == sizeof self->out) {
      wait_for_caller(self);
      continue;
    }
    const size_t room = sizeof self->out - self->out_size;
    const size_t n = size < room ? size : room;
    memcpy(self->out + self->out_size, data, n);
    self->out_size += n;
    data = (const unsigned char*)data + n;
    size -= n;
  }
  const int result = self->stop ? -1 : 0;
  pthread_mutex_unlock(&self->mutex);
  return result;
}

static int worker_rewrite_header(void* user, const unsigned char header[8]) {
  Compressor* self = user;
  pthread_mutex_lock(&self->mutex);
  memcpy(self->header, header, sizeof self->header);
  pthread_mutex_unlock(&self->mutex);
  return 0;
}

static void* worker_main(void* user) {
  Compressor* self = user;
  const lzss_reader reader = {worker_read, self};
  const lzss_writer writer = {worker_write, worker_rewrite_header, self};
  const lzss_status status = lzss_compress_stream_threads(&reader, &writer, NULL, self->threads);
  pthread_mutex_lock(&self->mutex);
  self->status = status;
  self->done = 1;
  self->turn = kCallersTurn;
  pthread_cond_signal(&self->turn_changed);
  pthread_mutex_unlock(&self->mutex);
  return NULL;
}

/* Waits for the turn, giving it to the worker first if `give`. The interpreter lock is
 * released meanwhile, so that other threads run. */
static void run_worker(Compressor* self, int give) {
  PyThreadState* thread = PyEval_SaveThread();
  pthread_mutex_lock(&self->mutex);
  if (give) {
    self->turn = kWorkersTurn;
    pthread_cond_signal(&self->turn_changed);
  }
  while (self->turn != kCallersTurn) pthread_cond_wait(&self->turn_changed, &self->mutex);
  pthread_mutex_unlock(&self->mutex);
  PyEval_RestoreThread(thread);
}

/* Makes the worker give up, if it is not done, and waits for its end. */
static void stop_worker(Compressor* self) {
  if (!self->started) return;
  self->stop = 1;
  while (!self->done) run_worker(self, 1);
  PyThreadState* thread = PyEval_SaveThread();
  pthread_join(self->thread, NULL);
  PyEval_RestoreThread(thread);
  self->started = 0;
}

static PyObject* compressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"threads", NULL};
  Py_ssize_t threads = 1;
  unsigned count;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$n:_Compressor", keywords, &threads) ||
      thread_count(threads, &count) < 0) {
    return NULL;
  }
  Compressor* self = (Compressor*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->threads = count;
  pthread_mutex_init(&self->mutex, NULL);
  pthread_cond_init(&self->turn_changed, NULL);
  self->lock = PyThread_allocate_lock();
  if (self->lock == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  self->pid = getpid();
  /* The worker starts with the turn and gives it back when it wants its first input. It
   * blocks every signal, so that they reach the interpreter's threads. */
  self->turn = kWorkersTurn;
  pthread_attr_t attributes;
  sigset_t all, old;
  sigfillset(&all);
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kWorkerStack);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    if (error == 0) error = pthread_create(&self->thread, &attributes, worker_main, self);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    Py_DECREF(self);
    errno = error;
    return PyErr_SetFromErrno(PyExc_OSError);
  }
  self->started = 1;
  run_worker(self, 0);
  return (PyObject*)self;
}

static void compressor_dealloc(Compressor* self) {
  /* In the child of a fork the worker does not exist, and its state is not to be trusted. */
  if (self->started && self->pid == getpid()) stop_worker(self);
  if (!self->started) {
    pthread_cond_destroy(&self->turn_changed);
    pthread_mutex_destroy(&self->mutex);
  }
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  free_object((PyObject*)self);
}

/* Runs the worker until it has taken all of the input (or, after finish(), until it is
 * done), gathering its output. Called with the object's lock. */
static PyObject* compressor_work(Compressor* self) {
  if (self->pid != getpid()) {
    PyErr_SetString(PyExc_RuntimeError, "a compressor cannot be used in the child of a fork");
    return NULL;
  }
  if (self->finished || self->done) {
    PyErr_SetString(PyExc_ValueError, self->finished ? "the compressed file is complete already"
                                                     : "the compressor failed earlier");
    return NULL;
  }
  PyObject* out = NULL;
  Py_ssize_t written = 0;
  while (!self->done && (self->in_left > 0 || self->input_ends)) {
    run_worker(self, 1);
    const int failed = append_bytes(&out, &written, self->out, self->out_size) < 0;
    self->out_size = 0;
    if (failed) {
      Py_XDECREF(out);
      stop_worker(self);
      return NULL;
    }
  }
  self->in = NULL;
  self->in_left = 0;
  if (self->done) {
    stop_worker(self);
    if (self->status != LZSS_OK) {
      Py_XDECREF(out);
      return raise_status(self->status, 0);
    }
  }
  return finish_bytes(out, written);
}

static PyObject* compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_C_CONTIGUOUS) < 0) return NULL;
  acquire_object_lock(self->lock);
  self->in = data.buf;
  self->in_left = (size_t)data.len;
  PyObject* result = compressor_work(self);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

static PyObject* compressor_finish(Compressor* self, PyObject* unused) {
  (void)unused;
  acquire_object_lock(self->lock);
  self->input_ends = 1;
  PyObject* tail = compressor_work(self);
  PyObject* result = NULL;
  if (tail != NULL) {
    self->finished = 1;
    result = Py_BuildValue("Ny#", tail, (const char*)self->header, (Py_ssize_t)8);
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O,
     "compress(data) -> bytes\n\n"
     "Takes `data` and returns the compressed bytes that are ready, which may be none: the\n"
     "first call's start with an 8-byte placeholder for the header."},
    {"finish", (PyCFunction)compressor_finish, METH_NOARGS,
     "finish() -> (bytes, header)\n\n"
     "Ends the input: returns the rest of the compressed bytes and the 8-byte header,\n"
     "which replaces the placeholder."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot compressor_slots[] = {
    {Py_tp_dealloc, compressor_dealloc},
    {Py_tp_new, compressor_new},
    {Py_tp_methods, compressor_methods},
    {Py_tp_doc,
     "_Compressor(*, threads=1)\n\n"
     "Compresses what is pushed into it, for LZSSFile's write mode: the bytes of compress()\n"
     "and finish() in order, with the header put in place of the first 8, are those of\n"
     "lzss.compress() on all the data."},
    {0, NULL},
};

static PyType_Spec compressor_spec = {
    "lzss._lzss._Compressor", sizeof(Compressor), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    compressor_slots,
};

static PyMethodDef methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS,
     "compress(data, /, *, threads=1) -> bytes"},
    {"decompress", decompress, METH_O, "decompress(file) -> bytes"},
    {"restored_size", restored_size, METH_O, "restored_size(file) -> int"},
    {"compress_stream", compress_stream, METH_VARARGS,
     "compress_stream(source, destination, threads=1) -> (restored_size, payload_size)"},
    {"decompress_stream", decompress_stream, METH_VARARGS,
     "decompress_stream(source, destination) -> (restored_size, payload_size)"},
    {"_strict_decompressor", strict_decompressor, METH_NOARGS,
     "_strict_decompressor() -> LZSSDecompressor that takes bytes after the file as damage"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "lzss._lzss",
    "The lzss C interface.",
    -1,
    methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__lzss(void) {
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  FormatError = PyErr_NewExceptionWithDoc(
      "lzss.FormatError",
      "A damaged compressed file; .offset is the byte of the file where the damage shows.",
      PyExc_ValueError, NULL);
  /* The module takes references of its own; this file keeps the first ones. */
  if (FormatError == NULL || PyModule_AddObjectRef(module, "FormatError", FormatError) < 0 ||
      PyModule_AddStringConstant(module, "library_version", lzss_version()) < 0 ||
      (DecompressorType = (PyTypeObject*)PyType_FromSpec(&decompressor_spec)) == NULL ||
      PyModule_AddType(module, DecompressorType) < 0 ||
      (CompressorType = (PyTypeObject*)PyType_FromSpec(&compressor_spec)) == NULL ||
      PyModule_AddType(module, CompressorType) < 0) {
    Py_CLEAR(FormatError);
    Py_CLEAR(DecompressorType);
    Py_CLEAR(CompressorType);
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
