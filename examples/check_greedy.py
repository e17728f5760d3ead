#!/usr/bin/python3
"""Checks a facility-location summary of quellmix against a greedy in NumPy, in float64.
Usage: check_greedy.py MATRIX ORDER, where MATRIX is a .npy facility location matrix (one row per
candidate, one column per item to be represented; the run's own with -flsavefinaltransformedmatrix) and
ORDER the run's -outfilesummary .npy file.

It replays the order: at each step, the gain of the item the run took is compared with the largest
gain of any item not yet taken, f(S + v) - f(S) with f(S) = sum over columns of the largest entry of
the rows in S, divided by the same sum over all rows. A pick whose gain is below the best by more than
float32 rounding (1e-6 of the gain) is reported; a pick whose gain equals the best of another item is a
tie. Then it runs its own greedy (argmax, the smallest index at a tie) for as many steps and prints
f of both summaries, both computed here.
"""
import sys

import numpy as np

RELATIVE_TOLERANCE = 1e-6


def gains_after(matrix, covered, taken):
    """The gain of every row over the column maxima `covered`; -inf for the rows already taken."""
    gains = np.maximum(matrix - covered, 0.0).sum(axis=1)
    gains[taken] = -np.inf
    return gains


def main():
    matrix = np.load(sys.argv[1]).astype(np.float64)
    order = np.load(sys.argv[2]).ravel()
    total = matrix.max(axis=0).sum()

    covered = np.zeros(matrix.shape[1])
    below, ties = [], []
    for step, item in enumerate(order, start=1):
        gains = gains_after(matrix, covered, order[: step - 1])
        best = int(np.argmax(gains))
        if gains[item] < gains[best] * (1 - RELATIVE_TOLERANCE):
            below.append(f"step {step}: took {item}, {best} gains {(gains[best] - gains[item]) / total:.2g} more")
        elif np.count_nonzero(gains >= gains[item] * (1 - RELATIVE_TOLERANCE)) > 1:
            ties.append(step)
        covered = np.maximum(covered, matrix[item])
    print(f"{len(order)} picks replayed: {len(below)} below the best gain, ties at steps {ties}")
    print("\n".join(below[:3]))

    covered = np.zeros(matrix.shape[1])
    own = []
    for _ in order:
        own.append(int(np.argmax(gains_after(matrix, covered, own))))
        covered = np.maximum(covered, matrix[own[-1]])
    print(f"f(run) = {matrix[order].max(axis=0).sum() / total:.12f}, "
          f"f(NumPy greedy) = {matrix[own].max(axis=0).sum() / total:.12f}")


if __name__ == "__main__":
    main()
