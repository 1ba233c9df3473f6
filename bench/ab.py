#!/usr/bin/env python3
"""ab.py - two builds of lzss against each other, alternating in one run.

    bench/ab.py [--rounds N] OLD_BIN_DIR NEW_BIN_DIR

Compares, on the six benchmark files (silesia/dickens, xml, x-ray, osdb, large/E.coli,
canterbury/kennedy.xls):

  command  the `lzss` command of each build, whole process, CPU seconds (user + system);
  engine   `engine_bench` of each build, in memory: lzss::compress and, where the build has
           them, the push compressor fed in 4 KiB and 64 KiB pieces (push4k/, push64k/), and
           lzss::decompress (decompress/) of what they compress.

The two builds alternate in every round (old, new, then new, old, ...), so that a change in
the machine's load falls on both; each figure is the median over the rounds. Every output
file of the command is compared between the builds: the bytes must be the same. Build each
with `cmake --workflow --preset release`, e.g. an older commit in a worktree beside this one:

    git worktree add ../lzss-old 1011906 && (cd ../lzss-old && cmake --workflow --preset release)
    bench/ab.py ../lzss-old/build/release/bin build/release/bin
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

FILES = ["silesia/dickens", "silesia/xml", "silesia/x-ray", "silesia/osdb", "large/E.coli",
         "canterbury/kennedy.xls"]


def cpu_seconds(argv):
    """Runs argv with its output discarded; returns its user + system CPU seconds."""
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(argv, stdout=null)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"ab.py: {argv} failed")
    return usage.ru_utime + usage.ru_stime


def engine_figures(bench, corpus):
    """Milliseconds per iteration of each benchmark of one engine_bench run that ab.py reads."""
    result = subprocess.run(
        [bench, "--benchmark_filter=^(compress|push4k|push64k|decompress)/",
         "--benchmark_format=json", "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True, env=dict(os.environ))
    figures = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry["name"].split("/", 1)[1] in FILES:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
            figures[entry["name"]] = entry["cpu_time"] * scale  # milliseconds
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "shared", "corpus"))
    parser.add_argument("--no-engine", action="store_true", help="time the command only")
    args = parser.parse_args()
    builds = {"old": args.old, "new": args.new}
    command = {name: {f: [] for f in FILES} for name in builds}
    engine = {name: {} for name in builds}
    with tempfile.TemporaryDirectory() as work:
        for round_ in range(args.rounds):
            order = ["old", "new"] if round_ % 2 == 0 else ["new", "old"]
            for f in FILES:
                path = os.path.join(args.corpus, f)
                for name in order:
                    out = os.path.join(work, name)
                    command[name][f].append(
                        cpu_seconds([os.path.join(builds[name], "lzss"), path, out]))
                with open(os.path.join(work, "old"), "rb") as a, \
                        open(os.path.join(work, "new"), "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"ab.py: the two builds wrote other bytes for {f}")
            if not args.no_engine:
                for name in order:
                    bench = os.path.join(builds[name], "engine_bench")
                    for key, value in engine_figures(bench, args.corpus).items():
                        engine[name].setdefault(key, []).append(value)

    print(f"command, CPU s (median of {args.rounds}):")
    print(f"{'file':28} {'old':>8} {'new':>8} {'new speed':>10}")
    totals = {"old": 0.0, "new": 0.0}
    for f in FILES:
        old, new = (statistics.median(command[n][f]) for n in ("old", "new"))
        totals["old"] += old
        totals["new"] += new
        print(f"{f:28} {old:8.3f} {new:8.3f} {old / new:9.3f}x")
    print(f"{'six files':28} {totals['old']:8.3f} {totals['new']:8.3f} "
          f"{totals['old'] / totals['new']:9.3f}x")
    if args.no_engine:
        return
    print(f"\nengine_bench, CPU ms per run (median of {args.rounds}); the pushes against "
          "compress/ of the same build:")
    kinds = ["compress", "push4k", "push64k", "decompress"]
    print(f"{'file':28} " + " ".join(f"{b + ' ' + k:>14}" for k in kinds for b in ("old", "new")))
    sums = {}
    for f in FILES:
        row = []
        for k in kinds:
            for b in ("old", "new"):
                values = engine[b].get(f"{k}/{f}")
                value = statistics.median(values) if values else None
                if value is not None:
                    sums[(b, k)] = sums.get((b, k), 0) + value
                row.append(f"{value:14.1f}" if value is not None else f"{'-':>14}")
        print(f"{f:28} " + " ".join(row))
    print(f"{'six files':28} " + " ".join(
        f"{sums[(b, k)]:14.1f}" if (b, k) in sums else f"{'-':>14}" for k in kinds
        for b in ("old", "new")))
    base = sums[("old", "compress")]
    print(f"\nlzss::compress, new speed against old: {base / sums[('new', 'compress')]:.3f}x")
    if ("new", "decompress") in sums and ("old", "decompress") in sums:
        print("lzss::decompress, new speed against old: "
              f"{sums[('old', 'decompress')] / sums[('new', 'decompress')]:.3f}x")
    for k in ("push4k", "push64k"):
        if ("new", k) in sums:
            print(f"{k}, speed against compress/ of the same build: "
                  f"{sums[('new', 'compress')] / sums[('new', k)]:.3f}x")


if __name__ == "__main__":
    main()
