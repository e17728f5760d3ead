#!/usr/bin/python3
"""Writes the SciPy and scikit-learn references of the distance and similarity kernel tests.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_distance_fixtures.py
For each shape it writes distances/<case>_X.npy, float32 data whose items are its rows, and one
float64 .npy per reference, computed in float64 from the same float32 values:
  sqeuclidean, euclidean, minkowski1, minkowski3, chebyshev  scipy.spatial.distance.cdist
  mahalanobis   cdist 'mahalanobis' with VI = inv(np.cov(X.T)) (distances, not squared)
  cosine        sklearn.metrics.pairwise.cosine_similarity
  rbf           sklearn.metrics.pairwise.rbf_kernel with gamma = 1 / width, width = the column count
  corrcoef      np.corrcoef of the columns (np.corrcoef(X.T))
  studentt2, studentt4, studentt6   (1 + a M)^(-(nu + p) / 2) over the squared Mahalanobis distances
                M, p the column count, a = 1 / (nu - 2) for nu > 2 and 1 / nu for nu <= 2
The outputs are committed, so the tests need no Python.
"""
import os

import numpy as np
from scipy.spatial.distance import cdist
from sklearn.metrics.pairwise import cosine_similarity, rbf_kernel

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "distances")

# (name, rows, cols, scale, shift): items are rows; every case has more items than variables + 1,
# so that the sample covariance is positive definite.
SHAPES = (
    ("small", 9, 3, 1.0, 0.0),
    ("medium", 24, 5, 2.0, 1.0),
    ("wide", 40, 12, 0.5, -0.5),
)


def student_t(squared, nu, p):
    a = 1.0 / (nu - 2.0) if nu > 2 else 1.0 / nu
    return (1.0 + a * squared) ** (-(nu + p) / 2.0)


def write(name, array):
    np.save(os.path.join(HERE, name), np.ascontiguousarray(array))


def main():
    os.makedirs(HERE, exist_ok=True)
    rng = np.random.default_rng(20261214)
    for name, rows, cols, scale, shift in SHAPES:
        x32 = (rng.standard_normal((rows, cols)) * scale + shift).astype(np.float32)
        x = x32.astype(np.float64)
        write(f"{name}_X.npy", x32)
        write(f"{name}_sqeuclidean.npy", cdist(x, x, "sqeuclidean"))
        write(f"{name}_euclidean.npy", cdist(x, x, "euclidean"))
        write(f"{name}_minkowski1.npy", cdist(x, x, "minkowski", p=1))
        write(f"{name}_minkowski3.npy", cdist(x, x, "minkowski", p=3))
        write(f"{name}_chebyshev.npy", cdist(x, x, "chebyshev"))
        vi = np.linalg.inv(np.cov(x.T))
        mahalanobis = cdist(x, x, "mahalanobis", VI=vi)
        write(f"{name}_mahalanobis.npy", mahalanobis)
        write(f"{name}_cosine.npy", cosine_similarity(x))
        write(f"{name}_rbf.npy", rbf_kernel(x, gamma=1.0 / cols))
        write(f"{name}_corrcoef.npy", np.corrcoef(x.T))
        for nu in (2, 4, 6):
            write(f"{name}_studentt{nu}.npy", student_t(mahalanobis**2, nu, cols))


if __name__ == "__main__":
    main()
