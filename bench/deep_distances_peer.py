#!/usr/bin/python3
"""Times deep distance matrices (many coordinates) in whole quellmix runs beside an older build and SciPy.

Usage: deep_distances_peer.py OLD_QUELLMIX [NEW_QUELLMIX] [--core N] [--repeats R]

OLD_QUELLMIX is a quellmix built from an earlier commit (for instance one built from 1f47ecb), NEW_QUELLMIX
this tree's (build/quellmix by default). Both run on the same float32 .npy files, pinned to one core with
`taskset -c N`, as whole runs with `-sumsize 1` (load, transform, build the function, pick one item);
each figure is the fastest of R runs, alternated between the builds so that a change in the machine's
load falls on both alike. Cases:
- near the origin, U(-1, 3): {MAHALANOBIS(TRANSPOSE())} and {RBFKERNEL(mahalanobis,TRANSPOSE())} at
  500 x 80, 1,000 x 256 and 4,000 x 256; {EUCLIDEAN(TRANSPOSE())} of 2,000 rows of 1,000 coordinates
  U(0, 2), and {EUCLIDEAN()} of the same items as the columns of the transposed file;
- far from the origin: the Mahalanobis cases' data + 1e4 beside the same data centred, each with the
  new build (the target is at most 2x).
The peer is SciPy on the same core, in this process: cdist(X, X, 'mahalanobis', VI=inv(cov)) where its
v^2 work a pair stays under a few seconds, and for every Mahalanobis case the same squared distances as
cdist 'sqeuclidean' of the items whitened by the Cholesky factor of VI (with the time of the whitening);
cdist 'sqeuclidean' for the Euclidean cases. SciPy computes only the matrix, without the run around it.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

# One thread for NumPy's and SciPy's BLAS, set before they load.
for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[name] = "1"

import numpy as np  # noqa: E402
from scipy.spatial.distance import cdist  # noqa: E402

MAHALANOBIS_SHAPES = [(500, 80), (1000, 256), (4000, 256)]
# cdist 'mahalanobis' takes v^2 work a pair; beyond this it would run for minutes.
CDIST_MAHALANOBIS_LIMIT = 2e10


def run_seconds(quellmix, core, path, transformation):
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", str(core), quellmix, "-flfilename", path, "-fltransformation", transformation,
                    "-sumsize", "1"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def fastest_pair(old, new, core, path, transformation, repeats):
    old_times, new_times = [], []
    for _ in range(repeats):
        if old:
            old_times.append(run_seconds(old, core, path, transformation))
        new_times.append(run_seconds(new, core, path, transformation))
    return (min(old_times) if old_times else float("nan")), min(new_times)


def fastest(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def scipy_mahalanobis(x, repeats):
    """(cdist 'mahalanobis' seconds or None, whitened cdist 'sqeuclidean' seconds)."""
    x = x.astype(np.float64)
    k, v = x.shape

    def whitened():
        vi = np.linalg.inv(np.cov(x, rowvar=False))
        factor = np.linalg.cholesky(vi)  # vi = factor factor^T
        w = x @ factor
        return cdist(w, w, "sqeuclidean")

    direct = None
    if float(k) * k * v * v <= CDIST_MAHALANOBIS_LIMIT:
        direct = fastest(lambda: cdist(x, x, "mahalanobis", VI=np.linalg.inv(np.cov(x, rowvar=False))),
                         max(1, repeats // 2))
    return direct, fastest(whitened, repeats)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "quellmix"))
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    os.sched_setaffinity(0, {args.core})
    rng = np.random.default_rng(60)
    rows = []
    far_rows = []
    with tempfile.TemporaryDirectory() as folder:
        def save(name, matrix):
            path = os.path.join(folder, name)
            np.save(path, matrix.astype(np.float32))
            return path

        for k, v in MAHALANOBIS_SHAPES:
            x = rng.uniform(-1, 3, (k, v)).astype(np.float32)
            near = save("near_%d_%d.npy" % (k, v), x)
            held = x.astype(np.float64)
            far = save("far_%d_%d.npy" % (k, v), held + 1e4)
            centred = save("centred_%d_%d.npy" % (k, v), held - held.mean(axis=0))
            direct, whitened = scipy_mahalanobis(x, args.repeats)
            for transformation in ("{MAHALANOBIS(TRANSPOSE())}", "{RBFKERNEL(mahalanobis,TRANSPOSE())}"):
                t_old, t_new = fastest_pair(old, new, args.core, near, transformation, args.repeats)
                rows.append(("%s %d x %d" % (transformation, k, v), t_old, t_new, direct, whitened))
            _, t_far = fastest_pair(None, new, args.core, far, "{MAHALANOBIS(TRANSPOSE())}", args.repeats)
            _, t_centred = fastest_pair(None, new, args.core, centred, "{MAHALANOBIS(TRANSPOSE())}", args.repeats)
            far_rows.append(("{MAHALANOBIS(TRANSPOSE())} %d x %d" % (k, v), t_far, t_centred))
        x = rng.uniform(0, 2, (2000, 1000)).astype(np.float32)
        by_rows = save("euclidean_rows.npy", x)
        by_cols = save("euclidean_cols.npy", x.T.copy())
        held = x.astype(np.float64)
        sq = fastest(lambda: cdist(held, held, "sqeuclidean"), args.repeats)
        for path, transformation, label in ((by_rows, "{EUCLIDEAN(TRANSPOSE())}", "rows"),
                                            (by_cols, "{EUCLIDEAN()}", "columns")):
            t_old, t_new = fastest_pair(old, new, args.core, path, transformation, args.repeats)
            rows.append(("%s 2000 x 1000 (%s)" % (transformation, label), t_old, t_new, None, sq))
        far_path = save("euclidean_far.npy", held + 1e4)
        centred_path = save("euclidean_centred.npy", held - held.mean(axis=0))
        _, t_far = fastest_pair(None, new, args.core, far_path, "{EUCLIDEAN(TRANSPOSE())}", args.repeats)
        _, t_centred = fastest_pair(None, new, args.core, centred_path, "{EUCLIDEAN(TRANSPOSE())}", args.repeats)
        far_rows.append(("{EUCLIDEAN(TRANSPOSE())} 2000 x 1000", t_far, t_centred))

    def seconds(value):
        return "%8.3f" % value if value is not None else "       -"

    print("Whole runs (-sumsize 1) on core %d, fastest of %d; SciPy on the same core, matrix only." %
          (args.core, args.repeats))
    print("%-56s %8s %8s %6s %8s %8s" % ("case (near the origin)", "old s", "new s", "new/old", "cdist s",
                                           "SciPy* s"))
    for name, t_old, t_new, direct, peer in rows:
        print("%-56s %s %s %6.2f %s %s%s" % (name, seconds(t_old), seconds(t_new), t_new / t_old, seconds(direct),
                                             seconds(peer), "  ABOVE 1.2x" if t_new > 1.2 * t_old else ""))
    print("cdist: cdist 'mahalanobis' with VI = inv(cov) (only where it takes seconds); SciPy*: whitened by the")
    print("Cholesky factor of VI, then cdist 'sqeuclidean' (Mahalanobis cases), or cdist 'sqeuclidean' itself.")
    print()
    print("%-56s %8s %8s %6s" % ("case (new build): data + 1e4 against the same centred", "far s", "centred",
                                 "ratio"))
    for name, t_far, t_centred in far_rows:
        print("%-56s %s %s %6.2f%s" % (name, seconds(t_far), seconds(t_centred), t_far / t_centred,
                                       "  ABOVE 2x" if t_far > 2 * t_centred else ""))


if __name__ == "__main__":
    sys.exit(main())
