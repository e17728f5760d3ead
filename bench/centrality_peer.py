#!/usr/bin/python3
"""Peer figures for bench/centrality_bench.cc, on n x n float32 matrices of uniform [0, 1) entries.

Run: OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/centrality_peer.py
(one BLAS thread, like the library's single-threaded kernels). Prints, for n = 1000, 2000, 4000:
- L2NORMCC as NumPy computes it: np.corrcoef, then the row norms over their sum, in seconds and in
  GFLOP/s counted as the benchmark counts the library (4 n^3);
- a float32 product of two n x n matrices in GFLOP/s (2 n^3), the BLAS rate behind np.corrcoef;
- row sums and row minima (sum/min over axis 1), in GB/s of the matrix read.
"""
import time

import numpy as np


def best_seconds(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def l2normcc(m):
    c = np.corrcoef(m)
    norms = np.sqrt((c * c).sum(axis=1))
    return norms / norms.sum()


def main():
    for n in (1000, 2000, 4000):
        rng = np.random.default_rng(n)
        m = rng.random((n, n), dtype=np.float32)
        repeat = 3 if n < 4000 else 1
        t = best_seconds(lambda: l2normcc(m), repeat)
        print(f"n={n} L2NORMCC np.corrcoef: {t * 1e3:.1f} ms, {4.0 * n ** 3 / t / 1e9:.2f} GFLOP/s (4 n^3)")
        t = best_seconds(lambda: m.T @ m, repeat)
        print(f"n={n} float32 product: {t * 1e3:.1f} ms, {2.0 * n ** 3 / t / 1e9:.2f} GFLOP/s")
        for name, fn in (("row sums", lambda: m.sum(axis=1)), ("row minima", lambda: m.min(axis=1))):
            t = best_seconds(fn, 20)
            print(f"n={n} {name}: {m.nbytes / t / 1e9:.2f} GB/s")


if __name__ == "__main__":
    main()
