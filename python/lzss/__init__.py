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

compress_file() and decompress_file() stream between two files, each a name or a binary
file object, in fixed memory, and return the header's two sizes.

Compressing takes `threads` (compress(), compress_file(), open() and LZSSFile for
writing): 1, the default, compresses on the calling thread; 0 takes one per core; more
start that many threads, which the library uses where they pay and leaves idle where one
thread is faster. Every count gives the same bytes.
"""

from ._file import LZSSFile, compress_file, decompress_file, open
from ._lzss import FormatError, LZSSDecompressor, compress, decompress, library_version, restored_size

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
# The project's version, the one in CMakeLists.txt; library_version is the same string, from
# the engine the module carries.
__version__ = library_version
