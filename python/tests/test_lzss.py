"""The Python package: round trips, the lzss command's exact bytes, damaged files, streams,
the file objects of lzss.open(), the decompressor for data in pieces, and the errors Python
users expect.

Run with `python3 -m unittest discover -s python/tests` after installing the package.
LZSS_BINARY (the lzss command) and LZSS_CORPUS_DIR (benchmark files) add the comparisons
with the command and the corpus; without them those tests are skipped."""

import gc
import importlib.metadata
import io
import mmap
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import lzss

# The status of a file longer than its header says (LZSS_DAMAGED_BYTES_AFTER_PAYLOAD): the
# one kind of damage that LZSSDecompressor leaves to its caller, as unused_data.
kBytesAfterPayload = 8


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
    """(offset, status) of the FormatError that call(*args) raises."""
    try:
        call(*args)
    except lzss.FormatError as error:
        return error.offset, error.status
    raise AssertionError("no FormatError")


def push(file, piece, max_length=-1):
    """Feeds `file` to a new LZSSDecompressor in pieces of `piece` bytes, taking at most
    max_length bytes from each call, and ends with flush(). Returns the restored data, the
    decompressor and the bytes not fed because the file was complete."""
    decompressor = lzss.LZSSDecompressor()
    out = []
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
    CASES = [
        ("empty", "", 0),
        ("seven bytes", "00000000000000", 7),
        ("zero header before a payload", "0000000000000000 0141", 8),
        ("file ends", "01000000 02000000 01", 9),
        ("payload ends", "02000000 02000000 0141", 10),
        ("pair past the end", "02000000 03000000 00edf0", 9),
        ("payload left over", "01000000 03000000 014142", 10),
        ("bytes after the payload", "01000000 02000000 014100", 10),
        ("4 GiB claimed by 12 bytes", "ffffffff 04000000 00000f00", 12),
    ]

    def test_offsets(self):
        """Every way of reading finds the damage where the one-call reader does; the
        decompressor for pieces leaves bytes after the file to its caller."""
        for name, text, offset in self.CASES:
            file = bytes.fromhex(text)
            with self.subTest(name=name):
                with self.assertRaises(lzss.FormatError) as caught:
                    lzss.decompress(file)
                self.assertEqual(caught.exception.offset, offset)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertTrue(str(caught.exception).endswith(" at byte %d" % offset))
                expected = (offset, caught.exception.status)
                self.assertEqual(damage(lzss.decompress_file, io.BytesIO(file), io.BytesIO()), expected)
                self.assertEqual(damage(read_all, file), expected)
                for piece in (1, 7, 4096):
                    if expected[1] == kBytesAfterPayload:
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
            expected = (length, caught.exception.status)
            self.assertEqual(damage(read_all, file[:length]), expected)
            if length < len(small):
                expected = damage(lzss.decompress, small[:length])
                for piece in (1, 7, 4096):
                    self.assertEqual(damage(push, small[:length], piece), expected, (length, piece))

    def test_short_header_has_no_restored_size(self):
        with self.assertRaises(lzss.FormatError):
            lzss.restored_size(b"\x01\x02")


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
                                          ("wt", "rt"), ("xt", "rt")):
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

    def test_threads_share_one_writer(self):
        """Writers on several threads each wait their turn: every byte arrives once."""
        pieces = [bytes([65 + i]) * 100000 for i in range(4)]
        target = io.BytesIO()
        with lzss.open(target, "wb") as f:
            threads = [threading.Thread(target=f.write, args=(piece,)) for piece in pieces]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        restored = lzss.decompress(target.getvalue())
        self.assertEqual(sorted(restored), sorted(b"".join(pieces)))

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_fork_child_refuses_the_parents_writer(self):
        """A forked child has no compressing thread: its writes fail at once, and it does
        not hang at its end."""
        f = lzss.open(io.BytesIO(), "wb")
        f.write(b"abc")
        pid = os.fork()
        if pid == 0:
            try:
                f.write(b"x" * 100000)
                code = 1
            except RuntimeError:
                code = 0
            os._exit(code)
        deadline = time.monotonic() + 30
        while (status := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        if status[0] == 0:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            self.fail("the child hung")
        self.assertEqual(os.waitstatus_to_exitcode(status[1]), 0)
        f.close()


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
        read_end, write_end = os.pipe()
        with os.fdopen(write_end, "wb") as pipe:
            # A pipe cannot go back to write the header: the failure is the file object's own.
            with self.assertRaises(OSError):
                lzss.compress_file(io.BytesIO(data), pipe)
        os.close(read_end)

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
