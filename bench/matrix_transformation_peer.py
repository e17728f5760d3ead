#!/usr/bin/python3
"""NumPy and SciPy on the shapes of matrix_transformation_bench: X @ X.T of a 10,000 x 256 float32
matrix (GFLOP/s counting 2 n^2 d), an element pass x * 0.5 + 1 over a 10,000^2 float32 matrix and
the mirroring of its lower triangle into the upper one, the row and column 2-norm normalisations and
the column variance normalisation of that matrix (GB/s as the benchmark counts them), the centring
transformations on 4,000 x 500 float32 near the origin and far from it, and
LINEAR and SPARSIFY over 10^7 stored float32 entries of a CSR matrix. Best of five runs each."""
import time

import numpy as np
import scipy.sparse as sp


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def centring(rng):
    """The centring benchmarks' transformations on 4,000 x 500 float32 near the origin and at 1e5 + U(0, 1),
    as NumPy computes them (its float32 means use pairwise sums)."""
    near = rng.uniform(-1, 3, size=(4000, 500)).astype(np.float32)
    far = (1e5 + rng.uniform(0, 1, size=(4000, 500))).astype(np.float32)

    def col_variance(m):
        np.subtract(m, m.mean(axis=0, keepdims=True), out=m)
        np.divide(m, m.std(axis=0, keepdims=True), out=m)

    cases = [("ROWMEANSUBTRACT", lambda m: np.subtract(m, m.mean(axis=0, keepdims=True), out=m)),
             ("SCALARNORMALIZE Mean rowwise", lambda m: np.subtract(m, m.mean(axis=1, keepdims=True), out=m)),
             ("SCALARNORMALIZE Mean whole", lambda m: np.subtract(m, m.mean(), out=m)),
             ("ROWVARIANCENORMALIZEMEANSUBTRACT", col_variance),
             ("CORRCOEFF", lambda m: np.corrcoef(m, rowvar=False))]
    for label, data in (("near", near), ("offset", far)):
        m = data.copy()
        for name, fn in cases:
            t = best(lambda: (np.copyto(m, data), fn(m))) - best(lambda: np.copyto(m, data))
            print(f"numpy {name} 4000x500 float32 {label}: {t * 1e3:.2f} ms, {2 * m.nbytes / t / 1e9:.2f} GB/s")


def main():
    rng = np.random.default_rng(7)
    x = rng.uniform(-1, 3, size=(10000, 256)).astype(np.float32)
    t = best(lambda: x @ x.T)
    print(f"numpy X @ X.T 10000x256 float32: {t * 1e3:.1f} ms, {2 * 10000**2 * 256 / t / 1e9:.1f} GFLOP/s")

    m = rng.uniform(-1, 3, size=(10000, 10000)).astype(np.float32)

    def element_pass():
        np.multiply(m, np.float32(0.5), out=m)
        np.add(m, np.float32(1), out=m)

    t = best(element_pass)
    print(f"numpy element pass 10000^2 float32: {t * 1e3:.1f} ms, {2 * m.nbytes / t / 1e9:.2f} GB/s")
    upper = np.triu_indices(10000, 1)

    def mirror():
        m[upper] = m.T[upper]

    t = best(mirror, 2)
    print(f"numpy mirror 10000^2 float32 (fancy indexing): {t * 1e3:.1f} ms, {m.nbytes / t / 1e9:.2f} GB/s")

    data = m.copy()

    def row_two_norm():
        np.divide(m, np.linalg.norm(m, axis=1, keepdims=True), out=m)

    def col_two_norm():
        np.divide(m, np.linalg.norm(m, axis=0, keepdims=True), out=m)

    def col_variance():
        mean = m.mean(axis=0, keepdims=True)
        std = m.std(axis=0, keepdims=True)
        np.subtract(m, mean, out=m)
        np.divide(m, std, out=m)

    # NumPy's float32 sums are pairwise, which keeps them near float64 at this size.
    def whole_mean():
        np.divide(m, m.mean(), out=m)

    def row_sum():
        np.divide(m, m.sum(axis=1, keepdims=True), out=m)

    def col_sum():
        np.divide(m, m.sum(axis=0, keepdims=True), out=m)

    for name, fn in [("PNORMROWNORMALIZE", row_two_norm), ("SCALARNORMALIZE PNorm colwise", col_two_norm),
                     ("ROWVARIANCENORMALIZEMEANSUBTRACT", col_variance), ("SCALARNORMALIZE Mean whole", whole_mean),
                     ("SCALARNORMALIZE Sum rowwise", row_sum), ("SCALARNORMALIZE Sum colwise", col_sum)]:
        t = best(lambda: (np.copyto(m, data), fn())) - best(lambda: np.copyto(m, data))
        print(f"numpy {name} 10000^2 float32: {t * 1e3:.1f} ms, {2 * m.nbytes / t / 1e9:.2f} GB/s")

    centring(rng)

    rows, per_row = 100000, 100
    indptr = np.arange(0, rows * per_row + 1, per_row)
    cols = (np.arange(per_row)[None, :] * (rows // per_row) + (np.arange(rows) % (rows // per_row))[:, None]).ravel()
    data = rng.uniform(0, 1, size=rows * per_row).astype(np.float32)
    s = sp.csr_matrix((data, cols.astype(np.int32), indptr), shape=(rows, rows))
    nbytes = s.nnz * 8

    def linear():
        s.data *= np.float32(0.5)
        s.data += np.float32(0.25)

    t = best(linear)
    print(f"scipy LINEAR 1e7 entries: {t * 1e3:.1f} ms, {(nbytes + s.nnz * 4) / t / 1e9:.2f} GB/s")

    def sparsify():
        c = s.copy()
        c.data[np.abs(c.data) <= 0.5] = 0
        c.eliminate_zeros()
        return c

    t = best(sparsify)
    kept = sparsify().nnz
    print(f"scipy SPARSIFY 1e7 entries (copy included): {t * 1e3:.1f} ms, {(nbytes + kept * 8) / t / 1e9:.2f} GB/s")


if __name__ == "__main__":
    main()
