#!/usr/bin/python3
"""Writes the references of the distance tests on data far from the origin beside its spread.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_offset_fixtures_distances.py
Writes offset_distances.json beside this script; the tests need no Python.

Each case is a small matrix whose rows are the items: coordinates, years, timestamps, features with an
offset, one column scaled far out. Item 3 repeats item 1, whose distance must come out exactly 0. The
matrix is held in float32 and in float64, and for each the references are computed from the very
values the type holds: the squared Euclidean distances by SciPy's cdist (differences, which do not
cancel) in float64, the squared Mahalanobis distances (sample covariance of the items' coordinates) in
float64 from the items less their mean. Both are translation invariant, so the same data centred have
the same references. Matrices are given row by row, the references as their strict lower triangles, row by row.
"""
import json
import os

import numpy as np
from scipy.spatial.distance import cdist

HERE = os.path.dirname(os.path.abspath(__file__))


def cases(rng):
    out = []
    u = rng.random
    out.append(("offset_1000", 1000 + u((24, 8))))
    out.append(("far_1e8", 1e8 + 100 * u((24, 4))))
    coords = np.column_stack([40.7 + 0.05 * u(30), -74.0 + 0.05 * u(30)])
    out.append(("coordinates", coords))
    years = np.column_stack([rng.integers(1990, 2020, 30).astype(float), 10 * u(30)])
    out.append(("years", years))
    out.append(("timestamps", 1.7e9 + 3600 * u((20, 4))))
    out.append(("normal_1e4", 1e4 + rng.standard_normal((24, 6))))
    scaled = u((30, 6))
    scaled[:, 2] *= 1e19
    out.append(("column_e19", scaled))
    two = u((30, 6))
    two[:, 0] *= 1e-25
    two[:, 4] *= 1e19
    out.append(("columns_em25_e19", two))
    return out


def mahalanobis(x):
    y = x - x.mean(axis=0)
    q = np.linalg.inv(y.T @ y / (x.shape[0] - 1))
    diff = x[:, None, :] - x[None, :, :]
    return np.einsum("ija,ab,ijb->ij", diff, q, diff)


def lower(m):
    """The strict lower triangle row by row, to 10 digits (both references are symmetric)."""
    return [float(f"{m[i, j]:.10g}") for i in range(m.shape[0]) for j in range(i)]


def main():
    rng = np.random.default_rng(20261216)
    out = []
    for name, x in cases(rng):
        x = x.copy()
        x[3] = x[1]
        for dtype, tag in ((np.float32, "float"), (np.float64, "double")):
            held = x.astype(dtype).astype(np.float64)
            out.append({
                "name": f"{tag}_{name}",
                "type": tag,
                "rows": held.shape[0],
                "cols": held.shape[1],
                "matrix": [float(v) for v in held.ravel()],
                "sqeuclidean": lower(cdist(held, held, "sqeuclidean")),
                "mahalanobis": lower(mahalanobis(held)),
            })
    with open(os.path.join(HERE, "offset_distances.json"), "w") as f:
        json.dump({"cases": out}, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
