#!/usr/bin/python3
"""Has NumPy load the .npy files that the library's writer made, and compares them with the
matrices the writer was given. usage: npy_interop_check.py <path of npy_interop_writer>"""
import os
import subprocess
import sys
import tempfile

import numpy as np

FLOAT_SCALES = [1e-30, 1e-10, 1.0, 1e10, 1e30]
DOUBLE_SCALES = [1e-300, 1e-100, 1.0, 1e100, 1e300]
SHAPES = [(2, 3), (1, 5), (4, 1), (3, 7), (0, 3), (17, 9)]


def expected(code, rows, cols):
    k = np.arange(rows * cols, dtype=np.int64)
    if code == "i4":
        values = ((k * 2654435761) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
    elif code == "f4":
        scales = np.array(FLOAT_SCALES)[k % 5]
        values = ((k - 3) / 8.0 * scales).astype(np.float32)
    else:
        scales = np.array(DOUBLE_SCALES)[k % 5]
        values = (k - 3) / 8.0 * scales
    return values.reshape(rows, cols)


def main():
    writer = sys.argv[1]
    failed = 0
    passed = 0
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([writer, tmp], check=True)
        for code in ("i4", "f4", "f8"):
            for order in ("C", "F"):
                for rows, cols in SHAPES:
                    name = f"{code}_{order}_{rows}x{cols}.npy"
                    path = os.path.join(tmp, name)
                    problems = []
                    with open(path, "rb") as f:
                        version = np.lib.format.read_magic(f)
                        reader = (np.lib.format.read_array_header_1_0 if version == (1, 0)
                                  else np.lib.format.read_array_header_2_0)
                        shape, fortran, dtype = reader(f)
                        if version != (1, 0):
                            problems.append(f"version {version}")
                        if f.tell() % 16 != 0:
                            problems.append(f"data offset {f.tell()} not a multiple of 16")
                    if shape != (rows, cols) or fortran != (order == "F") or dtype != np.dtype("<" + code):
                        problems.append(f"header {shape} {fortran} {dtype}")
                    a = np.load(path, allow_pickle=False)
                    want = expected(code, rows, cols)
                    if a.dtype != want.dtype or a.shape != want.shape or not np.array_equal(a, want):
                        problems.append(f"values differ:\n{a!r}\nwant\n{want!r}")
                    if problems:
                        failed += 1
                        print(f"FAIL {name}: " + "; ".join(problems))
                    else:
                        passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
