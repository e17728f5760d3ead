#!/usr/bin/python3
"""Times the quellmix program (run by hand): its own overhead and its matrix load beside NumPy.

Usage: tool_bench.py QUELLMIX [repeats]

- Overhead: wall time of `quellmix -sumsize 50`, a run that forks, starts up, parses its command
  line and sets up logging but has no component to build, also less the time of starting /bin/true.
- Greedy: the time per step of a 50-step greedy on that 5,000 x 500 FL matrix (the run's own
  "Summarization time" wall clock over 50), beside the read-bandwidth bound of a step, |R| x m x 4
  bytes at one core's ~25 GB/s.
- Partial enumeration: p = 1 on a 200 x 200 FL matrix with k = 20, beside 200 plain greedy runs of
  19 steps (each trial starts from one element and adds 19); the excess is the enumeration's own
  cost (subsets, feasibility tests, copies of the best, the short reordering run).
- Many small runs: p = 2 on a 150 x 20 FL matrix with k = 5, C(150, 2) = 11,175 greedy runs of three
  steps each, every one too small to pay for worker threads.
- Threads: every greedy case above is also run with -numlibthreads 1, alternating, and the fastest
  run of each is compared; the default thread count (the CPUs the process may run on) must never be
  more than 10% slower than one thread.
- Load: the time between the tool's "Loading FL matrix." and "Finished loading FL ..." log records
  (millisecond time stamps of its log file) for a 5,000 x 500 float32 .npy file, beside np.load of
  the same file in the same run.
Each figure is the median of the repeats; the page cache is warm for both readers.
"""
import datetime
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROWS, COLS = 5000, 500


def wall(args, cwd):
    start = time.perf_counter()
    # The overhead run has no component and so ends with status 1 after its start-up: not checked.
    subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def stamp(line):
    text = re.match(r"^\[([^\]]+?)[+-]\d\d:?\d\d\]", line).group(1)
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f")


def tool_load_seconds(quellmix, folder):
    log = os.path.join(folder, "run.log")
    subprocess.run([quellmix, "-flfilename", "big.npy", "-sumsize", "50", "-flogfilename", log, "-floglevel", "info",
                    "-cloglevel", "off"], cwd=folder, check=True)
    with open(log) as f:
        lines = f.read().splitlines()
    start = next(stamp(l) for l in lines if l.endswith("Loading FL matrix."))
    end = next(stamp(l) for l in lines if "Finished loading FL" in l)
    return (end - start).total_seconds()


def summarization_seconds(quellmix, folder, args):
    done = subprocess.run([quellmix, "-cloglevel", "info"] + args, cwd=folder, check=True, capture_output=True)
    return float(re.search(r"Wall Clock ([0-9.e+-]+)s\.", done.stdout.decode()).group(1))


def main():
    quellmix = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big.npy")
        np.save(path, np.random.default_rng(1).random((ROWS, COLS), dtype=np.float32))
        overhead = statistics.median(wall([quellmix, "-sumsize", "50"], folder) for _ in range(repeats))
        # What starting any program from here costs, so that the tool's own share can be told apart.
        spawn = statistics.median(wall(["/bin/true"], folder) for _ in range(repeats))
        load = statistics.median(tool_load_seconds(quellmix, folder) for _ in range(repeats))
        numpy_load = []
        for _ in range(repeats):
            start = time.perf_counter()
            np.load(path)
            numpy_load.append(time.perf_counter() - start)
        numpy_load = statistics.median(numpy_load)
        greedy = statistics.median(summarization_seconds(quellmix, folder, ["-flfilename", "big.npy", "-sumsize", "50"])
                                   for _ in range(max(3, repeats // 3)))
        np.save(os.path.join(folder, "small.npy"), np.random.default_rng(2).random((200, 200), dtype=np.float32))
        small = ["-flfilename", "small.npy"]
        plain = statistics.median(summarization_seconds(quellmix, folder, small + ["-sumsize", "19"])
                                  for _ in range(repeats))
        enumeration = statistics.median(
            summarization_seconds(quellmix, folder, small + ["-sumsize", "20", "-partialenumeration", "1"])
            for _ in range(max(3, repeats // 3)))
        np.save(os.path.join(folder, "narrow.npy"), np.random.default_rng(3).random((150, 20), dtype=np.float32))
        cases = [("greedy 5000 x 500, k=50", ["-flfilename", "big.npy", "-sumsize", "50"]),
                 ("plain greedy 200 x 200, k=19", small + ["-sumsize", "19"]),
                 ("partial enumeration p=1, 200 x 200, k=20", small + ["-sumsize", "20", "-partialenumeration", "1"]),
                 ("partial enumeration p=2, 150 x 20, k=5",
                  ["-flfilename", "narrow.npy", "-sumsize", "5", "-partialenumeration", "2"])]
        threads = []
        for name, args in cases:
            # Alternated, so that a change in the machine's load falls on both alike; the fastest run of
            # each, since other work on the machine only ever adds to a run's time.
            default, one = [], []
            for _ in range(repeats):
                default.append(summarization_seconds(quellmix, folder, args))
                one.append(summarization_seconds(quellmix, folder, args + ["-numlibthreads", "1"]))
            threads.append((name, min(default), min(one)))
    size = ROWS * COLS * 4
    print("tool overhead (fork, start-up, parse, logging): %.2f ms wall, %.2f ms beyond starting /bin/true"
          % (overhead * 1e3, (overhead - spawn) * 1e3))
    print("tool load of %d x %d float32 .npy: %.2f ms (%.2f GB/s; log time stamps have 1 ms resolution)"
          % (ROWS, COLS, load * 1e3, size / max(load, 1e-9) / 1e9))
    print("np.load of the same file: %.2f ms (%.2f GB/s)" % (numpy_load * 1e3, size / numpy_load / 1e9))
    print("tool load / np.load: %.2f" % (load / numpy_load))
    step = greedy / 50
    # |R| falls from 5,000 to 4,951 over the run; its mean is used.
    bound = (ROWS - 24.5) * COLS * 4 / 25e9
    print("greedy step on %d x %d FL: %.3f ms; read-bandwidth bound %.3f ms; ratio %.2f"
          % (ROWS, COLS, step * 1e3, bound * 1e3, step / bound))
    print("partial enumeration p=1, n=200, k=20: %.2f ms; 200 plain 19-step runs: %.2f ms; excess %.1f%%"
          % (enumeration * 1e3, 200 * plain * 1e3, (enumeration / (200 * plain) - 1) * 100))
    print("default threads (%d CPUs usable) against -numlibthreads 1, fastest wall clock of the summarization:"
          % len(os.sched_getaffinity(0)))
    for name, default, one in threads:
        ratio = default / one
        print("  %s: %.2f ms against %.2f ms; ratio %.2f%s"
              % (name, default * 1e3, one * 1e3, ratio, "  MORE THAN 10% SLOWER" if ratio > 1.10 else ""))


if __name__ == "__main__":
    main()
