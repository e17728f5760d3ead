#!/usr/bin/python3
"""Writes the NumPy references of the statistics tests on data far from the origin.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_offset_fixtures_statistics.py

Each data set lies far from the origin against its spread, where means, variances and correlations
summed in the data's own type cancel. offset_statistics/<name>.npy is its input (float32, or float64
for the double-only sets); the references are computed in long double from exactly those values and stored as float64:
  <name>_cols_centred   X - column means
  <name>_rows_centred   X - row means
  <name>_all_centred    X - the mean of all entries
  <name>_zscores        (X - column means) / column population standard deviations, 0 in a column
                        of equal values
  <name>_corr_cols      the correlation coefficients of the columns, as np.corrcoef gives them
                        (absent where a column is constant)
  <name>_corr_rows      those of the first 30 rows (absent where one of them is constant)
offset_statistics.json lists the sets: name, the input's type, and which references exist.
The outputs are committed, so the tests need no Python.
"""
import json
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "offset_statistics")
CORR_ROWS = 30


def data_sets():
    rng = np.random.default_rng(20261215)
    u = rng.uniform
    scaled = np.column_stack([1e5 + u(0, 1, 100), (1e5 + u(0, 1, 100)) * 2.0**70, u(0, 1, 100)])
    years = np.column_stack([rng.integers(1990, 2020, 120).astype(np.float64), 10 * u(0, 1, 120)])
    return [
        # (name, dtype, matrix)
        ("offset_1e5", np.float32, 1e5 + u(0, 1, (200, 6))),
        ("timestamps", np.float32, 1.7e9 + 3600 * u(0, 1, (300, 4))),
        ("coordinates", np.float32, np.column_stack([40.7 + 0.05 * u(0, 1, 150), -74.0 + 0.05 * u(0, 1, 150)])),
        ("years", np.float32, years),
        ("offset_1e3", np.float32, 1e3 + u(0, 1, (100, 4))),
        ("normal_1e4", np.float32, 1e4 + rng.normal(0, 1, (100, 4))),
        ("offset_1e6", np.float32, 1e6 + u(0, 1, (100, 6))),
        ("scaled_column", np.float32, scaled),
        ("constant_1p7e9", np.float32, np.full((50, 3), 1.7e9)),
        ("double_1e12", np.float64, 1e12 + u(0, 1, (100, 4))),
    ]


def corrcoef_or_none(m):
    """The correlations of the rows of m (long double), or None where a row is constant."""
    c = m - m.mean(axis=1, keepdims=True)
    norms = np.sqrt((c * c).sum(axis=1))
    if np.any(norms == 0):
        return None
    c = c / norms[:, None]
    return (c @ c.T).astype(np.float64)


def main():
    os.makedirs(FOLDER, exist_ok=True)
    listing = []
    for name, dtype, matrix in data_sets():
        typed = np.ascontiguousarray(matrix.astype(dtype))
        # Long double, so that the references of the double sets far from the origin are right too.
        x = typed.astype(np.longdouble)
        np.save(os.path.join(FOLDER, name + ".npy"), typed)
        refs = {
            "cols_centred": x - x.mean(axis=0),
            "rows_centred": x - x.mean(axis=1, keepdims=True),
            "all_centred": x - x.mean(),
        }
        std = x.std(axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            refs["zscores"] = np.where(std == 0, 0.0, (x - x.mean(axis=0)) / std)
        refs["corr_cols"] = corrcoef_or_none(x.T)
        refs["corr_rows"] = corrcoef_or_none(x[:CORR_ROWS])
        present = []
        for key, value in refs.items():
            if value is None:
                continue
            np.save(os.path.join(FOLDER, name + "_" + key + ".npy"), np.ascontiguousarray(value, dtype=np.float64))
            present.append(key)
        listing.append({"name": name, "type": "float" if dtype == np.float32 else "double",
                        "references": present})
    with open(os.path.join(HERE, "offset_statistics.json"), "w") as f:
        json.dump({"corr_rows": CORR_ROWS, "sets": listing}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
