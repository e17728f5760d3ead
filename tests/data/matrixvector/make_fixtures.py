#!/usr/bin/python3
"""Writes the reference values of the numerical-kernel tests with NumPy and scikit-learn.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_fixtures.py
The outputs are committed JSON files, so the tests need no Python.
"""
import json
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, payload):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(payload, f)
        f.write("\n")


def column_stats():
    """Random matrices whose entries are exact in float32, with NumPy's column statistics in float64."""
    rng = np.random.default_rng(20261213)
    cases = []
    for rows, cols, scale, shift in ((1, 9, 1.0, 0.0), (7, 5, 3.0, 0.0), (33, 17, 0.5, 2.0), (120, 6, 10.0, -4.0)):
        m = (rng.standard_normal((rows, cols)) * scale + shift).astype(np.float32).astype(np.float64)
        m[0, 0] = 0.0  # a zero, so that the positive counts see one
        cases.append({
            "rows": rows,
            "cols": cols,
            "matrix": m.ravel().tolist(),
            "min": m.min(axis=0).tolist(),
            "max": m.max(axis=0).tolist(),
            "sum": m.sum(axis=0).tolist(),
            "mean": m.mean(axis=0).tolist(),
            "var": m.var(axis=0).tolist(),
            "sumsq": (m * m).sum(axis=0).tolist(),
            "l2": np.linalg.norm(m, axis=0).tolist(),
            "positive": (m > 0).sum(axis=0).tolist(),
        })
    write("column_stats.json", {"cases": cases})


def regression():
    """Minimisers of ||y - Xw||^2 + lam * (a * ||w||_1 + (1 - a) * ||w||^2) from scikit-learn and NumPy.

    scikit-learn scales the squared error by 1/(2n) and the L2 term by 1/2, hence the mapped
    parameters: ElasticNet(alpha=lam*(1-a/2)/n, l1_ratio=a/(2-a)), Lasso(alpha=lam/(2n)),
    Ridge(alpha=lam); lam = 0 is plain least squares.
    """
    from sklearn.linear_model import ElasticNet, Lasso, Ridge

    rng = np.random.default_rng(7)
    n, d = 40, 6
    X = rng.standard_normal((n, d))
    w_true = np.array([1.5, -2.0, 0.0, 0.7, 0.0, -0.3])
    y = X @ w_true + 0.3 * rng.standard_normal(n) + 0.8
    cases = []

    def add(label, lam, a, non_negative, fit_intercept, append_ones, w, intercept):
        cases.append({"label": label, "lambda": lam, "lasso_responsibility": a, "non_negative": non_negative,
                      "fit_intercept": fit_intercept, "append_ones_column": append_ones,
                      "weights": np.asarray(w).tolist(), "intercept": float(intercept)})

    strict = dict(tol=1e-14, max_iter=1000000, fit_intercept=False)
    for lam, a, pos in ((4.0, 0.5, False), (10.0, 0.3, True), (25.0, 0.9, False)):
        m = ElasticNet(alpha=lam * (1 - a / 2) / n, l1_ratio=a / (2 - a), positive=pos, **strict).fit(X, y)
        add(f"elastic net lambda={lam} a={a} positive={pos}", lam, a, pos, False, False, m.coef_, 0.0)
    lam, a = 4.0, 0.5
    m = ElasticNet(alpha=lam * (1 - a / 2) / n, l1_ratio=a / (2 - a), tol=1e-14, max_iter=1000000,
                   fit_intercept=True).fit(X, y)
    add("elastic net lambda=4 a=0.5 centred intercept", lam, a, False, True, False, m.coef_, m.intercept_)
    for lam, pos in ((6.0, False), (30.0, True)):
        m = Lasso(alpha=lam / (2 * n), positive=pos, **strict).fit(X, y)
        add(f"lasso lambda={lam} positive={pos}", lam, 1.0, pos, False, False, m.coef_, 0.0)
    m = Ridge(alpha=3.0, fit_intercept=False).fit(X, y)
    add("ridge lambda=3", 3.0, 0.0, False, False, False, m.coef_, 0.0)
    m = Ridge(alpha=3.0, fit_intercept=True).fit(X, y)
    add("ridge lambda=3 centred intercept", 3.0, 0.0, False, True, False, m.coef_, m.intercept_)
    w, *_ = np.linalg.lstsq(X, y, rcond=None)
    add("least squares", 0.0, 0.0, False, False, False, w, 0.0)
    X1 = np.hstack([X, np.ones((n, 1))])
    w1, *_ = np.linalg.lstsq(X1, y, rcond=None)
    add("least squares with a ones column", 0.0, 0.7, False, True, True, w1[:d], w1[d])
    write("regression.json", {"rows": n, "cols": d, "X": X.ravel().tolist(), "y": y.tolist(), "cases": cases})


def main():
    column_stats()
    regression()


if __name__ == "__main__":
    main()
