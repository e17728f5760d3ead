#!/usr/bin/python3
"""Writes the NumPy references of the normalisation tests at extreme scales of the data.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_scale_fixtures_normalizations.py

scale_normalizations/X.npy is a 40 x 5 float32 matrix of entries in [0.25, 2). Each other .npy is a
normalisation of it computed in float64 from the same float32 values. These results do not depend on
the scale of the rows, columns or matrix they divide, so the tests compare the normalisations of X
scaled far beyond float's (or double's) range of squares against them:
  rows_p1, rows_p2, rows_p3          every row divided by its 1-, 2- or 3-norm
  cols_p1, cols_p2, cols_p3          every column divided by its p-norm
  all_p1, all_p2, all_p3             the matrix divided by the p-norm of all its entries
  rows_sum, rows_mean                every row divided by its sum, its mean
  cols_sum, cols_mean, cols_std      every column divided by its sum, mean, population standard deviation
  all_sum, all_mean                  the matrix divided by the sum, the mean of all entries
  standardized                       (X - column means) / column population standard deviations

scale_normalizations.json holds normalisers that do depend on the scale, of small matrices whose
usual computation overflows or underflows: each case gives its input (its float32 or float64 values),
the normalisers computed in long double from them where they lie in the type ("out" names the
direction in which one lies beyond it otherwise), and the quotients of the division by them unless
one overflows the type (a quotient below its smallest subnormal number rounds to 0). Where a normaliser
lies below the type's range, a subtraction still has its result in the type: such a case also gives
the normalisers rounded into the type ("rounded", 0 or subnormal below its range) and the differences
x - v formed in long double and rounded into the type ("differences").
The outputs are committed, so the tests need no Python.
"""
import json
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "scale_normalizations")

FORMS = {"sum": 2, "mean": 3, "product": 4, "trace": 5, "pnorm": 6, "variance": 7, "std": 8}


def save(name, array):
    np.save(os.path.join(FOLDER, name + ".npy"), np.ascontiguousarray(array))


def invariant_references():
    rng = np.random.default_rng(20261215)
    x32 = rng.uniform(0.25, 2.0, (40, 5)).astype(np.float32)
    x = x32.astype(np.float64)
    save("X", x32)
    for p in (1, 2, 3):
        save("rows_p%d" % p, x / np.linalg.norm(x, ord=p, axis=1, keepdims=True))
        save("cols_p%d" % p, x / np.linalg.norm(x, ord=p, axis=0, keepdims=True))
        save("all_p%d" % p, x / np.sum(np.abs(x) ** p) ** (1.0 / p))
    save("rows_sum", x / x.sum(axis=1, keepdims=True))
    save("rows_mean", x / x.mean(axis=1, keepdims=True))
    save("cols_sum", x / x.sum(axis=0, keepdims=True))
    save("cols_mean", x / x.mean(axis=0, keepdims=True))
    save("cols_std", x / x.std(axis=0, keepdims=True))
    save("all_sum", x / x.sum())
    save("all_mean", x / x.mean())
    save("standardized", (x - x.mean(axis=0)) / x.std(axis=0))


def normalizers(m, scope, form, p):
    """The normalisers of m (long double) by scope ("rows", "cols", "all") and form."""
    axis = {"rows": 1, "cols": 0, "all": None}[scope]
    if form == "sum":
        v = m.sum(axis=axis)
    elif form == "mean":
        v = m.mean(axis=axis)
    elif form == "product":
        v = m.prod(axis=axis)
    elif form == "trace":
        v = np.trace(m)
    elif form == "pnorm":
        v = (np.abs(m) ** p).sum(axis=axis) ** (1 / np.longdouble(p))
    elif form == "variance":
        v = m.var(axis=axis)
    else:
        v = m.std(axis=axis)
    return np.atleast_1d(v)


def in_type(values, dtype):
    """Where every non-zero value lies within the type's finite range and rounds to a non-zero value:
    "fits", "overflow" or "underflow"."""
    info = np.finfo(dtype)
    big = np.abs(values)
    if np.any(big > np.longdouble(info.max)):
        return "overflow"
    if np.any((big != 0) & (big.astype(dtype) == 0)):
        return "underflow"
    return "fits"


def value_cases():
    """Small matrices whose normalisers overflow or underflow on the usual road."""
    f_max = float(np.finfo(np.float32).max)
    d_max = float(np.finfo(np.float64).max)
    rng = np.random.default_rng(7)
    column = rng.uniform(0.25, 2.0, (6, 1))
    cases = [
        # (label, dtype, matrix, scope, form, p)
        ("float column sum past the largest float, true sum within it", "float32",
         [[3e38], [3e38], [-3e38]], "cols", "sum", 2),
        ("float column sums and the largest float", "float32", [[3e38, 1], [3e38, 2]], "cols", "sum", 2),
        ("float column means of entries near the largest float", "float32", [[3e38, 1], [3e38, 2]], "cols", "mean", 2),
        ("float row mean of entries near the largest float", "float32", [[3e38, 3e38], [1, 2]], "rows", "mean", 2),
        ("float row sums past the largest float", "float32", [[3e38, 3e38], [1, 2]], "rows", "sum", 2),
        ("float mean of all entries near the largest float", "float32", [[3e38, 3e38], [3e38, 3e38]], "all", "mean",
         2),
        ("float trace past the largest float", "float32", [[3e38, 1], [1, 3e38]], "all", "trace", 2),
        ("float row product that underflows", "float32", [[1e-20, 1e-20, 1e-20], [1, 2, 3]], "rows", "product", 2),
        ("float row product of mixed signs that underflows", "float32", [[1e-20, -1e-20, 1e-20], [1, 2, 3]], "rows",
         "product", 2),
        ("float row product that overflows", "float32", [[1e30, 1e30], [1e-30, 1e-30]], "rows", "product", 2),
        ("float column product of tiny entries", "float32", [[1e-30, 2], [1e-30, 3]], "cols", "product", 2),
        ("float product of all entries beyond float", "float32", [[1e20, 1e20], [1e20, 1e-20]], "all", "product", 2),
        ("float product of all entries below float", "float32", [[1e-20, 1e-20], [1e-20, 1e-20]], "all", "product",
         2),
        ("float product of many entries that meets float on the way", "float32",
         [[1e30, 1e30, 1e-30, 1e-30, 3]], "rows", "product", 2),
        ("float column 2-norms near the largest float", "float32", [[3e38, 1e-30], [3e38, 1e-30]], "cols", "pnorm",
         2),
        ("float row 1-norms near the largest float", "float32", [[3e38, -3e38], [1, 2]], "rows", "pnorm", 1),
        ("float column 3-norms of tiny entries", "float32", [[1e-20, 3e-30], [2e-20, 0]], "cols", "pnorm", 3),
        ("float 2-norm of all entries near the largest float", "float32", [[f_max / 2, f_max / 2]], "all", "pnorm", 2),
        ("float column variances of a column times 1e-25", "float32",
         np.hstack([column * 1e-25, column]), "cols", "variance", 2),
        ("float column standard deviations of a column times 1e-25", "float32", np.hstack([column * 1e-25, column]),
         "cols", "std", 2),
        ("float column standard deviations of a column times 1e20", "float32", np.hstack([column, column * 1e20]),
         "cols", "std", 2),
        ("double row sums past the largest double", "float64", [[d_max / 2, d_max], [1, 2]], "rows", "sum", 2),
        ("double column 2-norms of entries near 1e160 and 1e-170", "float64", [[1e160, 1e-170], [2e160, 3e-170]],
         "cols", "pnorm", 2),
        ("double row 3-norms of entries near 1e110", "float64", [[1e110, 2e110], [1, 2]], "rows", "pnorm", 3),
        ("double column standard deviations of entries near 1e-170", "float64", column * 1e-170, "cols", "std", 2),
        ("double column variances of entries near 1e160", "float64", column * 1e160, "cols", "variance", 2),
        ("double mean of all entries near the largest double", "float64", [[d_max, d_max], [d_max / 2, d_max]], "all",
         "mean", 2),
        ("double row product that underflows", "float64", [[1e-200, 1e-200], [2, 3]], "rows", "product", 2),
        ("float product of 60 rows of 0.1, 0.5", "float32", [[0.1, 0.5]] * 60, "all", "product", 2),
        ("float column products of 60 rows of 0.1, 0.5", "float32", [[0.1, 0.5]] * 60, "cols", "product", 2),
    ]
    out = []
    for label, dtype, matrix, scope, form, p in cases:
        typed = np.array(matrix, dtype=np.float64).astype(dtype)
        m = typed.astype(np.longdouble)
        v = normalizers(m, scope, form, p)
        fits = in_type(v, dtype)
        axis_shape = {"rows": (-1, 1), "cols": (1, -1), "all": (1, 1)}[scope]
        with np.errstate(divide="ignore", invalid="ignore"):
            quotients = np.where(v.reshape(axis_shape) == 0, m, m / v.reshape(axis_shape))
        case = {
            "label": label,
            "type": "float" if dtype == "float32" else "double",
            "rows": typed.shape[0],
            "cols": typed.shape[1],
            "matrix": [float(e) for e in typed.ravel()],
            "scope": scope,
            "form": FORMS[form],
            "p": p,
            "normalizers": [float(e) for e in v] if fits == "fits" else None,
            "out": fits,
            "quotients": [float(e) for e in quotients.ravel()] if in_type(quotients, dtype) != "overflow" else None,
        }
        if fits == "underflow":
            case["rounded"] = [float(e) for e in v.astype(dtype)]
            case["differences"] = [float(e) for e in (m - v.reshape(axis_shape)).astype(dtype).ravel()]
        out.append(case)
    with open(os.path.join(HERE, "scale_normalizations.json"), "w") as f:
        json.dump({"cases": out}, f, indent=1)
        f.write("\n")


def main():
    os.makedirs(FOLDER, exist_ok=True)
    invariant_references()
    value_cases()


if __name__ == "__main__":
    main()
