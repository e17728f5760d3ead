#!/usr/bin/python3
"""Plain-greedy facility location steps: tarnella's growing context against a NumPy peer.

Writes one float32 .npy matrix (12,000 x 2,048 uniform values unless --npy names an existing file),
runs bench/facility_location_bench on it (BM_FLGreedyStep and BM_FLPlainGreedy, through the
TARNELLA_FL_BENCH_NPY variable), then runs the NumPy peer on the same file, step for step:

    gains = np.maximum(M, cur).sum(axis=1) - cur.sum()   # one gain per element
    gains[chosen] = -inf; best = argmax(gains)
    cur = np.maximum(cur, M[best])

Both figures count |R| x m x 4 bytes per step (R = the remaining candidates), and are printed with
their ratio and their share of one core's read bandwidth (--limit, GB/s). Both are rates over the
process's CPU time (NumPy's elementwise kernels run on one thread).

    /usr/bin/python3 bench/facility_location_numpy_peer.py --bench build/bench/facility_location_bench
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np


def numpy_steps(M, steps):
    n, m = M.shape
    cur = np.zeros(m, dtype=M.dtype)
    chosen = np.zeros(n, dtype=bool)
    bytes_read = 0
    start = time.process_time()
    for t in range(steps):
        gains = np.maximum(M, cur).sum(axis=1) - cur.sum()
        gains[chosen] = -np.inf
        best = int(np.argmax(gains))
        bytes_read += (n - t) * m * 4
        chosen[best] = True
        cur = np.maximum(cur, M[best])
    return bytes_read / (time.process_time() - start)


def tarnella_figures(bench, npy):
    env = dict(os.environ, TARNELLA_FL_BENCH_NPY=npy)
    out = subprocess.run([bench, "--benchmark_filter=BM_FLGreedyStep|BM_FLPlainGreedy", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    # Rates over CPU time, as the peer's: on a shared machine wall-clock time also counts other work.
    return {b["name"]: b["bytes_per_second"] for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default="build/bench/facility_location_bench")
    parser.add_argument("--npy", help="an existing float32 .npy matrix (default: a fresh uniform one)")
    parser.add_argument("--steps", type=int, default=10)
    parser.add_argument("--limit", type=float, default=25.0, help="one core's read bandwidth in GB/s")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        npy = args.npy
        if npy is None:
            npy = os.path.join(scratch, "fl.npy")
            np.save(npy, np.random.default_rng(1).random((12000, 2048), dtype=np.float32))
        M = np.load(npy)
        figures = tarnella_figures(args.bench, npy)
        peer = numpy_steps(M, args.steps)

    print(f"matrix {M.shape[0]} x {M.shape[1]} {M.dtype}, {M.nbytes / 1e6:.0f} MB")
    print(f"NumPy peer step:        {peer / 1e9:6.2f} GB/s  ({peer / 1e9 / args.limit:.0%} of {args.limit:g} GB/s)")
    for name, rate in figures.items():
        print(f"{name:24s}{rate / 1e9:6.2f} GB/s  ({rate / 1e9 / args.limit:.0%} of {args.limit:g} GB/s), "
              f"{rate / peer:.1f}x the peer")


if __name__ == "__main__":
    main()
