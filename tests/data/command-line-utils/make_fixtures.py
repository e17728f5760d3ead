#!/usr/bin/python3
"""Writes the binary fixtures of the quellmix end-to-end tests into the folder given as argument:
the same 3 x 2 float32 matrix as m.csv as a NumPy file (m.npy) and as headerless row-major binary
(m.bin), and the 3 x 3 pair matrix of pairs.csv as an uncompressed SciPy CSR archive (pairs.npz)
and as a dense NumPy file with its zeros (pairs.npy)."""
import os
import sys

import numpy as np
import scipy.sparse

HERE = os.path.dirname(os.path.abspath(__file__))


def main(out):
    m = np.loadtxt(os.path.join(HERE, "m.csv"), delimiter=",", dtype=np.float32)
    np.save(os.path.join(out, "m.npy"), m)
    m.astype("<f4").tofile(os.path.join(out, "m.bin"))
    pairs = np.loadtxt(os.path.join(HERE, "pairs.csv"), delimiter=",", dtype=np.float32)
    np.save(os.path.join(out, "pairs.npy"), pairs)
    scipy.sparse.save_npz(os.path.join(out, "pairs.npz"), scipy.sparse.csr_matrix(pairs), compressed=False)


if __name__ == "__main__":
    main(sys.argv[1])
