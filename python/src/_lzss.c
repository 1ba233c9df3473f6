/* _lzss.c - the CPython extension over the lzss C interface.
 *
 * Buffers come in through the buffer protocol, so bytes, bytearray, memoryview and every
 * other contiguous bytes-like object is read in place, never copied. The interpreter lock is
 * released while the library works.
 *
 * The one-call functions map to the library's one-call functions. Two types keep state
 * between calls, each over one of the library's push forms, whose state lives in memory
 * taken here: LZSSDecompressor restores a file that arrives in pieces, and _Compressor
 * compresses what is pushed into it. The file objects and the streaming functions are
 * Python on top of these two (lzss/_file.py); this module starts no thread and does no I/O
 * of its own, and uses nothing but Python's API and the C interface.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <lzss/lzss_c.h>
#include <string.h>

static PyObject* FormatError;

/* Raises the exception for a failed status: FormatError (a ValueError) with the offset for
 * a damaged file, OverflowError for 4 GiB and more, ValueError otherwise. The words and the
 * names are the library's. */
static PyObject* raise_status(lzss_status status, uint64_t damage_offset) {
  if (!lzss_is_damage(status)) {
    PyErr_SetString(status == LZSS_TOO_LARGE ? PyExc_OverflowError : PyExc_ValueError,
                    lzss_status_text(status));
    return NULL;
  }
  PyObject* error =
      PyObject_CallFunction(FormatError, "N",
                            PyUnicode_FromFormat("%s at byte %llu", lzss_status_text(status),
                                                 (unsigned long long)damage_offset));
  if (error == NULL) return NULL;
  PyObject* offset = PyLong_FromUnsignedLongLong(damage_offset);
  PyObject* code = PyLong_FromLong((long)status);
  PyObject* problem = PyUnicode_FromString(lzss_status_name(status));
  if (offset != NULL && code != NULL && problem != NULL &&
      PyObject_SetAttrString(error, "offset", offset) == 0 &&
      PyObject_SetAttrString(error, "status", code) == 0 &&
      PyObject_SetAttrString(error, "problem", problem) == 0) {
    PyErr_SetObject(FormatError, error);
  }
  Py_XDECREF(offset);
  Py_XDECREF(code);
  Py_XDECREF(problem);
  Py_DECREF(error);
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

/* Doubles the room of the bytes object *out, up to `limit`, for output that goes on; -1
 * with an exception set if it cannot. */
static int grow_output(PyObject** out, Py_ssize_t* room, Py_ssize_t limit) {
  *room = *room > limit / 2 ? limit : 2 * *room;
  return _PyBytes_Resize(out, *room);
}

/* The bytes object of `used` bytes in *out, or an empty one for none. */
static PyObject* finish_output(PyObject* out, Py_ssize_t used) {
  if (out == NULL) return PyBytes_FromStringAndSize(NULL, 0);
  if (_PyBytes_Resize(&out, used) < 0) return NULL;
  return out;
}

/* ---- LZSSDecompressor ------------------------------------------------------------------
 *
 * The library's decompressor takes input only as far as it can restore ahead of the
 * caller, so input that a max_length leaves untaken is kept here, in `kept`, and goes in
 * before the next call's data. Memory is the decompressor's ~37 KB, what the caller's
 * max_length leaves behind, and the output of each call.
 *
 * Damage: a call that restored bytes before the damage showed returns them, and the call
 * after it raises FormatError (the library gives the same status again at every call);
 * flush(), the end, raises at once. */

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
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "LZSSDecompressor() takes no arguments");
    return NULL;
  }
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
      if (written == 0 || last) {
        Py_XDECREF(out);
        return raise_status(status, damage_offset);
      }
      /* The bytes before the damage go out now; the next call raises. */
      self->needs_input = 0;
      return finish_output(out, written);
    }
    if (lzss_decompressor_finished(self->state)) {
      self->eof = 1;
      break;
    }
    /* Room left over: everything at hand is restored and handed out. */
    if (got < space || (used == 0 && got == 0) || room == limit) break;
    if (grow_output(&out, &room, limit) < 0) return NULL;
  }
  /* What the decompressor did not take: the bytes after the file, or kept for next time. */
  const size_t left = in_size - taken;
  if (self->eof && self->leave_trailing) {
    PyObject* unused = PyBytes_FromStringAndSize((const char*)in + taken, (Py_ssize_t)left);
    if (unused == NULL) {
      Py_XDECREF(out);
      return NULL;
    }
    Py_SETREF(self->unused_data, unused);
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
  return finish_output(out, written);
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
     "decompress($self, /, data, max_length=-1)\n--\n\n"
     "Restores what `data` (and input kept from earlier calls) holds, at most max_length\n"
     "bytes if it is not negative; input beyond that is kept for the next call.\n"
     "Damage: the bytes restored before it are returned first, and the next call raises\n"
     "FormatError. EOFError once the file is complete."},
    {"flush", (PyCFunction)decompressor_flush, METH_NOARGS,
     "flush($self, /)\n--\n\n"
     "Tells that no more data will come: returns what is still to be restored, and\n"
     "raises FormatError if the file is incomplete or damaged."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decompressor_getset[] = {
    {"eof", (getter)decompressor_get_eof, NULL, "True once the whole file is restored.", NULL},
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False while decompress() can give more without more data, or raise.", NULL},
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
     "LZSSDecompressor()\n--\n\n"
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
 * The library's push compressor: compress() takes input in pieces and returns the
 * compressed bytes that are ready, flush() ends the input and returns the rest, and then
 * `header` holds the 8 bytes that go in place of the first 8 returned, which stand in for
 * it. Memory is the compressor's ~90 KB (with threads, what they take too) and the output
 * of each call. With threads, the library's threads go on coding between calls;
 * lzss_compressor_end() stops them when the object goes. */

typedef struct {
  PyObject ob_base;
  PyThread_type_lock lock;
  void* memory; /* lzss_compressor_size() bytes, where `state` lives */
  lzss_compressor* state;
  char flushed; /* the input has ended and `header` is known */
  unsigned char header[8];
} Compressor;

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
  self->lock = PyThread_allocate_lock();
  self->memory = PyMem_RawMalloc(lzss_compressor_size());
  if (self->lock == NULL || self->memory == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  self->state = lzss_compressor_init(self->memory, lzss_compressor_size(), count);
  return (PyObject*)self;
}

static void compressor_dealloc(Compressor* self) {
  if (self->state != NULL) {
    /* Waits for the library's threads, if any, which need no interpreter lock. */
    PyThreadState* thread = PyEval_SaveThread();
    lzss_compressor_end(self->state);
    PyEval_RestoreThread(thread);
  }
  PyMem_RawFree(self->memory);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  free_object((PyObject*)self);
}

/* Compresses the `size` bytes at `in` (the end of the input if `last`) and returns what
 * the compressor hands out for them. Called with the object's lock. */
static PyObject* compressor_run(Compressor* self, const char* in, size_t size, int last) {
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "the compressor has been flushed");
    return NULL;
  }
  /* Room for the input as literals and then some; the output can run ahead of it by what
   * the compressor held back from earlier calls, for which the room grows. */
  Py_ssize_t room = size < (size_t)(PY_SSIZE_T_MAX / 2) ? (Py_ssize_t)(size + size / 8) : 0;
  if (room < kFirstOutput) room = kFirstOutput;
  PyObject* out = PyBytes_FromStringAndSize(NULL, room);
  if (out == NULL) return NULL;
  Py_ssize_t written = 0;
  for (;;) {
    size_t used = 0, got = 0;
    const size_t space = (size_t)(room - written);
    PyThreadState* thread = PyEval_SaveThread();
    const lzss_status status = lzss_compressor_run(
        self->state, in, size, &used, PyBytes_AS_STRING(out) + written, space, &got, last);
    PyEval_RestoreThread(thread);
    in += used;
    size -= used;
    written += (Py_ssize_t)got;
    if (status != LZSS_OK) {
      Py_DECREF(out);
      return raise_status(status, 0);
    }
    /* Room left over: all of the input is taken and all it allows is handed out. */
    if (got < space) break;
    if (grow_output(&out, &room, PY_SSIZE_T_MAX) < 0) return NULL;
  }
  if (last) self->flushed = (char)lzss_compressor_header(self->state, self->header);
  return finish_output(out, written);
}

static PyObject* compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_C_CONTIGUOUS) < 0) return NULL;
  acquire_object_lock(self->lock);
  PyObject* result = compressor_run(self, data.buf, (size_t)data.len, 0);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

static PyObject* compressor_flush(Compressor* self, PyObject* unused) {
  (void)unused;
  acquire_object_lock(self->lock);
  PyObject* result = compressor_run(self, NULL, 0, 1);
  PyThread_release_lock(self->lock);
  return result;
}

static PyObject* compressor_get_header(Compressor* self, void* unused) {
  (void)unused;
  if (!self->flushed) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize((const char*)self->header, sizeof self->header);
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O,
     "compress($self, data, /)\n--\n\n"
     "Takes `data` and returns the compressed bytes that are ready, which may be none;\n"
     "the first 8 of all stand in for the header."},
    {"flush", (PyCFunction)compressor_flush, METH_NOARGS,
     "flush($self, /)\n--\n\n"
     "Ends the input and returns the rest of the compressed bytes; `header` then holds\n"
     "the 8 bytes that replace the first 8."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef compressor_getset[] = {
    {"header", (getter)compressor_get_header, NULL,
     "The file's 8-byte header once flush() has run, None before.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot compressor_slots[] = {
    {Py_tp_dealloc, compressor_dealloc},
    {Py_tp_new, compressor_new},
    {Py_tp_methods, compressor_methods},
    {Py_tp_getset, compressor_getset},
    {Py_tp_doc,
     "_Compressor(*, threads=1)\n--\n\n"
     "Compresses what is pushed into it, for LZSSFile's write mode and compress_file():\n"
     "the bytes of compress() and flush() in order, with `header` in place of the first\n"
     "8, are those of lzss.compress() on all the data, for every count of threads."},
    {0, NULL},
};

static PyType_Spec compressor_spec = {
    "lzss._lzss._Compressor", sizeof(Compressor), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    compressor_slots,
};

static PyMethodDef methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS,
     "compress($module, data, /, *, threads=1)\n--\n\n"
     "Compresses the bytes-like object `data` into a complete compressed file, header\n"
     "included: the bytes of the lzss command. `threads`: 1 compresses on the calling\n"
     "thread, 0 takes one per core, more start that many; every count gives the same\n"
     "bytes. OverflowError for 4 GiB or more, which the header cannot describe."},
    {"decompress", decompress, METH_O,
     "decompress($module, file, /)\n--\n\n"
     "Restores the complete compressed file `file`, a bytes-like object. A damaged file\n"
     "raises FormatError, with .offset the byte of the file where the damage shows, and\n"
     "gives nothing of its data."},
    {"restored_size", restored_size, METH_O,
     "restored_size($module, file, /)\n--\n\n"
     "The size of the data that `file` restores to, as its header says; FormatError for\n"
     "fewer than 8 bytes."},
    {"_strict_decompressor", strict_decompressor, METH_NOARGS,
     "_strict_decompressor($module, /)\n--\n\n"
     "An LZSSDecompressor that takes bytes after the file as damage, as LZSSFile does."},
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
      "A damaged compressed file: .offset is the byte of the file where the damage shows,\n"
      ".problem the library's name for what is wrong (such as \"file-ends\").",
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
