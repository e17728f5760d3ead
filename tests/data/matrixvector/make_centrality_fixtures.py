#!/usr/bin/python3
"""Writes the NumPy reference vectors of the centrality tests to centrality.json.

Run from anywhere: /usr/bin/python3 tests/data/matrixvector/make_centrality_fixtures.py
Every expected vector is computed the long way, independently of the library's shortcuts:
- L2NORMCC: the row norms of np.corrcoef (a constant row's NaN coefficients read as 0), over their sum;
  for category codes, of the explicit one-hot expansion;
- SGRAM: the row sums of the explicit (XK)(XK)^T, K[i][j] = exp(-|i-j|/sigma) (the identity at sigma 0),
  over their total; for category codes K is block-diagonal, one block per column's codes;
- ROWENT: -sum p ln p of each row shifted by 1e-30 and normalised, over the total;
- ROWSUM, ROWMIN: the row statistics over their total.
A "C_" case complements: the largest value minus each value.

centrality_offset.json holds rows far from the origin beside their spread (1e6 + U(0,1), 100 + U(0,1)),
rounded to float32 and computed in float64, where the float results must hold 1e-4 of their largest
magnitude: the complements, and the correlations whose row means cancel.
"""
import json
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def normalised(v):
    return v / v.sum()


def l2normcc(x):
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.corrcoef(x)
    c = np.nan_to_num(c, nan=0.0)
    return normalised(np.sqrt((c * c).sum(axis=1)))


def sgram(x, kernel):
    xk = x @ kernel
    return normalised((xk @ xk.T).sum(axis=1))


def column_kernel(m, sigma):
    if sigma == 0:
        return np.eye(m)
    d = np.abs(np.subtract.outer(np.arange(m), np.arange(m)))
    return np.exp(-d / sigma)


def one_hot(codes):
    counts = codes.max(axis=0) + 1
    offsets = np.concatenate([[0], np.cumsum(counts)[:-1]])
    e = np.zeros((codes.shape[0], counts.sum()))
    for j in range(codes.shape[1]):
        e[np.arange(codes.shape[0]), offsets[j] + codes[:, j]] = 1.0
    return e, counts


def block_kernel(counts, sigma):
    k = np.zeros((counts.sum(), counts.sum()))
    start = 0
    for c in counts:
        k[start:start + c, start:start + c] = column_kernel(c, sigma)
        start += c
    return k


def row_entropy(x):
    p = x + 1e-30
    p = p / p.sum(axis=1, keepdims=True)
    return normalised(-(p * np.log(p)).sum(axis=1))


def main():
    rng = np.random.default_rng(20261214)
    cases = []

    def add(kind, matrix, spec, expected):
        if spec.startswith("C_"):
            expected = expected.max() - expected
        cases.append({"type": kind, "rows": int(matrix.shape[0]), "cols": int(matrix.shape[1]),
                      "matrix": matrix.ravel().tolist(), "spec": spec, "expected": expected.tolist()})

    # Dense matrices whose entries are exact in float32; tall ones take the column form, wide ones the row form.
    for rows, cols in ((9, 4), (6, 6), (4, 11), (25, 7), (3, 30)):
        x = rng.standard_normal((rows, cols)).astype(np.float32).astype(np.float64)
        add("float", x, "L2NORMCC()", l2normcc(x))
        x_const = x.copy()
        x_const[1, :] = 0.75  # a constant row: no correlations
        add("float", x_const, "L2NORMCC()", l2normcc(x_const))
        positive = (rng.random((rows, cols)) * 4).astype(np.float32).astype(np.float64)
        positive[0, 0] = 0.0
        for sigma in (0.0, 0.5, 1.0, 3.0):
            add("float", positive, f"SGRAM(sigma={sigma})", sgram(positive, column_kernel(cols, sigma)))
        add("float", positive, "SGRAM()", sgram(positive, column_kernel(cols, 1.0)))
        add("float", positive, "ROWENT()", row_entropy(positive))
        add("float", positive, "ROWSUM()", normalised(positive.sum(axis=1)))
        add("float", positive, "ROWMIN()", normalised(positive.min(axis=1)))
        add("float", positive, "C_ROWENT()", row_entropy(positive))
        add("float", x, "C_L2NORMCC()", l2normcc(x))

    # Category codes, read as their one-hot expansion.
    for rows, cols, top in ((8, 3, 3), (5, 5, 2), (3, 7, 4), (20, 4, 6)):
        codes = rng.integers(0, top + 1, size=(rows, cols))
        codes[0, :] = top  # every column reaches the largest code, so the blocks are top + 1 wide
        e, counts = one_hot(codes)
        add("int", codes, "L2NORMCC()", l2normcc(e))
        for sigma in (0.0, 0.7, 2.0):
            add("int", codes, f"SGRAM(sigma={sigma})", sgram(e, block_kernel(counts, sigma)))
        add("int", codes, "C_SGRAM(sigma=1.5)", sgram(e, block_kernel(counts, 1.5)))

    with open(os.path.join(HERE, "centrality.json"), "w") as f:
        json.dump({"cases": cases}, f)
        f.write("\n")

    offset_cases = []

    def add_offset(matrix, specs):
        # Each kind gives its values before the division by their total; the complement is formed
        # from them first, so that float64 does not cancel where float32 must not either.
        expected = {}
        for spec, values in specs.items():
            top = values.max() - values if spec.startswith("C_") else values
            expected[spec] = (top / values.sum()).tolist()
        offset_cases.append({"rows": int(matrix.shape[0]), "cols": int(matrix.shape[1]),
                             "matrix": matrix.ravel().tolist(), "expected": expected})

    def float32_values(x):
        return x.astype(np.float32).astype(np.float64)

    def l2norms(x):
        c = np.corrcoef(x)
        return np.sqrt((c * c).sum(axis=1))

    def entropies(x):
        p = x / x.sum(axis=1, keepdims=True)
        return -(p * np.log(p)).sum(axis=1)

    # Rows of 1e6 + U: the row sums, the entropies and the correlations' row means cancel; 30 x 6 and
    # 200 x 6 take the column form, 4 x 11 the row form.
    for rows, cols in ((30, 6), (200, 6), (4, 11)):
        x = float32_values(1e6 + rng.random((rows, cols)))
        add_offset(x, {"L2NORMCC()": l2norms(x), "C_L2NORMCC()": l2norms(x), "ROWSUM()": x.sum(axis=1),
                       "C_ROWSUM()": x.sum(axis=1), "C_ROWMIN()": x.min(axis=1)})
    # Entropies that differ by about 1e-5 of their size (the shift by 1e-30 is below their rounding).
    x = float32_values(100 + rng.random((30, 6)))
    add_offset(x, {"ROWENT()": entropies(x), "C_ROWENT()": entropies(x)})

    with open(os.path.join(HERE, "centrality_offset.json"), "w") as f:
        json.dump({"cases": offset_cases}, f)
        f.write("\n")


if __name__ == "__main__":
    main()
