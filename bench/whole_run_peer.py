#!/usr/bin/python3
"""Whole runs through the program, from a float32 .npy file of features to a summary of 10, beside
the same commit at one thread, beside the products alone, and beside NumPy with OpenBLAS computing the
same similarity alone.

Workloads (float32 entries uniform in [0, 1), "near the origin"):
  cossim   {COSSIM(TRANSPOSE())}        20,000 x 64
  rbf      {RBFKERNEL(TRANSPOSE())}     20,000 x 64
  euclid   {EUCLIDEAN(TRANSPOSE())}     10,000 x 512
  mahal    {MAHALANOBIS(TRANSPOSE())}    4,000 x 256
  knn      -spflfilename, {TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}  50,000 x 64 (skipped when
           the machine's available memory is below 1.5 times its dense cosine)
  fl       a 20,000 x 2,000 facility location matrix used as it stands

For each, the script takes the min and the median of --repeats runs (5) of
- the program at -numlibthreads 1 and at every CPU the process may use (wall clock; the peak RSS of
  one more run of each, from /usr/bin/time -v);
- the product alone, on one thread, into memory already touched (build/whole_run_products_bench, as the
  program forms it at the CPU's widest vector level; for fl a read of the matrix's bytes), the floor the
  one-thread run is compared with;
- with --reference PROGRAM, another build of the program (an earlier commit's) on every CPU;
- NumPy computing the similarity alone with OpenBLAS on every CPU: Debian's libopenblas0-pthread is
  loaded for the peer's process alone through LD_LIBRARY_PATH (nothing else changes).
Quote the machine's load (printed) beside the figures: they are wall-clock times.

    /usr/bin/python3 bench/whole_run_peer.py --build build [--workloads cossim,rbf] [--repeats 5]
                                             [--reference /path/to/earlier/quellmix]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-pthread"

WORKLOADS = {
    "cossim": (20000, 64, ["-flfilename", "{x}", "-fltransformation", "{{COSSIM(TRANSPOSE())}}"], "BlockedInner/20000/64/2/1"),
    "rbf": (20000, 64, ["-flfilename", "{x}", "-fltransformation", "{{RBFKERNEL(TRANSPOSE())}}"], "TriangleInTiles/20000/64/1"),
    "euclid": (10000, 512, ["-flfilename", "{x}", "-fltransformation", "{{EUCLIDEAN(TRANSPOSE())}}"],
               "TriangleInTiles/10000/512/1"),
    "mahal": (4000, 256, ["-flfilename", "{x}", "-fltransformation", "{{MAHALANOBIS(TRANSPOSE())}}"],
              "Mahalanobis/4000/256"),
    "knn": (50000, 64, ["-spflfilename", "{x}", "-spfltransformation", "{{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}}"],
            "BlockedInner/50000/64/2/1"),
    "fl": (20000, 2000, ["-flfilename", "{x}"], None),
}

# The peers: the same similarity, from the loaded features, in NumPy.
PEER = r"""
import sys, time
import numpy as np
X = np.load(sys.argv[1]); kind = sys.argv[2]
start = time.perf_counter()
if kind in ("cossim", "knn"):
    Y = X / np.linalg.norm(X, axis=1, keepdims=True)
    S = Y @ Y.T
elif kind in ("rbf", "euclid"):
    s = np.einsum("ij,ij->i", X, X)
    S = X @ X.T
    S *= -2
    S += s[:, None]
    S += s[None, :]
    np.maximum(S, 0, out=S)
    np.sqrt(S, out=S)
    if kind == "rbf":
        np.negative(S, out=S)
        np.exp(S, out=S)
elif kind == "mahal":
    Q = np.linalg.inv(np.cov(X, rowvar=False)).astype(np.float32)
    XQ = X @ Q
    d = np.einsum("ij,ij->i", XQ, X)
    S = XQ @ X.T
    S *= -2
    S += d[:, None]
    S += d[None, :]
elif kind == "fl":
    S = np.load(sys.argv[1]).max(axis=0)
print(time.perf_counter() - start)
"""


def run_child(args, env=None):
    """Wall seconds and peak resident megabytes of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{' '.join(args)} failed: {err.decode()[-400:]}")
    return wall, out.decode()


def peak_of(args):
    """Peak RSS (MB) of a child, by /usr/bin/time -v's report."""
    done = subprocess.run(["/usr/bin/time", "-v"] + args, capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024.0
    return float("nan")


def summary(times):
    return min(times), statistics.median(times)


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--reference", help="an earlier build of the program, timed on every CPU beside this one")
    parser.add_argument("--keep", help="directory for the generated files (default: a temporary one)")
    a = parser.parse_args()
    import numpy as np

    quellmix = os.path.join(a.build, "quellmix")
    products = os.path.join(a.build, "bench", "whole_run_products_bench")
    cpus = len(os.sched_getaffinity(0))
    print(f"CPUs available: {cpus}; load before: {os.getloadavg()}")
    workdir = a.keep or tempfile.mkdtemp(prefix="whole_run_")
    rng = np.random.default_rng(66)
    rows = []
    for name in a.workloads.split(","):
        n, d, template, product = WORKLOADS[name]
        if name == "knn" and available_bytes() < 1.5 * 4 * n * n:
            print(f"{name}: skipped, {available_bytes() / 2**30:.1f} GB available for a {4 * n * n / 2**30:.1f} GB cosine")
            continue
        x = os.path.join(workdir, f"{name}_{n}x{d}.npy")
        if not os.path.exists(x):
            np.save(x, rng.random((n, d), dtype=np.float32))
        args = [quellmix] + [t.format(x=x) for t in template] + ["-sumsize", "10"]
        one, every, peer, reference = [], [], [], []
        for _ in range(a.repeats):  # interleaved, so that a busy moment hits all alike
            one.append(run_child(args + ["-numlibthreads", "1"])[0])
            every.append(run_child(args)[0])
            if a.reference:
                reference.append(run_child([a.reference] + args[1:])[0])
            env = dict(os.environ, LD_LIBRARY_PATH=OPENBLAS, OPENBLAS_NUM_THREADS=str(cpus))
            peer.append(float(run_child(["/usr/bin/python3", "-c", PEER, x, name], env=env)[1].strip()))
        if product:
            done = subprocess.run([products, f"--benchmark_filter=^{product}(/real_time)?$", f"--benchmark_repetitions={a.repeats}",
                                   "--benchmark_format=json"], capture_output=True, text=True, check=True)
            floor = [b["real_time"] / 1e3 for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
        else:
            floor = []
            for _ in range(a.repeats):
                start = time.perf_counter()
                with open(x, "rb") as f:
                    while f.read(1 << 24):
                        pass
                floor.append(time.perf_counter() - start)
        peak1 = peak_of(args + ["-numlibthreads", "1"])
        peakT = peak_of(args)
        o, e, p, f = summary(one), summary(every), summary(peer), summary(floor)
        rows.append((name, o, e, p, f, peak1, peakT))
        print(f"{name:7s} 1 thread {o[0]:7.2f}/{o[1]:7.2f} s  {cpus} threads {e[0]:7.2f}/{e[1]:7.2f} s  "
              f"speed-up {o[1] / e[1]:5.2f}  product alone {f[0]:6.2f}/{f[1]:6.2f} s (run/product {o[1] / f[1]:5.2f})  "
              f"NumPy+OpenBLAS {p[0]:6.2f}/{p[1]:6.2f} s (run/peer {e[1] / p[1]:5.2f})  peak {peak1:.0f}/{peakT:.0f} MB",
              flush=True)
        if reference:
            r = summary(reference)
            print(f"{name:7s} reference {r[0]:7.2f}/{r[1]:7.2f} s on {cpus} threads (run/reference {e[1] / r[1]:5.2f})",
                  flush=True)
    print(f"load after: {os.getloadavg()}")
    if not a.keep:
        for f in os.listdir(workdir):
            os.remove(os.path.join(workdir, f))
        os.rmdir(workdir)


if __name__ == "__main__":
    main()
