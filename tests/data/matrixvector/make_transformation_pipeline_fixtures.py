#!/usr/bin/python3
"""Makes the fixtures of the transformation pipeline comparison: a float32 data matrix and what NumPy,
SciPy and scikit-learn give for four pipelines over it. Run from anywhere; writes next to itself.
  pipeline_input.npy        X, 40 x 12, float32
  pipeline_knn_cossim.npy   cosine similarities of X's rows, the 5 largest of each row kept, others 0
  pipeline_corrcoeff.npy    np.corrcoef(X, rowvar=False)
  pipeline_euclidean.npy    cdist(X, X)
  pipeline_rbfkernel.npy    exp(-cdist(X, X))
"""
import os

import numpy as np
from scipy.spatial.distance import cdist
from sklearn.metrics.pairwise import cosine_similarity

HERE = os.path.dirname(os.path.abspath(__file__))
K = 5


def keep_k_largest(s, k):
    out = np.zeros_like(s)
    for i, row in enumerate(s):
        order = np.argsort(row)[::-1]
        out[i, order[:k]] = row[order[:k]]
    return out


def main():
    rng = np.random.default_rng(20261213)
    while True:
        x = rng.normal(size=(40, 12)).astype(np.float32)
        x64 = x.astype(np.float64)
        cos = cosine_similarity(x64)
        ranked = -np.sort(-cos, axis=1)
        # The 5th and 6th largest of every row must stand apart by far more than float rounding, so
        # that the float pipeline keeps the same entries.
        if np.min(ranked[:, K - 1] - ranked[:, K]) > 1e-3:
            break
    distances = cdist(x64, x64)
    np.save(os.path.join(HERE, "pipeline_input.npy"), x)
    np.save(os.path.join(HERE, "pipeline_knn_cossim.npy"), keep_k_largest(cos, K))
    np.save(os.path.join(HERE, "pipeline_corrcoeff.npy"), np.corrcoef(x64, rowvar=False))
    np.save(os.path.join(HERE, "pipeline_euclidean.npy"), distances)
    np.save(os.path.join(HERE, "pipeline_rbfkernel.npy"), np.exp(-distances))


if __name__ == "__main__":
    main()
