#!/usr/bin/python3
"""Writes the reference matrices of the sparsification, swarp-and-clip and diffusion kernel tests.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_knn_fixtures.py
Every output is a float64 .npy file in this folder (stacked blocks where a file holds several cases),
so the tests need no Python. The nearest-neighbour patterns come from scikit-learn; PNN, swarp-and-clip
and the diffusion kernel from NumPy brute force.
"""
import os

import numpy as np
from sklearn.neighbors import kneighbors_graph

HERE = os.path.dirname(os.path.abspath(__file__))


def save(name, array):
    np.save(os.path.join(HERE, name), np.ascontiguousarray(array, dtype=np.float64))


def knn():
    """RBF similarities of random points and kneighbors_graph's patterns for each k.

    knn_patterns.npy stacks, for each k of knn_k.npy, three n x n blocks: the pattern A of
    kneighbors_graph(X, k, include_self=True), maximum(A, A.T) and minimum(A, A.T).
    """
    rng = np.random.default_rng(1913)
    n = 40
    X = rng.standard_normal((n, 3))
    d2 = ((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2)
    S = np.exp(-0.5 * d2)
    ks = [1, 3, 7, 12]
    # No tie at any k-th boundary, in double and in float, so the pattern is unique.
    for sims in (S, S.astype(np.float32)):
        ordered = -np.sort(-sims, axis=1)
        for k in ks:
            assert np.all(ordered[:, k - 1] > ordered[:, k]), k
    blocks = []
    for k in ks:
        A = kneighbors_graph(X, k, mode="connectivity", include_self=True).toarray()
        assert np.all(A.sum(axis=1) == k)
        blocks += [A, np.maximum(A, A.T), np.minimum(A, A.T)]
    save("knn_similarity.npy", S)
    save("knn_k.npy", np.array(ks, dtype=np.float64)[None, :])
    save("knn_patterns.npy", np.vstack(blocks))


def pnn_row(row, p):
    """The walk over the entries sorted larger first (ties by lower column), summed left to right."""
    total = 0.0
    for v in row:
        total += v
    target = total * p
    order = sorted(range(len(row)), key=lambda j: (-row[j], j))
    out = row.copy()
    running = 0.0
    for pos, j in enumerate(order):
        if running > target:
            for rest in order[pos:]:
                out[rest] = 0.0
            break
        running += row[j]
    return out


def pnn():
    rng = np.random.default_rng(1914)
    M = rng.random((12, 30)) ** 2
    M[3, :] -= 0.5  # a row with negatives
    ps = [0.1, 0.35, 0.8]
    save("pnn_input.npy", M)
    save("pnn_p.npy", np.array(ps)[None, :])
    save("pnn_expected.npy", np.vstack([np.array([pnn_row(r, p) for r in M]) for p in ps]))


def swarp(x, alpha, beta):
    c = 1.0 / np.log2(beta)
    y = x.copy()
    inside = (x >= 1e-30) & (x <= 0.99999999999999)
    y[inside] = 1.0 / (1.0 + (x[inside] ** c - 1.0) ** alpha)
    return y


def clip(x, lower, upper):
    s = 1.0 / (upper - lower)
    return np.where(x <= lower, 0.0, np.where(x >= upper, 1.0, (x - lower) * s))


def swarp_clip(M, alpha, beta, lower, upper, form, clip_then_swarp, first_subtract_min):
    """The dense transform: forms 0 rows, 1 columns, 2 the whole matrix, 3 no scaling."""
    M = M.copy()
    if first_subtract_min:
        M = M - (M.min(axis=1, keepdims=True) if form == 0 else M.min(axis=0, keepdims=True) if form == 1 else M.min())
    if form == 0:
        g = M.max(axis=1, keepdims=True)
    elif form == 1:
        g = M.max(axis=0, keepdims=True)
    elif form == 2:
        g = M.max()
    else:
        g = 1.0
    with np.errstate(divide="ignore"):
        f = np.where(np.isfinite(1.0 / g), 1.0 / g, 0.0) if form < 2 else (1.0 / g if g != 0 else 1.0)
    if form == 2 and g == 0:
        g = 1.0
    M = M * f
    clip_step = lower > 0 or upper < 1 or form == 3
    do_swarp = not (alpha == 1 and beta == 0.5)
    if clip_then_swarp:
        if clip_step:
            M = clip(M, lower, upper)
        if do_swarp:
            M = swarp(M, alpha, beta)
    else:
        if do_swarp:
            M = swarp(M, alpha, beta)
        if clip_step:
            M = clip(M, lower, upper)
    return M * g


def swarpclip():
    """swarp_cases.npy rows: alpha, beta, lower, upper, form, clip_then_swarp, first_subtract_min."""
    rng = np.random.default_rng(1915)
    M = rng.random((9, 7)) * 2.0
    M[2, 3] = -0.4
    M[5, :] = rng.random(7) * 0.5 - 0.6  # a row of negatives: maximum below 0
    cases = [
        (2.0, 0.5, 0.0, 1.0, 0, 0, 0),
        (0.5, 0.3, 0.1, 0.9, 0, 1, 0),
        (3.0, 0.7, 0.0, 0.6, 1, 0, 1),
        (1.5, 0.4, 0.2, 1.0, 1, 1, 0),
        (2.0, 0.6, 0.05, 0.95, 2, 0, 0),
        (1.0, 0.5, 0.3, 0.7, 2, 1, 1),
        (2.5, 0.5, 0.0, 1.0, 3, 0, 0),
        (0.7, 0.2, 0.1, 0.8, 3, 1, 0),
    ]
    save("swarp_input.npy", M)
    save("swarp_cases.npy", np.array(cases, dtype=np.float64))
    save("swarp_expected.npy", np.vstack([swarp_clip(M, *c) for c in cases]))


def diffusion():
    rng = np.random.default_rng(1916)
    n = 25
    A = rng.random((n, n))
    A = (A + A.T) / 2
    A[rng.random((n, n)) < 0.3] = 0.0  # and a non-symmetric pattern
    decays = [0.5, 2.0]
    blocks = [np.linalg.inv(d * np.eye(n) + np.diag(A.sum(axis=1)) - A) for d in decays]
    save("diffusion_input.npy", A)
    save("diffusion_decay.npy", np.array(decays)[None, :])
    save("diffusion_expected.npy", np.vstack(blocks))


if __name__ == "__main__":
    knn()
    pnn()
    swarpclip()
    diffusion()
