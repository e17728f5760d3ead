#!/usr/bin/env python3
"""Writes feature_weight_learning.json: a feature-based target over a 10 x 3 feature matrix, the
rows its greedy prefixes give (sizes 1..10), and the weights scipy.optimize.nnls fits to them.

Also writes feature_weight_learning_exact_fit.json: the same for a target of weights EXACT_WEIGHTS,
which the prefix rows fit exactly, with the minimisers of the non-negative elastic net of
LearnFeatureWeights for a few (ridge, lasso) pairs from scikit-learn's ElasticNet(positive=True).
LearnFeatureWeights minimises |y - X w|^2 + ridge |w|^2 + lasso |w|_1; ElasticNet minimises
|y - X w|^2 / (2 m) + alpha l1_ratio |w|_1 + alpha (1 - l1_ratio) |w|^2 / 2, the same objective
divided by 2 m when alpha l1_ratio = lasso / (2 m) and alpha (1 - l1_ratio) = ridge / m.

Components, in order: (feature 0, SQRT), (0, MIN), (1, SQRT), (2, MIN), where SQRT(x) = sqrt(x) and
MIN is the calibrated MIN of gamma 1, min(x, 1); concave function 0 is SQRT and 1 is MIN. The target
uses the same components with the weights TRUE_WEIGHTS, no normalisation. The features were chosen
so that the prefix rows are well conditioned (condition number about 41) and no greedy step ties.
"""
import json
import os

import numpy as np
from scipy.optimize import nnls

FEATURES = np.array([[0.12, 0.03, 0.0], [0.02, 0.24, 0.02], [0.07, 0.0, 0.34], [0.01, 0.04, 0.39],
                     [0.13, 0.36, 0.2], [0.28, 0.0, 0.15], [0.13, 0.38, 0.07], [0.18, 0.0, 0.08],
                     [0.05, 0.01, 0.33], [0.07, 0.48, 0.17]])
TRUE_WEIGHTS = np.array([0.5, 0.0, 0.25, 0.25])
EXACT_WEIGHTS = np.array([0.5, 0.0, 2.0, 1.0])
# (ridge, lasso): a lasso term too small to move the exact fit, and two that move it.
PENALTIES = [(0.0, 1e-12), (0.0, 0.05), (0.01, 0.1)]


def components(S):
    sums = FEATURES[sorted(S)].sum(axis=0) if S else np.zeros(3)
    return np.array([np.sqrt(sums[0]), min(sums[0], 1.0), np.sqrt(sums[1]), min(sums[2], 1.0)])


def target(S, weights=TRUE_WEIGHTS):
    return float(components(S) @ weights)


def greedy_order(n, weights=TRUE_WEIGHTS):
    order, chosen = [], set()
    for _ in range(n):
        base = target(chosen, weights)
        gains = {v: target(chosen | {v}, weights) - base for v in range(n) if v not in chosen}
        best = max(gains, key=gains.get)
        ranked = sorted(gains.values())
        assert len(ranked) == 1 or ranked[-2] < ranked[-1] - 1e-9, "ties would make the order ambiguous"
        order.append(best)
        chosen.add(best)
    return order


def prefix_rows(weights):
    n = FEATURES.shape[0]
    order = greedy_order(n, weights)
    X = np.array([components(order[:k]) for k in range(1, n + 1)])
    y = np.array([target(order[:k], weights) for k in range(1, n + 1)])
    return order, X, y


def write(name, fixture):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path, "w") as out:
        json.dump(fixture, out, indent=1)
        out.write("\n")


def exact_fit():
    from sklearn.linear_model import ElasticNet

    order, X, y = prefix_rows(EXACT_WEIGHTS)
    weights, residual = nnls(X, y)
    m = X.shape[0]
    fits = []
    for ridge, lasso in PENALTIES:
        l1, l2 = lasso / (2 * m), ridge / m
        model = ElasticNet(alpha=l1 + l2, l1_ratio=l1 / (l1 + l2), fit_intercept=False, positive=True,
                           tol=1e-15, max_iter=1000000).fit(X, y)
        fits.append({"ridge": ridge, "lasso": lasso, "weights": model.coef_.tolist()})
    write("feature_weight_learning_exact_fit.json", {
        "features": FEATURES.tolist(),
        "true_weights": EXACT_WEIGHTS.tolist(),
        "greedy_order": order,
        "X": X.tolist(),
        "y": y.tolist(),
        "nnls_weights": weights.tolist(),
        "nnls_residual_norm": residual,
        "elastic_net": fits,
    })


def main():
    order, X, y = prefix_rows(TRUE_WEIGHTS)
    weights, residual = nnls(X, y)
    fixture = {
        "features": FEATURES.tolist(),
        "true_weights": TRUE_WEIGHTS.tolist(),
        "greedy_order": order,
        "X": X.tolist(),
        "y": y.tolist(),
        "nnls_weights": weights.tolist(),
        "nnls_residual_norm": residual,
    }
    write("feature_weight_learning.json", fixture)
    exact_fit()


if __name__ == "__main__":
    main()
