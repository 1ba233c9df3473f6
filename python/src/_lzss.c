/* _lzss.c - the CPython extension over the lzss C interface.
 *
 * Buffers come in through the buffer protocol, so bytes, bytearray, memoryview and every
 * other contiguous bytes-like object is read in place, never copied. The interpreter lock is
 * released while the library works; the streaming calls take it back for each read and
 * write of the caller's file objects. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <lzss/lzss_c.h>
#include <string.h>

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

static PyObject* compress(PyObject* module, PyObject* arg) {
  (void)module;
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
  const lzss_status status =
      lzss_compress(input.buf, (size_t)input.len, PyBytes_AS_STRING(file), (size_t)bound, &written);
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
  if (!PyArg_ParseTuple(args, "OO", &files.source, &files.destination)) return NULL;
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
                                 ? lzss_compress_stream(&reader, &writer, &sizes)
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

static PyMethodDef methods[] = {
    {"compress", compress, METH_O, "compress(data) -> bytes"},
    {"decompress", decompress, METH_O, "decompress(file) -> bytes"},
    {"restored_size", restored_size, METH_O, "restored_size(file) -> int"},
    {"compress_stream", compress_stream, METH_VARARGS,
     "compress_stream(source, destination) -> (restored_size, payload_size)"},
    {"decompress_stream", decompress_stream, METH_VARARGS,
     "decompress_stream(source, destination) -> (restored_size, payload_size)"},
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
  /* The module takes a reference of its own; this file keeps the first. */
  if (FormatError == NULL || PyModule_AddObjectRef(module, "FormatError", FormatError) < 0 ||
      PyModule_AddStringConstant(module, "library_version", lzss_version()) < 0) {
    Py_CLEAR(FormatError);
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
