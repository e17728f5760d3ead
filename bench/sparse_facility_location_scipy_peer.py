#!/usr/bin/python3
"""Sparse facility location benchmarks with their SciPy/NumPy peer, measured in one run.

Writes a kNN-like float32 CSR matrix (100,000 x 100,000, 20 stored entries a row, uniform values)
as a SciPy .npz file, runs bench/sparse_facility_location_bench on it (TARNELLA_SPFL_BENCH_NPZ),
runs BM_ExpPlusLog of bench/facility_location_bench (one C-library exp and one log per item), then
the SciPy peer of the plain greedy on the same file, step for step:

    rises = np.maximum(M.data - cur[M.indices], 0)
    gains = np.add.reduceat(rises, M.indptr[:-1]); gains[empty rows] = 0
    gains[chosen] = -inf; best = argmax(gains)
    cur[row best's columns] = max(cur, row best's values)

Greedy figures count 8 bytes (value and column index) per stored entry of the remaining rows, and
are printed with their ratio to the peer and their share of one core's read bandwidth (--limit,
GB/s). All rates are over the process's CPU time.

    /usr/bin/python3 bench/sparse_facility_location_scipy_peer.py --build build
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np
import scipy.sparse


def knn_like(n, m, per_row, seed):
    rng = np.random.default_rng(seed)
    columns = np.empty((n, per_row), dtype=np.int32)
    todo = np.arange(n)
    while todo.size:
        draw = np.sort(rng.integers(0, m, (todo.size, per_row), dtype=np.int32), axis=1)
        distinct = np.all(draw[:, 1:] != draw[:, :-1], axis=1)
        columns[todo[distinct]] = draw[distinct]
        todo = todo[~distinct]
    values = rng.random((n, per_row), dtype=np.float32) + np.float32(1e-7)
    indptr = np.arange(0, n * per_row + 1, per_row, dtype=np.int32)
    return scipy.sparse.csr_matrix((values.ravel(), columns.ravel(), indptr), shape=(n, m))


def scipy_greedy(M, steps):
    n = M.shape[0]
    counts = np.diff(M.indptr)
    empty = counts == 0
    starts = np.minimum(M.indptr[:-1], max(M.data.size - 1, 0))
    cur = np.zeros(M.shape[1], dtype=M.dtype)
    chosen = np.zeros(n, dtype=bool)
    remaining = int(M.nnz)
    bytes_read = 0
    start = time.process_time()
    for _ in range(steps):
        rises = np.maximum(M.data - cur[M.indices], 0)
        gains = np.add.reduceat(rises, starts)
        gains[empty] = 0
        gains[chosen] = -np.inf
        best = int(np.argmax(gains))
        bytes_read += remaining * 8
        remaining -= int(counts[best])
        chosen[best] = True
        lo, hi = M.indptr[best], M.indptr[best + 1]
        cols = M.indices[lo:hi]
        cur[cols] = np.maximum(cur[cols], M.data[lo:hi])
    return bytes_read / (time.process_time() - start)


def run_bench(binary, benchmark_filter, env):
    out = subprocess.run([binary, f"--benchmark_filter={benchmark_filter}", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--limit", type=float, default=25.0, help="one core's read bandwidth in GB/s")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        npz = os.path.join(scratch, "knn.npz")
        M = knn_like(100000, 100000, 20, 1)
        scipy.sparse.save_npz(npz, M, compressed=False)
        env = dict(os.environ, TARNELLA_SPFL_BENCH_NPZ=npz)
        ours = run_bench(os.path.join(args.build, "bench", "sparse_facility_location_bench"), ".", env)
        exp_log = run_bench(os.path.join(args.build, "bench", "facility_location_bench"), "BM_ExpPlusLog", env)
        peer = scipy_greedy(M, args.steps)

    print(f"matrix {M.shape[0]} x {M.shape[1]} float32, {M.nnz} stored entries ({M.nnz * 8 / 1e6:.0f} MB)")
    print(f"SciPy peer greedy step:      {peer / 1e9:6.2f} GB/s ({peer / 1e9 / args.limit:.0%} of {args.limit:g} GB/s)")
    for name in ("BM_SparseFLGreedyStep/iterations:50", "BM_SparseFLPlainGreedy/50/iterations:1"):
        rate = ours[name]["bytes_per_second"]
        print(f"{name:38s}{rate / 1e9:6.2f} GB/s ({rate / 1e9 / args.limit:.0%} of {args.limit:g} GB/s), "
              f"{rate / peer:.1f}x the peer")
    exp_log_ns = 1e9 / exp_log["BM_ExpPlusLog/128000"]["items_per_second"]
    print(f"one exp + one log:             {exp_log_ns:6.2f} ns")
    for name, bench in ours.items():
        if "DisjointGain" in name:
            ns = 1e9 / bench["items_per_second"]
            extra = f", {ns / exp_log_ns:.2f}x one exp + log" if name.startswith("BM_Soft") else ""
            print(f"{name:38s}{ns:6.2f} ns per stored entry{extra}")
    for name, bench in ours.items():
        if "Curvature" in name or "RemovalWalk" in name:
            print(f"{name:38s}{bench['cpu_time']:9.2f} {bench['time_unit']}")


if __name__ == "__main__":
    main()
