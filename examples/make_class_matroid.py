#!/usr/bin/python3
"""Writes a matroid constraint file for quellmix's -imjson: one partition matroid whose blocks are the
classes of a label file, each block with the same limit, so that a summary holds at most LIMIT items of
each class. Usage: make_class_matroid.py LABELS LIMIT JSON, where LABELS is a .npy file of one integer
label per item (item i is row i of the data).

The file is an intersection of partition matroids with a single member; a second constraint (say, at
most so many items of each source) would be a second entry in "partition-matroids", and a summary must
then keep within the limits of both. The blocks of a partition matroid must hold every item 0..n-1
exactly once.
"""
import json
import sys

import numpy as np


def main():
    labels_file, limit, json_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    labels = np.load(labels_file).ravel()
    blocks = [{"block": np.flatnonzero(labels == c).tolist(), "limit": limit} for c in np.unique(labels)]
    document = {"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": blocks}}]}}
    with open(json_file, "w") as f:
        json.dump(document, f)
    print(f"{json_file}: {len(blocks)} blocks of {len(labels)} items, at most {limit} of each block")


if __name__ == "__main__":
    main()
