#!/usr/bin/python3
"""Writes the references of the distance, Gram and kernel tests on data at extreme scales.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_scale_fixtures_distances.py
Writes scale_distances.json beside this script; the tests need no Python.

Each case is a small matrix whose 5 columns are the items (4 coordinates each), held in float32 or
float64 and scaled as a whole, in one column (0, in a whole vector group, or 4, left over; to a
largest magnitude of the scale), or in one row, to where its squares leave the type. The references are computed in NumPy's long double (64-bit
mantissa, 15-bit exponent on x86-64) from the very values the type holds, and given as the lower
triangle (diagonal included) of the items' matrix, row by row. A result whose entries pass the type's
largest value is "overflow"; one whose entries are not all zero and all below its smallest normal
value is "underflow"; the kernels (exponentials of distances) always fit.
"""
import json
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
L = np.longdouble
assert np.finfo(L).maxexp >= 16384, "needs the x86-64 long double"

# The kernels the test runs, by the names it gives them; rbf_w takes the case's own kernel width.
KERNELS = ("sqdist", "gram", "euclid", "euclid_w2", "euclid_sq", "euclid_p15", "rbf", "rbf_w", "rbf_max",
           "rbf_sum_sq", "rbf_pnorm", "pnorm1", "pnorm2", "pnorm3", "pnorminf", "pnormminf")


def pairwise(items, f):
    n = items.shape[0]
    return np.array([[f(items[i], items[j]) for j in range(n)] for i in range(n)], dtype=L)


def references(x, width):
    """Every kernel of KERNELS on the columns of x (long double), keyed by name."""
    items = x.T
    q = pairwise(items, lambda a, b: np.sum((a - b) ** 2))
    d = np.sqrt(q)
    out = {
        "sqdist": q,
        "gram": items @ items.T,
        "euclid": d,
        "euclid_w2": d / 2,
        "euclid_sq": q,
        "euclid_p15": q ** L(1.5) / L(0.5),
        "rbf": np.exp(-d),
        "rbf_w": np.exp(-d / L(width)),
        "rbf_max": np.exp(-d / d.max()),
        "rbf_sum_sq": np.exp(-q / q.sum()),
        "rbf_pnorm": np.exp(-d / np.sqrt(np.sum(d * d))),
        "pnorm1": pairwise(items, lambda a, b: np.sum(np.abs(a - b))),
        "pnorm2": d,
        "pnorm3": pairwise(items, lambda a, b: np.sum(np.abs(a - b) ** 3) ** (L(1) / 3)),
        "pnorminf": pairwise(items, lambda a, b: np.max(np.abs(a - b))),
        # Row i minus row j, the smallest signed difference.
        "pnormminf": pairwise(items, lambda a, b: np.min(a - b)),
    }
    return out


def status_and_values(name, ref, dtype):
    lower = np.concatenate([ref[i, : i + 1] for i in range(ref.shape[0])])
    if name.startswith("rbf"):
        return "values", lower
    info = np.finfo(dtype)
    largest = np.max(np.abs(lower))
    if largest > L(info.max):
        return "overflow", None
    if 0 < largest < L(info.tiny):
        return "underflow", None
    return "values", lower


def main():
    rng = np.random.default_rng(20261215)
    base = rng.standard_normal((4, 5))
    cases = []
    for dtype, scales in ((np.float32, (("normal", 1.0, None), ("e20", 1e20, None), ("e19", 1e19, None),
                                        ("em20", 1e-20, None), ("em25", 1e-25, None), ("col0_e19", 1e19, 0),
                                        ("col4_e19", 1e19, 4), ("row0_2e19", 2e19, "row"),
                                        ("row0_em25", 1e-25, "row"),
                                        ("near_max", 4e37, None))),
                          (np.float64, (("normal", 1.0, None), ("e160", 1e160, None), ("em170", 1e-170, None),
                                        ("em300", 1e-300, None), ("col0_e160", 1e160, 0),
                                        ("col4_e160", 1e160, 4), ("near_max", 2e307, None)))):
        for label, scale, where in scales:
            x = base.copy()
            if label == "near_max":
                x = x / np.abs(x).max() * scale
            elif where is None:
                x = x * scale
            elif where == "row":
                x[0, :] *= scale
            else:
                x[:, where] *= scale / np.abs(x[:, where]).max()
            held = x.astype(dtype)
            refs = references(held.astype(L), scale if where is None else 1.0)
            kernels = {}
            for name in KERNELS:
                status, values = status_and_values(name, refs[name], dtype)
                kernels[name] = {"status": status}
                if values is not None:
                    kernels[name]["values"] = [float(v) for v in values]
            cases.append({
                "name": ("f_" if dtype == np.float32 else "d_") + label,
                "type": "float" if dtype == np.float32 else "double",
                "rows": held.shape[0],
                "cols": held.shape[1],
                "matrix": [float(v) for v in held.ravel()],
                "width": float(scale) if where is None else 1.0,
                "kernels": kernels,
            })
    with open(os.path.join(HERE, "scale_distances.json"), "w") as f:
        json.dump({"kernels": list(KERNELS), "cases": cases}, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
