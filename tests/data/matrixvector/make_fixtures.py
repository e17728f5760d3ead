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


def main():
    column_stats()


if __name__ == "__main__":
    main()
