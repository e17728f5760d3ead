#!/usr/bin/python3
"""Writes the NumPy references of the tests that run the scale-invariant similarity kernels (cosine
similarities, correlation coefficients, the Mahalanobis family) on data scaled far out of float's
range, where the kernels must still give the unscaled data's result.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_scale_fixtures_similarity.py
It writes into scale_similarity/: X.npy, float32 data of 30 observations (rows) of 9 variables
(columns) of assorted sizes and offsets, and float64 references computed from the same float32 values:
  cosine         cosine similarities between the 9 columns
  corrcoef       np.corrcoef of the 9 columns
  mahalanobis    Mahalanobis distances between the 30 rows, VI = inv(np.cov(X.T))
  studentt4      (1 + M^2 / 2)^(-(4 + 9) / 2), the Student-t kernel with nu = 4 over them
  rbf            exp(-M), the exponential kernel over them without normalisation, width 1
A column of X is an item of the cosines and a variable of the others, so scaling one column leaves
every reference as it is. The outputs are committed, so the tests need no Python.
"""
import os

import numpy as np

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scale_similarity")


def write(name, array):
    np.save(os.path.join(HERE, name + ".npy"), np.ascontiguousarray(array))


def main():
    os.makedirs(HERE, exist_ok=True)
    rng = np.random.default_rng(20261215)
    rows, cols = 30, 9
    sizes = 10.0 ** rng.uniform(-1, 1, cols)
    offsets = rng.uniform(-2, 2, cols) * sizes
    x32 = (rng.standard_normal((rows, cols)) * sizes + offsets).astype(np.float32)
    x = x32.astype(np.float64)
    write("X", x32)
    norms = np.linalg.norm(x, axis=0)
    write("cosine", (x.T @ x) / np.outer(norms, norms))
    write("corrcoef", np.corrcoef(x.T))
    vi = np.linalg.inv(np.cov(x.T))
    d = x[:, None, :] - x[None, :, :]
    squared = np.maximum(np.einsum("ijk,kl,ijl->ij", d, vi, d), 0.0)
    mahalanobis = np.sqrt(squared)
    write("mahalanobis", mahalanobis)
    write("studentt4", (1.0 + squared / 2.0) ** (-(4 + cols) / 2.0))
    write("rbf", np.exp(-mahalanobis))


if __name__ == "__main__":
    main()
