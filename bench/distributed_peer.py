#!/usr/bin/python3
"""quellmix-mpi beside one process (run by hand): quality, memory per process and speed of the
partition-and-merge greedy on the landmark form.

Usage: distributed_peer.py QUELLMIX_MPI [items] [landmarks] [ks] [processes]
       (defaults: 1000000 100 10,100,1000 1,2,4,8)

- Data: blobs (20 Gaussian clusters in 16 dimensions) and landmarks drawn near them; the matrix is
  exp(-|x - l|^2 / (2 s^2)), items x landmarks, float32 .npy, written once into a temporary folder.
- Quality: f(S) over all items of the P-process summary over the one-process summary (-np 1 is
  quellmix's own greedy), per k and P; the values are the runs' own "f(Solution)" lines, which are
  exact over all items (and checked here with NumPy for the smaller k).
- Memory: each process's peak resident size (/usr/bin/time %M around every rank), the largest over
  the ranks, beside the one-process peak / P.
- Speed: wall time of the whole mpirun per P, and the ratio of P = 1 to P.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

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
