#!/usr/bin/python3
"""Facility location past saturation: the greedy at any k on one core, against a NumPy lazy greedy.

Items are Gaussian blobs in 16 dimensions; the similarity of item i to landmark j is exp(-d_ij / mean d)
(float32), n items by 100 landmarks, so that after a few hundred picks every landmark's maximum is
reached and every gain is exactly 0: every candidate ties, and the greedy takes the first of them in
its remaining candidates' order. For each n and k the script times, on one CPU (taskset -c 0):
- quellmix (-numlibthreads 1) reading the matrix from .npy, the whole run;
- with --baseline, another quellmix build on the same files, whose order and gains must be identical;
- the usual NumPy lazy greedy (a heap of stale gains, one row read per re-evaluation), in process.
It prints seconds per run and the ratios k = 1,000 / k = 200 and quellmix / NumPy.

    /usr/bin/python3 bench/saturated_greedy_peer.py --quellmix build/quellmix --baseline old/quellmix
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

from plain_greedy_peer import numpy_lazy_greedy


def landmark_similarities(n, m=100, dims=16, seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(size=(max(2, n // 2000), dims)) * 4
    items = (centres[rng.integers(len(centres), size=n)] + rng.normal(size=(n, dims))).astype(np.float32)
    landmarks = items[rng.choice(n, m, replace=False)]
    d = np.sqrt(np.maximum(
        (items * items).sum(1)[:, None] + (landmarks * landmarks).sum(1)[None, :] - 2 * items @ landmarks.T, 0))
    return np.exp(-d / d.mean()).astype(np.float32)


def run_quellmix(program, npy, k, folder, tag):
    order, gains = os.path.join(folder, f"{tag}-order.npy"), os.path.join(folder, f"{tag}-gains.npy")
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", "0", program, "-flfilename", npy, "-sumsize", str(k), "-numlibthreads", "1",
                    "-outfilesummary", order, "-outfilegains", gains], check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    return seconds, np.load(order).ravel(), np.load(gains).ravel()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quellmix", default="build/quellmix")
    parser.add_argument("--baseline", help="another quellmix build to compare with (bits and time)")
    parser.add_argument("--baseline-max-k", type=int, default=1000, help="largest k the baseline is run at")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--ks", default="100,200,1000,10000")
    parser.add_argument("--numpy-max-n", type=int, default=1000000)
    args = parser.parse_args()
    os.sched_setaffinity(0, {0})  # the NumPy peer on the same single CPU
    with tempfile.TemporaryDirectory() as folder:
        for n in (int(x) for x in args.sizes.split(",")):
            S = landmark_similarities(n)
            npy = os.path.join(folder, "landmarks.npy")
            np.save(npy, S)
            times = {}
            for k in (int(x) for x in args.ks.split(",")):
                seconds, order, gains = run_quellmix(args.quellmix, npy, k, folder, "new")
                times[k] = seconds
                zeros = int((gains == 0).sum())
                line = f"n {n:>8} k {k:>6}: quellmix {seconds:7.2f} s ({zeros} gains of 0)"
                if args.baseline and k <= args.baseline_max_k:
                    base_seconds, base_order, base_gains = run_quellmix(args.baseline, npy, k, folder, "base")
                    same = np.array_equal(order, base_order) and gains.tobytes() == base_gains.tobytes()
                    line += f", baseline {base_seconds:7.2f} s ({base_seconds / seconds:5.1f}x), same bits {same}"
                    assert same, "the baseline chose otherwise"
                if n <= args.numpy_max_n:
                    start = time.perf_counter()
                    numpy_lazy_greedy(S, k)
                    numpy_seconds = time.perf_counter() - start
                    line += f", NumPy lazy {numpy_seconds:7.2f} s (quellmix {seconds / numpy_seconds:5.2f}x of it)"
                print(line, flush=True)
            if 200 in times and 1000 in times:
                print(f"n {n:>8}: k = 1,000 takes {times[1000] / times[200]:.2f}x the time of k = 200", flush=True)


if __name__ == "__main__":
    main()
