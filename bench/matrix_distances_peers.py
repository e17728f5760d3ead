#!/usr/bin/python3
"""Times bench/matrix_distances_bench beside NumPy, SciPy and scikit-learn on the same shapes.

Usage: /usr/bin/python3 bench/matrix_distances_peers.py [BUILD_DIR]   (default: build)

BLAS runs on one thread (its thread count is pinned to 1 before NumPy loads), like the library's
products. For each case it prints the time of ours and of the peer, their ratio (peer time / ours,
so above 1 means we are faster), and for the products the GFLOP/s of both beside the one-core float
peak that the benchmark binary measures at the baseline ISA. The peer's BLAS may use wider vector
units than the baseline build, which the ratio to X @ X.T shows as it is.
"""
import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import json  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
from scipy.spatial.distance import cdist  # noqa: E402
from sklearn.metrics.pairwise import cosine_similarity, rbf_kernel  # noqa: E402

BINARY = "matrix_distances_bench"
PASSES = 3


def data(rows, cols):
    return np.random.default_rng(7).uniform(-1.0, 1.0, size=(rows, cols)).astype(np.float32)


def timed(work, clock):
    times = []
    for _ in range(PASSES):
        start = clock()
        work()
        times.append(clock() - start)
    return statistics.median(times)


def triangle_flops(n, d):
    return n * (n + 1) * d


def cases():
    """(our benchmark name, peer label, peer thunk factory, flops or None, entries)"""
    out = []
    for n in (1000, 4000):
        for d in (64, 512):
            out.append((f"GramOfRows/{n}/{d}", "X @ X.T", lambda n=n, d=d: (lambda x=data(n, d): x @ x.T),
                        triangle_flops(n, d)))
            out.append((f"SquaredDistancesOfRows/{n}/{d}", "cdist(sqeuclidean)",
                        lambda n=n, d=d: (lambda x=data(n, d): cdist(x, x, "sqeuclidean")), triangle_flops(n, d)))
    out.append(("CosineOfRows/2000/512", "cosine_similarity",
                lambda: (lambda x=data(2000, 512): cosine_similarity(x)), 2 * 2000 * 2000 * 512))
    out.append(("CorrCoeffOfCols/2000/512", "np.corrcoef(X.T)",
                lambda: (lambda x=data(512, 2000): np.corrcoef(x.T)), 2 * 2000 * 2000 * 512))
    out.append(("RbfKernelOfRows/2000/64/real_time", "exp(-sqrt(cdist sqeuclidean))",
                lambda: (lambda x=data(2000, 64): np.exp(-np.sqrt(cdist(x, x, "sqeuclidean")))), None))
    out.append(("RbfKernelExponentOneOfRows/2000/64/real_time", "rbf_kernel(gamma=1/64)",
                lambda: (lambda x=data(2000, 64): rbf_kernel(x, gamma=1.0 / 64)), None))
    out.append(("PNormDistanceOfRows/2000/64/3", "cdist(minkowski, p=3)",
                lambda: (lambda x=data(2000, 64): cdist(x, x, "minkowski", p=3)), None))
    out.append(("PNormDistanceOfRows/2000/64/1", "cdist(cityblock)",
                lambda: (lambda x=data(2000, 64): cdist(x, x, "cityblock")), None))
    out.append(("SquaredMahalanobisOfRows/2000/64", "cdist(mahalanobis)**2",
                lambda: (lambda x=data(2000, 64): cdist(x, x, "mahalanobis", VI=np.linalg.inv(np.cov(x.T))) ** 2),
                None))

    def exp_pass():
        # Arguments in [-10, 0], those of exp(-sqrt(q)) over the benchmark's q in [0, 100]; reads a and
        # writes work, one read and one write per entry as the in-place map does.
        a = -np.sqrt(np.abs(data(4000, 4000)) * np.float32(100))
        work = np.empty_like(a)
        return lambda: np.exp(a, out=work)

    out.append(("ExpPowScaleMap/real_time", "np.exp(M, out=W), 4000 x 4000", exp_pass, None))
    out.append(("ExpSqrtScaleMap/real_time", "np.exp(M, out=W), 4000 x 4000", exp_pass, None))
    return out


def run_benchmarks(build_dir):
    path = os.path.join(build_dir, "bench", BINARY)
    out = subprocess.run([path, "--benchmark_format=json", "--benchmark_min_time=0.2"], check=True,
                         capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        # Names ending in /real_time start threads and are timed by the clock; the others run on one
        # thread and are timed in CPU time, which a busy machine disturbs less.
        wall = b["name"].endswith("/real_time")
        seconds = (b["real_time"] if wall else b["cpu_time"]) * scale
        results[b["name"]] = (seconds, wall)
    return results


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    ours = run_benchmarks(build_dir)
    peak = 8 * 12 * (1 << 20) / ours["Peak"][0] / 1e9
    print(f"numpy {np.__version__}, BLAS on one thread; measured one-core float peak (SSE, baseline ISA): "
          f"{peak:.1f} GFLOP/s")
    print("times: CPU time for single-threaded cases, wall clock for the /real_time ones (ours on up to 4 threads)")
    print(f"{'case':46s} {'ours':>10s} {'peer':>10s} {'peer/ours':>9s}  {'ours GF/s':>9s} {'%peak':>6s} "
          f"{'peer GF/s':>9s}  peer")
    for name, label, factory, flops in cases():
        if name not in ours:
            continue
        our_time, wall = ours[name]
        # The peers run on one thread: CPU time, unless ours is timed by the clock.
        peer_time = timed(factory(), time.perf_counter if wall else time.process_time)
        line = f"{name:46s} {our_time * 1e3:8.2f}ms {peer_time * 1e3:8.2f}ms {peer_time / our_time:9.2f}"
        if flops:
            our_rate = flops / our_time / 1e9
            line += f"  {our_rate:9.1f} {100 * our_rate / peak:5.0f}% {flops / peer_time / 1e9:9.1f}"
        else:
            line += f"  {'':9s} {'':6s} {'':9s}"
        print(line + "  " + label)


if __name__ == "__main__":
    main()
