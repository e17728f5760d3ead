#!/usr/bin/python3
"""End to end, as a user runs it: quellmix from its command line against NumPy's load plus a lazy greedy.

The workload of the Python summarisation libraries: scikit-learn make_blobs with n points in 1,024
dimensions, similarities s_ij = max(d^2) - d^2_ij over squared Euclidean distances, saved as one
float32 .npy file (n x n), and a summary of k = n/10 by facility location. For each n (10,000 and
20,000 by default) the script times, interleaved in one run:
- quellmix -flfilename S.npy -sumsize k -outfilesummary order.npy -numlibthreads T: the whole process
  (start, load, build, selection, output) from outside, and its own "Summarization time" line;
- NumPy: np.load of the same file, then the lazy greedy of bench/plain_greedy_peer.py.
It prints the medians, the ratios, the bandwidth floor of the selection (the rows a lazy greedy reads,
counted by the NumPy peer, over one core's read bandwidth measured here by np.count_nonzero over the
matrix's bytes),
and whether the two summaries agree (same order, else same set, else the relative difference of
their f(S), computed alike in float64). The generated files are deleted at the end. Quote the
machine's load (uptime) beside the figures: they are wall-clock times.

    /usr/bin/python3 bench/end_to_end_selection.py --quellmix build/quellmix --cpus 3
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plain_greedy_peer import numpy_lazy_greedy, similarities  # noqa: E402


def run_quellmix(quellmix, npy, k, threads, summary, cpus):
    args = (["taskset", "-c", cpus] if cpus else []) + [quellmix, "-flfilename", npy, "-sumsize", str(k), "-outfilesummary", summary, "-cloglevel", "info"]
    if threads > 0:
        args += ["-numlibthreads", str(threads)]
    start = time.perf_counter()
    done = subprocess.run(args, check=True, capture_output=True, text=True)
    total = time.perf_counter() - start
    selection = float(re.search(r"Summarization time:.*Wall Clock ([0-9.e+-]+)s\.", done.stdout).group(1))
    return total, selection


def run_numpy(npy, k):
    start = time.perf_counter()
    S = np.load(npy)
    loaded = time.perf_counter()
    chosen, value, evaluations = numpy_lazy_greedy(S, k)
    end = time.perf_counter()
    return end - start, loaded - start, end - loaded, chosen, evaluations


def read_bandwidth(npy):
    """One core's read bandwidth in bytes/s: the best of three passes of np.count_nonzero (a vectorised
    loop that only reads) over the matrix's bytes as 64-bit words."""
    S = np.load(npy)
    words = S.reshape(-1).view(np.uint64)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        np.count_nonzero(words)
        best = min(best, time.perf_counter() - start)
    return S.nbytes / best


def cpu_list(text):
    """The CPUs of a taskset list such as 3 or 2-5,7."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def facility_value(npy, order):
    S = np.load(npy, mmap_mode="r")
    return float(np.asarray(S[np.asarray(order)]).max(axis=0).astype(np.float64).sum())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quellmix", default="build/quellmix")
    parser.add_argument("--sizes", default="10000,20000")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1, help="quellmix -numlibthreads (0: its default)")
    parser.add_argument("--cpus", default=None,
                        help="run both sides on these CPUs (a taskset list, e.g. 3): quellmix under taskset, "
                             "NumPy with this process's affinity; a pinned run moves less between runs")
    parser.add_argument("--scratch", default=None, help="folder for the generated files (default: a temporary one)")
    parser.add_argument("--data-folder", default=None,
                        help="take DIR/blobs_N.npy when present (made by plain_greedy_peer.similarities(N) and "
                             "saved with np.save) instead of making it; such a file is left in place")
    args = parser.parse_args()
    quellmix = os.path.abspath(args.quellmix)
    if args.cpus:
        os.sched_setaffinity(0, cpu_list(args.cpus))

    scratch = tempfile.mkdtemp(dir=args.scratch)
    try:
        for n in [int(s) for s in args.sizes.split(",")]:
            k = n // 10
            given = os.path.join(args.data_folder, f"blobs_{n}.npy") if args.data_folder else None
            made = not (given and os.path.exists(given))
            npy = os.path.join(scratch, f"blobs_{n}.npy") if made else given
            summary = os.path.join(scratch, f"order_{n}.npy")
            if made:
                np.save(npy, similarities(n))
            bandwidth = read_bandwidth(npy)
            tool_total, tool_selection, peer_total, peer_load, peer_greedy = [], [], [], [], []
            for _ in range(args.repeats):
                total, selection = run_quellmix(quellmix, npy, k, args.threads, summary, args.cpus)
                tool_total.append(total)
                tool_selection.append(selection)
                total, load, greedy, chosen, evaluations = run_numpy(npy, k)
                peer_total.append(total)
                peer_load.append(load)
                peer_greedy.append(greedy)
            order = np.load(summary).astype(np.int64).ravel().tolist()
            floor = evaluations * n * 4 / bandwidth
            med = statistics.median
            print(f"n = {n}, k = {k}, {n} x {n} float32 ({n * n * 4 / 1e9:.2f} GB), quellmix threads "
                  f"{args.threads if args.threads > 0 else 'default'}, medians of {args.repeats}"
                  + (f", both on CPUs {args.cpus}" if args.cpus else ""))
            print(f"  quellmix whole run          {med(tool_total):8.3f} s")
            print(f"  quellmix selection          {med(tool_selection):8.3f} s")
            print(f"  NumPy load + lazy greedy    {med(peer_total):8.3f} s  (load {med(peer_load):.3f} s, "
                  f"greedy {med(peer_greedy):.3f} s)")
            print(f"  ratio, whole run            {med(peer_total) / med(tool_total):8.2f}x")
            print(f"  ratio, selection            {med(peer_greedy) / med(tool_selection):8.2f}x")
            print(f"  bandwidth floor             {floor:8.3f} s  ({evaluations} rows of {n * 4} bytes at "
                  f"{bandwidth / 1e9:.1f} GB/s; selection / floor {med(tool_selection) / floor:.2f})")
            if order == chosen:
                agreement = "same order"
            elif sorted(order) == sorted(chosen):
                agreement = "same set, other order"
            else:
                mine, theirs = facility_value(npy, order), facility_value(npy, chosen)
                agreement = (f"different sets ({len(set(order) ^ set(chosen))} elements differ), f(S) {mine!r} and "
                             f"{theirs!r}, relative difference {(mine - theirs) / theirs:+.2e}")
            print(f"  summaries                   {agreement}")
            if made:
                os.remove(npy)
            os.remove(summary)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
