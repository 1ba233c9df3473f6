#!/usr/bin/env python3
"""python_overhead.py - what the Python package costs against the C++ engine and tools.

1. Compressing a 10 MB buffer: lzss.compress(data) through the C interface and the
   extension module, against the engine's own benchmark of lzss::compress on the same file,
   in alternating rounds (RUNS, 15 by default), CPU time.
2. Restoring 100 MB through lzss.open(), in a child process that copies the file object
   into /dev/null in blocks (shutil.copyfileobj), against `unlzss FILE /dev/null`, in
   alternating rounds (READ_RUNS, 5 by default), wall time: the speed, and the child's
   peak memory over that of a child that only imports lzss. The 100 MB are the corpus
   files one after the other, repeated, compressed by the package into a temporary folder.

    bench/python_overhead.py [ENGINE_BENCH] [FILE]

ENGINE_BENCH defaults to build/release/bin/engine_bench, FILE to silesia/dickens of the
corpus (10.2 MB); UNLZSS to build/release/bin/unlzss. Run it with the interpreter that has
the lzss package (pip install ./python), such as a virtual environment's:

    venv/bin/python bench/python_overhead.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time

try:
    import lzss
except ModuleNotFoundError:
    sys.exit("python_overhead.py: %s has no lzss package: run this script with the Python of the "
             "environment where it is installed (venv/bin/python bench/python_overhead.py)"
             % sys.executable)

RUNS = int(os.environ.get("RUNS", "15"))
READ_RUNS = int(os.environ.get("READ_RUNS", "5"))
# The size of the file that part 2 reads, restored.
kReadSize = 100 * 1000 * 1000

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
engine_bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/engine_bench")
unlzss = os.environ.get("UNLZSS", os.path.join(root, "build/release/bin/unlzss"))
corpus = os.environ.get("CORPUS", os.path.join(root, "../shared/corpus"))
path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(corpus, "silesia/dickens")
with open(path, "rb") as f:
    data = f.read()

# C++: the engine benchmark of this file, which holds its data in memory as this script
# does; Python: the same bytes, compressed whole. The two alternate, so that a change in the
# machine's load touches both alike.
name = os.path.relpath(path, corpus)
to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def cxx_once():
    report = subprocess.run(
        [engine_bench, "--benchmark_filter=^compress/%s$" % name, "--benchmark_format=json"],
        check=True, capture_output=True, text=True,
    ).stdout
    runs = [b for b in json.loads(report)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit("python_overhead.py: engine_bench has no benchmark compress/%s" % name)
    return min(b["cpu_time"] * to_seconds[b["time_unit"]] for b in runs)


def python_once():
    start = time.process_time()
    result = lzss.compress(data)
    return time.process_time() - start, result


pairs = []
for _ in range(RUNS):
    cxx_seconds = cxx_once()
    python_seconds, file = python_once()
    pairs.append((cxx_seconds, python_seconds))
cxx = min(c for c, _ in pairs)
best = min(p for _, p in pairs)
# Each round's Python time over its C++ time: the median of these is robust to the drift of a
# shared machine, which moves both times of a round alike.
ratios = sorted(p / c for c, p in pairs)
median_ratio = ratios[len(ratios) // 2]

print("compressing %s (%d bytes) into %d bytes, %d alternating rounds, CPU time:"
      % (name, len(data), len(file), RUNS))
print("  C++ (engine_bench)   best %.4f s" % cxx)
print("  Python lzss.compress best %.4f s" % best)
print("  Python overhead: %+.1f%% (median of the rounds), %+.1f%% (best against best)"
      % (100.0 * (median_ratio - 1), 100.0 * (best - cxx) / cxx))


# 2. Reading 100 MB through lzss.open(). Both restore into /dev/null, so that what is
# compared is their work and not the file system's; both are timed as whole processes, the
# Python one with its interpreter's start. The child reports its peak memory (VmHWM, which
# unlike ru_maxrss starts afresh with the new program).
kReader = r"""
import shutil, sys
try:
    import lzss
except ModuleNotFoundError:
    sys.exit("python_overhead.py: %s has no lzss package: run this script with the Python of the "
             "environment where it is installed (venv/bin/python bench/python_overhead.py)"
             % sys.executable)
if len(sys.argv) > 1:
    with lzss.open(sys.argv[1]) as f, open(sys.argv[2], "wb") as out:
        shutil.copyfileobj(f, out)
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
"""


def python_once(*args):
    """(seconds, peak memory in KiB) of a child that imports lzss and reads args[0], if any,
    into args[1]."""
    start = time.perf_counter()
    report = subprocess.run([sys.executable, "-c", kReader, *args], check=True,
                            capture_output=True, text=True).stdout
    return time.perf_counter() - start, int(report)


def unlzss_once(source, target):
    start = time.perf_counter()
    subprocess.run([unlzss, source, target], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def median(values):
    return sorted(values)[len(values) // 2]


with tempfile.TemporaryDirectory() as folder:
    names = sorted(os.path.join(top, name) for top, _, files in os.walk(corpus)
                   for name in files if not name.endswith(".md"))
    plain, packed = os.path.join(folder, "100MB"), os.path.join(folder, "100MB.lzss")
    size = 0
    with open(plain, "wb") as out:
        while size < kReadSize:
            for name in names:
                with open(name, "rb") as f:
                    size += out.write(f.read()[: kReadSize - size])
    with open(plain, "rb") as source, open(packed, "wb") as target:
        lzss.compress_file(source, target)
    os.remove(plain)
    rounds = []
    for _ in range(READ_RUNS):
        native = unlzss_once(packed, os.devnull)
        python_seconds, memory = python_once(packed, os.devnull)
        rounds.append((native, python_seconds, memory))
    baseline = median([python_once()[1] for _ in range(3)])
    peak = max(memory for _, _, memory in rounds)
    native = median([n for n, _, _ in rounds])
    python_seconds = median([p for _, p, _ in rounds])
    speed = median([n / p for n, p, _ in rounds])  # Python's speed over unlzss's, per round

    print()
    print("restoring %d bytes from %d into /dev/null, %d alternating rounds, wall time of the process:"
          % (kReadSize, os.path.getsize(packed), READ_RUNS))
    print("  unlzss                  median %.3f s (%.0f MB/s)" % (native, kReadSize / native / 1e6))
    print("  Python, lzss.open()     median %.3f s (%.0f MB/s)"
          % (python_seconds, kReadSize / python_seconds / 1e6))
    print("  Python's speed: %.2f of unlzss's (median of the rounds; target at least 0.5)" % speed)
    print("  peak memory: %.1f MiB reading, %.1f MiB importing lzss only: %+.2f MiB (target within 4 MiB)"
          % (peak / 1024, baseline / 1024, (peak - baseline) / 1024))
