#!/usr/bin/env python3
"""NumPy peers of bench/dispersion_bench.cc, for the ratios quoted against it.

- construction: the checks the dense dispersion constructor makes of a 10,000 x 10,000 float32 matrix
  (no negative entry, every entry finite, exact symmetry, the total), next to one read (M.sum()).
- greedy: the same incremental greedy, one step being: mask the chosen entries of the gain cache, take
  the argmax, add the chosen element's pair terms to the cache (M[v] + M[v] when M is symmetric,
  M[v] + M[:, v] when not). The sparse form adds the stored entries of row v (and, when M is not
  symmetric, those of column v from a CSC copy).

Prints the time of each in milliseconds, and per greedy step in microseconds. Run once by hand:
    /usr/bin/python3 bench/dispersion_peer.py
"""
import time

import numpy as np
import scipy.sparse as sp

ENTRIES_PER_ROW = 32


def dense_matrix(n, symmetric):
    # The C++ benchmark's entries: ((a * 2654435761 + b * 40503) mod 1100) / 10, a <= b when symmetric.
    m = np.empty((n, n), dtype=np.float32)
    j = np.arange(n, dtype=np.uint64)
    for i in range(n):
        a = np.minimum(i, j) if symmetric else np.full(n, i, dtype=np.uint64)
        b = np.maximum(i, j) if symmetric else j
        m[i] = (((a * 2654435761 + b * 40503) & 0xFFFFFFFF) % 1100).astype(np.float32) * np.float32(0.1)
    return m


def sparse_matrix(n, symmetric, rng):
    per_row = ENTRIES_PER_ROW // 2 if symmetric else ENTRIES_PER_ROW
    rows = np.repeat(np.arange(n), per_row)
    cols = rng.integers(0, n, size=rows.size)
    vals = rng.uniform(0.1, 1.0, size=rows.size).astype(np.float32)
    if symmetric:
        rows, cols, vals = np.concatenate([rows, cols]), np.concatenate([cols, rows]), np.concatenate([vals, vals])
    m = sp.csr_matrix((vals, (rows, cols)), shape=(n, n), dtype=np.float32)
    m.sum_duplicates()
    return m


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def construction():
    m = dense_matrix(10000, True)
    read, _ = timed(lambda: m.sum())
    checks, _ = timed(lambda: (not (m < 0).any(), bool(np.isfinite(m).all()), np.array_equal(m, m.T), m.sum()))
    print(f"construction n=10000: one read {read * 1e3:.1f} ms, checks {checks * 1e3:.1f} ms")


def greedy_dense(m, k, symmetric):
    cache = np.diag(m).astype(np.float64)
    chosen = np.zeros(m.shape[0], dtype=bool)
    start = time.perf_counter()
    for _ in range(k):
        v = int(np.argmax(np.where(chosen, -np.inf, cache)))
        chosen[v] = True
        cache += (m[v] + m[v]) if symmetric else (m[v] + m[:, v])
    return (time.perf_counter() - start) / k


def greedy_sparse(m, k, symmetric):
    csc = None if symmetric else m.tocsc()
    cache = m.diagonal().astype(np.float64)
    chosen = np.zeros(m.shape[0], dtype=bool)
    start = time.perf_counter()
    for _ in range(k):
        v = int(np.argmax(np.where(chosen, -np.inf, cache)))
        chosen[v] = True
        s, e = m.indptr[v], m.indptr[v + 1]
        if symmetric:
            cache[m.indices[s:e]] += m.data[s:e] + m.data[s:e]
        else:
            cache[m.indices[s:e]] += m.data[s:e]
            cs, ce = csc.indptr[v], csc.indptr[v + 1]
            cache[csc.indices[cs:ce]] += csc.data[cs:ce]
    return (time.perf_counter() - start) / k


def main():
    construction()
    rng = np.random.default_rng(5)
    for n in (2000, 10000):
        for symmetric in (True, False):
            dense = dense_matrix(n, symmetric)
            sparse = sparse_matrix(n, symmetric, rng)
            kind = "symmetric" if symmetric else "not_symmetric"
            for k in (100, 1000):
                print(f"greedy dense/{kind}/{n}/{k}: step {greedy_dense(dense, k, symmetric) * 1e6:.1f} us")
                print(f"greedy sparse/{kind}/{n}/{k}: step {greedy_sparse(sparse, k, symmetric) * 1e6:.1f} us")


if __name__ == "__main__":
    main()
