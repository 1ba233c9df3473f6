#!/usr/bin/env python3
"""python_overhead.py - what the Python package costs against the C++ engine and tools.

1. Compressing six files of the corpus in memory: lzss.compress(data), the one call through
   the C interface, and lzss.open(io.BytesIO(), "wb") written with all of the data, which
   goes through the push compressor in 64 KiB pieces, against the engine's own benchmark of
   lzss::compress on the same files (compress/...), in alternating rounds (RUNS, 9 by
   default), CPU time. Each side repeats a file for at least 0.5 s and takes the time of one
   run, as the engine's benchmark does.
2. Restoring 100 MB through lzss.open(), in a child process that copies the file object
   into /dev/null in blocks (shutil.copyfileobj), against `unlzss FILE /dev/null`, in
   alternating rounds (READ_RUNS, 5 by default; 0 leaves this part out), wall time: the
   speed, and the child's peak memory over that of a child that only imports lzss. The
   100 MB are the corpus files one after the other, repeated, compressed by the package
   into a temporary folder.

    bench/python_overhead.py [ENGINE_BENCH] [FILE...]

ENGINE_BENCH defaults to build/release/bin/engine_bench, the FILEs (names inside the
corpus) to silesia/dickens, xml, x-ray, osdb, large/E.coli and canterbury/kennedy.xls
(39.8 MB); UNLZSS to build/release/bin/unlzss. Run it with the interpreter that has the
lzss package (pip install ./python), such as a virtual environment's:

    venv/bin/python bench/python_overhead.py
"""

import io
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

RUNS = int(os.environ.get("RUNS", "9"))
READ_RUNS = int(os.environ.get("READ_RUNS", "5"))
# The size of the file that part 2 reads, restored.
kReadSize = 100 * 1000 * 1000
# The least CPU time a file is repeated for in one round, as the engine's benchmark does.
kMinTime = 0.5
kFiles = ["silesia/dickens", "silesia/xml", "silesia/x-ray", "silesia/osdb", "large/E.coli",
          "canterbury/kennedy.xls"]

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
engine_bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/engine_bench")
unlzss = os.environ.get("UNLZSS", os.path.join(root, "build/release/bin/unlzss"))
corpus = os.environ.get("CORPUS", os.path.join(root, "../shared/corpus"))
names = sys.argv[2:] or kFiles
inputs = {}
for name in names:
    with open(os.path.join(corpus, name), "rb") as f:
        inputs[name] = f.read()

# C++: the engine's benchmark of these files, which holds the data in memory as this script
# does; Python: the same bytes. The sides alternate, so that a change in the machine's load
# touches them alike.
to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def cxx_round():
    """{name: CPU seconds of one lzss::compress} from one run of the engine's benchmark."""
    pattern = "^compress/(%s)$" % "|".join(name.replace(".", "\\.") for name in names)
    report = subprocess.run(
        [engine_bench, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
        check=True, capture_output=True, text=True,
    ).stdout
    times = {b["name"][len("compress/"):]: b["cpu_time"] * to_seconds[b["time_unit"]]
             for b in json.loads(report)["benchmarks"] if b.get("run_type") == "iteration"}
    missing = set(names) - set(times)
    if missing:
        sys.exit("python_overhead.py: engine_bench has no benchmark compress/%s" % min(missing))
    return times


def one_call(data):
    return lzss.compress(data)


def file_object(data):
    target = io.BytesIO()
    with lzss.open(target, "wb") as f:
        f.write(data)
    return target.getvalue()


def python_time(work, data):
    """CPU seconds of one work(data), repeated for at least kMinTime."""
    runs = 0
    start = time.process_time()
    while True:
        work(data)
        runs += 1
        spent = time.process_time() - start
        if spent >= kMinTime:
            return spent / runs


def median(values):
    return sorted(values)[len(values) // 2]


for name, data in inputs.items():
    if file_object(data) != one_call(data):
        sys.exit("python_overhead.py: lzss.open() writes other bytes than lzss.compress() for " + name)
rounds = []
for _ in range(RUNS):
    cxx = cxx_round()
    rounds.append({name: (cxx[name], python_time(one_call, data), python_time(file_object, data))
                   for name, data in inputs.items()})

# Each round's Python time over its C++ time: the median of these is robust to the drift of a
# shared machine, which moves both times of a round alike.
print("compressing in memory, %d alternating rounds, CPU time of one run, medians of the rounds:"
      % RUNS)
print("  %-24s %10s %9s %16s %16s" % ("file", "bytes", "C++ s", "lzss.compress()", "open('wb')"))
rows = [(name, [r[name] for r in rounds]) for name in names]
rows.append(("all %d files" % len(names),
             [tuple(sum(r[name][k] for name in names) for k in range(3)) for r in rounds]))
for name, times in rows:
    size = len(inputs[name]) if name in inputs else sum(map(len, inputs.values()))
    print("  %-24s %10d %9.4f %+15.1f%% %+15.1f%%"
          % (name, size, median([c for c, _, _ in times]),
             100.0 * (median([p / c for c, p, _ in times]) - 1),
             100.0 * (median([w / c for c, _, w in times]) - 1)))
if READ_RUNS == 0:
    sys.exit(0)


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


with tempfile.TemporaryDirectory() as folder:
    paths = sorted(os.path.join(top, name) for top, _, files in os.walk(corpus)
                   for name in files if not name.endswith(".md"))
    plain, packed = os.path.join(folder, "100MB"), os.path.join(folder, "100MB.lzss")
    size = 0
    with open(plain, "wb") as out:
        while size < kReadSize:
            for path in paths:
                with open(path, "rb") as f:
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
