#!/usr/bin/python3
"""Times the matrixvector benchmarks beside the same operations in NumPy and SciPy.

Usage: /usr/bin/python3 bench/matrixvector_peers.py [BUILD_DIR]   (default: build)

Runs each benchmark binary of BUILD_DIR/bench listed in CASES, then each NumPy/SciPy peer at the same
size on a fresh copy of a uniform [-1, 3) float32 matrix (the copy untimed, like the benchmark's),
one after the other in this process. Prints per case the time of both, their ratio (peer time /
ours, so above 1 means we are faster), and the effective bandwidth of one read plus one write of
the matrix against one core's read bandwidth of about 25 GB/s. Later cases are added to CASES.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np
import scipy.special

MACHINE_LIMIT_GBS = 25.0


def numpy_cases():
    """(benchmark binary, benchmark name, peer label, peer function of a matrix)"""
    inplace = "matrix_inplace_transformations_bench"

    def relu(m):
        np.maximum(m, 0, out=m)

    def complement(m):
        return m.max() - m

    def row_mean_subtract(m):
        m -= m.mean(0)

    def global_sum(m):
        m /= m.sum()

    def row_pnorm(m):
        m /= np.linalg.norm(m, axis=1, keepdims=True)

    def symmetrize_max(m):
        return np.maximum(m, m.T)

    def logistic(m):
        return 1 / (1 + np.exp(-m))

    def softplus(m):
        return np.logaddexp(0, m)

    def softmax(m):
        return scipy.special.softmax(m, axis=1)

    return [
        (inplace, "BM_ReLU", "np.maximum(M, 0, out=M)", relu),
        (inplace, "BM_Complement", "M.max() - M", complement),
        (inplace, "BM_RowMeanSubtract", "M -= M.mean(0)", row_mean_subtract),
        (inplace, "BM_GlobalSumNormalize", "M /= M.sum()", global_sum),
        (inplace, "BM_RowPNormNormalize", "M /= norm(M, axis=1)", row_pnorm),
        (inplace, "BM_SymmetrizeMax", "np.maximum(M, M.T)", symmetrize_max),
        (inplace, "BM_Logistic", "1/(1+np.exp(-M))", logistic),
        (inplace, "BM_SoftPlus", "np.logaddexp(0, M)", softplus),
        (inplace, "BM_SoftMax", "softmax(M, axis=1)", softmax),
    ]


CASES = numpy_cases()
SIZES = [4096, 1000]


def run_benchmarks(build_dir, binary, names):
    path = os.path.join(build_dir, "bench", binary)
    pattern = "^(" + "|".join(names) + ")/"
    out = subprocess.run([path, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_min_time=0.3"], check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["name"].split("/")[0] + "/" + b["name"].split("/")[1]] = b["real_time"] * scale
    return times


def time_peer(function, source, repeats):
    work = np.empty_like(source)
    best = float("inf")
    for _ in range(repeats):
        np.copyto(work, source)
        start = time.perf_counter()
        function(work)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    ours = {}
    for binary in sorted({c[0] for c in CASES}):
        ours.update(run_benchmarks(build_dir, binary, [c[1] for c in CASES if c[0] == binary]))
    rng = np.random.default_rng(7)
    print(f"{'case':<24}{'size':>6}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}{'ours GB/s':>11}"
          f"{'% of 25':>9}  peer")
    for size in SIZES:
        source = rng.uniform(-1, 3, size=(size, size)).astype(np.float32)
        traffic = 2 * source.nbytes
        for binary, name, label, function in CASES:
            key = f"{name}/{size}"
            if key not in ours:
                continue
            peer = time_peer(function, source, 5 if size == 4096 else 30)
            mine = ours[key]
            gbs = traffic / mine / 1e9
            print(f"{name[3:]:<24}{size:>6}{mine * 1e3:>10.3f}{peer * 1e3:>10.3f}{peer / mine:>11.2f}"
                  f"{gbs:>11.2f}{100 * gbs / MACHINE_LIMIT_GBS:>8.0f}%  {label}")


if __name__ == "__main__":
    main()
