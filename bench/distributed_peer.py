#!/usr/bin/python3
"""quellmix-mpi beside one process (run by hand): quality, memory per process and speed of the
partition-and-merge greedy on the landmark form.

Usage: distributed_peer.py QUELLMIX_MPI [items] [landmarks] [ks] [processes] [speed repeats]
       (defaults: 1000000 100 10,100,1000 1,2,4,8 5; 0 repeats: no speed runs)
       distributed_peer.py QUELLMIX_MPI features [items] [features] [ks] [processes] [beyond-items]
       (defaults: 80000 64 10,100,1000 2,4,8 100000; the feature form, below)
       distributed_peer.py QUELLMIX_MPI scaling FOLDER [PEER_QUELLMIX_MPI|-] [repeats] [cpus4] [cpus6]
                                               [features,landmarks]
       (defaults: - 3 2-5 2-7 features,landmarks; cpus6 "-" leaves out the runs on them; the speed-ups with
       processes, at the end of this file: 40,000 x 64 COSSIM at k = 100 and 1,000 with P = 1, 4, 8 and P = 4
       with a -mpi-ary 2 tree, and 10,000,000 x 100 landmarks (4 GB, written
       into FOLDER once and kept there) against quellmix alone, beside a peer build when given)

- Data: blobs (20 Gaussian clusters in 16 dimensions) and landmarks drawn near them; the matrix is
  exp(-|x - l|^2 / (2 s^2)), items x landmarks, float32 .npy, written once into a temporary folder.
- Quality: f(S) over all items of the P-process summary over the one-process summary (-np 1 is
  quellmix's own greedy), per k and P; the values are the runs' own "f(Solution)" lines, which are
  exact over all items (and checked here with NumPy for the smaller k).
- Memory: each process's peak of anonymous resident memory (anon_peak.py around every rank: the
  pages a process wrote, not the pages of the file it reads through a map, which /usr/bin/time's
  maximum resident size counts), the largest over the ranks, beside 1.2 x the one-process peak / P.
- Speed: each P against one process on the same 4 CPUs (taskset -c 0-3 around quellmix and around
  mpirun, which binds no process, so that each process takes its share of the 4 CPUs), at k = 100,
  the minimum and the median of several runs taken in turn, of the whole command's wall time
  (mpirun's start-up and end included) and of the program's own time, from the first line of main
  to its end (rank 0's debug lines; quellmix's is its whole wall time). Then where rank 0's time
  went: mpirun before main, MPI_Init, reading the rows, the local greedy, waiting for the other
  processes, the merge, and what follows main (MPI_Finalize, the processes' exit, mpirun's end).
  The MPI settings used are those the README recommends on one machine (shared memory, ob1).
"""
import heapq
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


# ---- The feature form: items x features, {COSSIM(TRANSPOSE())}, whose n x n similarity one process
# cannot hold from about 75,000 items on this machine (24 GiB). Up to 8 GiB of similarity the
# reference is quellmix's own greedy (-np 1); past it, a NumPy peer: the lazy greedy over the cosines
# formed a batch of rows at a time (the same choices as the plain greedy up to ties; slow, as every
# bound drops after the first choice). f(S) of every summary is recomputed here over all items.
def feature_blobs(path, n, d):
    rng = np.random.default_rng(2026)
    centres = np.abs(rng.normal(size=(20, d))) * 3
    x = np.abs(centres[rng.integers(0, 20, n)] + rng.normal(size=(n, d))).astype(np.float32)
    np.save(path, x)
    return x


def feature_value(U, order):
    """f(S) over all items, normalised by f(V) = n (every item's cosine with itself is 1)."""
    best = np.zeros(len(U), np.float32)
    for start in range(0, len(order), 256):
        best = np.maximum(best, np.maximum((U[order[start:start + 256]] @ U.T).max(axis=0), 0))
    return best.astype(np.float64).sum() / len(U)


def feature_singleton_gains(U):
    """Every item's f({i}) * n, the first step of the greedy, formed once for every k: the features
    are non-negative, so every cosine is, and a row's sum is u_i . (sum of all u_j)."""
    sums = U.astype(np.float64) @ U.astype(np.float64).sum(axis=0)
    heap = [(-g, i) for i, g in enumerate(sums)]
    heapq.heapify(heap)
    return heap


def feature_peer_greedy(U, k, singletons, batch=1024):
    """The lazy greedy, its stale bounds in a heap; the candidates on top are evaluated a batch at a
    time (one product for the batch), and the best of a batch is taken when no bound left beats it."""
    n = len(U)
    heap = list(singletons)
    current = np.zeros(n, np.float32)
    order = []
    while len(order) < k and heap:
        popped = [heapq.heappop(heap) for _ in range(min(batch, len(heap)))]
        idx = np.array([i for _, i in popped])
        rows = U[idx] @ U.T
        gains = np.maximum(rows - current, 0).astype(np.float64).sum(axis=1)
        best = int(np.argmax(gains))
        if not heap or gains[best] >= -heap[0][0]:
            order.append(int(idx[best]))
            current = np.maximum(current, rows[best])
            gains[best] = np.nan
        for g, i in zip(gains, idx):
            if not np.isnan(g):
                heapq.heappush(heap, (-g, int(i)))
    return order


def feature_run(prog, P, k, path, extra=()):
    # The ranks' peaks are appended to one file, a line each: on a shared standard error the lines of
    # several ranks could interleave.
    peaks = path + ".peaks"
    if os.path.exists(peaks):
        os.remove(peaks)
    cmd = MPIRUN + ["-np", str(P), ANON_PEAK, peaks, prog, "-flfilename", path,
                    "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", str(k), "-ctrl-logorder", "-cloglevel",
                    "info"] + list(extra)
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    value = float(re.search(r"f\(Solution\) = (\S+)", p.stdout).group(1))
    order = [int(x) for x in re.search(r"order = np.array\(\[([^\]]*)\]", p.stdout).group(1).split(",") if x]
    with open(peaks) as f:
        rss = [int(x) / 1024 for x in re.findall(r"anon_peak_kb (\d+)", f.read())]
    return value, order, wall, max(rss)


def feature_form(prog, args):
    """distributed_peer.py QUELLMIX_MPI features [items] [features] [ks] [processes] [beyond-items]"""
    n = int(args[0]) if len(args) > 0 else 80000
    d = int(args[1]) if len(args) > 1 else 64
    ks = [int(x) for x in (args[2] if len(args) > 2 else "10,100,1000").split(",")]
    Ps = [int(x) for x in (args[3] if len(args) > 3 else "2,4,8").split(",")]
    beyond = int(args[4]) if len(args) > 4 else 100000
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "features.npy")
        x = feature_blobs(path, n, d)
        U = x / np.linalg.norm(x, axis=1)[:, None]
        print(f"feature form: {n} items x {d} features, COSSIM; one process would hold "
              f"{4 * n * n / 2**30:.1f} GiB of similarity")
        print(f"{'k':>6} {'P':>3} {'f(S)':>12} {'peer f(S)':>12} {'ratio':>8} {'printed-f':>10} {'wall s':>8} "
              f"{'peak MiB':>9} {'(n/P)^2 MiB':>11}")
        # One process holds the similarity up to about a third of the machine: quellmix's own greedy
        # (quellmix-mpi -np 1) is then the reference; past it, the NumPy peer.
        in_one = 4 * n * n < 8 * 2**30
        singletons = None if in_one else feature_singleton_gains(U)
        for k in ks:
            start = time.perf_counter()
            if in_one:
                peer = feature_value(U, feature_run(prog, 1, k, path)[1])
            else:
                peer = feature_value(U, feature_peer_greedy(U, k, singletons))
            peer_wall = time.perf_counter() - start
            for P in Ps:
                value, order, wall, rss = feature_run(prog, P, k, path)
                check = feature_value(U, order)
                print(f"{k:>6} {P:>3} {check:>12.8f} {peer:>12.8f} {check / peer:>8.5f} {value - check:>10.2e} "
                      f"{wall:>8.2f} {rss:>9.0f} {4 * (n / P) ** 2 / 2**20:>11.0f}   "
                      f"({'one process' if in_one else 'NumPy peer'} {peer_wall:.1f} s)")
        if beyond:
            path = os.path.join(folder, "beyond.npy")
            feature_blobs(path, beyond, d)
            value, order, wall, rss = feature_run(prog, 8, 100, path)
            print(f"beyond one process: {beyond} x {d}, P = 8, k = 100: f(S) = {value:.8f}, wall {wall:.1f} s, "
                  f"largest process peak {rss:.0f} MiB (bound 1536 MiB; one process would need "
                  f"{4 * beyond * beyond / 2**30:.1f} GiB)")


# Every rank under the sampler of its anonymous memory.
ANON_PEAK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "anon_peak.py")

MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"]
# On one machine: shared memory between processes, and Open MPI's own point-to-point layer rather
# than probing for network fabrics at start-up (README, data beyond one machine).
ONE_MACHINE = ["--mca", "btl", "self,vader", "--mca", "pml", "ob1"]


def landmark_blobs(path, n, m):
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


def landmark_run(prog, P, k, path):
    peaks = path + ".peaks"
    if os.path.exists(peaks):
        os.remove(peaks)
    cmd = MPIRUN + ONE_MACHINE + ["-np", str(P), ANON_PEAK, peaks, prog, "-flfilename", path,
                                  "-sumsize", str(k), "-ctrl-logorder", "-cloglevel", "info"]
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    value = float(re.search(r"f\(Solution\) = (\S+)", p.stdout).group(1))
    order = [int(x) for x in re.search(r"order = np.array\(\[([^\]]*)\]", p.stdout).group(1).split(",") if x]
    with open(peaks) as f:
        rss = max(int(x) for x in re.findall(r"anon_peak_kb (\d+)", f.read())) / 1024
    return value, order, wall, rss


def landmark_quality_and_memory(prog, path, M, ks, Ps):
    whole = np.maximum(M.max(axis=0), 0).astype(np.float64).sum()
    print(f"{'k':>6} {'P':>3} {'f(S)':>12} {'ratio':>8} {'wall s':>8} {'peak MiB':>9} {'1.2 x one/P':>11}")
    for k in ks:
        base = None
        for P in Ps:
            value, order, wall, rss = landmark_run(prog, P, k, path)
            if k <= 100:
                check = np.maximum(np.asarray(M[sorted(order)]).max(axis=0), 0).astype(np.float64).sum() / whole
                assert abs(check - value) < 1e-6, (check, value)
            if base is None:
                base = (value, wall, rss)
            print(f"{k:>6} {P:>3} {value:>12.8f} {value / base[0]:>8.5f} {wall:>8.2f} {rss:>9.0f} "
                  f"{1.2 * base[2] / P:>11.0f}", flush=True)


# Rank 0's debug lines (ctrl and optm loggers) that time a run, as seconds from the start of main or
# of the distributed greedy.
TIMING_LINES = {
    "main": r"began main at (\S+) s since the epoch; MPI started (\S+) s later",
    "reading": r"began reading (\S+) s after the start of main",
    "rows": r"had its rows (\S+) s after the start of main",
    "own": r"rank 0 had its own solution after (\S+) s",
    "members": r"rank 0 had its members' solutions after (\S+) s",
    "merged": r"rank 0 merged them after (\S+) s",
    "answer": r"had the answer (\S+) s after the start of main",
    "ends": r"ends (\S+) s after the start of main",
}


def landmark_timed_run(prog, P, k, path, cpus):
    """One run on the CPUs `cpus` with rank 0's timing lines: the whole wall time, the program's own,
    and rank 0's phases in seconds."""
    cmd = (["taskset", "-c", cpus] + MPIRUN + ONE_MACHINE +
           ["-np", str(P), prog, "-flfilename", path, "-sumsize", str(k), "-loglevels", "ctrl=debug,optm=debug",
            "-cloglevel", "debug"])
    launched = time.time()
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    t = {}
    for name, pattern in TIMING_LINES.items():
        found = re.search(pattern, p.stdout)
        if found:
            t[name] = float(found.group(1))
            if name == "main":
                t["mpi"] = float(found.group(2))
    own = t["ends"]
    phases = {"mpirun before main": t["main"] - launched, "MPI_Init": t["mpi"]}
    if "rows" in t:
        phases.update({
            "options, partition": t["reading"] - t["mpi"],
            "reading": t["rows"] - t["reading"],
        })
        if "own" in t:
            phases.update({
                "local greedy": t["own"],
                "waiting": t.get("members", t["own"]) - t["own"],
                "merge": t.get("merged", t["own"]) - t.get("members", t["own"]),
            })
        else:
            phases["greedy and merges"] = t["answer"] - t["rows"]
        phases["report"] = own - t["answer"]
    else:
        phases["quellmix's run"] = own - t["mpi"]
    phases["after main"] = wall - (t["main"] - launched) - own
    return wall, own, phases


def landmark_speed(prog, path, k, Ps, cpus="0-3", repeats=5):
    """quellmix alone and quellmix-mpi with each P of `Ps` on the same CPUs, in turn, `repeats` times."""
    quellmix = os.path.join(os.path.dirname(prog), "quellmix")
    labels = [f"P={P}" for P in Ps]
    runs = {"quellmix": [], **{label: [] for label in labels}}
    phases = {label: [] for label in labels}
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", cpus, quellmix, "-flfilename", path, "-sumsize", str(k)],
                       capture_output=True, check=True)
        wall = time.perf_counter() - start
        runs["quellmix"].append((wall, wall))
        for label, np_ in zip(labels, Ps):
            wall, own, ph = landmark_timed_run(prog, np_, k, path, cpus)
            runs[label].append((wall, own))
            phases[label].append(ph)
    # The minimum is the run least disturbed by whatever else the machine ran; the median, the usual one.
    low = {label: (min(w for w, _ in r), min(o for _, o in r)) for label, r in runs.items()}
    median = {label: (statistics.median(w for w, _ in r), statistics.median(o for _, o in r))
              for label, r in runs.items()}
    print(f"\nspeed at k = {k} on CPUs {cpus}, {repeats} runs taken in turn "
          f"(load average {os.getloadavg()[0]:.1f} at the end); ratios are quellmix's time over the run's")
    print(f"{'':>10} {'seconds':^35} | {'quellmix / run':^35}")
    print(f"{'run':>10}" + 2 * f" {'wall min':>8} {'wall med':>8} {'own min':>8} {'own med':>8} |")
    q_low, q_median = low["quellmix"], median["quellmix"]
    for label in runs:
        (lw, lo), (mw, mo) = low[label], median[label]
        print(f"{label:>10} {lw:>8.2f} {mw:>8.2f} {lo:>8.2f} {mo:>8.2f} | {q_low[0] / lw:>8.2f} "
              f"{q_median[0] / mw:>8.2f} {q_low[1] / lo:>8.2f} {q_median[1] / mo:>8.2f} |")
    print(f"{'rank 0, median s':>22} " + " ".join(f"{label:>8}" for label in phases))
    names = list(dict.fromkeys(name for label in reversed(list(phases)) for name in phases[label][0]))
    for name in names:
        cells = [statistics.median(ph[name] for ph in phases[label]) if name in phases[label][0] else None
                 for label in phases]
        print(f"{name:>22} " + " ".join(f"{c:>8.3f}" if c is not None else f"{'':>8}" for c in cells))


def landmark_form(prog, args):
    """distributed_peer.py QUELLMIX_MPI [items] [landmarks] [ks] [processes] [speed repeats]"""
    n = int(args[0]) if len(args) > 0 else 1000000
    m = int(args[1]) if len(args) > 1 else 100
    ks = [int(x) for x in (args[2] if len(args) > 2 else "10,100,1000").split(",")]
    Ps = [int(x) for x in (args[3] if len(args) > 3 else "1,2,4,8").split(",")]
    repeats = int(args[4]) if len(args) > 4 else 5
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "blobs.npy")
        landmark_blobs(path, n, m)
        M = np.load(path, mmap_mode="r")
        print(f"landmark form: {n} items x {m} landmarks ({os.path.getsize(path) / 2**20:.0f} MiB), blobs")
        if repeats > 0:
            landmark_speed(prog, path, 100, Ps, repeats=repeats)
        print()
        landmark_quality_and_memory(prog, path, M, ks, Ps)


# ---- Scaling with processes: the figures the distributed runs are held to, each the minimum of
# several whole mpirun wall times (start-up and end included), runs of every configuration taken in
# turn so that the machine's other load falls on all alike. With a second build (the peer, e.g. the
# main branch's), its runs are interleaved with this build's, and both are reported.
def whole_wall(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}\n{p.stderr}")
    return wall, re.search(r"f\(Solution\) = (\S+)", p.stdout).group(1)


def feature_scaling_cmd(prog, P, k, path, cpus, extra=()):
    return (["taskset", "-c", cpus] + MPIRUN + ONE_MACHINE + ["-np", str(P), prog, "-flfilename", path,
            "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", str(k), "-cloglevel", "info"] +
            list(extra))


def landmark_scaling_cmds(prog, path, cpus):
    quellmix = os.path.join(os.path.dirname(prog), "quellmix")
    alone = ["taskset", "-c", cpus, quellmix, "-flfilename", path, "-sumsize", "100", "-cloglevel", "info"]
    spread = (["taskset", "-c", cpus] + MPIRUN + ONE_MACHINE +
              ["-np", "4", prog, "-flfilename", path, "-sumsize", "100", "-cloglevel", "info"])
    return alone, spread


def scaling(prog, args):
    """distributed_peer.py QUELLMIX_MPI scaling FOLDER [PEER_QUELLMIX_MPI] [repeats] [cpus4] [cpus6] [forms]"""
    folder = args[0]
    peer = args[1] if len(args) > 1 and args[1] != "-" else None
    repeats = int(args[2]) if len(args) > 2 else 3
    cpus4 = args[3] if len(args) > 3 else "2-5"
    cpus6 = args[4] if len(args) > 4 else "2-7"
    forms = (args[5] if len(args) > 5 else "features,landmarks").split(",")
    builds = {"this": prog, **({"peer": peer} if peer else {})}
    features = os.path.join(folder, "features-40000x64.npy")
    feature_blobs(features, 40000, 64)
    # label -> (command for each build)
    configs = {}
    for k in (100, 1000) if "features" in forms else ():
        for P in (1, 4, 8):
            configs[f"features k={k} P={P} on {cpus4}"] = {
                b: feature_scaling_cmd(p, P, k, features, cpus4) for b, p in builds.items()}
        # The tree of merges against the flat merge, at the same P on the same CPUs.
        configs[f"features k={k} P=4 ary 2 on {cpus4}"] = {
            b: feature_scaling_cmd(p, 4, k, features, cpus4, ["-mpi-ary", "2"]) for b, p in builds.items()}
        for P in (4, 8) if cpus6 != "-" else ():
            configs[f"features k={k} P={P} on {cpus6}"] = {
                b: feature_scaling_cmd(p, P, k, features, cpus6) for b, p in builds.items()}
    if "landmarks" in forms:
        landmarks = os.path.join(folder, "landmarks-10000000x100.npy")
        if not os.path.exists(landmarks):
            landmark_blobs(landmarks, 10000000, 100)
        for b, p in builds.items():
            alone, spread = landmark_scaling_cmds(p, landmarks, cpus4)
            configs.setdefault(f"landmarks k=100 quellmix alone on {cpus4}", {})[b] = alone
            configs.setdefault(f"landmarks k=100 P=4 on {cpus4}", {})[b] = spread
        # The landmark file is read once before the runs, so that every run finds it in the page cache.
        with open(landmarks, "rb") as f:
            while f.read(64 << 20):
                pass
    walls = {label: {b: [] for b in cmds} for label, cmds in configs.items()}
    values = {}
    for repeat in range(repeats):
        for label, cmds in configs.items():
            # The builds take turns going first: a run that needs much fresh memory is slower right after
            # runs that needed little (the system assembles its huge pages anew) than right after one
            # that freed as much.
            order = list(cmds.items())
            for b, cmd in order if repeat % 2 == 0 else reversed(order):
                wall, value = whole_wall(cmd)
                walls[label][b].append(wall)
                values.setdefault((label, b), value)
    low = {label: {b: min(w) for b, w in by.items()} for label, by in walls.items()}
    print(f"minimum of {repeats} whole wall times, runs taken in turn (load average "
          f"{os.getloadavg()[0]:.1f} at the end)")
    print(f"{'run':>44} " + " ".join(f"{b + ' s':>9}" for b in builds) +
          ("   peer / this" if peer else "") + "   f(S)")
    for label in configs:
        cells = " ".join(f"{low[label][b]:>9.2f}" for b in builds)
        ratio = f"   {low[label]['peer'] / low[label]['this']:>11.2f}" if peer else ""
        print(f"{label:>44} {cells}{ratio}   {values[(label, 'this')]}")
    print("\nratios (this build; the peer's in brackets)")

    def ratio(numerator, denominator, label):
        cells = [f"{low[numerator][b] / low[denominator][b]:.2f}" for b in builds]
        print(f"{label:>60}: {cells[0]}" + (f" ({cells[1]})" if peer else ""))

    for k in (100, 1000) if "features" in forms else ():
        ratio(f"features k={k} P=1 on {cpus4}", f"features k={k} P=4 on {cpus4}",
              f"features k={k}: P=1 / P=4 on 4 CPUs (speed-up)")
        ratio(f"features k={k} P=8 on {cpus4}", f"features k={k} P=4 on {cpus4}",
              f"features k={k}: P=8 oversubscribed / P=4 on 4 CPUs")
        ratio(f"features k={k} P=4 ary 2 on {cpus4}", f"features k={k} P=4 on {cpus4}",
              f"features k={k}: -mpi-ary 2 tree / flat merge, P=4 on 4 CPUs")
        if cpus6 != "-":
            ratio(f"features k={k} P=8 on {cpus6}", f"features k={k} P=4 on {cpus6}",
                  f"features k={k}: P=8 / P=4 on {cpus6}")
    if "landmarks" in forms:
        ratio(f"landmarks k=100 quellmix alone on {cpus4}", f"landmarks k=100 P=4 on {cpus4}",
              "landmarks k=100: quellmix alone / P=4 on 4 CPUs (speed-up)")


if len(sys.argv) > 2 and sys.argv[2] == "features":
    feature_form(sys.argv[1], sys.argv[3:])
elif len(sys.argv) > 2 and sys.argv[2] == "scaling":
    scaling(sys.argv[1], sys.argv[3:])
else:
    landmark_form(sys.argv[1], sys.argv[2:])
