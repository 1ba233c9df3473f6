"""_file.py - LZSSFile and open(): compressed files as Python file objects; compress_file()
and decompress_file(), which stream from one file to another.

Reading restores as it goes, through the library's push decompressor, in fixed memory: the
raw reader below takes the compressed file a block at a time and a BufferedReader on top
gives read(), readline(), peek() and the rest. At damage the raw reader hands out the bytes
restored before it and then ends, keeping the FormatError; LZSSFile raises it from the
first read that would come back empty (and from read() of everything at once), so that
every byte before the damage reaches the caller and no read looks like the end of a sound
file.

Writing compresses as it goes, through the push compressor, whose first 8 bytes stand in
for the header: the end goes back and writes the header there, so the target must be able
to seek, and to write where it has sought (a file open for appending cannot).
"""

from __future__ import annotations

import builtins
import contextlib
import io
import operator
import os
import struct
import threading
from collections.abc import Callable, Iterable
from typing import IO, TYPE_CHECKING, Any, Literal, Union, cast, overload

from ._lzss import FormatError, _Compressor, _strict_decompressor

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath
else:
    ReadableBuffer = StrOrBytesPath = Any

# Compressed bytes read from a file at a time, and bytes read from compress_file()'s source.
kReadBlock = 64 * 1024
# Bytes handed to the compressor at a time, which bounds what one write() keeps in memory.
kWriteBlock = 64 * 1024

_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb"]
_TextMode = Literal["rt", "tr", "wt", "tw", "xt", "tx"]
_FileLike = Union["StrOrBytesPath", IO[bytes]]
kBinaryModes = ("r", "rb", "w", "wb", "x", "xb")
kTextModes = ("rt", "tr", "wt", "tw", "xt", "tx")

kAppendRefused = (
    "an lzss file cannot be appended to: it has one header, which gives the sizes of all "
    "its data; read it and write a new file instead"
)


def _thread_count(threads: int) -> int:
    """`threads` as a count, checked as the compressor checks it, for the callers that
    must refuse it before they open anything."""
    count = operator.index(threads)
    if count < 0:
        raise ValueError("threads must be 0 (one per core) or a count of threads")
    return count


def _read_block(source: IO[bytes]) -> bytes:
    block = source.read(kReadBlock)
    if block is None:
        raise OSError("the source gave None: a non-blocking file with nothing at hand, which "
                      "cannot be waited for here")
    return block


def _write_all(target: IO[bytes], data: ReadableBuffer) -> None:
    """Writes all of `data`, however many calls of write() that takes."""
    with memoryview(data) as rest:
        while rest:
            n = target.write(rest)
            if n is None:
                raise OSError("the target's write() returned None, not the number of bytes it took")
            rest = rest[n:]


def _appends(fp: IO[bytes]) -> bool:
    """Whether every write of `fp` goes to the end of its file, wherever it has sought."""
    mode = getattr(fp, "mode", None)
    if isinstance(mode, str) and "a" in mode:
        return True
    try:
        import fcntl

        return bool(fcntl.fcntl(fp.fileno(), fcntl.F_GETFL) & os.O_APPEND)
    except (ImportError, AttributeError, OSError, ValueError):
        return False  # not a file of the system's, or a system without fcntl


class _Writer:
    """Compresses into the binary file object `fp`, from where it stands, through
    `compressor`; finish() puts the header in front. The target is checked before anything
    is written to it."""

    def __init__(self, fp: IO[bytes], compressor: _Compressor) -> None:
        if not fp.seekable():
            raise io.UnsupportedOperation(
                "an lzss file is written to a file that can seek: the header, written last, "
                "goes in front of the data"
            )
        if _appends(fp):
            raise io.UnsupportedOperation(
                "the target is open for appending, so every write goes to its end and the "
                "header, written last, could not go in front of the data; open it with 'r+b' "
                "and seek to its end instead"
            )
        self._fp = fp
        self._compressor = compressor
        self._start = fp.tell()

    def write(self, data: ReadableBuffer) -> None:
        _write_all(self._fp, self._compressor.compress(data))

    def finish(self) -> tuple[int, int]:
        """Writes the rest and the header; returns (restored_size, payload_size)."""
        _write_all(self._fp, self._compressor.flush())
        header = cast(bytes, self._compressor.header)
        end = self._fp.tell()
        self._fp.seek(self._start)
        _write_all(self._fp, header)
        self._fp.seek(end)
        return cast("tuple[int, int]", struct.unpack("<II", header))


def compress_into(source: IO[bytes], destination: IO[bytes], threads: int) -> tuple[int, int]:
    """compress_file()'s work: everything read from `source`, compressed into
    `destination` from where it stands."""
    writer = _Writer(destination, _Compressor(threads=_thread_count(threads)))
    while block := _read_block(source):
        writer.write(block)
    return writer.finish()


def decompress_into(source: IO[bytes], destination: IO[bytes]) -> tuple[int, int]:
    """decompress_file()'s work: the compressed file read from `source` restored into
    `destination`; every byte before damage is written before FormatError comes."""
    decompressor = _strict_decompressor()
    restored = taken = 0
    while block := _read_block(source):
        taken += len(block)
        data = decompressor.decompress(block)
        _write_all(destination, data)
        restored += len(data)
    data = decompressor.flush()
    _write_all(destination, data)
    return restored + len(data), taken - 8


class _Reader(io.RawIOBase):
    """The restored bytes of the compressed file that `fp` holds from where it stands. At
    damage it ends, with the FormatError in `damage`."""

    def __init__(self, fp: IO[bytes]) -> None:
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else 0
        self._decompressor = _strict_decompressor()
        self._pos = 0
        self._ended = False  # the source has ended, and the file was complete
        self._size = -1  # the restored size, once known
        self.damage: FormatError | None = None

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def readinto(self, buffer: Any) -> int:
        with memoryview(buffer) as view, view.cast("B") as out:
            data = self._read(len(out))
            out[: len(data)] = data
        return len(data)

    def readall(self) -> bytes:
        chunks = []
        while data := self._read(-1):
            chunks.append(data)
        return b"".join(chunks)

    def _read(self, size: int) -> bytes:
        """Up to `size` restored bytes (any number if negative); empty only at the end."""
        decompressor = self._decompressor
        try:
            while size != 0 and not self._ended and self.damage is None:
                # After the end of the file the source is read once more: bytes that follow
                # it are damage, which the decompressor reports with their offset.
                if decompressor.needs_input or decompressor.eof:
                    block = _read_block(self._fp)
                    if block:
                        data = decompressor.decompress(block, size)
                    else:
                        data = decompressor.flush()  # FormatError if the file is incomplete
                        self._ended = True
                        self._size = self._pos + len(data)
                else:
                    data = decompressor.decompress(b"", size)
                if data:
                    self._pos += len(data)
                    return data
        except FormatError as damage:
            self.damage = damage.with_traceback(None)
        return b""

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self._read(-1):
                    pass
                self.check_damage()
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        if offset < self._pos:
            # Backward: from the start again.
            self._fp.seek(self._start)
            self._decompressor = _strict_decompressor()
            self._pos = 0
            self._ended = False
            self.damage = None
        while offset > self._pos and self._read(min(offset - self._pos, kReadBlock)):
            pass
        self.check_damage()
        return self._pos

    def check_damage(self) -> None:
        """Raises the damage that ended the reader, if any."""
        if self.damage is not None:
            raise self.damage.with_traceback(None)

    def tell(self) -> int:
        return self._pos


class LZSSFile(io.BufferedIOBase):
    """A compressed file as a binary file object, in fixed memory whatever its size.

    `file` is a name (str, bytes or os.PathLike) or a binary file object. In mode "r" (or
    "rb") reading restores the data as it is read; seek() goes forward by reading on and
    backward by starting again. Damage raises FormatError (a ValueError with .offset): a
    read that meets it returns the bytes before it and the next read raises; read() of
    everything raises at once. In mode "w" or "x" (or "wb", "xb") writing compresses as it
    is written, into exactly the bytes of lzss.compress() on all the data written; close()
    completes the header at the front, so the target must be able to seek, and must not be
    open for appending. A file object is used from where it stands and is not closed.
    Writes from several threads take turns, each landing whole. `threads`, for writing, as
    for lzss.compress(); reading restores on the calling thread. Every argument is checked
    before a file is opened.
    """

    def __init__(self, file: _FileLike, mode: _BinaryMode = "r", *, threads: int = 1) -> None:
        self._fp: IO[bytes] | None = None
        self._lock = threading.Lock()
        self._close_fp = False
        self._buffer: io.BufferedReader | None = None
        self._raw: _Reader | None = None
        self._writer: _Writer | None = None
        self._failed = False
        if mode in ("a", "ab"):
            raise ValueError(kAppendRefused)
        if mode not in kBinaryModes:
            raise ValueError("invalid mode: %r" % (mode,))
        self._mode = mode[0] + "b"
        reading = self._mode == "rb"
        count = _thread_count(threads)
        if isinstance(file, (str, bytes, os.PathLike)):
            named = True
        elif hasattr(file, "read" if reading else "write"):
            named = False
        else:
            raise TypeError("file must be a name (str, bytes, os.PathLike) or a file object")
        compressor = None if reading else _Compressor(threads=count)
        fp: IO[bytes] = builtins.open(file, self._mode) if named else file  # type: ignore[arg-type, assignment]
        self._close_fp = named
        try:
            if reading:
                self._raw = _Reader(fp)
                self._buffer = io.BufferedReader(self._raw)
            else:
                self._writer = _Writer(fp, cast(_Compressor, compressor))
                self._pos = 0
        except BaseException:
            if named:
                fp.close()
            raise
        self._fp = fp

    # Which mode, and the checks of it.

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def name(self) -> Any:
        self._check_open()
        return self._fp.name  # type: ignore[union-attr]

    @property
    def closed(self) -> bool:
        return self._fp is None

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def readable(self) -> bool:
        self._check_open()
        return self._mode == "rb"

    def writable(self) -> bool:
        self._check_open()
        return self._mode != "rb"

    def seekable(self) -> bool:
        self._check_open()
        return self._buffer is not None and self._buffer.seekable()

    def fileno(self) -> int:
        self._check_open()
        return self._fp.fileno()  # type: ignore[union-attr]

    def _reading(self) -> io.BufferedReader:
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("file not open for reading")
        return self._buffer

    # Reading.

    def _unless_damaged(self, result: Any, everything: bool = False) -> Any:
        """`result` of a read, unless the reader stopped at damage and `result` is empty
        (or was to be everything), which raises the damage instead."""
        if everything or not result:
            self._raw.check_damage()  # type: ignore[union-attr]
        return result

    def read(self, size: int | None = -1) -> bytes:
        data = self._reading().read(size)
        return self._unless_damaged(data, size is None or size < 0)  # type: ignore[no-any-return]

    def read1(self, size: int = -1) -> bytes:
        return self._unless_damaged(self._reading().read1(size))  # type: ignore[no-any-return]

    def readinto(self, buffer: Any) -> int:
        return self._unless_damaged(self._reading().readinto(buffer))  # type: ignore[no-any-return]

    def readinto1(self, buffer: Any) -> int:
        return self._unless_damaged(self._reading().readinto1(buffer))  # type: ignore[no-any-return]

    def readline(self, size: int | None = -1) -> bytes:
        return self._unless_damaged(self._reading().readline(size))  # type: ignore[no-any-return]

    def peek(self, size: int = 0) -> bytes:
        return self._unless_damaged(self._reading().peek(size))  # type: ignore[no-any-return]

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        reader = self._reading()
        if not reader.seekable():
            raise io.UnsupportedOperation("the compressed file cannot seek")
        return reader.seek(offset, whence)

    def tell(self) -> int:
        self._check_open()
        return self._buffer.tell() if self._buffer is not None else self._pos

    # Writing.

    def write(self, data: ReadableBuffer) -> int:
        with self._lock:
            self._check_open()
            if self._writer is None or self._failed:
                raise (io.UnsupportedOperation("file not open for writing") if self._writer is None
                       else ValueError("an earlier write failed: the compressed file is incomplete"))
            with memoryview(data) as view, view.cast("B") as block:
                try:
                    for at in range(0, len(block), kWriteBlock):
                        self._writer.write(block[at : at + kWriteBlock])
                except BaseException:
                    self._failed = True
                    raise
                self._pos += len(block)
                return len(block)

    def writelines(self, lines: Iterable[ReadableBuffer]) -> None:
        for line in lines:
            self.write(line)

    def flush(self) -> None:
        with self._lock:
            self._check_open()
            if self._writer is not None:
                self._fp.flush()  # type: ignore[union-attr]

    def close(self) -> None:
        """Completes the file (in write mode) and closes it; closes the underlying file if
        this object opened it. Closing again does nothing."""
        with self._lock:
            if self._fp is None:
                return
            try:
                if self._writer is not None and not self._failed:
                    self._writer.finish()
                    self._fp.flush()
            finally:
                try:
                    if self._close_fp:
                        self._fp.close()
                finally:
                    self._fp = None
                    self._buffer = self._raw = None
                    self._writer = None


@overload
def open(file: _FileLike, mode: _BinaryMode = "rb", *, encoding: None = None,
         errors: None = None, newline: None = None, threads: int = 1) -> LZSSFile: ...
@overload
def open(file: _FileLike, mode: _TextMode, *, encoding: str | None = None,
         errors: str | None = None, newline: str | None = None,
         threads: int = 1) -> io.TextIOWrapper: ...


@overload
def open(file: _FileLike, mode: str, *, encoding: str | None = None, errors: str | None = None,
         newline: str | None = None, threads: int = 1) -> LZSSFile | io.TextIOWrapper: ...


def open(file: _FileLike, mode: str = "rb", *, encoding: str | None = None,
         errors: str | None = None, newline: str | None = None,
         threads: int = 1) -> LZSSFile | io.TextIOWrapper:
    """Opens a compressed file for reading or writing, as a binary or a text file.

    `file` is a name (str, bytes or os.PathLike) or a binary file object. `mode` is "r",
    "rb", "w", "wb", "x" or "xb" for an LZSSFile, or "rt", "wt" or "xt" (or "tr", "tw",
    "tx") for text through an io.TextIOWrapper with the given encoding, errors and newline.
    Appending is refused (ValueError): a file has one header, which gives the sizes of all
    its data. `threads`, for writing, as for lzss.compress(). Every argument is checked
    before a file is opened.
    """
    if "a" in mode:
        raise ValueError(kAppendRefused)
    if mode in kTextModes:
        # Without an encoding, the locale's, as builtins.open() takes it; the warning that
        # -X warn_default_encoding asks for names the caller's line.
        encoding = io.text_encoding(encoding, 2)  # type: ignore[attr-defined]
        # What TextIOWrapper would refuse, refused before the file is opened.
        io.TextIOWrapper(io.BytesIO(), encoding, errors, newline)
        binary = LZSSFile(file, mode.replace("t", ""), threads=threads)  # type: ignore[arg-type]
        return io.TextIOWrapper(cast(IO[bytes], binary), encoding, errors, newline)
    if mode not in kBinaryModes:
        raise ValueError("invalid mode: %r" % (mode,))
    for argument, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
        if value is not None:
            raise ValueError("argument %r is not supported in binary mode" % argument)
    return LZSSFile(file, mode, threads=threads)  # type: ignore[arg-type]


def _streamed(call: Callable[..., tuple[int, int]], source: _FileLike, destination: _FileLike,
              *args: Any) -> tuple[int, int]:
    """call(source, destination, *args) on binary file objects, opening the names among them
    and closing what it opened. A destination it opened by name is removed again if the
    call fails, since what it holds then is incomplete; one that is no regular file (a pipe,
    a device) stays."""
    with contextlib.ExitStack() as opened:
        if isinstance(source, (str, bytes, os.PathLike)):
            source = opened.enter_context(builtins.open(source, "rb"))
        if not isinstance(destination, (str, bytes, os.PathLike)):
            return call(source, destination, *args)
        with builtins.open(destination, "wb") as target:
            try:
                return call(source, target, *args)
            except BaseException:
                target.close()
                if os.path.isfile(destination):
                    os.remove(destination)
                raise


def compress_file(source: _FileLike, destination: _FileLike, *, threads: int = 1) -> tuple[int, int]:
    """Compresses everything read from `source` into `destination`, exactly the bytes of
    lzss.compress() on all of it, and returns the header's two sizes: (restored_size,
    payload_size). Each is a name (str, bytes, os.PathLike), opened and closed here, or a
    binary file object, used from where it stands and left open. The destination must be
    able to seek back to where it stood, for the header, which is known only at the end,
    and must not be open for appending; either is refused before anything is written. Its
    write() returns how many bytes it took, as Python's binary files do. A destination
    named here is removed again if compressing fails. Memory use does not depend on the
    size of the data. `threads` as for compress(), checked before anything is opened; the
    file objects are only used from this thread."""
    return _streamed(compress_into, source, destination, _thread_count(threads))


def decompress_file(source: _FileLike, destination: _FileLike) -> tuple[int, int]:
    """Restores the compressed file read from `source` into `destination`, and returns its
    header's two sizes: (restored_size, payload_size). Each is a name (str, bytes,
    os.PathLike), opened and closed here, or a binary file object, used from where it
    stands and left open; the destination need not seek (a pipe will do), and its write()
    returns how many bytes it took. Raises FormatError for a damaged file, once every byte
    restored before the damage is written; a destination named here is then removed, and
    what was written to a file object is incomplete."""
    return _streamed(decompress_into, source, destination)
