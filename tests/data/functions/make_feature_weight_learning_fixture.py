#!/usr/bin/env python3
"""Writes feature_weight_learning.json: a feature-based target over a 10 x 3 feature matrix, the
rows its greedy prefixes give (sizes 1..10), and the weights scipy.optimize.nnls fits to them.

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


def components(S):
    sums = FEATURES[sorted(S)].sum(axis=0) if S else np.zeros(3)
    return np.array([np.sqrt(sums[0]), min(sums[0], 1.0), np.sqrt(sums[1]), min(sums[2], 1.0)])


def target(S):
    return float(components(S) @ TRUE_WEIGHTS)


def greedy_order(n):
    order, chosen = [], set()
    for _ in range(n):
        base = target(chosen)
        gains = {v: target(chosen | {v}) - base for v in range(n) if v not in chosen}
        best = max(gains, key=gains.get)
        ranked = sorted(gains.values())
        assert len(ranked) == 1 or ranked[-2] < ranked[-1] - 1e-9, "ties would make the order ambiguous"
        order.append(best)
        chosen.add(best)
    return order


def main():
    n = FEATURES.shape[0]
    order = greedy_order(n)
    X = np.array([components(order[:k]) for k in range(1, n + 1)])
    y = np.array([target(order[:k]) for k in range(1, n + 1)])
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
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "feature_weight_learning.json")
    with open(path, "w") as out:
        json.dump(fixture, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
