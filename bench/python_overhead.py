#!/usr/bin/env python3
"""python_overhead.py - what compressing a 10 MB buffer costs from Python, against the same
call from C++: lzss.compress(data) through the C interface and the extension module, and
the engine's own benchmark of lzss::compress on the same file, in alternating rounds (RUNS,
15 by default), CPU time.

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

RUNS = int(os.environ.get("RUNS", "15"))

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
engine_bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/engine_bench")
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
