#!/usr/bin/python3
"""Writes the .npy fixtures of the dense matrix reader tests with NumPy itself, and SciPy .npz archives of
the float64 matrices whose narrowing to float the readers check.

Run from anywhere: /usr/bin/python3 tests/data/io/make_npy_fixtures.py
The outputs are committed, so the tests need no Python.
"""
import os

import numpy as np
import scipy.sparse as sp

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
    narrowing_fixtures()


def narrowing_warning(source, a):
    """The warning a float64 matrix read into float32 gives, worked out with NumPy's own cast; None
    when no column moves by more than 1e-4 of its spread."""
    lo, hi = a.min(axis=0), a.max(axis=0)
    spread = hi - lo
    move = np.abs(a.astype(np.float32).astype(np.float64) - a).max(axis=0)
    lost = [j for j in range(a.shape[1]) if spread[j] >= np.finfo(np.float32).tiny and move[j] > 1e-4 * spread[j]]
    if not lost:
        return None
    constant = [j for j in lost if np.float32(lo[j]) == np.float32(hi[j])]
    worst = max(lost, key=lambda j: (move[j] / spread[j], -j))
    cols = a.shape[1]
    text = "Warning: %s read into 32-bit float matrix: %d of %d column%s %s more than 1e-4 of %s spread " \
           "(max - min) to rounding" % (source, len(lost), cols, "" if cols == 1 else "s",
                                        "loses" if len(lost) == 1 else "lose", "its" if len(lost) == 1 else "their")
    if constant:
        text += ", %d made constant" % len(constant)
    share = move[worst] / spread[worst]
    text += ".\nWorst is column %d, of spread %s: " % (worst, "{:.6g}".format(spread[worst]))
    if worst in constant:
        text += "every value rounds to %s, so the whole spread is lost." % "{:.9g}".format(float(np.float32(lo[worst])))
    elif share >= 1:
        text += "values move by up to %s, %s times the spread." % ("{:.3g}".format(move[worst]), "{:.3g}".format(share))
    else:
        text += "values move by up to %s, %s%% of the spread." % ("{:.3g}".format(move[worst]),
                                                                 "{:.2g}".format(100 * share))
    # Some columns but not all: the first five are named and the rest counted, six are all named.
    if 1 < len(lost) < cols:
        names = [str(j) for j in lost[:5]] if len(lost) > 6 else [str(j) for j in lost]
        last = "%d more" % (len(lost) - 5) if len(lost) > 6 else names.pop()
        text += "\nThey are columns %s and %s." % (", ".join(names), last)
    return text + " Take the offset off (such as the column's mean) before saving."


def narrowing_fixtures():
    """float64 matrices whose columns float32 holds or loses, as .npy and as CSV text with every
    digit; prints the warning each should give (None: silent)."""
    rng = np.random.default_rng(60)
    cases = {
        # Unix times over a minute beside temperatures: float's step at 1.7e9 is 128 s.
        "unix_times": np.column_stack([1.7e9 + 60 * rng.random(300), 20 + 5 * rng.random(300)]),
        # Standard normal values around 1.7e9.
        "offset_normal": rng.standard_normal((30, 6)) + 1.7e9,
        # A column a little off the origin (float's step at 1e6 is 1/16), one across the midpoint
        # 1.7e9 + 64 between two floats (its values move by more than their spread without all
        # becoming one) and one near the origin.
        "mixed": np.column_stack([1e6 + rng.random(40), 1.7e9 + 59 + 10 * rng.random(40), 3 + rng.random(40)]),
        # One column a million off the origin: float keeps its values to within a few percent.
        "million": 1e6 + rng.random((40, 1)),
        # Near the origin, coordinates, dates spread over a year: float keeps them.
        "near_origin": rng.uniform(-1, 3, (30, 6)),
        "coordinates": np.column_stack([40.7 + 0.05 * rng.random(300), -74.0 + 0.05 * rng.random(300)]),
        "dates": 1.5e9 + 3.15e7 * rng.random((300, 1)),
        # Offset columns among columns near the origin: six of eight are all named, of nine lost
        # among eleven the first five are named and the other four counted.
        "six_offsets": np.column_stack([1e6 + rng.random((20, 3)), rng.random(20), 1e6 + rng.random((20, 3)),
                                        rng.random(20)]),
        "nine_offsets": np.column_stack([1.7e9 + rng.standard_normal((20, 2)), rng.random(20),
                                         1e6 + rng.random((20, 7)), rng.random(20)]),
    }
    # Unix times with one time of 0: a column holding 0 spreads over 1.7e9, which float holds. The
    # .npz form stores no zero, so its column holds an implicit one: both forms are silent.
    a = cases["unix_times"].copy()
    a[5, 0] = 0
    cases["times_with_zero"] = a
    # A 0 in a column near the origin: the .npz forms hold it as an implicit zero and so leave the
    # column out of their check, and must still name the lost columns by the matrix's numbers.
    cases["nine_offsets"][3, 2] = 0
    for name, a in cases.items():
        save(name + "_f8.npy", a)
        np.savetxt(os.path.join(HERE, name + "_f8.csv"), a, delimiter=",", fmt="%.17g")
        # The same values as SciPy csr and coo archives, saved uncompressed as the reader needs.
        sp.save_npz(os.path.join(HERE, name + "_f8_csr.npz"), sp.csr_matrix(a), compressed=False)
        sp.save_npz(os.path.join(HERE, name + "_f8_coo.npz"), sp.coo_matrix(a), compressed=False)
        print(name, repr(narrowing_warning("float64 npy file '%s'" % (name + "_f8.npy"), a)))
    # The narrowing paths of the other layouts: Fortran order and big-endian, each of C and F order.
    for name in ("unix_times", "offset_normal"):
        a = cases[name]
        save(name + "_F_f8.npy", np.asfortranarray(a))
        save(name + "_be_f8.npy", a.astype(">f8"))
        save(name + "_F_be_f8.npy", np.asfortranarray(a.astype(">f8")))


if __name__ == "__main__":
    main()
