"""The Python package: round trips, the lzss command's exact bytes, damaged files, streams,
the file objects of lzss.open(), the decompressor for data in pieces, and the errors Python
users expect.

Run with `python3 -m unittest discover -s python/tests` after installing the package.
LZSS_BINARY (the lzss command) and LZSS_CORPUS_DIR (benchmark files) add the comparisons
with the command and the corpus; without them those tests are skipped."""

import gc
import importlib.metadata
import inspect
import io
import mmap
import os
import pathlib
import random
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

import lzss


def text_like(size, seed):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(1, 8))) for _ in range(200)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def damage(call, *args):
    """(offset, problem) of the FormatError that call(*args) raises."""
    try:
        call(*args)
    except lzss.FormatError as error:
        return error.offset, error.problem
    raise AssertionError("no FormatError")


def push(file, piece, max_length=-1, out=None):
    """Feeds `file` to a new LZSSDecompressor in pieces of `piece` bytes, taking at most
    max_length bytes from each call, and ends with flush(). Returns the restored data, the
    decompressor and the bytes not fed because the file was complete; `out`, if given,
    collects what each call returned, also when one raises."""
    decompressor = lzss.LZSSDecompressor()
    out = [] if out is None else out
    at = 0
    while at < len(file) and not decompressor.eof:
        out.append(decompressor.decompress(file[at : at + piece], max_length))
        at += piece
        while not decompressor.needs_input and not decompressor.eof:
            out.append(decompressor.decompress(b"", max_length))
    out.append(decompressor.flush())
    return b"".join(out), decompressor, file[at:]


def read_all(file):
    with lzss.open(io.BytesIO(file)) as f:
        return f.read()


def restored_before_damage(file):
    """What `file` restores before its damage shows, by the format's reading rules alone:
    the bytes of every unit that is whole and stays within the restored size."""
    if len(file) < 8:
        return b""
    size, payload_size = struct.unpack_from("<II", file)
    payload = file[8 : 8 + payload_size]
    ring = bytearray(b" " * 4078 + bytes(18))
    out = bytearray()

    def produce(byte):
        ring[(4078 + len(out)) % 4096] = byte
        out.append(byte)

    at = 0
    while len(out) < size and at < len(payload):
        flags = payload[at]
        at += 1
        for bit in range(8):
            if len(out) == size:
                break
            if flags >> bit & 1:
                if at + 1 > len(payload):
                    return bytes(out)
                produce(payload[at])
                at += 1
                continue
            if at + 2 > len(payload):
                return bytes(out)
            position = payload[at] | (payload[at + 1] & 0xF0) << 4
            length = (payload[at + 1] & 0x0F) + 3
            at += 2
            if len(out) + length > size:
                return bytes(out)
            for j in range(length):  # one byte at a time: the source may overlap
                produce(ring[(position + j) % 4096])
    return bytes(out)


class Pieces(io.RawIOBase):
    """A source that gives at most `piece` bytes of `data` at each read."""

    def __init__(self, data, piece):
        self.data, self.piece, self.at = data, piece, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), self.piece, len(self.data) - self.at)
        buffer[:n] = self.data[self.at : self.at + n]
        self.at += n
        return n


class RoundTrips(unittest.TestCase):
    def test_sizes_and_kinds(self):
        for size in (0, 1, 2, 17, 18, 19, 4077, 4078, 4079, 4095, 4096, 4097, 70000):
            for data in (random_bytes(size, size), text_like(size, size), bytes(size), b"a" * size):
                with self.subTest(size=size):
                    file = lzss.compress(data)
                    self.assertEqual(lzss.restored_size(file), size)
                    self.assertEqual(lzss.decompress(file), data)
                    self.assertLessEqual(len(file), 8 + size + (size + 7) // 8)

    def test_exact_bytes(self):
        self.assertEqual(lzss.compress(b"").hex(), "0000000000000000")
        self.assertEqual(lzss.compress(b"abc").hex(), "030000000400000007616263")
        self.assertEqual(lzss.compress(b"a" * 100).hex(), "640000000e000000" "0161eeff000f120f240f360f4006")

    def test_every_bytes_like_type_and_slices(self):
        data = text_like(50000, 1)
        file = lzss.compress(data)
        for kind in (bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b))[0:]):
            with self.subTest(kind=kind):
                self.assertEqual(lzss.compress(kind(data)), file)
                self.assertEqual(lzss.decompress(kind(file)), data)
        # A slice of a larger buffer is read in place.
        padded = bytearray(b"xx" + file + b"yy")
        self.assertEqual(lzss.decompress(memoryview(padded)[2:-2]), data)

    def test_threads_share_nothing(self):
        inputs = [text_like(200000, seed) for seed in range(4)]
        expected = [lzss.compress(data) for data in inputs]
        results = [None] * 4

        def work(i):
            results[i] = lzss.compress(inputs[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, expected)

    def test_corpus(self):
        corpus = os.environ.get("LZSS_CORPUS_DIR", "")
        if not os.path.isdir(corpus):
            self.skipTest("LZSS_CORPUS_DIR names no folder")
        names = sorted(
            os.path.join(root, name)
            for root, _, files in os.walk(corpus)
            for name in files
            if not name.endswith(".md")
        )
        self.assertTrue(names)
        for name in names:
            with self.subTest(name=name), open(name, "rb") as f:
                data = f.read()
                self.assertEqual(lzss.decompress(lzss.compress(data)), data)


class SameBytesAsTheCommand(unittest.TestCase):
    def setUp(self):
        self.binary = os.environ.get("LZSS_BINARY", "")
        if not os.access(self.binary, os.X_OK):
            self.skipTest("LZSS_BINARY names no lzss command")

    def test_files(self):
        """lzss.compress() and a file written through lzss.open() in pieces give the
        command's bytes, and lzss.open() reads the command's file back."""
        inputs = [b"", b"A", text_like(300000, 2), random_bytes(70000, 3), bytes(70000)]
        # Around the ring's sizes, and a write block (64 KiB) of the file objects.
        inputs += [text_like(size, size) for size in (17, 18, 19, 4078, 4096, 4097, 65535, 65537)]
        corpus = os.environ.get("LZSS_CORPUS_DIR", "")
        for name in ("canterbury/alice29.txt", "canterbury/kennedy.xls", "large/E.coli"):
            path = os.path.join(corpus, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    inputs.append(f.read())
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, "in"), os.path.join(folder, "out")
            written = os.path.join(folder, "written.lzss")
            for data in inputs:
                with self.subTest(size=len(data)):
                    with open(source, "wb") as f:
                        f.write(data)
                    subprocess.run([self.binary, source, target], check=True, stdout=subprocess.DEVNULL)
                    with open(target, "rb") as f:
                        expected = f.read()
                    self.assertEqual(lzss.compress(data), expected)
                    with lzss.open(written, "wb") as f:
                        for at in range(0, len(data), 7000):
                            f.write(data[at : at + 7000])
                    with open(written, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    with lzss.open(target) as f:
                        self.assertEqual(f.read(), data)


class Threads(unittest.TestCase):
    def test_every_count_gives_the_same_bytes(self):
        """compress(), compress_file() and a file written through open(), on 0 (one per
        core), 2, 3 and 8 threads, give the bytes of one thread."""
        inputs = [b"", b"A", text_like(300000, 4), random_bytes(70000, 5), bytes(100000)]
        path = os.path.join(os.environ.get("LZSS_CORPUS_DIR", ""), "large/E.coli")
        if os.path.isfile(path):
            with open(path, "rb") as f:
                inputs.append(f.read())
        with tempfile.TemporaryDirectory() as folder:
            written = os.path.join(folder, "written.lzss")
            for data in inputs:
                expected = lzss.compress(data)
                for threads in (0, 2, 3, 8):
                    with self.subTest(size=len(data), threads=threads):
                        self.assertEqual(lzss.compress(data, threads=threads), expected)
                        target = io.BytesIO()
                        self.assertEqual(
                            lzss.compress_file(io.BytesIO(data), target, threads=threads),
                            (len(data), len(expected) - 8),
                        )
                        self.assertEqual(target.getvalue(), expected)
                        with lzss.open(written, "wb", threads=threads) as f:
                            for at in range(0, len(data), 50000):
                                f.write(data[at : at + 50000])
                        with open(written, "rb") as f:
                            self.assertEqual(f.read(), expected)
            text = text_like(100000, 6).decode("ascii")
            with lzss.open(written, "wt", encoding="ascii", threads=2) as f:
                f.write(text)
            with open(written, "rb") as f:
                self.assertEqual(f.read(), lzss.compress(text.encode("ascii")))

    def test_a_negative_count_is_refused(self):
        with self.assertRaises(ValueError):
            lzss.compress(b"abc", threads=-1)
        with self.assertRaises(ValueError):
            lzss.compress_file(io.BytesIO(b"abc"), io.BytesIO(), threads=-1)
        with self.assertRaises(ValueError):
            lzss.open(io.BytesIO(), "wb", threads=-1)
        with self.assertRaises(TypeError):
            lzss.compress(b"abc", 2)  # threads is a keyword


class DamagedFiles(unittest.TestCase):
    # The library's names for what is wrong, which FormatError carries as .problem.
    CASES = [
        ("empty", "", 0, "short-header"),
        ("seven bytes", "00000000000000", 7, "short-header"),
        ("zero header before a payload", "0000000000000000 0141", 8, "bytes-after-payload"),
        ("file ends", "01000000 02000000 01", 9, "file-ends"),
        ("payload ends", "02000000 02000000 0141", 10, "payload-ends"),
        ("pair past the end", "02000000 03000000 00edf0", 9, "pair-past-end"),
        ("payload left over", "01000000 03000000 014142", 10, "payload-left-over"),
        ("bytes after the payload", "01000000 02000000 014100", 10, "bytes-after-payload"),
        ("4 GiB claimed by 12 bytes", "ffffffff 04000000 00000f00", 12, "payload-ends"),
    ]

    def test_offsets(self):
        """Every way of reading finds the damage where the one-call reader does; the
        decompressor for pieces leaves bytes after the file to its caller."""
        for name, text, offset, problem in self.CASES:
            file = bytes.fromhex(text)
            with self.subTest(name=name):
                with self.assertRaises(lzss.FormatError) as caught:
                    lzss.decompress(file)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertTrue(str(caught.exception).endswith(" at byte %d" % offset))
                expected = (offset, problem)
                self.assertEqual((caught.exception.offset, caught.exception.problem), expected)
                self.assertEqual(damage(lzss.decompress_file, io.BytesIO(file), io.BytesIO()), expected)
                self.assertEqual(damage(read_all, file), expected)
                for piece in (1, 7, 4096):
                    if problem == "bytes-after-payload":
                        _, decompressor, rest = push(file, piece)
                        self.assertTrue(decompressor.eof)
                        self.assertEqual(decompressor.unused_data + rest, file[offset:])
                    else:
                        self.assertEqual(damage(push, file, piece), expected)

    def test_every_truncation(self):
        """Cut anywhere, a file is damaged where it ends: in one call, through lzss.open()
        and fed in pieces."""
        file = lzss.compress(text_like(2000, 4))
        small = lzss.compress(text_like(600, 5))
        for length in range(len(file)):
            with self.assertRaises(lzss.FormatError) as caught:
                lzss.decompress(file[:length])
            self.assertEqual(caught.exception.offset, length)
            expected = (length, caught.exception.problem)
            self.assertEqual(damage(read_all, file[:length]), expected)
            if length < len(small):
                expected = damage(lzss.decompress, small[:length])
                for piece in (1, 7, 4096):
                    self.assertEqual(damage(push, small[:length], piece), expected, (length, piece))

    def test_short_header_has_no_restored_size(self):
        with self.assertRaises(lzss.FormatError):
            lzss.restored_size(b"\x01\x02")


class DataBeforeDamage(unittest.TestCase):
    """The streaming readers hand out every byte that a damaged file restores before the
    damage, and then raise FormatError at its offset, however the file falls into pieces and
    however it is read; the one-call decompress() gives none of it."""

    @staticmethod
    def damaged_files():
        data = text_like(3000, 11) + random_bytes(600, 11)
        sound = lzss.compress(data)
        size, payload = struct.unpack_from("<II", sound)
        files = [(name, bytes.fromhex(text)) for name, text, _, _ in DamagedFiles.CASES]
        files += [
            ("junk after the file", sound + b"junk"),
            ("restored size too small", struct.pack("<II", size - 1000, payload) + sound[8:]),
            ("restored size too large", struct.pack("<II", size + 5, payload) + sound[8:]),
            ("payload size too large", struct.pack("<II", size, payload + 5) + sound[8:]),
        ]
        files += [("cut at %d" % length, sound[:length]) for length in range(0, len(sound), 97)]
        return files

    def check(self, read, file):
        """read(file, out) puts into the list `out` what it gets until FormatError, which
        must come, at the offset the one-call reader finds."""
        out = []
        with self.assertRaises(lzss.FormatError) as caught:
            read(file, out)
        self.assertEqual(b"".join(out), restored_before_damage(file))
        self.assertEqual(caught.exception.offset, damage(lzss.decompress, file)[0])

    def test_every_reader_and_every_cut(self):
        def decompressor(piece, max_length):
            return lambda file, out: push(file, piece, max_length, out)

        def file_object(piece, how):
            def read(file, out):
                with lzss.open(Pieces(file, piece)) as f:
                    if how == "lines":
                        for line in f:
                            out.append(line)
                    else:
                        while data := (f.read1() if how == "read1" else f.read(how)):
                            out.append(data)
            return read

        def decompress_file(file, out):
            target = io.BytesIO()
            try:
                lzss.decompress_file(Pieces(file, 1000), target)
            finally:
                out.append(target.getvalue())

        readers = {"decompress_file": decompress_file}
        for piece in (1, 7, 4096):
            for max_length in (-1, 1, 1000):
                readers["LZSSDecompressor %d %d" % (piece, max_length)] = decompressor(piece, max_length)
        for piece in (7, 4096, 1 << 20):
            for how in (1, 1000, 65536, "read1", "lines"):
                readers["LZSSFile %d %s" % (piece, how)] = file_object(piece, how)
        for name, file in self.damaged_files():
            with self.assertRaises(lzss.FormatError):
                lzss.decompress(file)
            for reader, read in readers.items():
                # Bytes after the file are left to the caller of LZSSDecompressor.
                if reader.startswith("LZSSDecompressor") and damage(read_all, file)[1] == "bytes-after-payload":
                    continue
                with self.subTest(file=name, reader=reader):
                    self.check(read, file)

    def test_damage_in_the_block_of_the_end(self):
        """Damage in the same block of the source as the end of a long file."""
        data = text_like(200000, 12)
        file = lzss.compress(data)
        for name, damaged in (("junk", file + b"junk"), ("cut", file[:-1])):
            for read_size in (1000, 65536):
                with self.subTest(damage=name, read_size=read_size):
                    out = []
                    with self.assertRaises(lzss.FormatError):
                        with lzss.open(io.BytesIO(damaged)) as f:
                            while block := f.read(read_size):
                                out.append(block)
                    self.assertEqual(b"".join(out), restored_before_damage(damaged))
        self.assertEqual(restored_before_damage(file + b"junk"), data)


class Decompressor(unittest.TestCase):
    def test_pieces_and_max_length(self):
        """Any size of piece and of max_length restores the same data; needs_input says
        when more data is wanted; after the end, EOFError."""
        data = text_like(200000, 7) + random_bytes(30000, 7)
        file = lzss.compress(data)
        for piece in (1, 7, 4096, len(file)):
            for max_length in (-1, 1, 1000, 100000):
                if piece == 1 and max_length == 1:
                    continue  # slow, and nothing that 7 and 1000 leave out
                with self.subTest(piece=piece, max_length=max_length):
                    restored, decompressor, rest = push(file, piece, max_length)
                    self.assertEqual(restored, data)
                    self.assertTrue(decompressor.eof)
                    self.assertFalse(decompressor.needs_input)
                    self.assertEqual((decompressor.unused_data, rest), (b"", b""))
                    with self.assertRaises(EOFError):
                        decompressor.decompress(b"")

    def test_output_waits_for_max_length(self):
        file = lzss.compress(b"a" * 100000)  # a few pairs restore a lot
        decompressor = lzss.LZSSDecompressor()
        self.assertEqual(decompressor.decompress(file, 10), b"a" * 10)
        self.assertFalse(decompressor.needs_input)
        self.assertFalse(decompressor.eof)
        self.assertEqual(decompressor.decompress(b"", 0), b"")
        self.assertEqual(decompressor.decompress(b""), b"a" * 99990)
        self.assertTrue(decompressor.eof)

    def test_unused_data(self):
        file = lzss.compress(text_like(5000, 8))
        for piece in (1, 7, 4096, len(file) + 5):
            with self.subTest(piece=piece):
                _, decompressor, rest = push(file + b"after", piece)
                self.assertEqual(decompressor.unused_data + rest, b"after")
        decompressor = lzss.LZSSDecompressor()
        decompressor.decompress(file[:100])
        self.assertEqual(decompressor.unused_data, b"")

    def test_damage_stays(self):
        decompressor = lzss.LZSSDecompressor()
        for call in (lambda: decompressor.decompress(bytes.fromhex("02000000 03000000 00edf0")),
                     lambda: decompressor.decompress(b"more"), decompressor.flush):
            with self.assertRaises(lzss.FormatError) as caught:
                call()
            self.assertEqual(caught.exception.offset, 9)

    def test_arguments(self):
        with self.assertRaises(TypeError):
            lzss.LZSSDecompressor(1)
        with self.assertRaises(TypeError):
            lzss.LZSSDecompressor().decompress("text")
        restored = lzss.LZSSDecompressor().decompress(data=memoryview(lzss.compress(b"xyz")), max_length=-1)
        self.assertEqual(restored, b"xyz")


class Files(unittest.TestCase):
    """lzss.open() and LZSSFile."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(folder.name, "file.lzss")
        self.data = text_like(150000, 9) + random_bytes(20000, 9)

    def test_modes_and_names(self):
        """Every mode, with a str, bytes or path-like name or a file object, writes the
        bytes of lzss.compress() and reads them back."""
        text = "the cafés of Zürich\n" * 3000
        encoded = text.encode("utf-8")
        names = {"str": lambda: self.path, "bytes": lambda: os.fsencode(self.path),
                 "path": lambda: pathlib.Path(self.path)}
        for how in ("str", "bytes", "path", "file object"):
            for write_mode, read_mode in (("w", "r"), ("wb", "rb"), ("x", "rb"), ("xb", "r"),
                                          ("wt", "rt"), ("xt", "rt"), ("tw", "tr"), ("tx", "rt")):
                with self.subTest(how=how, modes=(write_mode, read_mode)):
                    if os.path.exists(self.path):
                        os.remove(self.path)
                    data = text if "t" in write_mode else self.data
                    if how == "file object":
                        with open(self.path, "xb") as target:
                            with lzss.open(target, write_mode, **text_arguments(write_mode)) as f:
                                f.write(data)
                            self.assertFalse(target.closed)
                    else:
                        with lzss.open(names[how](), write_mode, **text_arguments(write_mode)) as f:
                            f.write(data)
                    with open(self.path, "rb") as f:
                        self.assertEqual(f.read(), lzss.compress(encoded if "t" in write_mode else data))
                    if how == "file object":
                        with open(self.path, "rb") as source, lzss.open(source, read_mode, **text_arguments(read_mode)) as f:
                            self.assertEqual(f.read(), text if "t" in read_mode else self.data)
                    else:
                        with lzss.open(names[how](), read_mode, **text_arguments(read_mode)) as f:
                            self.assertEqual(f.read(), text if "t" in read_mode else self.data)
        with self.assertRaises(FileExistsError):
            lzss.open(self.path, "x")

    def test_writes_in_pieces(self):
        """Pieces of any size, empty ones too, and every bytes-like type give the bytes of
        one lzss.compress() call."""
        expected = lzss.compress(self.data)
        for piece in (1, 7, 4096, 65536, 65537, 200000):
            with self.subTest(piece=piece):
                target = io.BytesIO()
                with lzss.LZSSFile(target, "w") as f:
                    for at in range(0, len(self.data), piece):
                        self.assertEqual(f.write(self.data[at : at + piece]), min(piece, len(self.data) - at))
                        f.write(b"")
                    self.assertEqual(f.tell(), len(self.data))
                self.assertEqual(target.getvalue(), expected)
        target = io.BytesIO()
        with lzss.open(target, "wb") as f:
            f.write(bytearray(b"ab"))
            f.write(memoryview(b"cd"))
            f.write(memoryview(b"efgh").cast("H"))  # counted in bytes
            f.writelines([b"ij", b"kl"])
        self.assertEqual(target.getvalue(), lzss.compress(b"abcdefghijkl"))
        with lzss.open(target := io.BytesIO(), "wb"):
            pass
        self.assertEqual(target.getvalue(), lzss.compress(b""))

    def test_reading(self):
        """The reading calls of a binary file, and seeking as gzip offers it; the compressed
        file starts where the file object stands."""
        lines = b"".join(b"line %d\n" % i for i in range(20000))
        source = io.BytesIO(b"before" + lzss.compress(lines))
        source.seek(6)
        with lzss.open(source) as f:
            self.assertEqual(f.read(5), b"line ")
            self.assertEqual(f.readline(), b"0\n")
            self.assertEqual(f.peek(1)[:7], b"line 1\n")
            self.assertEqual(f.read1(3), b"lin")
            buffer = bytearray(4)
            self.assertEqual(f.readinto(buffer), 4)
            self.assertEqual(buffer, b"e 1\n")
            self.assertEqual(f.tell(), 14)
            self.assertEqual(next(iter(f)), b"line 2\n")
            self.assertTrue(f.seekable())
            self.assertEqual(f.seek(100000), 100000)
            self.assertEqual(f.read(10), lines[100000:100010])
            self.assertEqual(f.seek(-10, io.SEEK_CUR), 100000)  # backward: from the start
            self.assertEqual(f.read(10), lines[100000:100010])
            self.assertEqual(f.seek(-7, io.SEEK_END), len(lines) - 7)
            self.assertEqual(f.read(), lines[-7:])
            self.assertEqual(f.read(), b"")
            f.seek(0)
            self.assertEqual(f.readlines()[:2], [b"line 0\n", b"line 1\n"])
            self.assertEqual(f.seek(len(lines) + 100), len(lines))

    def test_pipe_source(self):
        """A pipe is read as it comes; it cannot seek."""
        file = lzss.compress(self.data)
        read_end, write_end = os.pipe()

        def feed():
            with os.fdopen(write_end, "wb") as pipe:
                for at in range(0, len(file), 1000):
                    pipe.write(file[at : at + 1000])
                    pipe.flush()

        feeder = threading.Thread(target=feed)
        feeder.start()
        with os.fdopen(read_end, "rb") as pipe, lzss.open(pipe) as f:
            self.assertFalse(f.seekable())
            self.assertEqual(f.read(10), self.data[:10])
            self.assertEqual(f.read(), self.data[10:])
            with self.assertRaises(io.UnsupportedOperation):
                f.seek(0)
        feeder.join()

    def test_damage_is_never_a_short_read(self):
        file = lzss.compress(self.data)
        cut = len(file) // 2
        with lzss.open(io.BytesIO(file[:cut])) as f:
            with self.assertRaises(lzss.FormatError) as caught:
                while f.read(1000):
                    pass
            self.assertEqual(caught.exception.offset, cut)
        # Bytes after the file, in the read that ends it or in the next one.
        for reads in ([file + b"x"], [file, b"x"]):
            with self.subTest(reads=len(reads)):
                with lzss.open(Reads(reads), "rb") as f:
                    with self.assertRaises(lzss.FormatError) as caught:
                        f.read()
                    self.assertEqual(caught.exception.offset, len(file))

    def test_refusals(self):
        for mode in ("a", "ab", "at"):
            with self.subTest(mode=mode):
                with self.assertRaisesRegex(ValueError, "one header"):
                    lzss.open(self.path, mode)
                with self.assertRaisesRegex(ValueError, "one header"):
                    lzss.LZSSFile(self.path, mode.replace("t", "b"))
        self.assertFalse(os.path.exists(self.path))
        for mode in ("rw", "wr", "rbt", "", "U"):
            with self.assertRaises(ValueError):
                lzss.open(self.path, mode)
        with self.assertRaises(ValueError):
            lzss.open(self.path, "wb", encoding="utf-8")
        with self.assertRaises(TypeError):
            lzss.open(12.5)
        # A target that cannot seek back for the header is refused before anything goes to it.
        read_end, write_end = os.pipe()
        with os.fdopen(write_end, "wb") as pipe:
            with self.assertRaisesRegex(io.UnsupportedOperation, "seek"):
                lzss.open(pipe, "wb")
        with os.fdopen(read_end, "rb") as pipe:
            self.assertEqual(pipe.read(), b"")
        with lzss.open(io.BytesIO(lzss.compress(b"x"))) as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"y")
        with lzss.open(io.BytesIO(), "wb") as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.read()
            with self.assertRaises(io.UnsupportedOperation):
                f.seek(0)

    def test_refused_arguments_leave_files_alone(self):
        """Every argument is checked before a file is opened: a refused call leaves an
        existing file as it was and creates none."""
        keep = os.path.join(self.folder, "keep.lzss")
        with open(keep, "wb") as f:
            f.write(b"precious")
        refused = [({"threads": -1}, ValueError), ({"threads": 1.5}, TypeError),
                   ({"threads": "2"}, TypeError), ({"threads": None}, TypeError)]
        calls = []
        for mode in ("w", "wb", "x", "xb", "wt", "xt", "tx"):
            for arguments, error in refused:
                calls.append((mode, arguments, error))
            if "t" in mode:
                calls += [(mode, {"encoding": "no-such-encoding"}, LookupError),
                          (mode, {"encoding": "utf-8", "newline": "x"}, ValueError),
                          (mode, {"encoding": "utf-8", "errors": 5}, TypeError)]
            else:
                calls.append((mode, {"encoding": "utf-8"}, ValueError))
        calls += [(mode, {}, ValueError) for mode in ("wx", "w+", "wbt", "bw", "wtb", "q", "tt")]
        for mode, arguments, error in calls:
            # "x" modes would refuse an existing file anyway: they are tried on a new name.
            path = self.path if "x" in mode else keep
            with self.subTest(mode=mode, arguments=arguments):
                with self.assertRaises(error):
                    lzss.open(path, mode, **arguments)
                if mode in ("w", "wb", "x", "xb") and "threads" in arguments:
                    with self.assertRaises(error):
                        lzss.LZSSFile(path, mode, **arguments)
                with open(keep, "rb") as f:
                    self.assertEqual(f.read(), b"precious")
                self.assertFalse(os.path.exists(self.path))
        for arguments, error in refused:
            source, target = io.BytesIO(self.data), io.BytesIO(b"precious")
            with self.assertRaises(error):
                lzss.compress_file(source, target, **arguments)
            self.assertEqual((source.tell(), target.getvalue()), (0, b"precious"))

    def test_targets_open_for_appending(self):
        """A target whose writes all go to its end could not take the header in front: it
        is refused before anything is written to it, with the reason; a file open with
        'r+b' at its end takes a compressed file behind what it holds."""
        with open(self.path, "wb") as f:
            f.write(b"before")
        ways = {
            "open": lambda fp: lzss.open(fp, "wb"),
            "LZSSFile": lambda fp: lzss.LZSSFile(fp, "w", threads=2),
            "compress_file": lambda fp: lzss.compress_file(io.BytesIO(self.data), fp),
        }
        targets = {"ab": lambda: open(self.path, "ab"), "a+b": lambda: open(self.path, "a+b")}
        if sys.platform != "win32":
            # A descriptor that appends under a mode that does not say so, as after `>>`.
            targets["O_APPEND"] = lambda: os.fdopen(os.open(self.path, os.O_WRONLY | os.O_APPEND), "wb")
        for way, start in ways.items():
            for target, make in targets.items():
                with self.subTest(way=way, target=target), make() as fp:
                    with self.assertRaisesRegex(io.UnsupportedOperation, "open for appending.*'r\\+b'"):
                        start(fp)
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), b"before")
        with open(self.path, "r+b") as fp:
            fp.seek(0, io.SEEK_END)
            with lzss.open(fp, "wb") as f:
                f.write(self.data)
        with open(self.path, "rb") as fp:
            self.assertEqual(fp.read(6), b"before")
            with lzss.open(fp) as f:
                self.assertEqual(f.read(), self.data)

    def test_properties_and_closing(self):
        with lzss.open(self.path, "wb") as f:
            self.assertEqual((f.mode, f.name, f.closed), ("wb", self.path, False))
            self.assertEqual(f.fileno(), f.fileno())
            self.assertTrue(f.writable())
            self.assertFalse(f.readable())
            f.write(self.data)
        self.assertTrue(f.closed)
        f.close()  # again: nothing happens
        with self.assertRaisesRegex(ValueError, "closed file"):
            f.write(b"x")
        with lzss.LZSSFile(self.path) as f:
            self.assertEqual((f.mode, f.name), ("rb", self.path))
            self.assertTrue(f.readable())
        with self.assertRaises(ValueError):
            f.read()
        with self.assertRaises(AttributeError):
            lzss.open(io.BytesIO(), "wb").name

    def test_left_to_the_collector(self):
        """A writer that is never closed completes its file when it is collected."""
        f = lzss.open(self.path, "wb")
        f.write(self.data)
        del f
        gc.collect()
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), lzss.compress(self.data))
        # And one that is dropped before its first write.
        lzss.open(io.BytesIO(), "wb")
        gc.collect()

    def test_failing_target(self):
        """An exception of the target's write() comes out of write(); the file is then
        known to be incomplete, and close() releases it quietly."""

        class Fails(io.BytesIO):
            def write(self, data):
                if self.tell() > 1000:
                    raise OSError("disk full")
                return super().write(data)

        target = Fails()
        f = lzss.open(target, "wb")
        with self.assertRaisesRegex(OSError, "disk full"):
            for at in range(0, len(self.data), 4096):
                f.write(self.data[at : at + 4096])
        with self.assertRaisesRegex(ValueError, "incomplete"):
            f.write(b"more")
        f.close()
        f.close()
        self.assertTrue(f.closed)

    def test_writes_from_several_threads_land_whole(self):
        """Writers on several threads take turns: each write(), of several blocks of the
        compressor's, lands whole."""
        pieces = [text_like(150000, seed) for seed in range(4)]
        for trial in range(4):
            target = io.BytesIO()
            start = threading.Barrier(len(pieces))
            with lzss.open(target, "wb") as f:

                def write(piece):
                    start.wait()
                    f.write(piece)

                threads = [threading.Thread(target=write, args=(piece,)) for piece in pieces]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            restored = lzss.decompress(target.getvalue())
            size = len(pieces[0])
            landed = [restored[at : at + size] for at in range(0, len(restored), size)]
            self.assertEqual(sorted(landed), sorted(pieces), "trial %d" % trial)

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_fork_child_goes_on_with_the_parents_writer(self):
        """The package starts no thread of its own: a forked child can finish a writer that
        the parent began, into its own copy of the target."""
        target = io.BytesIO()
        f = lzss.open(target, "wb")
        f.write(self.data[:1000])
        pid = os.fork()
        if pid == 0:
            try:
                f.write(self.data[1000:])
                f.close()
                os._exit(0 if target.getvalue() == lzss.compress(self.data) else 1)
            finally:
                os._exit(2)
        deadline = time.monotonic() + 60
        while (status := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        if status[0] == 0:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            self.fail("the child hung")
        self.assertEqual(os.waitstatus_to_exitcode(status[1]), 0)
        f.write(b"parent")
        f.close()
        self.assertEqual(target.getvalue(), lzss.compress(self.data[:1000] + b"parent"))


class Reads(io.RawIOBase):
    """A source whose reads give the blocks of a list, one each, whatever they ask for."""

    def __init__(self, blocks):
        self.blocks = list(blocks)

    def readable(self):
        return True

    def read(self, size=-1):
        return self.blocks.pop(0) if self.blocks else b""


def text_arguments(mode):
    return {"encoding": "utf-8"} if "t" in mode else {}


class Example(unittest.TestCase):
    def test_typed_example(self):
        """The script that CI checks with mypy --strict works too."""
        import typed_example

        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(typed_example.round_trips(folder), [])


class Streams(unittest.TestCase):
    def test_round_trip_through_file_objects(self):
        data = text_like(500000, 5)
        packed = io.BytesIO(b"kept")  # the file starts where the stream stands
        packed.seek(4)
        sizes = lzss.compress_file(io.BytesIO(data), packed)
        self.assertEqual(packed.getvalue()[:4], b"kept")
        self.assertEqual(packed.getvalue()[4:], lzss.compress(data))
        self.assertEqual(sizes, (len(data), len(packed.getvalue()) - 12))
        restored = io.BytesIO()
        self.assertEqual(lzss.decompress_file(io.BytesIO(packed.getvalue()[4:]), restored), sizes)
        self.assertEqual(restored.getvalue(), data)

    def test_real_files_and_a_pipe(self):
        data = random_bytes(300000, 6)
        with tempfile.TemporaryFile() as src, tempfile.TemporaryFile() as dst:
            src.write(data)
            src.seek(0)
            lzss.compress_file(src, dst)
            dst.seek(0)
            self.assertEqual(dst.read(), lzss.compress(data))
        # A pipe cannot go back to write the header: it is refused, with the reason, before
        # anything is read or written.
        read_end, write_end = os.pipe()
        source = io.BytesIO(data)
        with os.fdopen(write_end, "wb") as pipe:
            with self.assertRaisesRegex(io.UnsupportedOperation, "a file that can seek"):
                lzss.compress_file(source, pipe)
        self.assertEqual(source.tell(), 0)
        with os.fdopen(read_end, "rb") as pipe:
            self.assertEqual(pipe.read(), b"")

    def test_names_as_well_as_file_objects(self):
        """Each side a name (str, bytes, path object), opened and closed, as lzss.open() takes
        them, or a file object, left open; a destination named here is removed when
        restoring fails, and none is made when the source cannot be opened."""
        data = text_like(100000, 7)
        file = lzss.compress(data)
        sizes = (len(data), len(file) - 8)
        with tempfile.TemporaryDirectory() as folder:
            plain, packed, back = (os.path.join(folder, name) for name in ("in", "in.lzss", "back"))
            pathlib.Path(plain).write_bytes(data)
            for kind in (str, os.fsencode, pathlib.Path):
                with self.subTest(kind=kind.__name__):
                    self.assertEqual(lzss.compress_file(kind(plain), kind(packed)), sizes)
                    self.assertEqual(pathlib.Path(packed).read_bytes(), file)
                    self.assertEqual(lzss.decompress_file(kind(packed), kind(back)), sizes)
                    self.assertEqual(pathlib.Path(back).read_bytes(), data)
            with open(packed, "rb") as source, open(back, "wb") as target:
                self.assertEqual(lzss.decompress_file(source, back + "2"), sizes)
                self.assertEqual(lzss.compress_file(plain, target), sizes)
                self.assertFalse(source.closed or target.closed)
            self.assertEqual(pathlib.Path(back).read_bytes(), file)

            pathlib.Path(packed).write_bytes(file[:-1])
            with self.assertRaises(lzss.FormatError):
                lzss.decompress_file(packed, back)
            self.assertFalse(os.path.exists(back))
            with self.assertRaises(FileNotFoundError):
                lzss.compress_file(os.path.join(folder, "missing"), back)
            self.assertFalse(os.path.exists(back))

    def test_errors_of_the_file_objects_pass_through(self):
        class Broken(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, buffer):
                raise RuntimeError("disk on fire")

        with self.assertRaisesRegex(RuntimeError, "disk on fire"):
            lzss.compress_file(Broken(), io.BytesIO())

        class OnlyRead:
            def __init__(self, data):
                self.stream = io.BytesIO(data)

            def read(self, n):
                return self.stream.read(n)

        restored = io.BytesIO()
        lzss.decompress_file(OnlyRead(lzss.compress(b"abc" * 1000)), restored)
        self.assertEqual(restored.getvalue(), b"abc" * 1000)

        # A destination that cannot go back for the header, found only at the end.
        class NoSeekingBack(io.BytesIO):
            def seek(self, *args):
                raise io.UnsupportedOperation("cannot seek back")

        with self.assertRaisesRegex(io.UnsupportedOperation, "cannot seek back"):
            lzss.compress_file(io.BytesIO(b"abc" * 1000), NoSeekingBack())

        # A write() that does not say what it took could have lost data.
        class SaysNothing:
            def write(self, data):
                return None

        with self.assertRaisesRegex(OSError, "returned None"):
            lzss.decompress_file(io.BytesIO(lzss.compress(b"abc")), SaysNothing())


class Conventions(unittest.TestCase):
    """What a Python user looks for: signatures and help for the functions written in C,
    and warnings that name the user's own line."""

    def test_signatures_and_help(self):
        cases = {
            lzss.compress: "(data, /, *, threads=1)",
            lzss.decompress: "(file, /)",
            lzss.restored_size: "(file, /)",
            lzss.LZSSDecompressor: "()",
            lzss.LZSSDecompressor.decompress: "(self, /, data, max_length=-1)",
            lzss.LZSSDecompressor.flush: "(self, /)",
        }
        for function, signature in cases.items():
            with self.subTest(function=function.__qualname__):
                self.assertEqual(str(inspect.signature(function)), signature)
                # The help text begins with a sentence, not with the signature again.
                self.assertRegex(inspect.getdoc(function), r"^[A-Z][a-z][^\n]{20,}")

    def test_encoding_warning_names_the_callers_line(self):
        """Text modes without an encoding take the locale's, and with -X
        warn_default_encoding the warning names the line that called lzss.open()."""
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "caller.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent("""\
                    import sys, warnings, lzss
                    with warnings.catch_warnings(record=True) as caught:
                        warnings.simplefilter("always")
                        lzss.open(sys.argv[1], "wt").close()
                        lzss.open(sys.argv[1], "rt").close()
                    for warning in caught:
                        print(warning.category.__name__, warning.filename, warning.lineno)
                    """))
            report = subprocess.run(
                [sys.executable, "-X", "warn_default_encoding", script, os.path.join(folder, "t.lzss")],
                check=True, capture_output=True, text=True,
            ).stdout
        self.assertEqual(report.splitlines(), ["EncodingWarning %s 4" % script, "EncodingWarning %s 5" % script])


class Errors(unittest.TestCase):
    def test_types(self):
        for bad in ("text", 5, None, [1, 2]):
            with self.assertRaises(TypeError):
                lzss.compress(bad)
            with self.assertRaises(TypeError):
                lzss.decompress(bad)

    @unittest.skipUnless(sys.maxsize > 2**32 and sys.platform.startswith("linux"), "needs 64-bit Linux")
    def test_four_gib_is_refused_before_it_is_read(self):
        pages = mmap.mmap(-1, 2**32, flags=mmap.MAP_PRIVATE)
        try:
            with self.assertRaises(OverflowError):
                lzss.compress(pages)
        finally:
            pages.close()

    def test_namespace(self):
        """import lzss gives the names of __all__ and no other public name (no typing helpers,
        no __future__ features)."""
        self.assertEqual({name for name in vars(lzss) if not name.startswith("_")}, set(lzss.__all__))

    def test_version(self):
        """One number: the library's, and the installed package's."""
        self.assertRegex(lzss.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(importlib.metadata.version("lzss"), lzss.__version__)


if __name__ == "__main__":
    unittest.main()
