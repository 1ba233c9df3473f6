"""typed_example.py - a small script that uses the package as its users do: CI checks it with
`mypy --strict`, against the types that the installed package declares, and the tests run
it."""

from __future__ import annotations

import io
import os
import pathlib
import sys

import lzss


def round_trips(folder: str) -> list[str]:
    """Writes and reads compressed files every way the package offers; returns what it
    found wrong."""
    problems: list[str] = []
    data = b"to be or not to be, that is the question\n" * 1000
    path = pathlib.Path(folder) / "example.lzss"

    with lzss.open(path, "wb") as binary:
        written: int = binary.write(data)
    with lzss.open(path) as binary:
        restored: bytes = binary.read()
        position: int = binary.tell()
    if (written, restored, position) != (len(data), data, len(data)):
        problems.append("binary round trip")

    with lzss.open(os.fspath(path), "wt", encoding="utf-8") as text:
        text.write("naïve café\n")
    with lzss.open(path, "rt", encoding="utf-8") as text:
        lines: list[str] = text.readlines()
    if lines != ["naïve café\n"]:
        problems.append("text round trip")

    file: bytes = lzss.compress(data)
    if lzss.decompress(file) != data or lzss.restored_size(file) != len(data):
        problems.append("one call")
    if lzss.compress(data, threads=0) != file:
        problems.append("one thread per core")

    decompressor = lzss.LZSSDecompressor()
    pieces = [decompressor.decompress(file[at : at + 100]) for at in range(0, len(file), 100)]
    pieces.append(decompressor.flush())
    if b"".join(pieces) != data or not decompressor.eof or decompressor.unused_data:
        problems.append("decompressor")

    with lzss.LZSSFile(io.BytesIO(file)) as f:
        first: bytes = f.readline()
    if first != data[: data.index(b"\n") + 1]:
        problems.append("LZSSFile over a file object")

    target = io.BytesIO()
    sizes: tuple[int, int] = lzss.compress_file(io.BytesIO(data), target)
    if target.getvalue() != file or sizes[0] != len(data):
        problems.append("compress_file")

    try:
        lzss.decompress(file[:-1])
        problems.append("no damage found")
    except lzss.FormatError as damage:
        offset: int = damage.offset
        problem: str = damage.problem
        if (offset, problem) != (len(file) - 1, "file-ends"):
            problems.append("damage offset or problem")
    return problems


def main() -> int:
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        problems = round_trips(folder)
    print("lzss %s: %s" % (lzss.__version__, ", ".join(problems) or "all well"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
