#!/usr/bin/python3
"""Writes the example data set of `make run-example`: 60 points drawn around three centres in the
plane, and their similarity to 12 landmark points, exp(-|x - l|^2), as a 60 x 12 float32 NumPy file
(similarity.npy) for the facility location function. Fixed seed, so the file is the same each time."""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    rng = np.random.default_rng(7)
    centres = np.array([[0.0, 0.0], [3.0, 0.5], [1.0, 2.5]])
    points = np.concatenate([c + 0.6 * rng.standard_normal((20, 2)) for c in centres])
    landmarks = points[rng.choice(len(points), 12, replace=False)]
    squared = ((points[:, None, :] - landmarks[None, :, :]) ** 2).sum(axis=2)
    np.save(os.path.join(HERE, "similarity.npy"), np.exp(-squared).astype(np.float32))


if __name__ == "__main__":
    main()
