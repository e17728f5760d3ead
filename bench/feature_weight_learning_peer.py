#!/usr/bin/python3
"""Peer of bench/feature_weight_learning_bench.cc: scikit-learn's ElasticNet(positive=True) on the
2,000 x 100 rows that the benchmark's first case wrote to /tmp/feature_weight_learning_{X,y}.npy,
for the same 100 epochs of random coordinate descent and the same penalties.

Run after the benchmark: /usr/bin/python3 bench/feature_weight_learning_peer.py

The library minimises |y - X w|^2 + ridge |w|^2 + lasso |w|_1. scikit-learn minimises
|y - X w|^2 / (2 m) + alpha l1_ratio |w|_1 + alpha (1 - l1_ratio) |w|^2 / 2, the same objective
divided by 2 m when alpha l1_ratio = lasso / (2 m) and alpha (1 - l1_ratio) = ridge / m.
"""
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import ElasticNet

RIDGE, LASSO, EPOCHS = 0.01, 0.1, 100


def main():
    X = np.load("/tmp/feature_weight_learning_X.npy")
    y = np.load("/tmp/feature_weight_learning_y.npy").ravel()
    m = X.shape[0]
    l1 = LASSO / (2 * m)
    l2 = RIDGE / m
    alpha = l1 + l2
    model = ElasticNet(alpha=alpha, l1_ratio=l1 / alpha, fit_intercept=False, positive=True, max_iter=EPOCHS,
                       tol=0.0, selection="random", random_state=17)
    best = float("inf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        for _ in range(5):
            start = time.perf_counter()
            model.fit(X, y)
            best = min(best, time.perf_counter() - start)
    print(f"sklearn ElasticNet(positive=True): {m} x {X.shape[1]}, {model.n_iter_} epochs in {best * 1e3:.2f} ms "
          f"({best / model.n_iter_ * 1e6:.1f} us per epoch); rmse {np.sqrt(np.mean((y - X @ model.coef_) ** 2)):.4g}")


if __name__ == "__main__":
    main()
