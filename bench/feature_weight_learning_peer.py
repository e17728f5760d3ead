#!/usr/bin/python3
"""Peer of bench/feature_weight_learning_bench.cc: runs the benchmark, then scikit-learn's
ElasticNet(positive=True) on the 2,000 x 100 rows that its first case wrote to
/tmp/feature_weight_learning_{X,y}.npy, for the same 100 epochs of random coordinate descent and the
same penalties, and prints both times and their ratio (peer time / ours, so above 1 means we are
faster). The regression is timed alone by BM_FeatureWeightRegression (LinearRegression on the same
rows with the settings LearnFeatureWeights uses); the whole LearnFeatureWeights call is also set
beside the peer's fit plus our row production (ProduceXmatrixYVector, which makes the same rows).

Usage: /usr/bin/python3 bench/feature_weight_learning_peer.py [BUILD_DIR]   (default: build)

The library minimises |y - X w|^2 + ridge |w|^2 + lasso |w|_1. scikit-learn minimises
|y - X w|^2 / (2 m) + alpha l1_ratio |w|_1 + alpha (1 - l1_ratio) |w|^2 / 2, the same objective
divided by 2 m when alpha l1_ratio = lasso / (2 m) and alpha (1 - l1_ratio) = ridge / m.
"""
import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402  (after the thread settings)
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.linear_model import ElasticNet  # noqa: E402

RIDGE, LASSO, EPOCHS = 0.01, 0.1, 100


def our_cpu_seconds(build_dir):
    """Best CPU time per iteration of each case of the benchmark, over a few repetitions (CPU time,
    which a busy machine disturbs least; everything runs on one thread)."""
    path = os.path.join(build_dir, "bench", "feature_weight_learning_bench")
    out = subprocess.run([path, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_filter=^BM_(ProduceXmatrixYVector|LearnFeatureWeights|FeatureWeightRegression)$"],
                         check=True, capture_output=True, text=True).stdout
    best = {}
    for record in json.loads(out)["benchmarks"]:
        if record.get("run_type", "iteration") != "iteration":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[record["time_unit"]]
        name = record["name"].split("/")[0]
        best[name] = min(best.get(name, float("inf")), record["cpu_time"] * unit)
    return best


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    ours = our_cpu_seconds(build_dir)
    X = np.load("/tmp/feature_weight_learning_X.npy")
    y = np.load("/tmp/feature_weight_learning_y.npy").ravel()
    m = X.shape[0]
    l1 = LASSO / (2 * m)
    l2 = RIDGE / m
    alpha = l1 + l2
    model = ElasticNet(alpha=alpha, l1_ratio=l1 / alpha, fit_intercept=False, positive=True, max_iter=EPOCHS,
                       tol=0.0, selection="random", random_state=17)
    peer = float("inf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        for _ in range(10):
            start = time.process_time()
            model.fit(X, y)
            peer = min(peer, time.process_time() - start)
    rows = ours["BM_ProduceXmatrixYVector"]
    whole = ours["BM_LearnFeatureWeights"]
    regression = ours["BM_FeatureWeightRegression"]
    print(f"{m} x {X.shape[1]} rows, {model.n_iter_} epochs; peer rmse "
          f"{np.sqrt(np.mean((y - X @ model.coef_) ** 2)):.4g}; best CPU times")
    print(f"{'case':<46}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}")
    print(f"{'regression alone (BM_FeatureWeightRegression)':<46}{regression * 1e3:>10.2f}{peer * 1e3:>10.2f}"
          f"{peer / regression:>11.2f}")
    print(f"{'LearnFeatureWeights vs rows + peer fit':<46}{whole * 1e3:>10.2f}{(rows + peer) * 1e3:>10.2f}"
          f"{(rows + peer) / whole:>11.2f}")


if __name__ == "__main__":
    main()
