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
a pick that does not is reported with the block it overfills, its count and its limit, and its own
greedy adds items until none does.

A matrix whose sums would pass the largest float64 (entries near 1e308) is first scaled by a power of
two, which changes no ratio of gains and no f, so that every sum stays finite.

Exit status: 0 when every pick keeps the blocks within their limits and has the best gain of its step
(ties included; an empty summary too), 1 when a pick does not. A file that cannot be read as a matrix, an
order or a matroid file, a matrix holding NaN, infinite or complex values, and an order that takes an
item twice or one beyond the matrix, end the check with a one-line message on the standard error and
status 1. A matroid file may begin with a UTF-8 byte order mark, as the program reads it.
"""
import json
import math
import sys

import numpy as np

RELATIVE_TOLERANCE = 1e-6
USAGE = "usage: check_greedy.py MATRIX ORDER [MATROIDS]"


def fail(message):
    sys.exit(f"check_greedy.py: {message}")


def read_array(path, what):
    """The array of a .npy file, or the end of the check with a line saying why it cannot be read."""
    try:
        with open(path, "rb") as f:
            if f.read(6) != b"\x93NUMPY":
                fail(f"cannot read the {what} {path}: not a .npy file")
            f.seek(0)
            return np.load(f, allow_pickle=False)
    except (OSError, ValueError, EOFError) as error:
        fail(f"cannot read the {what} {path}: {error}")


def read_order(path, n, matrix_path):
    """The items of an -outfilesummary file in order, each an item of the matrix and taken once."""
    order = read_array(path, "order").ravel()
    if order.size == 0:
        return np.zeros(0, dtype=np.int64)
    if not np.issubdtype(order.dtype, np.number) or np.issubdtype(order.dtype, np.complexfloating):
        fail(f"the order {path} holds {order.dtype} values, not item numbers")
    taken_at = {}
    for step, item in enumerate(order.tolist(), start=1):
        if not (isinstance(item, int) or (math.isfinite(item) and item == int(item))):
            fail(f"the order {path} takes {item} at step {step}, which is not an item number")
        item = int(item)
        if not 0 <= item < n:
            fail(f"the order {path} takes item {item} at step {step}, not one of the items 0..{n - 1} of "
                 f"{matrix_path}")
        if item in taken_at:
            fail(f"the order {path} takes item {item} twice, at steps {taken_at[item]} and {step}")
        taken_at[item] = step
    return order.astype(np.int64)


def json_integer(text):
    """An integer of the file; one too long for Python to convert stands for its sign's far end, as a
    limit that large counts as its block's size and an item that large is beyond any matrix."""
    if len(text) <= 4000:
        return int(text)
    return -(10**4000) if text.startswith("-") else 10**4000


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def read_matroids(path, n):
    """(block of each item, limit of each block) for every partition matroid of a -imjson file."""
    try:
        # utf-8-sig: an editor's byte order mark at the start is skipped, as the program skips it.
        with open(path, encoding="utf-8-sig") as f:
            document = json.load(f, parse_int=json_integer)
    except (OSError, ValueError, RecursionError) as error:
        fail(f"cannot read the matroid file {path}: {error}")
    entries = document.get("intersection-of-matroids") if isinstance(document, dict) else None
    entries = entries.get("partition-matroids") if isinstance(entries, dict) else None
    if not isinstance(entries, list) or not entries:
        fail(f'the matroid file {path} has no "partition-matroids" list in an "intersection-of-matroids" object')
    matroids = []
    for number, entry in enumerate(entries, start=1):
        matroid = entry.get("partition-matroid") if isinstance(entry, dict) else None
        blocks = matroid.get("blocks") if isinstance(matroid, dict) else None
        if not isinstance(blocks, list):
            fail(f'matroid {number} in {path} has no "blocks" list in a "partition-matroid" object')
        for b, block in enumerate(blocks, start=1):
            if (not isinstance(block, dict) or not isinstance(block.get("block"), list)
                    or not all(is_count(item) for item in block["block"]) or not is_count(block.get("limit"))):
                fail(f'block {b} of matroid {number} in {path} is not a "block" list of items and a "limit", '
                     f'integers of 0 or more')
        items = sorted(item for block in blocks for item in block["block"])
        if items != list(range(n)):
            fail(f"the blocks of matroid {number} in {path} do not hold the items 0..{n - 1} of the matrix "
                 f"exactly once")
        block_of = np.empty(n, dtype=np.int64)
        for b, block in enumerate(blocks):
            block_of[block["block"]] = b
        # A limit above its block's size counts as that size, as in the program; so any limit fits.
        limits = np.array([min(block["limit"], len(block["block"])) for block in blocks], dtype=np.int64)
        matroids.append((block_of, limits))
    return matroids


def fits(matroids, taken, n):
    """For every item: whether adding it to `taken` keeps every block of every matroid within its limit."""
    allowed = np.ones(n, dtype=bool)
    for block_of, limits in matroids:
        counts = np.bincount(block_of[np.asarray(taken, dtype=np.int64)], minlength=len(limits))
        allowed &= (counts < limits)[block_of]
    return allowed


def over_limits(matroids, taken):
    """What the last item of `taken` overfills: each block of each matroid it puts above its limit, with
    the block's count and limit (a limit above the block's size is never passed, so it is the file's)."""
    item = taken[-1]
    said = []
    for number, (block_of, limits) in enumerate(matroids, start=1):
        block = block_of[item]
        count = int(np.count_nonzero(block_of[np.asarray(taken, dtype=np.int64)] == block))
        if count > limits[block]:
            said.append(f"block {block + 1} of matroid {number} above its limit, {count} "
                        f"{'item' if count == 1 else 'items'} for a limit of {limits[block]}")
    return ", and ".join(said)


def without_overflow(matrix):
    """The matrix, times a power of two where its sums could overflow. Every sum of the check adds at
    most one entry of each column, so entries below 2**1000 / columns keep them all finite. A power of
    two scales exactly, but for entries near float64's smallest (1e-300 and below), far too small to
    decide a gain beside the largest, and leaves every ratio of gains and f as it is."""
    if matrix.size == 0:
        return matrix
    _, exponent = math.frexp(float(np.abs(matrix).max()))  # the largest entry is below 2**exponent
    shift = exponent + matrix.shape[1].bit_length() - 1000
    return np.ldexp(matrix, -shift) if shift > 0 else matrix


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
    matrix = read_array(sys.argv[1], "matrix")
    if matrix.ndim != 2 or matrix.shape[0] == 0 or not np.issubdtype(matrix.dtype, np.number):
        fail(f"the matrix {sys.argv[1]} is not a matrix of numbers with one row or more "
             f"(it holds {matrix.dtype} values of shape {matrix.shape})")
    if np.iscomplexobj(matrix):
        fail(f"the matrix {sys.argv[1]} holds {matrix.dtype} values, not real numbers")
    matrix = matrix.astype(np.float64)
    # A NaN would make every comparison of gains false and f nan, and the check would pass.
    bad = np.argwhere(~np.isfinite(matrix))
    if len(bad):
        row, column = bad[0]
        fail(f"the matrix {sys.argv[1]} holds {matrix[row, column]} at row {row}, column {column} "
             f"({len(bad)} {'entry' if len(bad) == 1 else 'entries'} NaN or infinite in all)")
    matrix = without_overflow(matrix)
    n = matrix.shape[0]
    order = read_order(sys.argv[2], n, sys.argv[1])
    total = matrix.max(axis=0).sum()
    matroids = read_matroids(sys.argv[3], n) if len(sys.argv) == 4 else None

    def f(summary):
        """f of a summary; 0 for the empty one."""
        return matrix[summary].max(axis=0).sum() / total if len(summary) and total != 0 else 0.0

    covered = np.zeros(matrix.shape[1])
    below, ties, beyond = [], [], []
    for step, item in enumerate(order, start=1):
        allowed = None if matroids is None else fits(matroids, order[: step - 1], n)
        gains = gains_after(matrix, covered, order[: step - 1], allowed)
        best = int(np.argmax(gains))
        if allowed is not None and not allowed[item]:
            beyond.append(f"step {step}: took {item}, which puts {over_limits(matroids, order[:step])}")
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
    for line in (beyond + below)[:3]:
        print(line)

    covered = np.zeros(matrix.shape[1])
    own = []
    while len(own) < (len(order) if matroids is None else n):
        gains = gains_after(matrix, covered, own, None if matroids is None else fits(matroids, own, n))
        if gains.max() == -np.inf:
            break  # no item keeps the set independent
        own.append(int(np.argmax(gains)))
        covered = np.maximum(covered, matrix[own[-1]])
    print(f"f(run) = {f(order):.12f}, f(NumPy greedy) = {f(own):.12f}")
    if beyond or below:
        sys.exit(1)


if __name__ == "__main__":
    main()
