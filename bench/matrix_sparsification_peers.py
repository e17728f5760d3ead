#!/usr/bin/python3
"""Times bench/matrix_sparsification_bench beside the same operations in NumPy and SciPy.

Usage: /usr/bin/python3 bench/matrix_sparsification_peers.py [BUILD_DIR]   (default: build)

Runs the benchmark binary of BUILD_DIR/bench, then each peer at the same size on a fresh copy of a
uniform [0, 1) matrix (float32, float64 for the diffusion kernel; the copy untimed, like the
benchmark's), best of a few passes, with the BLAS held to one thread. Prints per case the time of
both, their ratio (peer time / ours, so above 1 means we are faster), and the bandwidth of one read
of the input against one core's read bandwidth of about 25 GB/s.
"""
import json
import os
import subprocess
import sys
import time

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import numpy as np  # noqa: E402  (after the thread settings)
import scipy.sparse  # noqa: E402

MACHINE_LIMIT_GBS = 25.0
K = 10


def dense_knn(m):
    """The k largest of every row by argpartition, the rest zero."""
    idx = np.argpartition(m, -K, axis=1)[:, -K:]
    out = np.zeros_like(m)
    np.put_along_axis(out, idx, np.take_along_axis(m, idx, axis=1), axis=1)
    return out


def sparse_knn(s):
    """The same over a CSR matrix whose rows hold equally many stored entries."""
    rows = s.shape[0]
    per = s.indptr[1] - s.indptr[0]
    data = s.data.reshape(rows, per)
    idx = np.argpartition(data, -K, axis=1)[:, -K:]
    idx.sort(axis=1)
    cols = np.take_along_axis(s.indices.reshape(rows, per), idx, axis=1)
    vals = np.take_along_axis(data, idx, axis=1)
    return scipy.sparse.csr_matrix((vals.ravel(), cols.ravel(), np.arange(0, rows * K + 1, K)), shape=s.shape)


def pnn(m, p=0.25):
    """Sort every row, keep the entries whose predecessors sum to at most p times the row sum."""
    order = np.argsort(-m, axis=1, kind="stable")
    ordered = np.take_along_axis(m, order, axis=1)
    before = np.cumsum(ordered, axis=1) - ordered
    keep = before <= m.sum(axis=1, keepdims=True) * p
    out = np.zeros_like(m)
    np.put_along_axis(out, order, np.where(keep, ordered, 0), axis=1)
    return out


def swarp_clip(m, alpha=2.0, beta=0.3, lower=0.1, upper=0.9):
    """Row-normalised swarp then clip, as one NumPy expression in the array's own precision."""
    r = m.max(axis=1, keepdims=True)
    x = m * (1 / r)
    c = m.dtype.type(1 / np.log2(beta))
    inside = (x >= 1e-30) & (x <= 0.99999999999999)
    powered = np.power(x, c, where=inside, out=np.ones_like(x))
    y = np.where(inside, 1 / (1 + (powered - 1) ** alpha), x)
    y = np.clip((y - lower) * m.dtype.type(1 / (upper - lower)), 0, 1)
    return y * r


def diffusion(a):
    return np.linalg.inv(np.eye(a.shape[0]) + np.diag(a.sum(axis=1)) - a)


def make_sparse(rows):
    rng = np.random.default_rng(7)
    per, cols = 1000, 20000
    data = rng.random(rows * per, dtype=np.float32)
    indices = np.tile(np.arange(per, dtype=np.int32) * 20, rows)
    return scipy.sparse.csr_matrix((data, indices, np.arange(0, rows * per + 1, per)), shape=(rows, cols))


def make_dense(n, dtype):
    m = np.random.default_rng(7).random((n, n)).astype(dtype)
    return (m + m.T) / 2 if dtype == np.float64 else m


# (benchmark name, size, peer label, peer, input maker, bytes of one read of the input, passes)
CASES = [
    ("BM_DenseKNN", 4096, "argpartition k=10", dense_knn, lambda: make_dense(4096, np.float32), 4096 * 4096 * 4, 3),
    ("BM_DenseKNN", 1000, "argpartition k=10", dense_knn, lambda: make_dense(1000, np.float32), 1000 * 1000 * 4, 10),
    ("BM_SparseKNN", 10000, "argpartition of CSR rows", sparse_knn, lambda: make_sparse(10000), 10**7 * 8, 3),
    ("BM_PNN", 2048, "argsort + cumsum", pnn, lambda: make_dense(2048, np.float32), 2048 * 2048 * 4, 3),
    ("BM_SwarpClip", 4096, "float32 expression", swarp_clip, lambda: make_dense(4096, np.float32),
     4096 * 4096 * 4, 3),
    ("BM_Diffusion", 2000, "numpy.linalg.inv, 1 thread", diffusion, lambda: make_dense(2000, np.float64),
     2000 * 2000 * 8, 2),
]


def run_benchmarks(build_dir):
    path = os.path.join(build_dir, "bench", "matrix_sparsification_bench")
    out = subprocess.run([path, "--benchmark_format=json", "--benchmark_min_time=0.3"], check=True,
                         capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        parts = b["name"].split("/")
        times[parts[0] + "/" + parts[1]] = b["real_time"] * scale
    return times


def time_peer(function, source, passes):
    best = float("inf")
    for _ in range(passes):
        work = source.copy()
        start = time.perf_counter()
        function(work)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    ours = run_benchmarks(build_dir)
    print(f"{'case':<14}{'size':>6}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}{'ours GB/s':>11}"
          f"{'% of 25':>9}  peer")
    for name, size, label, function, make, nbytes, passes in CASES:
        key = f"{name}/{size}"
        if key not in ours:
            continue
        peer = time_peer(function, make(), passes)
        mine = ours[key]
        gbs = nbytes / mine / 1e9
        print(f"{name[3:]:<14}{size:>6}{mine * 1e3:>10.2f}{peer * 1e3:>10.2f}{peer / mine:>11.2f}{gbs:>11.2f}"
              f"{100 * gbs / MACHINE_LIMIT_GBS:>8.0f}%  {label}")


if __name__ == "__main__":
    main()
