#!/usr/bin/python3
"""Writes the fixtures of the set tests into this directory.

JSON set objects and array-of-sets files for the set specification and array-of-sets readers, and
the same array of sets as integer matrices in every matrix format: CSV, headerless binary, NumPy
.npy and a SciPy .npz archive. Run with Debian's python3-numpy and python3-scipy:

    /usr/bin/python3 tests/data/sets/make_fixtures.py
"""
import json
import os

import numpy as np
import scipy.sparse

HERE = os.path.dirname(os.path.abspath(__file__))


def write_text(name, text):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(text)


def write_json(name, value):
    write_text(name, json.dumps(value) + "\n")


# JSON set objects, read with a ground set of 10 elements. Relative file names inside them are
# resolved from this directory, where the tests run them.
JSON_SETS = {
    "set_string.json": {"set": " {0:2} "},
    "set_array.json": {"set": [7, 1, 2, 7]},
    "set_object.json": {"set": {"set": [4]}},
    "set_nested_file.json": {"set": "Cset_array.json"},
    "set_random_seeded.json": {"set": "{RAND(3,7)}"},
    "union.json": {"union": [{"set": "{0:2}"}, {"set": [7, 8]}, {"set": "[2,3]"}]},
    "intersection.json": {"intersection": [{"set": "{0:5}"}, {"set": "{3:9}"}, {"set": [4, 5, 6]}]},
    "complement.json": {"complement": {"set": "[0,9]"}},
    "union_empty.json": {"union": []},
    "intersection_empty.json": {"intersection": []},
    "combined.json": {"complement": {"union": [{"intersection": [{"set": "{0:6}"}, {"set": "{4:9}"}]},
                                               {"set": "set_array.json"}]}},
    "both_keys.json": {"set": [1], "union": []},
    "no_key.json": {"sets": [1]},
    "not_an_object.json": [1, 2],
    "set_array_float.json": {"set": [1, 2.0]},
    "set_array_negative.json": {"set": [3, -1]},
    "set_array_out_of_range.json": {"set": [10]},
    # 2^32 + 1: its low 32 bits would name the element 1.
    "set_array_huge.json": {"set": [4294967297]},
    "set_number.json": {"set": 5},
    "union_not_array.json": {"union": {"set": [1]}},
    "union_entry_not_object.json": {"union": [{"set": [1]}, [2]]},
    "intersection_not_array.json": {"intersection": 3},
    "intersection_entry_not_object.json": {"intersection": ["{1}"]},
    "complement_not_object.json": {"complement": [1]},
    "bad_range_inside.json": {"set": "{0:10}"},
    "bad_probability_inside.json": {"set": "{RAND(1.5)}"},
    # A file whose set names itself: read until the depth limit stops it.
    "loop.json": {"set": "loop.json"},
    # "Cats.json" is the complement of "ats.json"; "./Cats.json" reaches the file itself.
    "ats.json": {"set": [0, 1]},
    "Cats.json": {"set": [5]},
}

# Arrays of sets, read with the ground set sizes given in the tests.
ARRAYS_JSON = {
    "array_sets.json": {"array-of-sets": [{"set": "{0:2}"}, {"set": [3, 4]},
                                          {"union": [{"set": "[5]"}, {"set": "{7}"}]}]},
    "array_empty.json": {"array-of-sets": []},
    "array_missing_key.json": {"sets": []},
    "array_not_array.json": {"array-of-sets": {"set": [1]}},
    "array_entry_not_object.json": {"array-of-sets": [{"set": [1]}, [2]]},
    "array_bad_set.json": {"array-of-sets": [{"set": [1]}, {"set": [2]}, {"set": [10]}]},
}

# Dense rows: -1 marks an unused cell; a repeated value is one element. With n = 3 the sets are
# {0, 1}, {2}, {} and {1, 2}.
DENSE = np.array([[0, 1, -1],
                  [2, -1, -1],
                  [-1, -1, -1],
                  [1, 1, 2]], dtype=np.int32)

# Sparse rows: only stored entries count. With n = 5 the sets are {1, 3}, {2}, {} and {4}.
SPARSE = scipy.sparse.csr_matrix(
    (np.array([3, -1, 1, 2, 4, 4], dtype=np.int32),   # values
     np.array([0, 1, 2, 1, 0, 2], dtype=np.int32),    # columns
     np.array([0, 3, 4, 4, 6], dtype=np.int32)),      # row starts
    shape=(4, 3))


def main():
    for name, value in {**JSON_SETS, **ARRAYS_JSON}.items():
        write_json(name, value)
    # One JSON value followed by text that is never looked at, and one cut short.
    write_text("trailing_text.json", '{"set": [6]} this is not read\n')
    write_text("syntax_error.json", '{"set": [1, \n')

    write_text("array_dense.csv", "".join(",".join(str(v) for v in row) + "\n" for row in DENSE))
    np.save(os.path.join(HERE, "array_dense.npy"), DENSE)
    DENSE.astype("<i4").tofile(os.path.join(HERE, "array_dense.bin"))
    SPARSE.sort_indices()
    scipy.sparse.save_npz(os.path.join(HERE, "array_sparse.npz"), SPARSE, compressed=False)


if __name__ == "__main__":
    main()
