"""The Python package: round trips, the lzss command's exact bytes, damaged files, streams,
and the errors Python users expect.

Run with `python3 -m unittest discover -s python/tests` after installing the package.
LZSS_BINARY (the lzss command) and LZSS_CORPUS_DIR (benchmark files) add the comparisons
with the command and the corpus; without them those tests are skipped."""

import io
import mmap
import os
import random
import subprocess
import sys
import tempfile
import threading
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
        inputs = [b"", b"A", text_like(300000, 2), random_bytes(70000, 3), bytes(70000)]
        corpus = os.environ.get("LZSS_CORPUS_DIR", "")
        for name in ("canterbury/alice29.txt", "canterbury/kennedy.xls", "large/E.coli"):
            path = os.path.join(corpus, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    inputs.append(f.read())
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, "in"), os.path.join(folder, "out")
            for data in inputs:
                with self.subTest(size=len(data)):
                    with open(source, "wb") as f:
                        f.write(data)
                    subprocess.run([self.binary, source, target], check=True, stdout=subprocess.DEVNULL)
                    with open(target, "rb") as f:
                        self.assertEqual(lzss.compress(data), f.read())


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
        for name, text, offset in self.CASES:
            with self.subTest(name=name):
                with self.assertRaises(lzss.FormatError) as caught:
                    lzss.decompress(bytes.fromhex(text))
                self.assertEqual(caught.exception.offset, offset)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertTrue(str(caught.exception).endswith(" at byte %d" % offset))
                with self.assertRaises(lzss.FormatError):
                    lzss.decompress_file(io.BytesIO(bytes.fromhex(text)), io.BytesIO())

    def test_every_truncation(self):
        file = lzss.compress(text_like(2000, 4))
        for length in range(len(file)):
            with self.assertRaises(lzss.FormatError) as caught:
                lzss.decompress(file[:length])
            self.assertEqual(caught.exception.offset, length)

    def test_short_header_has_no_restored_size(self):
        with self.assertRaises(lzss.FormatError):
            lzss.restored_size(b"\x01\x02")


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

    def test_version(self):
        self.assertRegex(lzss.__version__, r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
