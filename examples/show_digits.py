#!/usr/bin/python3
"""Draws the digits a summary chose as a PNG grid, in the order the greedy took them, and prints their
labels. Usage: show_digits.py ORDER PNG, where ORDER is the -outfilesummary file of a run on
digits.npy (.npy or .csv) and digits.npy and digits-labels.npy are in the current folder."""
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt
import numpy as np


def main():
    order_file, png = sys.argv[1], sys.argv[2]
    if order_file.endswith(".npy"):
        order = np.load(order_file).ravel()  # a k x 1 int32 column
    else:
        order = np.loadtxt(order_file, dtype=np.int64, ndmin=1)
    features = np.load("digits.npy")
    labels = np.load("digits-labels.npy")
    columns = min(len(order), 10)
    rows = (len(order) + columns - 1) // columns
    figure, axes = plt.subplots(rows, columns, figsize=(columns, rows * 1.2), squeeze=False)
    for place, ax in enumerate(axes.ravel()):
        ax.axis("off")
        if place < len(order):
            item = order[place]
            ax.imshow(features[item].reshape(8, 8), cmap="gray_r")
            ax.set_title(f"{item}: {labels[item]}", fontsize=7)
    figure.savefig(png, dpi=100)
    print("labels:", " ".join(str(labels[item]) for item in order))


if __name__ == "__main__":
    main()
