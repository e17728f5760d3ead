#!/usr/bin/python3
"""Times the matrixvector benchmarks beside the same operations in NumPy, SciPy and scikit-learn.

Usage: /usr/bin/python3 bench/matrixvector_peers.py [BUILD_DIR] [GROUP ...]
(default: build, every group). BLAS runs on one thread (its thread count is pinned to 1 before NumPy
loads), like the library's single-threaded kernels. The groups, each printing its own table:

- columns (peer figures only, for bench/matrixvector_bench.cc on the same sizes): NumPy's
  min/max/sum/var(axis=0) on a 10,000 x 1,000 float32 matrix, in GB/s of the matrix read; a
  sort-based NumPy projection of every row onto the simplex, in rows/s.
- elasticnet: runs BM_ElasticNetEpochs of BUILD_DIR/bench/matrixvector_bench (3 epochs of cyclic
  coordinate descent, n = 10,000, d = 100, which it writes to /tmp/elastic_net_epochs_{X,y}.npy),
  then scikit-learn's ElasticNet for the same 3 epochs on those data, and prints both times and their
  ratio (peer time / ours, so above 1 means we are faster).
- centrality (peer figures only, for bench/centrality_bench.cc) on n x n float32 matrices of uniform
  [0, 1) entries, n = 1000, 2000, 4000: L2NORMCC as NumPy computes it (np.corrcoef, then the row norms
  over their sum) in seconds and in GFLOP/s counted as the benchmark counts the library (4 n^3); a
  float32 product of two n x n matrices in GFLOP/s (2 n^3), the BLAS rate behind np.corrcoef; row sums
  and row minima (sum/min over axis 1), in GB/s of the matrix read.
- inplace: runs BM_* of BUILD_DIR/bench/matrix_inplace_transformations_bench, then each peer at the
  same size on a fresh copy of a uniform [-1, 3) float32 matrix (the copy untimed, like the
  benchmark's). Prints per case the time of both, their ratio (peer time / ours, so above 1 means we
  are faster), and the effective bandwidth of one read plus one write of the matrix against one core's
  read bandwidth of about 25 GB/s.
- sparsification: runs BUILD_DIR/bench/matrix_sparsification_bench, then each peer at the same size
  on a fresh copy of a uniform [0, 1) matrix (float32, float64 for the diffusion kernel; the copy
  untimed), best of a few passes. Prints the same columns, the bandwidth counting one read of the input.
- distances: runs BUILD_DIR/bench/matrix_distances_bench. For each case it prints the time of ours and
  of the peer, their ratio, and for the products the GFLOP/s of both beside the one-core float peak
  that the benchmark binary measures at the baseline ISA. The squared distances of 4000 x 64 data at
  the offsets 0, 1 and 1000, and of 2000 x 1000 at the offset 1, run beside SciPy's cdist and NumPy's
  s_i + s_j - 2 X X^T, both in float64. The peer's BLAS may use wider vector units
  than the baseline build, which the ratio to X @ X.T shows as it is.
"""
import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import json  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402  (after the thread settings)
import scipy.sparse  # noqa: E402
import scipy.special  # noqa: E402
from scipy.spatial.distance import cdist  # noqa: E402
from sklearn.metrics.pairwise import cosine_similarity, rbf_kernel  # noqa: E402

MACHINE_LIMIT_GBS = 25.0


# ---- Shared helpers ----


def run_benchmark(build_dir, binary, *flags):
    """The JSON records of one benchmark binary of BUILD_DIR/bench run with `flags`."""
    path = os.path.join(build_dir, "bench", binary)
    out = subprocess.run([path, "--benchmark_format=json", *flags], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)["benchmarks"]


def seconds(record, field="real_time"):
    return record[field] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[record["time_unit"]]


def name_and_size(record):
    """"BM_Name/size" of a record named "BM_Name/size/..."."""
    parts = record["name"].split("/")
    return parts[0] + "/" + parts[1]


def best_seconds(function, repeat, prepare=None):
    """The best wall time of `repeat` calls of `function`; with `prepare`, each call is handed a fresh
    argument from it, made outside the timing."""
    best = float("inf")
    for _ in range(repeat):
        arguments = () if prepare is None else (prepare(),)
        start = time.perf_counter()
        function(*arguments)
        best = min(best, time.perf_counter() - start)
    return best


def best_cpu_seconds(function, repeat):
    """The best CPU time of `repeat` calls of `function` (one thread: BLAS is pinned to one)."""
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        function()
        best = min(best, time.process_time() - start)
    return best


# ---- columns: column statistics, simplex projection ----

COLUMN_ROWS, COLUMN_COLS = 10000, 1000


def project_rows(m):
    """Euclidean projection of every row onto the probability simplex (sort and threshold)."""
    u = -np.sort(-m, axis=1)
    css = np.cumsum(u, axis=1) - 1.0
    ks = np.arange(1, m.shape[1] + 1, dtype=m.dtype)
    positive = u - css / ks > 0
    rho = m.shape[1] - 1 - np.argmax(positive[:, ::-1], axis=1)
    shift = css[np.arange(m.shape[0]), rho] / (rho + 1)
    return np.maximum(m - shift[:, None], 0.0)


def columns_main(_build_dir):
    rng = np.random.default_rng(1)
    m = rng.standard_normal((COLUMN_ROWS, COLUMN_COLS)).astype(np.float32)
    nbytes = m.nbytes
    for name, fn in (("min", lambda: m.min(axis=0)), ("max", lambda: m.max(axis=0)),
                     ("sum", lambda: m.sum(axis=0)), ("var", lambda: m.var(axis=0))):
        s = best_seconds(fn, 5)
        print(f"numpy {name}(axis=0): {s * 1e3:.2f} ms, {nbytes / s / 1e9:.2f} GB/s")

    p = project_rows(m)
    assert np.allclose(p.sum(axis=1), 1.0, atol=1e-4)
    s = best_seconds(lambda: project_rows(m), 3)
    print(f"numpy simplex row projection: {s * 1e3:.1f} ms, {COLUMN_ROWS / s / 1e3:.1f}k rows/s")


# ---- elasticnet: coordinate-descent epochs beside scikit-learn's ----

ELASTIC_NET_EPOCHS = 3


def elasticnet_main(build_dir):
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import ElasticNet

    # Both sides single-threaded, timed in CPU time, best of several runs, which a busy machine
    # disturbs least.
    records = run_benchmark(build_dir, "matrixvector_bench", "--benchmark_filter=^BM_ElasticNetEpochs$",
                            "--benchmark_min_time=0.3", "--benchmark_repetitions=5")
    mine = min(seconds(r, "cpu_time") for r in records if r.get("run_type", "iteration") == "iteration")
    X = np.load("/tmp/elastic_net_epochs_X.npy")
    y = np.load("/tmp/elastic_net_epochs_y.npy").ravel()
    n = X.shape[0]
    # The benchmark's lambda and lasso share, mapped onto scikit-learn's scaling: it divides the squared
    # error by 2 n and halves the L2 term.
    lam, a = 100.0, 0.5
    model = ElasticNet(alpha=lam * (1 - a / 2) / n, l1_ratio=a / (2 - a), fit_intercept=False, tol=0.0,
                       max_iter=ELASTIC_NET_EPOCHS, selection="cyclic")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        peer = best_cpu_seconds(lambda: model.fit(X, y), 10)
    print(f"{'case':<34}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}")
    print(f"{'ElasticNet ' + str(ELASTIC_NET_EPOCHS) + ' epochs, ' + str(n) + ' x ' + str(X.shape[1]):<34}"
          f"{mine * 1e3:>10.2f}{peer * 1e3:>10.2f}{peer / mine:>11.2f}")


# ---- centrality: L2NORMCC, the BLAS product behind it, row sums and minima ----


def l2normcc(m):
    c = np.corrcoef(m)
    norms = np.sqrt((c * c).sum(axis=1))
    return norms / norms.sum()


def centrality_main(_build_dir):
    for n in (1000, 2000, 4000):
        rng = np.random.default_rng(n)
        m = rng.random((n, n), dtype=np.float32)
        repeat = 3 if n < 4000 else 1
        t = best_seconds(lambda: l2normcc(m), repeat)
        print(f"n={n} L2NORMCC np.corrcoef: {t * 1e3:.1f} ms, {4.0 * n ** 3 / t / 1e9:.2f} GFLOP/s (4 n^3)")
        t = best_seconds(lambda: m.T @ m, repeat)
        print(f"n={n} float32 product: {t * 1e3:.1f} ms, {2.0 * n ** 3 / t / 1e9:.2f} GFLOP/s")
        for name, fn in (("row sums", lambda: m.sum(axis=1)), ("row minima", lambda: m.min(axis=1))):
            t = best_seconds(fn, 20)
            print(f"n={n} {name}: {m.nbytes / t / 1e9:.2f} GB/s")


# ---- inplace: the in-place matrix transformations ----


def inplace_cases():
    """(benchmark name, peer label, peer function of a matrix)"""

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
        ("BM_ReLU", "np.maximum(M, 0, out=M)", relu),
        ("BM_Complement", "M.max() - M", complement),
        ("BM_RowMeanSubtract", "M -= M.mean(0)", row_mean_subtract),
        ("BM_GlobalSumNormalize", "M /= M.sum()", global_sum),
        ("BM_RowPNormNormalize", "M /= norm(M, axis=1)", row_pnorm),
        ("BM_SymmetrizeMax", "np.maximum(M, M.T)", symmetrize_max),
        ("BM_Logistic", "1/(1+np.exp(-M))", logistic),
        ("BM_SoftPlus", "np.logaddexp(0, M)", softplus),
        ("BM_SoftMax", "softmax(M, axis=1)", softmax),
    ]


INPLACE_SIZES = [4096, 1000]


def inplace_main(build_dir):
    cases = inplace_cases()
    pattern = "^(" + "|".join(name for name, _, _ in cases) + ")/"
    ours = {name_and_size(b): seconds(b)
            for b in run_benchmark(build_dir, "matrix_inplace_transformations_bench",
                                   "--benchmark_filter=" + pattern, "--benchmark_min_time=0.3")}
    rng = np.random.default_rng(7)
    print(f"{'case':<24}{'size':>6}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}{'ours GB/s':>11}"
          f"{'% of 25':>9}  peer")
    for size in INPLACE_SIZES:
        source = rng.uniform(-1, 3, size=(size, size)).astype(np.float32)
        traffic = 2 * source.nbytes
        work = np.empty_like(source)

        def fresh():
            np.copyto(work, source)
            return work

        for name, label, function in cases:
            key = f"{name}/{size}"
            if key not in ours:
                continue
            peer = best_seconds(function, 5 if size == 4096 else 30, fresh)
            mine = ours[key]
            gbs = traffic / mine / 1e9
            print(f"{name[3:]:<24}{size:>6}{mine * 1e3:>10.3f}{peer * 1e3:>10.3f}{peer / mine:>11.2f}"
                  f"{gbs:>11.2f}{100 * gbs / MACHINE_LIMIT_GBS:>8.0f}%  {label}")


# ---- sparsification: KNN, PNN, swarp-clip, diffusion ----

K = 10


def dense_knn(m):
    """The k largest of every row by argpartition, the rest zero."""
    idx = np.argpartition(m, -K, axis=1)[:, -K:]
    out = np.zeros_like(m)
    np.put_along_axis(out, idx, np.take_along_axis(m, idx, axis=1), axis=1)
    return out


def sparse_knn(s):
    """The same over a CSR matrix whose rows hold equally many stored entries."""
    rows = s.shape[0]
    per = s.indptr[1] - s.indptr[0]
    data = s.data.reshape(rows, per)
    idx = np.argpartition(data, -K, axis=1)[:, -K:]
    idx.sort(axis=1)
    cols = np.take_along_axis(s.indices.reshape(rows, per), idx, axis=1)
    vals = np.take_along_axis(data, idx, axis=1)
    return scipy.sparse.csr_matrix((vals.ravel(), cols.ravel(), np.arange(0, rows * K + 1, K)), shape=s.shape)


def pnn(m, p=0.25):
    """Sort every row, keep the entries whose predecessors sum to at most p times the row sum."""
    order = np.argsort(-m, axis=1, kind="stable")
    ordered = np.take_along_axis(m, order, axis=1)
    before = np.cumsum(ordered, axis=1) - ordered
    keep = before <= m.sum(axis=1, keepdims=True) * p
    out = np.zeros_like(m)
    np.put_along_axis(out, order, np.where(keep, ordered, 0), axis=1)
    return out


def swarp_clip(m, alpha=2.0, beta=0.3, lower=0.1, upper=0.9):
    """Row-normalised swarp then clip, as one NumPy expression in the array's own precision."""
    r = m.max(axis=1, keepdims=True)
    x = m * (1 / r)
    c = m.dtype.type(1 / np.log2(beta))
    inside = (x >= 1e-30) & (x <= 0.99999999999999)
    powered = np.power(x, c, where=inside, out=np.ones_like(x))
    y = np.where(inside, 1 / (1 + (powered - 1) ** alpha), x)
    y = np.clip((y - lower) * m.dtype.type(1 / (upper - lower)), 0, 1)
    return y * r


def diffusion(a):
    return np.linalg.inv(np.eye(a.shape[0]) + np.diag(a.sum(axis=1)) - a)


def make_sparse(rows):
    rng = np.random.default_rng(7)
    per, cols = 1000, 20000
    data = rng.random(rows * per, dtype=np.float32)
    indices = np.tile(np.arange(per, dtype=np.int32) * 20, rows)
    return scipy.sparse.csr_matrix((data, indices, np.arange(0, rows * per + 1, per)), shape=(rows, cols))


def make_dense(n, dtype):
    m = np.random.default_rng(7).random((n, n)).astype(dtype)
    return (m + m.T) / 2 if dtype == np.float64 else m


# (benchmark name, size, peer label, peer, input maker, bytes of one read of the input, passes)
SPARSIFICATION_CASES = [
    ("BM_DenseKNN", 4096, "argpartition k=10", dense_knn, lambda: make_dense(4096, np.float32), 4096 * 4096 * 4, 3),
    ("BM_DenseKNN", 1000, "argpartition k=10", dense_knn, lambda: make_dense(1000, np.float32), 1000 * 1000 * 4, 10),
    ("BM_SparseKNN", 10000, "argpartition of CSR rows", sparse_knn, lambda: make_sparse(10000), 10**7 * 8, 3),
    ("BM_PNN", 2048, "argsort + cumsum", pnn, lambda: make_dense(2048, np.float32), 2048 * 2048 * 4, 3),
    ("BM_SwarpClip", 4096, "float32 expression", swarp_clip, lambda: make_dense(4096, np.float32),
     4096 * 4096 * 4, 3),
    ("BM_Diffusion", 2000, "numpy.linalg.inv, 1 thread", diffusion, lambda: make_dense(2000, np.float64),
     2000 * 2000 * 8, 2),
]


def sparsification_main(build_dir):
    ours = {name_and_size(b): seconds(b)
            for b in run_benchmark(build_dir, "matrix_sparsification_bench", "--benchmark_min_time=0.3")}
    print(f"{'case':<14}{'size':>6}{'ours ms':>10}{'peer ms':>10}{'peer/ours':>11}{'ours GB/s':>11}"
          f"{'% of 25':>9}  peer")
    for name, size, label, function, make, nbytes, passes in SPARSIFICATION_CASES:
        key = f"{name}/{size}"
        if key not in ours:
            continue
        peer = best_seconds(function, passes, make().copy)
        mine = ours[key]
        gbs = nbytes / mine / 1e9
        print(f"{name[3:]:<14}{size:>6}{mine * 1e3:>10.2f}{peer * 1e3:>10.2f}{peer / mine:>11.2f}{gbs:>11.2f}"
              f"{100 * gbs / MACHINE_LIMIT_GBS:>8.0f}%  {label}")


# ---- distances: distance and similarity matrices ----

DISTANCE_PASSES = 3


def distance_data(rows, cols):
    return np.random.default_rng(7).uniform(-1.0, 1.0, size=(rows, cols)).astype(np.float32)


def median_seconds(work, clock):
    times = []
    for _ in range(DISTANCE_PASSES):
        start = clock()
        work()
        times.append(clock() - start)
    return statistics.median(times)


def triangle_flops(n, d):
    return n * (n + 1) * d


def distance_cases():
    """(our benchmark name, peer label, peer thunk factory, flops or None)"""
    data = distance_data
    out = []
    for n in (1000, 4000):
        for d in (64, 512):
            out.append((f"GramOfRows/{n}/{d}", "X @ X.T", lambda n=n, d=d: (lambda x=data(n, d): x @ x.T),
                        triangle_flops(n, d)))
            out.append((f"SquaredDistancesOfRows/{n}/{d}", "cdist(sqeuclidean)",
                        lambda n=n, d=d: (lambda x=data(n, d): cdist(x, x, "sqeuclidean")), triangle_flops(n, d)))
    # Far from the origin: float64 differences (cdist) and float64 norms less twice the products.
    for n, d, offset in ((4000, 64, 0), (4000, 64, 1), (4000, 64, 1000), (2000, 1000, 1)):
        def offset_data(n=n, d=d, offset=offset):
            return data(n, d).astype(np.float64) + offset

        out.append((f"SquaredDistancesOfRowsAtOffset/{n}/{d}/{offset}", "cdist(sqeuclidean) in float64",
                    lambda f=offset_data: (lambda x=f(): cdist(x, x, "sqeuclidean")), triangle_flops(n, d)))
        out.append((f"SquaredDistancesOfColsAtOffset/{n}/{d}/{offset}", "s_i + s_j - 2 X X.T in float64",
                    lambda f=offset_data: (lambda x=f(): (lambda s: s[:, None] + s[None, :] - 2 * (x @ x.T))(
                        np.einsum("ij,ij->i", x, x))), triangle_flops(n, d)))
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
    out.append(("PNormDistanceOfRows/2000/64/2", "cdist(euclidean)",
                lambda: (lambda x=data(2000, 64): cdist(x, x, "euclidean")), None))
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


def distances_main(build_dir):
    ours = {}
    for b in run_benchmark(build_dir, "matrix_distances_bench", "--benchmark_min_time=0.2"):
        # Names ending in /real_time start threads and are timed by the clock; the others run on one
        # thread and are timed in CPU time, which a busy machine disturbs less.
        wall = b["name"].endswith("/real_time")
        ours[b["name"]] = (seconds(b, "real_time" if wall else "cpu_time"), wall)
    peak = 8 * 12 * (1 << 20) / ours["Peak"][0] / 1e9
    print(f"numpy {np.__version__}, BLAS on one thread; measured one-core float peak (SSE, baseline ISA): "
          f"{peak:.1f} GFLOP/s")
    print("times: CPU time for single-threaded cases, wall clock for the /real_time ones (ours on up to 4 threads)")
    print(f"{'case':46s} {'ours':>10s} {'peer':>10s} {'peer/ours':>9s}  {'ours GF/s':>9s} {'%peak':>6s} "
          f"{'peer GF/s':>9s}  peer")
    for name, label, factory, flops in distance_cases():
        if name not in ours:
            continue
        our_time, wall = ours[name]
        # The peers run on one thread: CPU time, unless ours is timed by the clock.
        peer_time = median_seconds(factory(), time.perf_counter if wall else time.process_time)
        line = f"{name:46s} {our_time * 1e3:8.2f}ms {peer_time * 1e3:8.2f}ms {peer_time / our_time:9.2f}"
        if flops:
            our_rate = flops / our_time / 1e9
            line += f"  {our_rate:9.1f} {100 * our_rate / peak:5.0f}% {flops / peer_time / 1e9:9.1f}"
        else:
            line += f"  {'':9s} {'':6s} {'':9s}"
        print(line + "  " + label)


GROUPS = {
    "columns": columns_main,
    "elasticnet": elasticnet_main,
    "centrality": centrality_main,
    "inplace": inplace_main,
    "sparsification": sparsification_main,
    "distances": distances_main,
}


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    groups = sys.argv[2:] or list(GROUPS)
    unknown = [g for g in groups if g not in GROUPS]
    if unknown:
        sys.exit(f"unknown group {', '.join(unknown)}; the groups are {', '.join(GROUPS)}")
    for group in groups:
        print(f"== {group}")
        GROUPS[group](build_dir)


if __name__ == "__main__":
    main()
