#!/usr/bin/python3
"""Writes the fixtures of the program-level check of the wide product kernels.

    /usr/bin/python3 tests/data/matrixvector/make_product_kernel_fixtures.py PROGRAM

cossim_features.npy: 100 items of 29 float32 features of mixed signs (with some exact zeros, negative
zeros and subnormals); cossim_expected.npy: what PROGRAM, a build of the program from before the wide
kernels (its products ran on the matrix library's baseline kernel alone), saves for
{RELU(SAVE(filename=...,COSSIM(TRANSPOSE())))} over them (the cosines before
the clipping that facility location needs), byte for byte.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def features():
    rng = np.random.default_rng(6601)
    X = rng.uniform(-1.0, 1.0, (100, 29)).astype(np.float32)
    X[rng.random(X.shape) < 0.05] = 0.0
    X[rng.random(X.shape) < 0.05] = -0.0
    X[rng.random(X.shape) < 0.03] = np.float32(3e-39)
    return X


def main():
    program = sys.argv[1]
    X = features()
    features_file = os.path.join(HERE, "cossim_features.npy")
    np.save(features_file, X)
    with tempfile.TemporaryDirectory() as tmp:
        saved = os.path.join(tmp, "cossim.npy")
        subprocess.run([program, "-flfilename", features_file, "-fltransformation",
                        "{RELU(SAVE(filename='" + saved + "',COSSIM(TRANSPOSE())))}", "-sumsize", "3"],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, TARNELLA_FORCE_BASELINE="1"))
        with open(saved, "rb") as f:
            data = f.read()
    with open(os.path.join(HERE, "cossim_expected.npy"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
