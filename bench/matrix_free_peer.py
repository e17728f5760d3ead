#!/usr/bin/python3
"""The matrix-free road of facility location against the dense road, run side by side on the same CPUs.

For each case: the whole run's wall time and peak memory (the child's maximum resident set) on both
roads where the dense one fits, the same bits of the summaries and gains (cmp of the output files),
and, for the sizes the dense road cannot hold, f(S) and every gain of the order worked out in NumPy over
all items, a block of rows at a time. Figures are ratios of one road to the other, from runs on the same
CPUs at the same time of day; run it under `taskset -c 2-7` on a machine shared with builds.

The small case summarises to each size of `--small-k` (100 by default; 100,1000 for both sizes the
matrix-free road was measured at). Each case runs its roads in turn, `--rounds` times (3 by default; `--large-rounds`, 1 by default, for
the sizes the dense road cannot hold), and reports the shortest time and the largest peak of each road.
The product kernel's rate is measured as the pass alone (a summary of one item) on the small case's
items, n^2 d multiply-adds over its time, and the million-item run is set against it.

With --peer QUELLMIX2 (another build, main's say), each case also runs the peer's matrix-free road,
interleaved with this build's, and reports the ratios of time and peak to it and whether the two
give the same bits. Each matrix-free run logs at debug level to a file, from which the rows the
greedy's context formed (for the gain bounds and for the gains) are read, where the build logs them.

Usage: matrix_free_peer.py QUELLMIX [--cases small,roads,large,million] [--threads T] [--rounds R]
                           [--small-k 100] [--large-rounds R] [--large-k 100,1000] [--peer QUELLMIX2]
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

COSINE = "{RELU(COSSIM(TRANSPOSE()))}"
PEER = None  # the other build, from --peer
ROWS = re.compile(r"rows formed so far: (\d+) for the bounds, (\d+) for the gains")


def rows_formed(folder, log):
    """The rows formed for the gain bounds and for the gains, from the run's last debug line, or None."""
    try:
        found = ROWS.findall(open(os.path.join(folder, log)).read())
    except OSError:
        return None
    return (int(found[-1][0]), int(found[-1][1])) if found else None


def run_fresh(quellmix, args, folder):
    """The run in a process of its own, so that its peak is its own."""
    code = ("import resource,subprocess,sys,time\n"
            "s=time.perf_counter();r=subprocess.run(sys.argv[1:],capture_output=True)\n"
            "t=time.perf_counter()-s\n"
            "sys.stderr.write(r.stderr.decode())\n"
            "print(t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss*1024, r.returncode)\n")
    done = subprocess.run([sys.executable, "-c", code, quellmix] + args, cwd=folder, capture_output=True)
    seconds, peak, status = done.stdout.decode().split()
    if int(status) != 0:
        sys.stderr.write(done.stderr.decode())
    return float(seconds), int(peak), int(status)


def unit_rows(items):
    x = items.astype(np.float64)
    return x / np.maximum(np.linalg.norm(x, axis=1, keepdims=True), 1e-300)


def ground_set_value(x, block=512):
    """f(V) under RELU(cosine) of unit rows x: the sum of the column maxima, a block of rows at a time."""
    column_max = np.zeros(x.shape[0])
    for i0 in range(0, x.shape[0], block):
        column_max = np.maximum(column_max, np.maximum(x[i0:i0 + block] @ x.T, 0).max(axis=0))
    return column_max.sum()


def cosine_summary_check(items, order, gains, block=512, whole_pass_below=2e11, f_v=None):
    """f(S) and each gain of the order under RELU(cosine), normalised by f(V), in float64 over blocks of
    all items. Where the pass over all pairs for f(V) would cost NumPy more than `whole_pass_below`
    multiply-adds (its BLAS may be the reference one), f(V) is the one that makes the first gain the
    program's, and every later gain is checked against it. A given `f_v` is taken as it is."""
    x = unit_rows(items)
    n = x.shape[0]
    raw = []
    maxima = np.zeros(n)
    for v in order:
        row = np.zeros(n)
        for j0 in range(0, n, 1 << 16):
            row[j0:j0 + (1 << 16)] = np.maximum(x[j0:j0 + (1 << 16)] @ x[v], 0)
        raw.append(np.maximum(row - maxima, 0).sum())
        maxima = np.maximum(maxima, row)
    if f_v is not None:
        scale = "f(V) given"
    elif float(n) * n * x.shape[1] < whole_pass_below:
        f_v, scale = ground_set_value(x, block), "f(V) from all pairs"
    else:
        f_v, scale = raw[0] / gains[0], "f(V) from the first gain"
    want = np.array(raw) / f_v
    worst = float(np.max(np.abs(want - gains) / np.maximum(np.abs(want), 1e-30)))
    return maxima.sum() / f_v, worst, scale


def case(quellmix, folder, n, d, k, spec, roads, threads, rounds):
    rng = np.random.default_rng(n + d + k)
    items = rng.standard_normal((n, d)).astype(np.float32)
    np.save(os.path.join(folder, "items.npy"), items)
    if PEER is not None and "always" in roads:
        roads = tuple(roads) + ("peer",)
    runs = {road: [] for road in roads}
    for _ in range(rounds):
        # The roads interleaved, so that a change of the machine's load falls on both.
        for road in roads:
            args = ["-flfilename", "items.npy", "-fltransformation", spec, "-sumsize", str(k), "-flmatrixfree",
                    "always" if road == "peer" else road, "-outfilesummary", "order-%s.npy" % road,
                    "-outfilegains", "gains-%s.npy" % road, "-numlibthreads", str(threads)]
            if road != "never":
                args += ["-loglevels", "optm=debug", "-flogfilename", "log-%s.txt" % road, "-floglevel", "debug"]
            runs[road].append(run_fresh(PEER if road == "peer" else quellmix, args, folder))
    results = {}
    for road in roads:
        results[road] = (min(r[0] for r in runs[road]), max(r[1] for r in runs[road]),
                         max(r[2] for r in runs[road]))
        rows = rows_formed(folder, "log-%s.txt" % road)
        print("  %-6s %8.2f s  peak %8.1f MB  status %d  (shortest of %d; times %s)%s" %
              (road, results[road][0], results[road][1] / 1e6, results[road][2], rounds,
               " ".join("%.2f" % r[0] for r in runs[road]),
               "" if rows is None else "  rows formed: %d for the bounds, %d for the gains" % rows), flush=True)
    if "peer" in results:
        same = all(open(os.path.join(folder, "%s-peer.npy" % kind), "rb").read() ==
                   open(os.path.join(folder, "%s-always.npy" % kind), "rb").read() for kind in ("order", "gains"))
        print("  same bits as the peer: %s; time always/peer %.2f; peak always/peer %.3f" %
              (same, results["always"][0] / results["peer"][0], results["always"][1] / results["peer"][1]))
    if "never" in results and "always" in results:
        same = all(open(os.path.join(folder, "%s-never.npy" % kind), "rb").read() ==
                   open(os.path.join(folder, "%s-always.npy" % kind), "rb").read() for kind in ("order", "gains"))
        print("  same bits: %s; time always/never %.2f; peak always/never %.3f" %
              (same, results["always"][0] / results["never"][0], results["always"][1] / results["never"][1]))
    elif spec == COSINE and results.get("always", (0, 0, 1))[2] == 0 and k > 1:
        order = np.load(os.path.join(folder, "order-always.npy")).astype(int).ravel()
        gains = np.load(os.path.join(folder, "gains-always.npy")).astype(np.float64).ravel()
        value, worst, scale = cosine_summary_check(items, order, gains)
        print("  NumPy (%s): f(S) = %.7f, sum of gains %.7f, largest relative gain difference %.2e" %
              (scale, value, gains.sum(), worst))
    return results


def other_roads(quellmix, folder, threads, rounds, processes=4):
    """The same summary by the other roads a user has past memory: the sparse 10 nearest neighbours
    (-spflfilename, another objective) and quellmix-mpi over `processes` processes (an approximation of
    the greedy), each summary's f(S) worked out in NumPy under the exact objective over all items."""
    n, d, k = 20000, 64, 100
    print("20,000 x 64, cosine (RELU), k = 100: every road, f(S) under the exact objective", flush=True)
    case(quellmix, folder, n, d, k, COSINE, ("always", "never"), threads, rounds)
    items = np.load(os.path.join(folder, "items.npy"))
    f_v = ground_set_value(unit_rows(items))
    mpi = [os.path.join(os.path.dirname(quellmix), "quellmix-mpi")]
    mpirun = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--mca", "btl", "self,vader", "--mca", "pml",
              "ob1", "--bind-to", "none", "-np", str(processes)]
    out = ["-sumsize", str(k), "-outfilesummary", "order-road.npy", "-outfilegains", "gains-road.npy"]
    roads = [
        ("matrix-free", [quellmix, "-flfilename", "items.npy", "-fltransformation", COSINE, "-flmatrixfree",
                         "always", "-numlibthreads", str(threads)]),
        ("dense", [quellmix, "-flfilename", "items.npy", "-fltransformation", COSINE, "-flmatrixfree", "never",
                   "-numlibthreads", str(threads)]),
        ("sparse kNN 10", [quellmix, "-spflfilename", "items.npy", "-spfltransformation",
                           "{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}", "-numlibthreads",
                           str(threads)]),
        ("quellmix-mpi P=%d" % processes, mpirun + mpi + ["-flfilename", "items.npy", "-fltransformation", COSINE,
                                                         "-numlibthreads", "1"]),
    ]
    for name, command in roads:
        times = []
        for _ in range(rounds):
            seconds, peak, status = run_fresh(command[0], command[1:] + out, folder)
            times.append(seconds)
        order = np.load(os.path.join(folder, "order-road.npy")).astype(int).ravel()
        gains = np.load(os.path.join(folder, "gains-road.npy")).astype(np.float64).ravel()
        value, _, _ = cosine_summary_check(items, order, gains, f_v=f_v)
        print("  %-18s %8.2f s  peak %8.1f MB a process  status %d  f(S) = %.7f" %
              (name, min(times), peak / 1e6, status, value), flush=True)


def pass_rate(quellmix, folder, threads, rounds):
    """Multiply-adds a second of the pass over all pairs alone: a summary of one item of 20,000 x 64."""
    n, d = 20000, 64
    print("the pass alone: 20,000 x 64, cosine (RELU), k = 1", flush=True)
    results = case(quellmix, folder, n, d, 1, COSINE, ("always",), threads, rounds)
    rate = float(n) * n * d / results["always"][0]
    print("  %.1f G multiply-adds a second" % (rate / 1e9), flush=True)
    return rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("quellmix")
    parser.add_argument("--cases", default="small")
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--large-rounds", type=int, default=1)
    parser.add_argument("--small-k", default="100")
    parser.add_argument("--large-k", default="100,1000")
    parser.add_argument("--peer", default=None)
    options = parser.parse_args()
    global PEER
    PEER = None if options.peer is None else os.path.abspath(options.peer)
    quellmix = os.path.abspath(options.quellmix)
    folder = tempfile.mkdtemp(prefix="matrix-free-peer-")
    wanted = options.cases.split(",")
    if "small" in wanted:
        for k in [int(k) for k in options.small_k.split(",")]:
            print("20,000 x 64, cosine (RELU), k = %d" % k, flush=True)
            case(quellmix, folder, 20000, 64, k, COSINE, ("always", "never"), options.threads, options.rounds)
        print("20,000 x 64, RBF kernel, k = 100", flush=True)
        case(quellmix, folder, 20000, 64, 100, "{RBFKERNEL(TRANSPOSE())}", ("always", "never"), options.threads,
             options.rounds)
    if "roads" in wanted:
        other_roads(quellmix, folder, options.threads, options.rounds)
    if "large" in wanted:
        for k in [int(k) for k in options.large_k.split(",")]:
            print("100,000 x 64, cosine (RELU), k = %d" % k, flush=True)
            case(quellmix, folder, 100000, 64, k, COSINE, ("always",), options.threads, options.large_rounds)
    if "million" in wanted:
        rate = pass_rate(quellmix, folder, options.threads, options.rounds)
        print("1,000,000 x 64, cosine (RELU), k = 100", flush=True)
        results = case(quellmix, folder, 1000000, 64, 100, COSINE, ("always",), options.threads,
                       options.large_rounds)
        print("  the pass alone is 6.4e13 multiply-adds, %.0f s at the measured rate: the whole run took %.2fx "
              "that" % (6.4e13 / rate, results["always"][0] / (6.4e13 / rate)))

if __name__ == "__main__":
    main()
