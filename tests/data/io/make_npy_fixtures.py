#!/usr/bin/python3
"""Writes the .npy fixtures of the dense matrix reader tests with NumPy itself.

Run from anywhere: /usr/bin/python3 tests/data/io/make_npy_fixtures.py
The outputs are committed, so the tests need no Python.
"""
import os

import numpy as np

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "npy")

# Values exact in every type; the tests spell out the same matrices.
INTS = [[1, -2, 3], [40, 5, -6]]
FLOATS = [[0.5, -1.25, 3.0], [40.0, 5.75, -6.0]]


def save(name, array, version=None):
    with open(os.path.join(HERE, name), "wb") as f:
        np.lib.format.write_array(f, array, version=version, allow_pickle=False)


def main():
    os.makedirs(HERE, exist_ok=True)
    # Every supported dtype in both orders and both byte orders: m23_<type>_<order>_<endian>.npy
    for code in ("i4", "i8", "f4", "f8"):
        values = INTS if code[0] == "i" else FLOATS
        for order in ("C", "F"):
            for endian, prefix in (("le", "<"), ("be", ">")):
                a = np.array(values, dtype=np.dtype(prefix + code), order=order)
                save(f"m23_{code}_{order}_{endian}.npy", a)
    # Header versions 2.0 and 3.0 (4-byte header length).
    for version in ((1, 0), (2, 0), (3, 0)):
        save(f"m23_f8_C_le_v{version[0]}.npy", np.array(FLOATS, dtype="<f8"), version=version)
    # Shapes: a vector, a 3-d array, a 0-d array, zero rows.
    save("vec5_f4.npy", np.arange(1, 6, dtype="<f4"))
    save("cube_f4.npy", np.zeros((2, 2, 2), dtype="<f4"))
    save("scalar_f8.npy", np.array(7.0, dtype="<f8"))
    save("empty_0x3_f4.npy", np.zeros((0, 3), dtype="<f4"))
    # Types outside the readers' four.
    save("m23_i2.npy", np.array(INTS, dtype="<i2"))
    save("m23_b1.npy", np.array(INTS, dtype="?"))
    save("bytes_S3.npy", np.array(b"csr"))
    # Values the readers refuse.
    a = np.array(FLOATS, dtype="<f4")
    a[0, 1] = np.inf
    a[1, 2] = np.nan
    save("inf_then_nan_f4_C.npy", a)
    save("inf_then_nan_f4_F.npy", np.asfortranarray(a))
    a = np.array(INTS, dtype="<i8")
    a[1, 2] = 2147483648
    a[0, 0] = -2147483648
    save("overflow_i8.npy", a)
    a = np.array(FLOATS, dtype="<f8")
    a[1, 0] = 1e300
    save("big_f8.npy", a)
    # Values below float's range: 1e-300 and -1e-300 (float64 only) and 1e-46 (below half the smallest
    # float) are read as 0 into float; 1e-44 rounds to a subnormal float and keeps a value.
    a = np.array(FLOATS, dtype="<f8")
    a[0, 1] = 1e-300
    a[1, 0] = -1e-300
    a[1, 2] = 1e-46
    a[0, 0] = 1e-44
    save("tiny_f8_C.npy", a)
    save("tiny_f8_F.npy", np.asfortranarray(a))


if __name__ == "__main__":
    main()
