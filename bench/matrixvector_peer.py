#!/usr/bin/python3
"""Peer figures for bench/matrixvector_bench.cc, on the same problem sizes.

Run: /usr/bin/python3 bench/matrixvector_peer.py
- NumPy's min/max/sum/var(axis=0) on a 10,000 x 1,000 float32 matrix, in GB/s of the matrix read;
- a sort-based NumPy projection of every row of that matrix onto the simplex, in rows/s;
- scikit-learn's ElasticNet on n = 10,000, d = 100 running a fixed number of epochs, in epochs/s.
"""
import time
import warnings

import numpy as np

ROWS, COLS = 10000, 1000


def best_seconds(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def project_rows(m):
    """Euclidean projection of every row onto the probability simplex (sort and threshold)."""
    u = -np.sort(-m, axis=1)
    css = np.cumsum(u, axis=1) - 1.0
    ks = np.arange(1, m.shape[1] + 1, dtype=m.dtype)
    positive = u - css / ks > 0
    rho = m.shape[1] - 1 - np.argmax(positive[:, ::-1], axis=1)
    shift = css[np.arange(m.shape[0]), rho] / (rho + 1)
    return np.maximum(m - shift[:, None], 0.0)


def main():
    rng = np.random.default_rng(1)
    m = rng.standard_normal((ROWS, COLS)).astype(np.float32)
    nbytes = m.nbytes
    for name, fn in (("min", lambda: m.min(axis=0)), ("max", lambda: m.max(axis=0)),
                     ("sum", lambda: m.sum(axis=0)), ("var", lambda: m.var(axis=0))):
        s = best_seconds(fn)
        print(f"numpy {name}(axis=0): {s * 1e3:.2f} ms, {nbytes / s / 1e9:.2f} GB/s")

    p = project_rows(m)
    assert np.allclose(p.sum(axis=1), 1.0, atol=1e-4)
    s = best_seconds(lambda: project_rows(m), repeat=3)
    print(f"numpy simplex row projection: {s * 1e3:.1f} ms, {ROWS / s / 1e3:.1f}k rows/s")

    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import ElasticNet

    n, d, epochs = 10000, 100, 3
    X = rng.standard_normal((n, d))
    truth = np.zeros(d)
    truth[::3] = 1.0
    y = X @ truth + 0.1 * rng.standard_normal(n)
    lam, a = 100.0, 0.5
    model = ElasticNet(alpha=lam * (1 - a / 2) / n, l1_ratio=a / (2 - a), fit_intercept=False, tol=0.0,
                       max_iter=epochs, selection="cyclic")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        s = best_seconds(lambda: model.fit(X, y))
    print(f"sklearn ElasticNet {epochs} epochs: {s * 1e3:.2f} ms, {epochs / s:.1f} epochs/s")


if __name__ == "__main__":
    main()
