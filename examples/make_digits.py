#!/usr/bin/python3
"""Writes the digits data set of the README's walk-through into the current folder, from the copy that
scikit-learn ships (nothing is downloaded):

- digits.npy: the 1,797 x 64 features (8 x 8 grey levels 0-16 of each handwritten digit), float32, one
  item a row;
- digits-labels.npy: the 1,797 digit labels, int32;
- digits-knn.npz: a sparse 1,797 x 1,797 similarity in csr form, column j holding the cosine similarity
  of item j to its 10 nearest items (itself included) and nothing else, saved uncompressed for quellmix.
  Facility location reads one row per candidate and one column per item to be represented, so each item
  is represented by its 10 nearest candidates only (the per-item k-nearest-neighbour form).
"""
import numpy as np
import scipy.sparse
from sklearn.datasets import load_digits
from sklearn.neighbors import NearestNeighbors

NEIGHBOURS = 10


def main():
    digits = load_digits()
    features = digits.data.astype(np.float32)
    np.save("digits.npy", features)
    np.save("digits-labels.npy", digits.target.astype(np.int32))

    unit = features / np.linalg.norm(features, axis=1, keepdims=True)
    search = NearestNeighbors(n_neighbors=NEIGHBOURS, metric="cosine").fit(unit)
    distance, column = search.kneighbors(unit)
    row = np.repeat(np.arange(len(unit)), NEIGHBOURS)
    similarity = (1.0 - distance.ravel()).clip(min=0.0).astype(np.float32)
    # Entry (neighbour, item): the transpose of one row of neighbours per item.
    knn = scipy.sparse.csr_matrix((similarity, (column.ravel(), row)), shape=(len(unit), len(unit)))
    scipy.sparse.save_npz("digits-knn.npz", knn, compressed=False)
    print(f"digits.npy {features.shape[0]} x {features.shape[1]}, digits-knn.npz {knn.nnz} entries")


if __name__ == "__main__":
    main()
