#!/usr/bin/python3
"""quellmix-mpi beside one process (run by hand): quality, memory per process and speed of the
partition-and-merge greedy on the landmark form.

Usage: distributed_peer.py QUELLMIX_MPI [items] [landmarks] [ks] [processes]
       (defaults: 1000000 100 10,100,1000 1,2,4,8)
       distributed_peer.py QUELLMIX_MPI features [items] [features] [ks] [processes] [beyond-items]
       (defaults: 80000 64 10,100,1000 2,4,8 100000; the feature form, below)

- Data: blobs (20 Gaussian clusters in 16 dimensions) and landmarks drawn near them; the matrix is
  exp(-|x - l|^2 / (2 s^2)), items x landmarks, float32 .npy, written once into a temporary folder.
- Quality: f(S) over all items of the P-process summary over the one-process summary (-np 1 is
  quellmix's own greedy), per k and P; the values are the runs' own "f(Solution)" lines, which are
  exact over all items (and checked here with NumPy for the smaller k).
- Memory: each process's peak resident size (/usr/bin/time %M around every rank), the largest over
  the ranks, beside the one-process peak / P.
- Speed: wall time of the whole mpirun per P, and the ratio of P = 1 to P.
"""
import heapq
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np


# ---- The feature form: items x features, {COSSIM(TRANSPOSE())}, whose n x n similarity one process
# cannot hold from about 75,000 items on this machine (24 GiB). Up to 8 GiB of similarity the
# reference is quellmix's own greedy (-np 1); past it, a NumPy peer: the lazy greedy over the cosines
# formed a batch of rows at a time (the same choices as the plain greedy up to ties; slow, as every
# bound drops after the first choice). f(S) of every summary is recomputed here over all items.
def feature_blobs(path, n, d):
    rng = np.random.default_rng(2026)
    centres = np.abs(rng.normal(size=(20, d))) * 3
    x = np.abs(centres[rng.integers(0, 20, n)] + rng.normal(size=(n, d))).astype(np.float32)
    np.save(path, x)
    return x


def feature_value(U, order):
    """f(S) over all items, normalised by f(V) = n (every item's cosine with itself is 1)."""
    best = np.zeros(len(U), np.float32)
    for start in range(0, len(order), 256):
        best = np.maximum(best, np.maximum((U[order[start:start + 256]] @ U.T).max(axis=0), 0))
    return best.astype(np.float64).sum() / len(U)


def feature_singleton_gains(U):
    """Every item's f({i}) * n, the first step of the greedy, formed once for every k: the features
    are non-negative, so every cosine is, and a row's sum is u_i . (sum of all u_j)."""
    sums = U.astype(np.float64) @ U.astype(np.float64).sum(axis=0)
    heap = [(-g, i) for i, g in enumerate(sums)]
    heapq.heapify(heap)
    return heap


def feature_peer_greedy(U, k, singletons, batch=1024):
    """The lazy greedy, its stale bounds in a heap; the candidates on top are evaluated a batch at a
    time (one product for the batch), and the best of a batch is taken when no bound left beats it."""
    n = len(U)
    heap = list(singletons)
    current = np.zeros(n, np.float32)
    order = []
    while len(order) < k and heap:
        popped = [heapq.heappop(heap) for _ in range(min(batch, len(heap)))]
        idx = np.array([i for _, i in popped])
        rows = U[idx] @ U.T
        gains = np.maximum(rows - current, 0).astype(np.float64).sum(axis=1)
        best = int(np.argmax(gains))
        if not heap or gains[best] >= -heap[0][0]:
            order.append(int(idx[best]))
            current = np.maximum(current, rows[best])
            gains[best] = np.nan
        for g, i in zip(gains, idx):
            if not np.isnan(g):
                heapq.heappush(heap, (-g, int(i)))
    return order


def feature_run(prog, P, k, path, extra=()):
    # The ranks' peaks are appended to one file, a line each: on a shared standard error the lines of
    # several ranks could interleave.
    peaks = path + ".peaks"
    if os.path.exists(peaks):
        os.remove(peaks)
    cmd = MPIRUN + ["-np", str(P), "/usr/bin/time", "-a", "-o", peaks, "-f", "maxrss_kb %M", prog, "-flfilename", path,
                    "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", str(k), "-ctrl-logorder", "-cloglevel",
                    "info"] + list(extra)
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    value = float(re.search(r"f\(Solution\) = (\S+)", p.stdout).group(1))
    order = [int(x) for x in re.search(r"order = np.array\(\[([^\]]*)\]", p.stdout).group(1).split(",") if x]
    with open(peaks) as f:
        rss = [int(x) / 1024 for x in re.findall(r"maxrss_kb (\d+)", f.read())]
    return value, order, wall, max(rss)


def feature_form(prog, args):
    """distributed_peer.py QUELLMIX_MPI features [items] [features] [ks] [processes] [beyond-items]"""
    n = int(args[0]) if len(args) > 0 else 80000
    d = int(args[1]) if len(args) > 1 else 64
    ks = [int(x) for x in (args[2] if len(args) > 2 else "10,100,1000").split(",")]
    Ps = [int(x) for x in (args[3] if len(args) > 3 else "2,4,8").split(",")]
    beyond = int(args[4]) if len(args) > 4 else 100000
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "features.npy")
        x = feature_blobs(path, n, d)
        U = x / np.linalg.norm(x, axis=1)[:, None]
        print(f"feature form: {n} items x {d} features, COSSIM; one process would hold "
              f"{4 * n * n / 2**30:.1f} GiB of similarity")
        print(f"{'k':>6} {'P':>3} {'f(S)':>12} {'peer f(S)':>12} {'ratio':>8} {'printed-f':>10} {'wall s':>8} "
              f"{'peak MiB':>9} {'(n/P)^2 MiB':>11}")
        # One process holds the similarity up to about a third of the machine: quellmix's own greedy
        # (quellmix-mpi -np 1) is then the reference; past it, the NumPy peer.
        in_one = 4 * n * n < 8 * 2**30
        singletons = None if in_one else feature_singleton_gains(U)
        for k in ks:
            start = time.perf_counter()
            if in_one:
                peer = feature_value(U, feature_run(prog, 1, k, path)[1])
            else:
                peer = feature_value(U, feature_peer_greedy(U, k, singletons))
            peer_wall = time.perf_counter() - start
            for P in Ps:
                value, order, wall, rss = feature_run(prog, P, k, path)
                check = feature_value(U, order)
                print(f"{k:>6} {P:>3} {check:>12.8f} {peer:>12.8f} {check / peer:>8.5f} {value - check:>10.2e} "
                      f"{wall:>8.2f} {rss:>9.0f} {4 * (n / P) ** 2 / 2**20:>11.0f}   "
                      f"({'one process' if in_one else 'NumPy peer'} {peer_wall:.1f} s)")
        if beyond:
            path = os.path.join(folder, "beyond.npy")
            feature_blobs(path, beyond, d)
            value, order, wall, rss = feature_run(prog, 8, 100, path)
            print(f"beyond one process: {beyond} x {d}, P = 8, k = 100: f(S) = {value:.8f}, wall {wall:.1f} s, "
                  f"largest process peak {rss:.0f} MiB (bound 1536 MiB; one process would need "
                  f"{4 * beyond * beyond / 2**30:.1f} GiB)")


if len(sys.argv) > 2 and sys.argv[2] == "features":
    MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]
    feature_form(sys.argv[1], sys.argv[3:])
    sys.exit(0)

prog = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
m = int(sys.argv[3]) if len(sys.argv) > 3 else 100
ks = [int(x) for x in (sys.argv[4] if len(sys.argv) > 4 else "10,100,1000").split(",")]
Ps = [int(x) for x in (sys.argv[5] if len(sys.argv) > 5 else "1,2,4,8").split(",")]
MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]


def blobs(path):
    rng = np.random.default_rng(2026)
    centres = rng.normal(size=(20, 16)) * 3
    landmarks = centres[rng.integers(0, 20, m)] + rng.normal(size=(m, 16))
    out = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(n, m))
    for start in range(0, n, 100000):
        stop = min(n, start + 100000)
        x = centres[rng.integers(0, 20, stop - start)] + rng.normal(size=(stop - start, 16))
        d = (x * x).sum(1)[:, None] - 2 * x @ landmarks.T + (landmarks * landmarks).sum(1)[None, :]
        out[start:stop] = np.exp(-np.maximum(d, 0) / (2 * 16.0))
    out.flush()
    del out


def run(P, k, path):
    cmd = MPIRUN + ["-np", str(P), "/usr/bin/time", "-f", "maxrss_kb %M", prog, "-flfilename", path, "-sumsize",
                    str(k), "-ctrl-logorder", "-cloglevel", "info"]
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    value = float(re.search(r"f\(Solution\) = (\S+)", p.stdout).group(1))
    order = [int(x) for x in re.search(r"order = np.array\(\[([^\]]*)\]", p.stdout).group(1).split(",") if x]
    rss = max(int(x) for x in re.findall(r"maxrss_kb (\d+)", p.stderr)) / 1024
    return value, order, wall, rss


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "blobs.npy")
    blobs(path)
    M = np.load(path, mmap_mode="r")
    whole = np.maximum(M.max(axis=0), 0).astype(np.float64).sum()
    print(f"landmark form: {n} items x {m} landmarks ({os.path.getsize(path) / 2**20:.0f} MiB), blobs")
    print(f"{'k':>6} {'P':>3} {'f(S)':>12} {'ratio':>8} {'wall s':>8} {'speed-up':>8} {'peak MiB':>9} "
          f"{'1.2 x one/P':>11}")
    for k in ks:
        base = None
        for P in Ps:
            value, order, wall, rss = run(P, k, path)
            if k <= 100:
                check = np.maximum(np.asarray(M[sorted(order)]).max(axis=0), 0).astype(np.float64).sum() / whole
                assert abs(check - value) < 1e-6, (check, value)
            if base is None:
                base = (value, wall, rss)
            print(f"{k:>6} {P:>3} {value:>12.8f} {value / base[0]:>8.5f} {wall:>8.2f} {base[1] / wall:>8.2f} "
                  f"{rss:>9.0f} {1.2 * base[2] / P:>11.0f}")
