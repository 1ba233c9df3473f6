"""Compress into and restore from the lzss file format.

The format is fixed to the byte: an 8-byte header (restored size, then payload size, both
unsigned 32-bit little-endian) followed by an LZSS payload over a 4096-byte ring, and the
same input always gives exactly the bytes the `lzss` command writes.

    >>> import lzss
    >>> file = lzss.compress(b"abc")
    >>> file.hex()
    '030000000400000007616263'
    >>> lzss.decompress(file)
    b'abc'

Files, as Python's gzip, bz2 and lzma modules offer them: lzss.open() and LZSSFile read
and write compressed files in fixed memory, in binary or text mode; LZSSDecompressor
restores a file that arrives in pieces. There is no incremental compressor object: the
header, which comes first, holds the sizes of all the data, so compressed bytes can only
be handed out in order by a writer that goes back for the header at the end; LZSSFile and
compress_file() do that.

Every function takes any contiguous bytes-like object (bytes, bytearray, memoryview, ...)
and reads it in place. A damaged file raises FormatError, a ValueError whose ``offset`` is
the byte of the file where the damage shows; an input of 4 GiB or more, which the header
cannot describe, raises OverflowError. The work runs without the interpreter lock, so
threads compress in parallel.

Compressing takes `threads` (compress(), compress_file(), open() and LZSSFile for
writing): 1, the default, compresses on the calling thread; 0 takes one per core; more
start that many threads, which the library uses where they pay and leaves idle where one
thread is faster. Every count gives the same bytes.
"""

from __future__ import annotations

from typing import IO

from ._file import LZSSFile, open
from ._file import compress_into as _compress_into
from ._file import decompress_into as _decompress_into
from ._lzss import FormatError, LZSSDecompressor, compress, decompress, restored_size
from ._lzss import library_version

__all__ = [
    "FormatError",
    "LZSSDecompressor",
    "LZSSFile",
    "compress",
    "compress_file",
    "decompress",
    "decompress_file",
    "library_version",
    "open",
    "restored_size",
]
__version__ = library_version


def compress_file(source: IO[bytes], destination: IO[bytes], *, threads: int = 1) -> tuple[int, int]:
    """Compresses everything read from the binary file object `source` into `destination`,
    a binary file object that can seek back to where it stood and is not open for appending
    (the header is known only at the end; either is refused before anything is read or
    written); its write() returns how many bytes it took, as Python's binary files do.
    Returns (restored_size, payload_size). Memory use does not depend on the size of the
    data. `threads` as for compress(); the file objects are only used from this thread."""
    return _compress_into(source, destination, threads)


def decompress_file(source: IO[bytes], destination: IO[bytes]) -> tuple[int, int]:
    """Restores the compressed file read from the binary file object `source` into the
    binary file object `destination`, which need not seek: a pipe will do; its write()
    returns how many bytes it took, as Python's binary files do. Returns
    (restored_size, payload_size). Raises FormatError for a damaged file, once every byte
    restored before the damage is written to `destination`."""
    return _decompress_into(source, destination)
