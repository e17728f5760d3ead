#!/usr/bin/python3
"""Times the library's readers against their NumPy and SciPy peers on the same files.

Each reader reads each file in a fresh process: "cold" is the first read of that process (every
page of the result touched for the first time), "warm" the best of five reads in one process. The
files stay in the page cache between runs, so both measure the reader, not the disk; `cat` gives
the cost of moving the bytes. Peers: numpy.load (.npy), scipy.sparse.load_npz (.npz),
numpy.loadtxt (CSV). Ratios above 1 mean the library's reader is faster.

usage: bench/compare_readers.py <build dir> [work dir]
The files (about 500 MB) are made in a temporary folder that is removed when the script ends, also
after an error or Ctrl-C; a work dir given instead keeps them, and they are made there only once.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.sparse

RUNS = 3  # fresh processes per measurement; the median is reported

PEER = {
    "npy": "numpy.load('{f}')",
    "npz": "scipy.sparse.load_npz('{f}')",
    "csv": "numpy.loadtxt('{f}', delimiter=',')",
}

PEER_SCRIPT = """
import time, numpy, scipy.sparse
t = time.perf_counter(); a = {call}; cold = time.perf_counter() - t
warm = min((lambda t: ({call}, time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(5))
print(cold, warm)
"""


def make_files(work):
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(7)
    files = {}
    npy = os.path.join(work, "dense_400MB.npy")
    if not os.path.exists(npy):
        np.save(npy, rng.random((5000, 10000)))  # 5e7 doubles, 400 MB
    files["npy"] = npy
    npz = os.path.join(work, "sparse_1e7.npz")
    if not os.path.exists(npz):
        m = scipy.sparse.random(100000, 10000, density=0.01, format="csr", random_state=7)  # 1e7 values
        scipy.sparse.save_npz(npz, m, compressed=False)
    files["npz"] = npz
    csv = os.path.join(work, "dense_8MB.csv")
    if not os.path.exists(csv):
        np.savetxt(csv, rng.random((1000, 1000)), fmt="%.17g", delimiter=",")  # 1e6 doubles
    files["csv"] = csv
    return files


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def time_library(build, kind, path):
    colds, warms = [], []
    env = dict(os.environ, TARNELLA_READ_FILE=path, TARNELLA_READ_KIND=kind)
    for _ in range(RUNS):
        out = subprocess.run([os.path.join(build, "bench", "file_read_bench"), "--benchmark_format=json"],
                             env=env, check=True, capture_output=True, text=True).stdout
        runs = {b["name"]: b for b in json.loads(out)["benchmarks"]}
        colds.append(runs["ReadNamedFile/cold/iterations:1/real_time"]["real_time"] / 1e3)
        warms.append(runs["ReadNamedFile/warm/iterations:5/real_time"]["real_time"] / 1e3)
    return median(colds), median(warms)


def time_peer(kind, path):
    colds, warms = [], []
    script = PEER_SCRIPT.format(call=PEER[kind].format(f=path))
    for _ in range(RUNS):
        cold, warm = map(float, subprocess.run([sys.executable, "-c", script], check=True,
                                               capture_output=True, text=True).stdout.split())
        colds.append(cold)
        warms.append(warm)
    return median(colds), median(warms)


def time_cat(path):
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return median(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if len(sys.argv) > 2:
        compare(build, sys.argv[2])
    else:
        with tempfile.TemporaryDirectory(prefix="tarnella-compare-readers-") as work:
            compare(build, work)


def compare(build, work):
    files = make_files(work)
    print(f"{'file':<22}{'MB':>7}{'cat GB/s':>10}{'ours cold':>11}{'peer cold':>11}{'cold x':>8}"
          f"{'ours warm':>11}{'peer warm':>11}{'warm x':>8}{'warm/cat':>10}")
    for kind, path in files.items():
        size = os.path.getsize(path)
        cat = time_cat(path)
        ours_cold, ours_warm = time_library(build, kind, path)
        peer_cold, peer_warm = time_peer(kind, path)
        print(f"{os.path.basename(path):<22}{size / 1e6:>7.0f}{size / cat / 1e9:>10.2f}"
              f"{ours_cold * 1e3:>9.0f}ms{peer_cold * 1e3:>9.0f}ms{peer_cold / ours_cold:>8.2f}"
              f"{ours_warm * 1e3:>9.0f}ms{peer_warm * 1e3:>9.0f}ms{peer_warm / ours_warm:>8.2f}"
              f"{cat / ours_warm:>10.2f}")


if __name__ == "__main__":
    main()
