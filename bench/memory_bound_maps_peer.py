#!/usr/bin/python3
"""The memory-bound float maps beside NumPy, in one run: row-mean subtraction and division by the global
sum of a 4096 x 4096 matrix (each pass on a fresh, untimed copy, in place, as
bench/matrix_inplace_transformations_bench does), ABS of a 4096 x 4096 matrix in place (repeated on
one matrix, as bench/matrix_elementwise_bench does) and the column sums of a 10,000 x 1,000 matrix
(bench/matrixvector_bench). Beside them NumPy's read-plus-write floor, np.add(x, 0, out=x), on the
same fresh copies and on one matrix.

Usage: /usr/bin/python3 bench/memory_bound_maps_peer.py BUILD_DIR [--base BASE_BUILD_DIR]
       [--rounds N] [--cpu K]

Each round runs the benchmarks of BUILD_DIR at its own vector level and with TARNELLA_FORCE_BASELINE=1,
those of BASE_BUILD_DIR when given, and the NumPy peers, every process pinned to core K (default 3).
Prints per case the median over the rounds of each, and NumPy's time over each (above 1: faster than
NumPy). Fresh copies are made outside the timing on both sides; every process has touched its pages
before it times anything, so first-touch costs are not counted on either side."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

CASES = [
    # (label, binary, benchmark name, NumPy peer)
    ("row-mean subtraction 4096^2", "matrix_inplace_transformations_bench", "BM_RowMeanSubtract/4096",
     "M -= M.mean(0)"),
    ("global-sum division 4096^2", "matrix_inplace_transformations_bench", "BM_GlobalSumNormalize/4096",
     "M /= M.sum()"),
    ("ABS 4096^2", "matrix_elementwise_bench", "Abs", "np.abs(M, out=M)"),
    ("column sums 10000x1000", "matrixvector_bench", "BM_ColSums", "M.sum(axis=0)"),
]

PEER = r'''
import statistics, sys, time
import numpy as np

def best(fn, repeat, fresh=None):
    times = []
    for _ in range(repeat):
        if fresh is not None:
            fresh()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)

rng = np.random.default_rng(7)
source = rng.uniform(-1, 3, size=(4096, 4096)).astype(np.float32)
work = np.empty_like(source)
work[:] = 0
fresh = lambda: np.copyto(work, source)
signed = rng.uniform(-1, 1, size=(4096, 4096)).astype(np.float32)
columns = rng.standard_normal((10000, 1000)).astype(np.float32)

def subtract():
    work.__isub__(work.mean(0))

def divide():
    work.__itruediv__(work.sum())

results = {
    "M -= M.mean(0)": best(subtract, 7, fresh),
    "M /= M.sum()": best(divide, 7, fresh),
    "np.abs(M, out=M)": best(lambda: np.abs(signed, out=signed), 15),
    "M.sum(axis=0)": best(lambda: columns.sum(axis=0), 15),
    "np.add(M, 0, out=M), fresh copy": best(lambda: np.add(work, np.float32(0), out=work), 7, fresh),
    "np.add(M, 0, out=M), one matrix": best(lambda: np.add(signed, np.float32(0), out=signed), 15),
}
for name, seconds in results.items():
    print(f"{name}\t{seconds}")
'''


def run_ours(build_dir, cpu, baseline):
    env = dict(os.environ)
    if baseline:
        env["TARNELLA_FORCE_BASELINE"] = "1"
    else:
        env.pop("TARNELLA_FORCE_BASELINE", None)
    times = {}
    for binary in sorted({case[1] for case in CASES}):
        names = [case[2] for case in CASES if case[1] == binary]
        pattern = "^(" + "|".join(names) + ")(/real_time)?$"
        path = os.path.join(build_dir, "bench", binary)
        out = subprocess.run(["taskset", "-c", str(cpu), path, "--benchmark_format=json",
                              "--benchmark_filter=" + pattern, "--benchmark_min_time=0.3"],
                             check=True, capture_output=True, text=True, env=env).stdout
        for record in json.loads(out)["benchmarks"]:
            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[record["time_unit"]]
            times[record["name"].removesuffix("/real_time")] = record["real_time"] * unit
    return times


def run_peer(cpu):
    out = subprocess.run(["taskset", "-c", str(cpu), "/usr/bin/python3", "-c", PEER], check=True,
                         capture_output=True, text=True).stdout
    return {line.split("\t")[0]: float(line.split("\t")[1]) for line in out.strip().splitlines()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--base")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=3)
    args = parser.parse_args()
    columns = [("ours", args.build_dir, False), ("ours, baseline forced", args.build_dir, True)]
    if args.base:
        columns.append(("base", args.base, False))
    samples = {name: [] for name, _, _ in columns}
    samples["numpy"] = []
    loads = [os.getloadavg()[0]]
    for _ in range(args.rounds):
        for name, build_dir, baseline in columns:
            samples[name].append(run_ours(build_dir, args.cpu, baseline))
        samples["numpy"].append(run_peer(args.cpu))
        loads.append(os.getloadavg()[0])
        time.sleep(0.1)

    def median(name, key):
        return statistics.median(sample[key] for sample in samples[name])

    print(f"{args.rounds} interleaved rounds on core {args.cpu}, load average {min(loads):.1f}-{max(loads):.1f}; "
          "median ms, and NumPy's time over ours")
    header = f"{'case':<30}" + "".join(f"{name:>24}" for name, _, _ in columns) + f"{'numpy':>10}  peer"
    print(header)
    for label, _, bench, peer in CASES:
        numpy_seconds = median("numpy", peer)
        cells = ""
        for name, _, _ in columns:
            ours = median(name, bench)
            cells += f"{ours * 1e3:>14.2f} ({numpy_seconds / ours:5.2f}x)"
        print(f"{label:<30}{cells}{numpy_seconds * 1e3:>10.2f}  {peer}")
    for floor in ("np.add(M, 0, out=M), fresh copy", "np.add(M, 0, out=M), one matrix"):
        print(f"{'floor: ' + floor:<60}{median('numpy', floor) * 1e3:>10.2f} ms")


if __name__ == "__main__":
    main()
