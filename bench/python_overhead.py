#!/usr/bin/env python3
"""python_overhead.py - what compressing a 10 MB buffer costs from Python, against the same
call from C++: lzss.compress(data) through the C interface and the extension module, and
the engine's own benchmark of lzss::compress on the same file (best of several runs each,
CPU time).

    bench/python_overhead.py [ENGINE_BENCH] [FILE]

ENGINE_BENCH defaults to build/release/bin/engine_bench, FILE to silesia/dickens of the
corpus (10.2 MB). The lzss package must be importable (pip install ./python).
"""

import json
import os
import subprocess
import sys
import time

import lzss

RUNS = 7

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
engine_bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/engine_bench")
corpus = os.environ.get("CORPUS", os.path.join(root, "../shared/corpus"))
path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(corpus, "silesia/dickens")
with open(path, "rb") as f:
    data = f.read()

# C++: the engine benchmark of this file, which holds its data in memory as this script does.
name = os.path.relpath(path, corpus)
report = subprocess.run(
    [engine_bench, "--benchmark_filter=^compress/%s$" % name, "--benchmark_repetitions=%d" % RUNS,
     "--benchmark_format=json"],
    check=True, capture_output=True, text=True,
).stdout
runs = [b for b in json.loads(report)["benchmarks"] if b.get("run_type") == "iteration"]
if not runs:
    sys.exit("python_overhead.py: engine_bench has no benchmark compress/%s" % name)
to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
cxx = min(b["cpu_time"] * to_seconds[b["time_unit"]] for b in runs)

# Python: the same bytes, compressed whole.
best = float("inf")
for _ in range(RUNS):
    start = time.process_time()
    file = lzss.compress(data)
    best = min(best, time.process_time() - start)

print("compressing %s (%d bytes) into %d bytes, best of %d, CPU time:" % (name, len(data), len(file), RUNS))
print("  C++ (engine_bench)   %.4f s" % cxx)
print("  Python lzss.compress %.4f s" % best)
print("  Python overhead: %+.1f%%" % (100.0 * (best - cxx) / cxx))
