#!/usr/bin/python3
"""Runs examples/check_greedy.py on small summaries and files and checks its whole output and exit status.

Usage: check_greedy_cases.py QUELLMIX CHECK_GREEDY

The matrix, 3 candidates by 3 items, is worked by hand: the gains of the first step are 4, 2 and 0.5
(rows 0, 1, 2), the total is 3 + 2 + 0.5 = 5.5; after row 0 the gains are 1 (row 1) and 0.5 (row 2).
So the greedy takes 0, 1, 2 without ties; under the matroid {0, 1} at most 1 and {2} at most 1 it
takes 0 and 2, f = 4.5 / 5.5. The empty summary is the program's own, written under limits of 0.

The same matrix times 2**1022 has column maxima that sum past the largest float64, and so does the
2 x 3 matrix of a = 1.5 * 2**1023 [[a, a, 0], [a, a, a]], whose rows gain 2a and 3a of 3a: each is
checked as the matrix it is a multiple of.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

MATRIX = [[3.0, 1.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 0.5]]
ONE_MATROID = ('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": ['
               '{"block": [0, 1], "limit": %s}, {"block": [2], "limit": %s}]}}]}}')
# Matroid 1 as ONE_MATROID with limits 1 and 1, matroid 2 with {2} at most 1 and {0, 1} at most 1.
TWO_MATROIDS = ('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": ['
                '{"block": [0, 1], "limit": 1}, {"block": [2], "limit": 1}]}}, {"partition-matroid": {"blocks": ['
                '{"block": [2], "limit": 1}, {"block": [0, 1], "limit": 1}]}}]}}')
ZERO_LIMIT = ('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": ['
              '{"block": [0, 1, 2], "limit": 0}]}}]}}')
ERR = "check_greedy.py: "
REPLAYED = "%d picks replayed: %d below the best gain, ties at steps []\n"
UNDER = "%d picks replayed under 1 matroid: %d above a limit, %d below the best gain, ties at steps []\n"
F = "f(run) = %s, f(NumPy greedy) = %s\n"


def fixtures(folder, quellmix):
    np.save(os.path.join(folder, "m.npy"), np.array(MATRIX, dtype=np.float32))
    arrays = {"greedy.npy": [0, 1, 2], "below.npy": [1, 0], "under-limits.npy": [0, 2], "over-limit.npy": [0, 1],
              "first.npy": [0], "second.npy": [1], "twice.npy": [0, 0], "beyond.npy": [0, 3], "negative.npy": [-1], "fraction.npy": [0.5],
              "words.npy": np.array(["a"])}
    for name, array in arrays.items():
        np.save(os.path.join(folder, name), np.asarray(array))
    # Matrices the check must refuse: one NaN, two infinities (the first, in row order, is -inf), and
    # complex entries, whose imaginary parts a cast to float would drop.
    nan, infinite = np.array(MATRIX), np.array(MATRIX)
    nan[1, 2] = np.nan
    infinite[2, 0], infinite[0, 1] = np.inf, -np.inf
    a = 1.5 * 2.0**1023
    matrices = {"nan.npy": nan.astype(np.float32), "inf.npy": infinite, "complex.npy": np.array(MATRIX) + 1j,
                "huge.npy": np.ldexp(np.array(MATRIX), 1022), "overflow.npy": np.array([[a, a, 0], [a, a, a]])}
    for name, matrix in matrices.items():
        np.save(os.path.join(folder, name), matrix)
    texts = {"limits.json": ONE_MATROID % (1, 1), "zero.json": ZERO_LIMIT, "two.json": TWO_MATROIDS,
             "huge-limit.json": ONE_MATROID % ("9" * 5000, 1),
             "negative-limit.json": ONE_MATROID % (-1, 1), "fraction-limit.json": ONE_MATROID % (1.5, 1),
             "two-documents.json": ONE_MATROID % (1, 1) + "\n" + ZERO_LIMIT + "\n", "bad.json": "{",
             "array.json": "[]", "uncovered.json": ONE_MATROID.replace("[2]", "[3]") % (1, 1),
             "text.npy": "0 1 2\n"}
    for name, text in texts.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    # The matroid file as an editor that marks UTF-8 writes it; the program reads it.
    with open(os.path.join(folder, "bom.json"), "w", encoding="utf-8-sig") as f:
        f.write(ONE_MATROID % (1, 1))
    # The program's summary under a limit of 0 for every item: empty, with status 0.
    run = subprocess.run([quellmix, "-flfilename", "m.npy", "-imjson", "zero.json", "-outfilesummary", "empty.npy"],
                         cwd=folder, capture_output=True, text=True)
    if run.returncode != 0 or np.load(os.path.join(folder, "empty.npy")).size != 0:
        sys.exit(f"the program wrote no empty summary (status {run.returncode}):\n{run.stdout}{run.stderr}")
    # The program's own summary under the marked matroid file: the greedy under limits, 0 then 2.
    run = subprocess.run([quellmix, "-flfilename", "m.npy", "-imjson", "bom.json", "-outfilesummary", "bom-order.npy"],
                         cwd=folder, capture_output=True, text=True)
    if run.returncode != 0 or np.load(os.path.join(folder, "bom-order.npy")).ravel().tolist() != [0, 2]:
        sys.exit(f"the program's summary under bom.json is not 0, 2 (status {run.returncode}):\n{run.stdout}"
                 f"{run.stderr}")


CASES = [
    # (label, arguments, standard output, standard error, status)
    ("the greedy's own order", ["m.npy", "greedy.npy"],
     REPLAYED % (3, 0) + F % ("1.000000000000", "1.000000000000"), "", 0),
    ("an empty summary", ["m.npy", "empty.npy"],
     REPLAYED % (0, 0) + F % ("0.000000000000", "0.000000000000"), "", 0),
    ("an empty summary under limits of 0", ["m.npy", "empty.npy", "zero.json"],
     UNDER % (0, 0, 0) + F % ("0.000000000000", "0.000000000000"), "", 0),
    ("the greedy under limits", ["m.npy", "under-limits.npy", "limits.json"],
     UNDER % (2, 0, 0) + F % ("0.818181818182", "0.818181818182"), "", 0),
    ("the greedy under limits in a file with a byte order mark", ["m.npy", "bom-order.npy", "bom.json"],
     UNDER % (2, 0, 0) + F % ("0.818181818182", "0.818181818182"), "", 0),
    # A limit too long for Python's integers counts as its block's size, as in the program.
    ("a limit of 5000 digits", ["m.npy", "greedy.npy", "huge-limit.json"],
     UNDER % (3, 0, 0) + F % ("1.000000000000", "1.000000000000"), "", 0),
    # Row 1 gains 2 of 5.5, row 0 gains 4: 0.36 more.
    ("a pick below the best gain", ["m.npy", "below.npy"],
     REPLAYED % (2, 1) + "step 1: took 1, 0 gains 0.36 more\n" + F % ("0.909090909091", "0.909090909091"), "", 1),
    ("a pick above a limit", ["m.npy", "over-limit.npy", "limits.json"],
     UNDER % (2, 1, 0) + "step 2: took 1, which puts block 1 of matroid 1 above its limit, 2 items for a limit of 1\n"
     + F % ("0.909090909091", "0.818181818182"), "", 1),
    ("a pick above a limit in two matroids", ["m.npy", "over-limit.npy", "two.json"],
     "2 picks replayed under 2 matroids: 1 above a limit, 0 below the best gain, ties at steps []\n"
     "step 2: took 1, which puts block 1 of matroid 1 above its limit, 2 items for a limit of 1, and block 2 of "
     "matroid 2 above its limit, 2 items for a limit of 1\n" + F % ("0.909090909091", "0.818181818182"), "", 1),
    ("every pick above a limit of 0", ["m.npy", "greedy.npy", "zero.json"],
     UNDER % (3, 3, 0) + "".join("step %d: took %d, which puts block 1 of matroid 1 above its limit, %d %s for a "
                                 "limit of 0\n" % (k + 1, k, k + 1, "item" if k == 0 else "items") for k in range(3))
     + F % ("1.000000000000", "0.000000000000"), "", 1),
    ("the greedy's own order over a matrix whose sums overflow", ["huge.npy", "greedy.npy"],
     REPLAYED % (3, 0) + F % ("1.000000000000", "1.000000000000"), "", 0),
    ("a pick below the best gain over a matrix whose sums overflow", ["huge.npy", "below.npy"],
     REPLAYED % (2, 1) + "step 1: took 1, 0 gains 0.36 more\n" + F % ("0.909090909091", "0.909090909091"), "", 1),
    # Both gains overflow to inf unscaled, which would make them a tie.
    ("a pick below a best gain that both overflow", ["overflow.npy", "first.npy"],
     REPLAYED % (1, 1) + "step 1: took 0, 1 gains 0.33 more\n" + F % ("0.666666666667", "1.000000000000"), "", 1),
    ("the best of two gains that both overflow", ["overflow.npy", "second.npy"],
     REPLAYED % (1, 0) + F % ("1.000000000000", "1.000000000000"), "", 0),
    ("an item taken twice", ["m.npy", "twice.npy"], "", ERR + "the order twice.npy takes item 0 twice, at steps 1 and 2\n",
     1),
    ("an item beyond the matrix", ["m.npy", "beyond.npy"], "",
     ERR + "the order beyond.npy takes item 3 at step 2, not one of the items 0..2 of m.npy\n", 1),
    ("a negative item", ["m.npy", "negative.npy"], "",
     ERR + "the order negative.npy takes item -1 at step 1, not one of the items 0..2 of m.npy\n", 1),
    ("a fraction for an item", ["m.npy", "fraction.npy"], "",
     ERR + "the order fraction.npy takes 0.5 at step 1, which is not an item number\n", 1),
    ("an order of words", ["m.npy", "words.npy"], "", ERR + "the order words.npy holds <U1 values, not item numbers\n",
     1),
    ("a missing order", ["m.npy", "none.npy"], "",
     ERR + "cannot read the order none.npy: [Errno 2] No such file or directory: 'none.npy'\n", 1),
    ("an order that is no .npy file", ["m.npy", "text.npy"], "", ERR + "cannot read the order text.npy: not a .npy file\n",
     1),
    ("a missing matrix", ["none.npy", "greedy.npy"], "",
     ERR + "cannot read the matrix none.npy: [Errno 2] No such file or directory: 'none.npy'\n", 1),
    ("a matrix holding NaN", ["nan.npy", "greedy.npy"], "",
     ERR + "the matrix nan.npy holds nan at row 1, column 2 (1 entry NaN or infinite in all)\n", 1),
    ("a matrix holding infinities", ["inf.npy", "greedy.npy"], "",
     ERR + "the matrix inf.npy holds -inf at row 0, column 1 (2 entries NaN or infinite in all)\n", 1),
    ("a complex matrix", ["complex.npy", "greedy.npy"], "",
     ERR + "the matrix complex.npy holds complex128 values, not real numbers\n", 1),
    ("a matrix that is no matrix", ["greedy.npy", "greedy.npy"], "",
     ERR + "the matrix greedy.npy is not a matrix of numbers with one row or more (it holds int64 values of shape (3,))\n",
     1),
    ("a missing matroid file", ["m.npy", "greedy.npy", "none.json"], "",
     ERR + "cannot read the matroid file none.json: [Errno 2] No such file or directory: 'none.json'\n", 1),
    ("a matroid file that is no JSON", ["m.npy", "greedy.npy", "bad.json"], "",
     ERR + "cannot read the matroid file bad.json: Expecting property name enclosed in double quotes: line 1 column 2 "
     "(char 1)\n", 1),
    ("two documents in a matroid file", ["m.npy", "greedy.npy", "two-documents.json"], "",
     ERR + "cannot read the matroid file two-documents.json: Extra data: line 2 column 1 (char %d)\n"
     % (len(ONE_MATROID % (1, 1)) + 1), 1),
    ("a matroid file without its object", ["m.npy", "greedy.npy", "array.json"], "",
     ERR + 'the matroid file array.json has no "partition-matroids" list in an "intersection-of-matroids" object\n', 1),
    ("a negative limit", ["m.npy", "greedy.npy", "negative-limit.json"], "",
     ERR + 'block 1 of matroid 1 in negative-limit.json is not a "block" list of items and a "limit", integers of 0 '
     'or more\n', 1),
    ("a fraction for a limit", ["m.npy", "greedy.npy", "fraction-limit.json"], "",
     ERR + 'block 1 of matroid 1 in fraction-limit.json is not a "block" list of items and a "limit", integers of 0 '
     'or more\n', 1),
    ("blocks that miss an item", ["m.npy", "greedy.npy", "uncovered.json"], "",
     ERR + "the blocks of matroid 1 in uncovered.json do not hold the items 0..2 of the matrix exactly once\n", 1),
    ("no order", ["m.npy"], "", "usage: check_greedy.py MATRIX ORDER [MATROIDS]\n", 1),
]


def main():
    quellmix, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        fixtures(folder, quellmix)
        for label, arguments, out, err, status in CASES:
            run = subprocess.run(["/usr/bin/python3", script] + arguments, cwd=folder, capture_output=True, text=True)
            if (run.stdout, run.stderr, run.returncode) != (out, err, status):
                failures.append(f"{label}: printed\n{run.stdout}{run.stderr}(status {run.returncode}), want\n"
                                f"{out}{err}(status {status})")
    print(f"{len(CASES)} cases of check_greedy.py run")
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
