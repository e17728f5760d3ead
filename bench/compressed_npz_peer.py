#!/usr/bin/python3
"""Times the reading of compressed .npz archives against scipy.sparse.load_npz and numpy.load, and
against what it is bound by: zlib's own inflate of the same members plus the library's read of the
same matrix stored uncompressed.

Each reader reads each file in fresh processes (bench/compare_readers.py's method: "warm" is the
best of five reads in one process, the median over three processes is shown). "zlib" is Python's
zlib.decompress of the archive's raw deflate members, best of five. The last column is the
library's warm read of the compressed archive divided by zlib + its warm read of the stored twin:
at most 1 when reading a compressed archive costs no more than inflating it plus today's read.

usage: bench/compressed_npz_peer.py <build dir> [work dir]
"""
import os
import struct
import sys
import tempfile
import time
import zipfile
import zlib

import numpy as np
import scipy.sparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_readers  # noqa: E402  (the timing of fresh processes)

compare_readers.PEER["npzdense"] = "numpy.load('{f}')['arr_0']"


def make_files(work):
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(64)
    files = []
    # A sparse csr of 5e6 values with two decimals (as measurements are), and its stored twin.
    m = scipy.sparse.random(50000, 10000, density=0.01, format="csr", random_state=64)
    m.data = np.round(m.data * 100) / 100
    for compressed in (True, False):
        name = os.path.join(work, f"sparse_5e6_{'compressed' if compressed else 'stored'}.npz")
        if not os.path.exists(name):
            scipy.sparse.save_npz(name, m, compressed=compressed)
        files.append(("npz", name))
    # A dense 4000 x 2500 float64 matrix of counts, np.savez_compressed and np.savez.
    d = rng.poisson(3.0, (4000, 2500)).astype(np.float64)
    for compressed in (True, False):
        name = os.path.join(work, f"dense_1e7_{'compressed' if compressed else 'stored'}.npz")
        if not os.path.exists(name):
            (np.savez_compressed if compressed else np.savez)(name, d)
        files.append(("npzdense", name))
    return files


def raw_members(path):
    """The raw deflate data of each member, read through the local headers."""
    out = []
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            f.seek(info.header_offset + 30 + name_length + extra_length)
            out.append(f.read(info.compress_size))
    return out


def time_zlib(path):
    members = raw_members(path)
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        for raw in members:
            zlib.decompress(raw, -15)
        best = min(best, time.perf_counter() - t)
    inflated = sum(len(zlib.decompress(raw, -15)) for raw in members)
    return best, inflated


def compare(build, work):
    files = make_files(work)
    warm_of = {}
    print(f"{'file':<28}{'MB':>6}{'ours warm':>11}{'peer warm':>11}{'peer/ours':>11}{'zlib':>9}"
          f"{'zlib GB/s':>11}{'ours/(zlib+stored)':>20}")
    for kind, path in files:
        ours_cold, ours_warm = compare_readers.time_library(build, kind, path)
        peer_cold, peer_warm = compare_readers.time_peer(kind, path)
        warm_of[path] = ours_warm
        line = (f"{os.path.basename(path):<28}{os.path.getsize(path) / 1e6:>6.0f}{ours_warm * 1e3:>9.0f}ms"
                f"{peer_warm * 1e3:>9.0f}ms{peer_warm / ours_warm:>11.2f}")
        if "compressed" in path:
            z, inflated = time_zlib(path)
            stored = path.replace("compressed", "stored")
            if stored not in warm_of:
                warm_of[stored] = compare_readers.time_library(build, kind, stored)[1]
            line += f"{z * 1e3:>7.0f}ms{inflated / z / 1e9:>11.2f}{ours_warm / (z + warm_of[stored]):>20.2f}"
        print(line)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if len(sys.argv) > 2:
        compare(build, sys.argv[2])
    else:
        with tempfile.TemporaryDirectory(prefix="tarnella-compressed-npz-") as work:
            compare(build, work)


if __name__ == "__main__":
    main()
