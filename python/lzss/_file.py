"""_file.py - LZSSFile and open(): compressed files as Python file objects; compress_file()
and decompress_file(), which stream from one file to another.

Reading restores as it goes, through the library's push decompressor, in fixed memory: the
raw reader below takes the compressed file a block at a time and a BufferedReader on top
gives read(), readline(), peek() and the rest. Writing compresses as it goes, through a
_Compressor, whose first 8 bytes are a placeholder: close() goes back and puts the header
there, so the target must be able to seek.
"""

from __future__ import annotations

import builtins
import contextlib
import io
import os
from collections.abc import Callable, Iterable
from typing import IO, TYPE_CHECKING, Any, Literal, Union, cast, overload

from ._lzss import _Compressor, _strict_decompressor
from ._lzss import compress_stream as _compress_stream
from ._lzss import decompress_stream as _decompress_stream

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath
else:
    ReadableBuffer = StrOrBytesPath = Any

# Compressed bytes read from the file at a time.
kReadBlock = 64 * 1024
# Bytes handed to the compressor at a time, which bounds what one write() keeps in memory.
kWriteBlock = 64 * 1024

_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb"]
_TextMode = Literal["rt", "wt", "xt"]
_FileLike = Union["StrOrBytesPath", IO[bytes]]

kAppendRefused = (
    "an lzss file cannot be appended to: it has one header, which gives the sizes of all "
    "its data; read it and write a new file instead"
)


class _Reader(io.RawIOBase):
    """The restored bytes of the compressed file that `fp` holds from where it stands."""

    def __init__(self, fp: IO[bytes]) -> None:
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else 0
        self._decompressor = _strict_decompressor()
        self._pos = 0
        self._ended = False  # the source has ended, and the file was complete
        self._size = -1  # the restored size, once known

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
        while size != 0 and not self._ended:
            # After the end of the file the source is read once more: bytes that follow
            # it are damage, which the decompressor reports with their offset.
            if decompressor.needs_input or decompressor.eof:
                block = self._fp.read(kReadBlock)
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
        return b""

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self._read(-1):
                    pass
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        if offset < self._pos:
            # Backward: from the start again.
            self._fp.seek(self._start)
            self._decompressor = _strict_decompressor()
            self._pos = 0
            self._ended = False
        while offset > self._pos and self._read(min(offset - self._pos, kReadBlock)):
            pass
        return self._pos

    def tell(self) -> int:
        return self._pos


class LZSSFile(io.BufferedIOBase):
    """A compressed file as a binary file object, in fixed memory whatever its size.

    `file` is a name (str, bytes or os.PathLike) or a binary file object. In mode "r" (or
    "rb") reading restores the data as it is read, and raises FormatError (a ValueError
    with .offset) as soon as damage shows; seek() goes forward by reading on and backward
    by starting again. In mode "w" or "x" (or "wb", "xb") writing compresses as it is
    written, into exactly the bytes of lzss.compress() on all the data written; close()
    completes the header at the front, so the target must be able to seek. A file object
    is used from where it stands and is not closed. `threads`, for writing, as for
    lzss.compress(); reading restores on the calling thread.
    """

    def __init__(self, file: _FileLike, mode: _BinaryMode = "r", *, threads: int = 1) -> None:
        self._fp: IO[bytes] | None = None
        self._close_fp = False
        self._buffer: io.BufferedReader | None = None
        self._compressor: _Compressor | None = None
        self._failed = False
        if mode in ("a", "ab"):
            raise ValueError(kAppendRefused)
        if mode not in ("r", "rb", "w", "wb", "x", "xb"):
            raise ValueError("invalid mode: %r" % (mode,))
        self._mode = mode[0] + "b"
        if isinstance(file, (str, bytes, os.PathLike)):
            fp: IO[bytes] = builtins.open(file, self._mode)
            self._close_fp = True
        elif hasattr(file, "read" if mode[0] == "r" else "write"):
            fp = file
        else:
            raise TypeError("file must be a name (str, bytes, os.PathLike) or a file object")
        try:
            if self._mode == "rb":
                self._buffer = io.BufferedReader(_Reader(fp))
            else:
                if not fp.seekable():
                    raise io.UnsupportedOperation(
                        "an lzss file is written to a file that can seek: the header, written "
                        "last, goes in front of the data"
                    )
                self._header_at = fp.tell()
                self._compressor = _Compressor(threads=threads)
                self._pos = 0
        except BaseException:
            if self._close_fp:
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

    def read(self, size: int | None = -1) -> bytes:
        return self._reading().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._reading().read1(size)

    def readinto(self, buffer: Any) -> int:
        return self._reading().readinto(buffer)

    def readinto1(self, buffer: Any) -> int:
        return self._reading().readinto1(buffer)

    def readline(self, size: int | None = -1) -> bytes:
        return self._reading().readline(size)

    def peek(self, size: int = 0) -> bytes:
        return self._reading().peek(size)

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
        self._check_open()
        if self._compressor is None or self._failed:
            raise (io.UnsupportedOperation("file not open for writing") if self._compressor is None
                   else ValueError("an earlier write failed: the compressed file is incomplete"))
        with memoryview(data) as view, view.cast("B") as block:
            try:
                for at in range(0, len(block), kWriteBlock):
                    self._write_fp(self._compressor.compress(block[at : at + kWriteBlock]))
            except BaseException:
                self._failed = True
                raise
            self._pos += len(block)
            return len(block)

    def _write_fp(self, data: bytes) -> None:
        with memoryview(data) as rest:
            while rest:
                n = self._fp.write(rest)  # type: ignore[union-attr]
                if n is None:
                    raise OSError("the target's write() returned None, not the number of bytes it took")
                rest = rest[n:]

    def writelines(self, lines: Iterable[ReadableBuffer]) -> None:
        for line in lines:
            self.write(line)

    def flush(self) -> None:
        self._check_open()
        if self._compressor is not None:
            self._fp.flush()  # type: ignore[union-attr]

    def close(self) -> None:
        """Completes the file (in write mode) and closes it; closes the underlying file if
        this object opened it. Closing again does nothing."""
        if self._fp is None:
            return
        try:
            if self._compressor is not None and not self._failed:
                tail, header = self._compressor.finish()
                self._write_fp(tail)
                end = self._fp.tell()
                self._fp.seek(self._header_at)
                self._write_fp(header)
                self._fp.seek(end)
                self._fp.flush()
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None
                self._compressor = None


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
    "rb", "w", "wb", "x" or "xb" for an LZSSFile, or "rt", "wt" or "xt" for text through an
    io.TextIOWrapper with the given encoding, errors and newline. Appending is refused
    (ValueError): a file has one header, which gives the sizes of all its data. `threads`,
    for writing, as for lzss.compress().
    """
    if "a" in mode:
        raise ValueError(kAppendRefused)
    if mode in ("rt", "wt", "xt"):
        binary = LZSSFile(file, mode[0] + "b", threads=threads)  # type: ignore[arg-type]
        # Without an encoding, TextIOWrapper takes the locale's, as builtins.open() does.
        return io.TextIOWrapper(cast(IO[bytes], binary), encoding, errors, newline)
    if mode not in ("r", "rb", "w", "wb", "x", "xb"):
        raise ValueError("invalid mode: %r" % (mode,))
    for argument, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
        if value is not None:
            raise ValueError("argument %r is not supported in binary mode" % argument)
    return LZSSFile(file, mode, threads=threads)  # type: ignore[arg-type]


def _streamed(call: Callable[..., tuple[int, int]], source: _FileLike, destination: _FileLike,
              *args: Any) -> tuple[int, int]:
    """call(source, destination, *args) on binary file objects, opening the names among them
    and closing what it opened. A destination it opened by name is removed again if the
    call fails, since what it holds then is incomplete."""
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
                os.remove(destination)
                raise


def compress_file(source: _FileLike, destination: _FileLike, *, threads: int = 1) -> tuple[int, int]:
    """Compresses everything read from `source` into `destination`, exactly the bytes of
    lzss.compress() on all of it, and returns the header's two sizes: (restored_size,
    payload_size). Each is a name (str, bytes, os.PathLike), opened and closed here, or a
    binary file object, used from where it stands and left open. The destination must be
    able to seek back to where it stood, for the header, which is known only at the end;
    its write() returns how many bytes it took, as Python's binary files do. A destination
    named here is removed again if compressing fails. Memory use does not depend on the
    size of the data. `threads` as for compress(); the file objects are only used from this
    thread."""
    return _streamed(_compress_stream, source, destination, threads)


def decompress_file(source: _FileLike, destination: _FileLike) -> tuple[int, int]:
    """Restores the compressed file read from `source` into `destination`, and returns its
    header's two sizes: (restored_size, payload_size). Each is a name (str, bytes,
    os.PathLike), opened and closed here, or a binary file object, used from where it
    stands and left open; the destination need not seek (a pipe will do), and its write()
    returns how many bytes it took. Raises FormatError for a damaged file; a destination
    named here is then removed, and what was written to a file object is incomplete."""
    return _streamed(_decompress_stream, source, destination)
