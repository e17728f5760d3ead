#!/usr/bin/python3
"""Checks a facility-location summary of quellmix against a greedy in NumPy, in float64.
Usage: check_greedy.py MATRIX ORDER [MATROIDS], where MATRIX is a .npy facility location matrix (one row
per candidate, one column per item to be represented; the run's own with -flsavefinaltransformedmatrix),
ORDER the run's -outfilesummary .npy file and MATROIDS the run's -imjson file, if it had one.

It replays the order: at each step, the gain of the item the run took is compared with the largest
gain of any item not yet taken, f(S + v) - f(S) with f(S) = sum over columns of the largest entry of
the rows in S, divided by the same sum over all rows. A pick whose gain is below the best by more than
float32 rounding (1e-6 of the gain) is reported; a pick whose gain equals the best of another item is a
tie. Then it runs its own greedy (argmax, the smallest index at a tie) for as many steps and prints
f of both summaries, both computed here.

With MATROIDS, both greedies are those of the run under -imjson: a step's best gain is the best of the
items that keep the set independent in every partition matroid of the file (no block above its limit),
a pick that does not is reported, and its own greedy adds items until none does.
"""
import json
import sys

import numpy as np

RELATIVE_TOLERANCE = 1e-6
USAGE = "usage: check_greedy.py MATRIX ORDER [MATROIDS]"


def read_matroids(path, n):
    """(block of each item, limit of each block) for every partition matroid of a -imjson file."""
    with open(path) as f:
        entries = json.load(f)["intersection-of-matroids"]["partition-matroids"]
    matroids = []
    for number, entry in enumerate(entries, start=1):
        blocks = entry["partition-matroid"]["blocks"]
        items = sorted(item for block in blocks for item in block["block"])
        if items != list(range(n)):
            sys.exit(f"check_greedy.py: the blocks of matroid {number} in {path} do not hold the items "
                     f"0..{n - 1} of the matrix exactly once")
        block_of = np.empty(n, dtype=np.int64)
        for b, block in enumerate(blocks):
            block_of[block["block"]] = b
        # A limit above its block's size counts as that size, as in the program; so any limit fits.
        limits = np.array([min(block["limit"], len(block["block"])) for block in blocks])
        matroids.append((block_of, limits))
    return matroids


def fits(matroids, taken, n):
    """For every item: whether adding it to `taken` keeps every block of every matroid within its limit."""
    allowed = np.ones(n, dtype=bool)
    for block_of, limits in matroids:
        counts = np.bincount(block_of[np.asarray(taken, dtype=np.int64)], minlength=len(limits))
        allowed &= (counts < limits)[block_of]
    return allowed


def gains_after(matrix, covered, taken, allowed=None):
    """The gain of every row over the column maxima `covered`; -inf for the rows already taken and, when
    `allowed` is given, for the rows it excludes."""
    gains = np.maximum(matrix - covered, 0.0).sum(axis=1)
    gains[taken] = -np.inf
    if allowed is not None:
        gains[~allowed] = -np.inf
    return gains


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(USAGE)
    matrix = np.load(sys.argv[1]).astype(np.float64)
    order = np.load(sys.argv[2]).ravel()
    total = matrix.max(axis=0).sum()
    n = matrix.shape[0]
    matroids = read_matroids(sys.argv[3], n) if len(sys.argv) == 4 else None

    covered = np.zeros(matrix.shape[1])
    below, ties, beyond = [], [], []
    for step, item in enumerate(order, start=1):
        allowed = None if matroids is None else fits(matroids, order[: step - 1], n)
        gains = gains_after(matrix, covered, order[: step - 1], allowed)
        best = int(np.argmax(gains))
        if allowed is not None and not allowed[item]:
            beyond.append(f"step {step}: took {item}, which puts a block above its limit")
        elif gains[item] < gains[best] * (1 - RELATIVE_TOLERANCE):
            below.append(f"step {step}: took {item}, {best} gains {(gains[best] - gains[item]) / total:.2g} more")
        elif np.count_nonzero(gains >= gains[item] * (1 - RELATIVE_TOLERANCE)) > 1:
            ties.append(step)
        covered = np.maximum(covered, matrix[item])
    if matroids is None:
        print(f"{len(order)} picks replayed: {len(below)} below the best gain, ties at steps {ties}")
    else:
        under = "1 matroid" if len(matroids) == 1 else f"{len(matroids)} matroids"
        print(f"{len(order)} picks replayed under {under}: {len(beyond)} above a limit, "
              f"{len(below)} below the best gain, ties at steps {ties}")
    print("\n".join((beyond + below)[:3]))

    covered = np.zeros(matrix.shape[1])
    own = []
    while len(own) < (len(order) if matroids is None else n):
        gains = gains_after(matrix, covered, own, None if matroids is None else fits(matroids, own, n))
        if gains.max() == -np.inf:
            break  # no item keeps the set independent
        own.append(int(np.argmax(gains)))
        covered = np.maximum(covered, matrix[own[-1]])
    print(f"f(run) = {matrix[order].max(axis=0).sum() / total:.12f}, "
          f"f(NumPy greedy) = {matrix[own].max(axis=0).sum() / total:.12f}")


if __name__ == "__main__":
    main()
