#!/usr/bin/python3
"""Facility-location summaries of k = n/10 from n points: tarnella's plain greedy against a NumPy lazy greedy.

For each n (5,000, 10,000 and 20,000 by default) the script draws Gaussian blobs in 1,024 dimensions,
forms the float32 similarities s_ij = max(d^2) - d^2_ij (squared Euclidean distances, as the common
Python summarisation libraries do for 'euclidean'), saves them as one .npy file and runs on that file:
- bench/plain_greedy_bench: the reference full scan (at the smallest n only), the plain greedy at 1 and
  8 threads, and the accelerated greedy;
- the NumPy lazy greedy below: a heap of stale gains, one row read per re-evaluation.
It checks that all reach the same f(S) and prints seconds (wall clock), gains asked, and the row bytes
read per second against one core's read bandwidth (--limit, GB/s).

    /usr/bin/python3 bench/plain_greedy_peer.py --bench build/bench/plain_greedy_bench
"""

import argparse
import heapq
import json
import os
import subprocess
import tempfile
import time

import numpy as np
from sklearn.datasets import make_blobs


def similarities(n, dims=1024, seed=0):
    X, _ = make_blobs(n_samples=n, n_features=dims, centers=max(2, n // 500), random_state=seed)
    X = X.astype(np.float32)
    sq = (X * X).sum(axis=1)
    D2 = sq[:, None] + sq[None, :] - 2.0 * (X @ X.T)
    np.maximum(D2, 0, out=D2)
    return (D2.max() - D2).astype(np.float32)


def numpy_lazy_greedy(S, k):
    """The usual lazy greedy: stale gains in a heap, the top re-evaluated until it stays on top."""
    n = S.shape[0]
    cur = np.zeros(S.shape[1], dtype=S.dtype)
    gains = S.sum(axis=1, dtype=np.float64)  # every first gain (S >= 0, cur = 0)
    heap = [(-g, i) for i, g in enumerate(gains)]
    heapq.heapify(heap)
    evaluations = n
    chosen = []
    while len(chosen) < k and heap:
        _, i = heapq.heappop(heap)
        g = float(np.maximum(S[i] - cur, 0).sum(dtype=np.float64))
        evaluations += 1
        if not heap or g >= -heap[0][0]:
            chosen.append(i)
            np.maximum(cur, S[i], out=cur)
        else:
            heapq.heappush(heap, (-g, i))
    return chosen, float(cur.sum(dtype=np.float64)), evaluations


def tarnella_runs(bench, npy, with_reference):
    pattern = "BM_PlainGreedy|BM_AcceleratedGreedy" + ("|BM_ReferenceScan" if with_reference else "")
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         env=dict(os.environ, TARNELLA_PG_BENCH_NPY=npy), check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default="build/bench/plain_greedy_bench")
    parser.add_argument("--sizes", default="5000,10000,20000")
    parser.add_argument("--limit", type=float, default=25.0, help="one core's read bandwidth in GB/s")
    args = parser.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"{'n':>6} {'run':32s} {'seconds':>9} {'gains':>10} {'GB/s':>6} {'of limit':>8} {'vs NumPy':>8}  f(S)")
    for n in sizes:
        k = n // 10
        S = similarities(n)
        with tempfile.TemporaryDirectory() as scratch:
            npy = os.path.join(scratch, "similarities.npy")
            np.save(npy, S)
            runs = tarnella_runs(args.bench, npy, n == sizes[0])
        start = time.perf_counter()
        _, peer_value, peer_evaluations = numpy_lazy_greedy(S, k)
        peer_seconds = time.perf_counter() - start
        del S
        rows = [("NumPy lazy greedy", peer_seconds, peer_evaluations, peer_value)]
        for r in runs:
            seconds = r["real_time"] / 1e3  # reported in milliseconds
            rows.append((r["name"].replace("/iterations:1/real_time", ""), seconds, r.get("gains"), r["value"]))
        for name, seconds, gains, value in rows:
            rate = gains * n * 4 / seconds / 1e9 if gains else None
            rate_text = f"{rate:6.2f} {rate / args.limit:8.0%}" if rate else f"{'-':>6} {'-':>8}"
            gains_text = f"{int(gains):10d}" if gains else f"{'-':>10}"
            print(f"{n:6d} {name:32s} {seconds:9.3f} {gains_text} {rate_text} {peer_seconds / seconds:7.2f}x  "
                  f"{value:.6f}")
        worst = max(abs(v - peer_value) / peer_value for _, _, _, v in rows)
        print(f"{n:6d} largest relative difference of f(S) from the NumPy peer's: {worst:.2e}")


if __name__ == "__main__":
    main()
