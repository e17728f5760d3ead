#!/usr/bin/python3
"""Writes a matroid constraint file for quellmix's -imjson: one partition matroid whose blocks are the
classes of a label file, each block with the same limit, so that a summary holds at most LIMIT items of
each class. Usage: make_class_matroid.py LABELS LIMIT JSON [TOTAL], where LABELS is a .npy file of one
integer label per item (item i is row i of the data). With TOTAL, a second partition matroid with one
block of all items and the limit TOTAL keeps the summary to at most TOTAL items in all: under -imjson,
-sumsize does not limit the summary, so this is how to ask for "k items, at most m of each class".

The file is an intersection of partition matroids; a summary must keep within the limits of every one
of them. The blocks of a partition matroid must hold every item 0..n-1 exactly once.
"""
import json
import sys

import numpy as np

USAGE = "usage: make_class_matroid.py LABELS LIMIT JSON [TOTAL]"


def non_negative(name, text):
    """The integer `text`, or an exit with a message naming the argument when it is not one of 0 or more."""
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        sys.exit(f"make_class_matroid.py: {name} must be an integer of 0 or more, not '{text}'\n{USAGE}")
    return value


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(USAGE)
    labels_file, json_file = sys.argv[1], sys.argv[3]
    limit = non_negative("LIMIT", sys.argv[2])
    total = non_negative("TOTAL", sys.argv[4]) if len(sys.argv) == 5 else None
    labels = np.load(labels_file).ravel()
    blocks = [{"block": np.flatnonzero(labels == c).tolist(), "limit": limit} for c in np.unique(labels)]
    matroids = [{"partition-matroid": {"blocks": blocks}}]
    if total is not None:
        matroids.append({"partition-matroid": {"blocks": [{"block": list(range(len(labels))), "limit": total}]}})
    document = {"intersection-of-matroids": {"partition-matroids": matroids}}
    with open(json_file, "w") as f:
        json.dump(document, f)
    in_all = "" if total is None else f", at most {total} in all"
    print(f"{json_file}: {len(blocks)} blocks of {len(labels)} items, at most {limit} of each block{in_all}")


if __name__ == "__main__":
    main()
