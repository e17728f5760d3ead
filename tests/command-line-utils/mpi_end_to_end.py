#!/usr/bin/python3
"""quellmix-mpi run under mpirun on a small landmark matrix and on features with an item by item
similarity: one process gives quellmix's output, several give a summary whose value and gains NumPy
recomputes over all items, the same seed gives the same summary, and a process that is killed, lacks
its file or gets a refused option ends the run with status 1, a message naming the rank or the
option, and no file written.

usage: mpi_end_to_end.py <quellmix> <quellmix-mpi>"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

QUELLMIX, QUELLMIX_MPI = sys.argv[1], sys.argv[2]
MPIRUN = ["mpirun", "--allow-run-as-root", "--oversubscribe"]
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


# The status of a launcher that stayed when every process it started had ended.
LAUNCHER_STAYED = "launcher stayed"


def live_children(pid):
    """The processes `pid` started that have not ended (zombies have)."""
    live = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    with open(f"/proc/{child}/stat") as s:
                        if s.read().rsplit(")", 1)[1].split()[0] != "Z":
                            live.append(int(child))
    except OSError:
        pass
    return live


def run(cmd, env=None, timeout=60, launcher_grace=15):
    """The command's status, output and error; LAUNCHER_STAYED as the status when the command (mpirun)
    outlives every process it started by `launcher_grace` seconds, and is then killed."""
    full_env = dict(os.environ, **(env or {}))
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=full_env)
    start = time.monotonic()
    alone_since = None
    while True:
        try:
            out, err = p.communicate(timeout=0.5)
            return p.returncode, out, err
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        if live_children(p.pid):
            alone_since = None
        elif alone_since is None:
            alone_since = now
        stayed = alone_since is not None and now - alone_since > launcher_grace
        if stayed or now - start > timeout:
            p.kill()
            out, err = p.communicate()
            if stayed:
                return LAUNCHER_STAYED, out, err
            raise subprocess.TimeoutExpired(cmd, timeout, out, err)


def mpi(np_, args, extra=()):
    # Debian's mpirun itself now and then dies of a signal in its own shutdown after the program has
    # aborted the run (a fault of Open MPI's launcher, its stack in orte_finalize), or waits there for
    # ever on a lock of its process-management server (PMIx_server_finalize), once every process of
    # the run has ended: such a run says nothing of the program, so it is run once more.
    for attempt in range(2):
        status, out, err = run(MPIRUN + list(extra) + ["-np", str(np_), QUELLMIX_MPI] + args)
        if status != LAUNCHER_STAYED and not (status < 0 and "orte_finalize" in err):
            break
    return status, out, err


def parse(out):
    value = float(re.search(r"f\(Solution\) = (\S+)", out).group(1))
    order = [int(x) for x in re.search(r"elements_in_rank_order = np.array\(\[([^\]]*)\]", out).group(1).split(",") if x]
    gains = [float(x) for x in re.search(r"gains = np.array\(\[([^\]]*)\]", out).group(1).split(",") if x]
    return value, order, gains


def f_over_all(M, S):
    whole = np.maximum(M.max(axis=0), 0).astype(np.float64).sum()
    return np.maximum(M[S].max(axis=0), 0).astype(np.float64).sum() / whole if S else 0.0


def check_summary(name, out, M, k, tolerance=1e-7):
    value, order, gains = parse(out)
    check(name + ": k items, each once", len(order) == k and len(set(order)) == k, str(order))
    check(name + ": value is f over all items", abs(value - f_over_all(M, order)) < tolerance,
          f"{value} vs {f_over_all(M, order)}")
    prefix = [f_over_all(M, order[:i + 1]) - f_over_all(M, order[:i]) for i in range(len(order))]
    check(name + ": gains are f's increments", np.allclose(gains, prefix, atol=max(tolerance, 1e-6)),
          f"{gains} vs {prefix}")
    return value, order


with tempfile.TemporaryDirectory() as folder:
    os.chdir(folder)
    rng = np.random.default_rng(63)
    # Four blobs of items, landmarks spread over them: items x landmarks similarities in [0, 1].
    centres = rng.normal(size=(4, 5)) * 4
    items = np.concatenate([c + rng.normal(size=(30, 5)) for c in centres])
    landmarks = items[rng.choice(len(items), 12, replace=False)] + rng.normal(size=(12, 5)) * 0.1
    M = np.exp(-((items[:, None, :] - landmarks[None, :, :]) ** 2).sum(axis=2) / 8).astype(np.float32)
    np.save("lm.npy", M)
    base = ["-flfilename", "lm.npy", "-sumsize", "6", "-ctrl-logorder", "-ctrl-loggains", "-cloglevel", "info"]
    timing = re.compile(r"^Summarization time:.*\n", re.M)

    status, q_out, _ = run([QUELLMIX] + base)
    status1, m_out, m_err = mpi(1, base)
    # Runs whose lines the same matrix given as CSV text must print again: processes, arguments, mpirun's.
    landmark_runs = [(1, base, (), m_out)]
    check("one process prints quellmix's lines", status1 == 0 and timing.sub("", q_out) == timing.sub("", m_out),
          m_out + m_err)
    single_value, _ = parse(q_out)[:2]

    status, out2, err = mpi(2, base + ["-outfilesummary", "s.npy"], ["--mca", "btl", "tcp,self"])
    landmark_runs.append((2, base + ["-outfilesummary", "s.npy"], ["--mca", "btl", "tcp,self"], out2))
    check("two processes over TCP", status == 0, err)
    if status == 0:
        value2, order2 = check_summary("two processes", out2, M, 6)
        check("two processes: summary file holds the printed order", np.load("s.npy").ravel().tolist() == order2)
        check("two processes: within 1% of one process", value2 >= 0.99 * single_value, f"{value2} vs {single_value}")

    status, out4, err = mpi(4, base + ["-seed", "7"])
    status_again, out4_again, _ = mpi(4, base + ["-seed", "7"])
    check("four processes", status == 0, err)
    if status == 0:
        check_summary("four processes", out4, M, 6)
        check("four processes: the same seed gives the same summary", out4 == out4_again)

    status, out_tree, err = mpi(4, base + ["-mpi-ary", "2"])
    landmark_runs.append((4, base + ["-mpi-ary", "2"], (), out_tree))
    check("a tree of merges of 2", status == 0, err)
    if status == 0:
        check_summary("tree of merges", out_tree, M, 6)

    # A partition matroid over the whole data set: the four blobs, at most 2 items of each.
    blocks = [{"block": list(range(30 * b, 30 * b + 30)), "limit": 2} for b in range(4)]
    with open("blobs.json", "w") as out:
        json.dump({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": blocks}}]}}, out)
    matroid = ["-flfilename", "lm.npy", "-imjson", "blobs.json", "-ctrl-logorder", "-ctrl-loggains", "-cloglevel",
               "info"]
    status, q_out, _ = run([QUELLMIX] + matroid)
    status1, m_out, m_err = mpi(1, matroid)
    check("one process under a matroid prints quellmix's lines",
          status1 == 0 and timing.sub("", q_out) == timing.sub("", m_out), m_out + m_err)
    status, out_m, err = mpi(4, matroid, ["--mca", "btl", "tcp,self"])
    check("four processes under a matroid", status == 0, err)
    if status == 0:
        _, order_m = check_summary("matroid", out_m, M, 8)
        check("matroid: at most 2 of each blob", all(sum(1 for i in order_m if i // 30 == b) == 2 for b in range(4)),
              str(order_m))

    status, out, err = mpi(2, base + ["-outfilesummary", "killed.npy"], ["-x", "QUELLMIX_MPI_TEST_FAULT=1:kill"])
    check("a killed process ends the run with status 1", status == 1, f"{status} {err}")
    check("a killed process is named with its signal",
          "quellmix-mpi: rank 1 ended on signal 9 (Killed); the run is stopped." in err, err)
    check("a killed process leaves no summary", not os.path.exists("killed.npy"))

    status, out, err = mpi(2, base + ["-outfilesummary", "missing.npy"], ["-x", "QUELLMIX_MPI_TEST_FAULT=1:missing"])
    check("a missing file on one rank ends the run with status 1", status == 1, f"{status} {err}")
    check("a missing file is named with the rank, in quellmix's words",
          "quellmix-mpi: rank 1 of 2 failed; the run is stopped.\n  Problems opening file "
          "'lm.npy.missing-on-this-host'." in err and
          "Error reading matrix from numpy file 'lm.npy.missing-on-this-host': No such file or directory." in err,
          err)
    check("a missing file leaves no summary", not os.path.exists("missing.npy"))

    # The outputs all or none: a results file that cannot be written leaves no summary, and a folder
    # that does not exist is refused before any work.
    status, out, err = mpi(2, base + ["-outasciiresultsfilename", "/dev/full", "-outfilesummary", "full.npy"])
    check("a results file that cannot be written: status 1, no summary",
          status == 1 and "Unable to write to file '/dev/full'." in out + err and not os.path.exists("full.npy"),
          f"{status} {out} {err}")
    status, out, err = mpi(2, base + ["-outfilesummary", "no/such/s.npy"])
    check("a summary in a folder that does not exist is refused before any work",
          status == 1 and "Unable to write the output file 'no/such/s.npy' of -outfilesummary: its folder 'no/such' "
          "cannot be written (No such file or directory). Nothing was run." in err and
          "Summarizing" not in out, f"{status} {out} {err}")

    # Each host its own copy of the file: rank r runs in host<r>/, where the same name holds other data.
    def on_hosts(files, args):
        contexts = []
        for r, (name, write) in enumerate(files):
            os.makedirs(f"host{r}", exist_ok=True)
            write(os.path.join(f"host{r}", name))
            contexts += ([":"] if r else []) + ["-np", "1", "-wdir", f"host{r}", QUELLMIX_MPI] + args
        return run(MPIRUN + contexts)

    def save_csv(matrix):
        return lambda path: np.savetxt(path, matrix, fmt="%.9g", delimiter=",")

    changed = M.copy()
    changed[97, 5] = 0.5
    tail = ". Every host must hold the same file at the same path."
    for what, name, writers, want in [
        ("a .npy file of fewer rows", "lm.npy", [lambda p: np.save(p, M), lambda p: np.save(p, M[:100])],
         "The processes hold different files as 'lm.npy': its size is 5888 bytes on rank 0 and 4928 bytes on "
         "rank 1" + tail),
        ("a .npy file of the same size and another shape", "lm.npy",
         [lambda p: np.save(p, M), lambda p: np.save(p, M.reshape(12, 120))],
         "The processes hold different files as 'lm.npy': its header is '{'descr': '<f4', 'fortran_order': False, "
         "'shape': (120, 12), }' on rank 0 and '{'descr': '<f4', 'fortran_order': False, 'shape': (12, 120), }' on "
         "rank 1" + tail),
        ("a .npy file with one value changed", "lm.npy", [lambda p: np.save(p, M), lambda p: np.save(p, changed)],
         "The processes hold different files as 'lm.npy': its contents differ (a digest of every byte): digest "),
        ("an .npz file", "lm.npz", [lambda p: np.savez(p, M), lambda p: np.savez(p, changed)],
         # The member's CRC-32 stands in its local header, among the archive's first bytes.
         "The processes hold different files as 'lm.npz': its first bytes (its header) differ: digest "),
        ("a CSV file", "lm.csv", [save_csv(M), save_csv(M[:100])],
         "The processes hold different files as 'lm.csv': its size is "),
    ]:
        status, out, err = on_hosts(list(zip([name] * 2, writers)),
                                    ["-flfilename", name, "-sumsize", "6", "-outfilesummary", "differs.npy"])
        check("different files on two hosts, " + what + ": status 1, one report naming the ranks and what differs",
              status == 1 and want in err and err.count("failed; the run is stopped.") == 1 and
              "quellmix-mpi: rank 0 of 2 failed; the run is stopped." in err, f"{status} {err}")
        check("different files on two hosts, " + what + ": no summary", not os.path.exists("host0/differs.npy"))

    # A process stopped (SIGSTOP) at each phase of the run: the run ends with status 1 within a few
    # time-outs, naming the stopped rank, and writes no summary. Before MPI has started no process
    # knows the others: the one that waits names itself and the phase.
    for fault, want in [
        ("1:stop-start", "quellmix-mpi: rank 0: MPI's start-up did not end within 2 s (a process makes no progress); "
                         "the run is stopped."),
        ("1:stop-options", "quellmix-mpi: rank 1 of 3 made no progress for 2 s"),
        ("2:stop-file", "quellmix-mpi: rank 2 of 3 made no progress for 2 s"),
        ("1:stop-read", "quellmix-mpi: rank 1 of 3 made no progress for 2 s"),
        ("0:stop-read", "quellmix-mpi: rank 0 of 3 made no progress for 2 s"),
        ("1:stop-end", "quellmix-mpi: rank 1 of 3 made no progress for 2 s"),
    ]:
        if os.path.exists("stopped.npy"):
            os.remove("stopped.npy")
        status, out, err = mpi(3, base + ["-mpi-timeout", "2", "-outfilesummary", "stopped.npy"],
                               ["-x", "QUELLMIX_MPI_TEST_FAULT=" + fault])
        check("a process stopped, " + fault + ": status 1 and the stopped rank named", status == 1 and want in err,
              f"{status} {err}")
        if fault != "1:stop-end" and fault != "0:stop-read":
            check("a process stopped, " + fault + ": no summary", not os.path.exists("stopped.npy"))

    # The same matrix as CSV text (9 significant digits give back each float): each process keeps its
    # rows of one pass over the file, and every run prints exactly what it prints for the .npy file.
    np.savetxt("lm.csv", M, fmt="%.9g", delimiter=",")
    for np_, args, extra, from_npy in landmark_runs:
        status, from_csv, err = mpi(np_, [a if a != "lm.npy" else "lm.csv" for a in args], extra)
        check(f"CSV rows, {np_} processes: the lines of the .npy file",
              status == 0 and timing.sub("", from_csv) == timing.sub("", from_npy), from_csv + err)
    # And as a compressed NumPy archive, streamed by every process.
    np.savez_compressed("lm.npz", M.astype(np.float64))
    np_, args, extra, from_npy = landmark_runs[-1]
    status, from_npz, err = mpi(np_, [a if a != "lm.npy" else "lm.npz" for a in args], extra)
    check(f".npz rows, {np_} processes: the lines of the .npy file",
          status == 0 and timing.sub("", from_npz) == timing.sub("", from_npy), from_npz + err)

    # A bad cell is met only by the process that keeps its row: that process reports it, in the
    # words quellmix uses for the file.
    lines = open("lm.csv").read().split("\n")
    lines[17] = ",".join(lines[17].split(",")[:3] + ["x"] + lines[17].split(",")[4:])
    lines[50] = lines[50] + ",1"
    open("bad.csv", "w").write("\n".join(lines))
    cell = ("Error converting cell 'x' to 'a floating point number (single precision)' at row 17, col 3: it is not "
            "a number.")
    _, _, q_err = run([QUELLMIX, "-flfilename", "bad.csv", "-sumsize", "6"])
    status, out, err = mpi(4, ["-flfilename", "bad.csv", "-sumsize", "6", "-outfilesummary", "bad.npy"])
    check("CSV with a bad cell: status 1, one rank names the cell as quellmix does",
          status == 1 and cell in q_err and cell in err and err.count("failed; the run is stopped.") == 1 and
          "Problems opening file 'bad.csv'." in err and "Unable to correctly read in CSV file." in err,
          f"{status} {err}")
    check("CSV with a bad cell: no summary", not os.path.exists("bad.npy"))

    status, out, err = mpi(2, ["-flfilename", "lm.csv", "-sumsize", "6", "-outfilesummary", "missing.npy"],
                           ["-x", "QUELLMIX_MPI_TEST_FAULT=1:missing"])
    check("a missing CSV file on one rank ends the run with status 1, naming the rank",
          status == 1 and "quellmix-mpi: rank 1 of 2 failed; the run is stopped.\n  Problems opening file "
          "'lm.csv.missing-on-this-host'." in err and
          "Error reading matrix from csv file lm.csv.missing-on-this-host: No such file or directory." in err and
          not os.path.exists("missing.npy"), f"{status} {err}")

    status, out, err = mpi(2, ["-flfilename", "lm.bin", "-sumsize", "6"])
    check("a file of a format read only whole is refused once, before any work",
          status == 1 and err.count("ERROR DETECTED") == 1 and
          "Across processes -flfilename must be a .npy, .npz or .csv file (each process reads only its rows), but "
          "got 'lm.bin'." in err, f"{status} {err}")

    status, out, err = mpi(2, base + ["-fltransformation", "{SYMMETRIZE()}"])
    check("a transformation of the whole matrix is refused once, before any work",
          status == 1 and err.count("ERROR DETECTED") == 1 and
          "The transformation '{SYMMETRIZE()}' of -fltransformation needs the whole matrix in one process; it is "
          "refused across processes." in err, f"{status} {err}")

    # The feature form: items are rows of features, the similarity is formed by each process for its
    # own items and, at a merge, for its items against the candidates.
    features = np.abs(np.concatenate([c + rng.normal(size=(30, 5)) for c in centres])).astype(np.float32)
    np.save("feat.npy", features)
    unit = features.astype(np.float64) / np.linalg.norm(features.astype(np.float64), axis=1)[:, None]
    C = unit @ unit.T
    d = np.sqrt(np.maximum(((features[:, None, :].astype(np.float64) - features[None, :, :]) ** 2).sum(axis=2), 0))
    R = np.exp(-d / 4)
    cos = ["-flfilename", "feat.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", "6",
           "-ctrl-logorder", "-ctrl-loggains", "-cloglevel", "info"]

    status, q_out, _ = run([QUELLMIX] + cos)
    status1, m_out, m_err = mpi(1, cos)
    feature_runs = [(1, cos, (), m_out)]
    check("features: one process prints quellmix's lines",
          status1 == 0 and timing.sub("", q_out) == timing.sub("", m_out), m_out + m_err)
    single_value = parse(q_out)[0]

    status, out2, err = mpi(2, cos + ["-outfilesummary", "fs.npy"], ["--mca", "btl", "tcp,self"])
    feature_runs.append((2, cos + ["-outfilesummary", "fs.npy"], ["--mca", "btl", "tcp,self"], out2))
    check("features: two processes over TCP", status == 0, err)
    if status == 0:
        value2, order2 = check_summary("features, two processes", out2, C, 6, 1e-6)
        check("features: summary file holds the printed order", np.load("fs.npy").ravel().tolist() == order2)
        check("features: within 2% of one process", value2 >= 0.98 * single_value, f"{value2} vs {single_value}")

    # Four processes in a tree of merges of 2, twice with one seed.
    status, out4, err = mpi(4, cos + ["-seed", "7", "-mpi-ary", "2"])
    feature_runs.append((4, cos + ["-seed", "7", "-mpi-ary", "2"], (), out4))
    status_again, out4_again, _ = mpi(4, cos + ["-seed", "7", "-mpi-ary", "2"])
    check("features: four processes in a tree of merges of 2", status == 0, err)
    if status == 0:
        check_summary("features, four processes", out4, C, 6, 1e-6)
        check("features: the same seed gives the same summary", out4 == out4_again)

    # The features as CSV text give the .npy file's lines, in both merges.
    np.savetxt("feat.csv", features, fmt="%.9g", delimiter=",")
    for np_, args, extra, from_npy in feature_runs:
        status, from_csv, err = mpi(np_, [a if a != "feat.npy" else "feat.csv" for a in args], extra)
        check(f"features from CSV rows, {np_} processes: the lines of the .npy file",
              status == 0 and timing.sub("", from_csv) == timing.sub("", from_npy), from_csv + err)
    np.savez("feat.npz", features)
    np_, args, extra, from_npy = feature_runs[1]
    status, from_npz, err = mpi(np_, [a if a != "feat.npy" else "feat.npz" for a in args], extra)
    check(f"features from .npz rows, {np_} processes: the lines of the .npy file",
          status == 0 and timing.sub("", from_npz) == timing.sub("", from_npy), from_npz + err)

    # More processes than items: a process without items still takes part in every sum.
    np.save("three.npy", features[[0, 40, 80]])
    status, out_few, err = mpi(4, ["-flfilename", "three.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}",
                                   "-sumsize", "2", "-ctrl-logorder", "-ctrl-loggains", "-cloglevel", "info"])
    check("features: more processes than items", status == 0, err)
    if status == 0:
        check_summary("features, more processes than items", out_few, C[np.ix_([0, 40, 80], [0, 40, 80])], 2, 1e-6)

    rbf = ["-flfilename", "feat.npy", "-fltransformation", "{RBFKERNEL(kernel_width=4,TRANSPOSE())}", "-imjson",
           "blobs.json", "-ctrl-logorder", "-ctrl-loggains", "-cloglevel", "info"]
    status, out_r, err = mpi(2, rbf)
    check("features: the exponential kernel under a matroid", status == 0, err)
    if status == 0:
        _, order_r = check_summary("features, exponential kernel", out_r, R, 8, 1e-5)
        check("features: at most 2 of each blob", all(sum(1 for i in order_r if i // 30 == b) == 2 for b in range(4)),
              str(order_r))

    # Refusals in quellmix's words, and for their real reasons.
    open("empty.npy", "wb").close()
    _, _, q_err = run([QUELLMIX, "-flfilename", "empty.npy", "-sumsize", "3"])
    status, out, err = mpi(3, ["-flfilename", "empty.npy", "-sumsize", "3"])
    empty = "Error reading matrix from numpy stream: unexpected end of file after 0 of 8 bytes."
    check("an empty .npy file: quellmix's text, told once",
          status == 1 and empty in q_err and empty in err and "Problems opening file 'empty.npy'." in err and
          err.count("failed; the run is stopped.") == 1, f"{status} {err}")
    negative = M.copy()
    negative[97, 5] = -0.5
    np.save("negative.npy", negative)
    status, out, err = mpi(4, ["-flfilename", "negative.npy", "-sumsize", "3"])
    check("a negative entry is named by its row of the file, once",
          status == 1 and "Matrix contains negative value -0.5 at (row,col)=(97,5)." in err and
          "Invalid facility location matrix." in err and err.count("failed; the run is stopped.") == 1,
          f"{status} {err}")
    signed = features.copy()
    signed[97] = -signed[97]
    np.save("signed.npy", signed)
    status, out, err = mpi(3, ["-flfilename", "signed.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize",
                               "3"])
    check("a negative similarity names its items by their rows of the file, with quellmix's cures, once",
          status == 1 and re.search(r"Matrix contains negative value \S+ at \(row,col\)=\((\d+,97|97,\d+)\)\.", err)
          is not None and "gives negative entries, which facility location refuses" in err and
          err.count("failed; the run is stopped.") == 1, f"{status} {err}")
    constant = features.copy()
    constant[71, :] = 1.0
    np.save("constant.npy", constant)
    corr = ["-flfilename", "constant.npy", "-fltransformation", "{CORRCOEFF(TRANSPOSE())}", "-sumsize", "3"]
    _, _, q_err = run([QUELLMIX] + corr)
    status, out, err = mpi(3, corr)
    shape = "Correlation coefficient matrix for dense 120x5 matrix can't be used due to zero variance rows(s)."
    check("a constant row of CORRCOEFF names the whole matrix's shape, as quellmix does",
          status == 1 and shape in q_err and shape in err, f"{status} {err}")
    _, _, q_err = run([QUELLMIX, "-flfilename", "feat.npy", "-fltransformation", "{COSSIM(TRANSPOSE()", "-sumsize", "3"])
    status, out, err = mpi(2, ["-flfilename", "feat.npy", "-fltransformation", "{COSSIM(TRANSPOSE()", "-sumsize", "3"])
    parse_error = "Can't open JSON file named '{COSSIM(TRANSPOSE()' to obtain string: No such file or directory."
    check("a transformation that does not parse gets quellmix's parse error",
          status == 1 and parse_error in q_err and parse_error in err and err.count("ERROR DETECTED") == 1 and
          "Problems with matrix transformation string '{COSSIM(TRANSPOSE()' for FL function." in err,
          f"{status} {err}")
    for text, want in [
        ("{LINEAR(slope=-1,offset=2,COSSIM(TRANSPOSE()))}",
         "The transformation '{LINEAR(slope=-1,offset=2,COSSIM(TRANSPOSE()))}' of -fltransformation uses LINEAR "
         "with a negative slope, which makes each column's largest entry its smallest: a process can no longer take "
         "f(V) from its items' own entries; it is refused across processes."),
        ("{RELU(offdiagonly,COSSIM(TRANSPOSE()))}",
         "The transformation '{RELU(offdiagonly,COSSIM(TRANSPOSE()))}' of -fltransformation uses RELU with "
         "offdiagonly, which needs the diagonal of the whole matrix, not of a process's part; it is refused across "
         "processes."),
        ("{SIMEUCLIDEAN(TRANSPOSE())}", "The transformation '{SIMEUCLIDEAN(TRANSPOSE())}' of -fltransformation uses "
         "SIMEUCLIDEAN, which needs statistics of the whole matrix; it is refused across processes."),
        ("{EUCLIDEAN(TRANSPOSE())}", "The transformation '{EUCLIDEAN(TRANSPOSE())}' of -fltransformation uses "
         "EUCLIDEAN, whose f(V) needs the largest entry of every column of the whole matrix; across processes give "
         "-flnonormalize with it."),
    ]:
        status, out, err = mpi(2, ["-flfilename", "feat.npy", "-fltransformation", text, "-sumsize", "3"])
        check("features: " + text + " is refused before any work",
              status == 1 and err.count("ERROR DETECTED") == 1 and want in err, f"{status} {err}")

sys.exit(1 if failures else 0)
