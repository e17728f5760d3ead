#!/usr/bin/python3
"""The Python module's call beside the program's whole run on the same data, and beside peers a Python
user would write or reach for.

Workloads (float32 entries uniform in [0, 1)):
  cos10     {COSSIM(TRANSPOSE())}, 20,000 x 64, k = 10
  cos1000   {COSSIM(TRANSPOSE())}, 20,000 x 64, k = 1,000
  landmark  a 100,000 x 100 items x landmarks facility location matrix used as it stands, k = 100
  knn       the sparse 10 nearest neighbours by cosine (-spflfilename with
            {TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}), 20,000 x 64, k = 10

For each, the min of --repeats rounds (5), each round one run of the program then one of the call, so
that both meet the same load:
- the program, from the .npy file to the summary file (wall clock of the whole process);
- quellmix.run on the array in memory (wall clock of the call, the first of a fresh process that
  already holds the array and has imported the module); a second call in the same process is timed
  too;
- peak RSS of one more run of each: the program's from /usr/bin/time -v, the call's as the process's
  peak less its RSS before the call (which holds the array and the interpreter);
- peers: a NumPy lazy greedy (priority queue of stale gains) on the similarity NumPy forms from the
  same array (cos10, cos1000, landmark), and scikit-learn's NearestNeighbors for the kNN graph (knn).
Ratios are printed; quote the machine's load (printed) beside them: they are wall-clock times.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_module_peer.py --build build [--repeats 5]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from plain_greedy_peer import numpy_lazy_greedy

WORKLOADS = {
    "cos10": dict(shape=(20000, 64), k=10, option="flfilename", transformation="{COSSIM(TRANSPOSE())}"),
    "cos1000": dict(shape=(20000, 64), k=1000, option="flfilename", transformation="{COSSIM(TRANSPOSE())}"),
    "landmark": dict(shape=(100000, 100), k=100, option="flfilename", transformation=None),
    "knn": dict(shape=(20000, 64), k=10, option="spflfilename",
                transformation="{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}"),
}


def data(shape):
    return np.random.default_rng(20).random(shape, dtype=np.float32)


def program_command(program, w, npy, out):
    command = [program, "-" + w["option"], npy, "-sumsize", str(w["k"]), "-outfilesummary", out]
    if w["transformation"]:
        command += ["-" + w["option"].replace("filename", "transformation"), w["transformation"]]
    return command


def peak_kb_of(command):
    done = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    return -1


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def hwm_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def call_in_child(name):
    """Times quellmix.run in this process; prints JSON (seconds of the first and second calls, peak kB
    of the first above what the process held before it: interpreter, module and array)."""
    import quellmix

    w = WORKLOADS[name]
    X = data(w["shape"])
    options = {w["option"]: X, "sumsize": w["k"]}
    if w["transformation"]:
        options[w["option"].replace("filename", "transformation")] = w["transformation"]
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak to the present RSS
    before = rss_kb()
    start = time.perf_counter()
    result = quellmix.run(**options)
    first = time.perf_counter() - start
    peak = hwm_kb() - before
    start = time.perf_counter()
    quellmix.run(**options)
    second = time.perf_counter() - start
    print(json.dumps({"seconds": first, "second": second, "peak_kb": peak, "order": result.order[:5].tolist()}))


def peer_in_child(name):
    w = WORKLOADS[name]
    X = data(w["shape"])
    start = time.perf_counter()
    if name == "knn":
        from sklearn.neighbors import NearestNeighbors

        NearestNeighbors(n_neighbors=10, metric="cosine", algorithm="brute").fit(X).kneighbors_graph(X, mode="distance")
        what = "sklearn NearestNeighbors kneighbors_graph (the graph alone)"
    else:
        if w["transformation"]:
            unit = X / np.linalg.norm(X, axis=1, keepdims=True)
            candidates = unit @ unit.T  # symmetric: row j is candidate j's similarities
        else:
            candidates = X  # the landmark form: row j is item j's similarity to every landmark
        numpy_lazy_greedy(candidates, w["k"])
        what = "NumPy similarity + lazy greedy"
    print(json.dumps({"seconds": time.perf_counter() - start, "what": what}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--peer", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return call_in_child(args.child)
    if args.peer:
        return peer_in_child(args.peer)

    program = os.path.join(args.build, "quellmix")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        for name in args.workloads.split(","):
            w = WORKLOADS[name]
            npy = os.path.join(folder, name + ".npy")
            out = os.path.join(folder, name + "-order.npy")
            np.save(npy, data(w["shape"]))
            command = program_command(program, w, npy, out)
            times, calls, seconds = [], [], []
            for _ in range(args.repeats):
                start = time.perf_counter()
                subprocess.run(command, check=True, capture_output=True)
                times.append(time.perf_counter() - start)
                child = subprocess.run([sys.executable, __file__, "--child", name], env=env, check=True,
                                       capture_output=True, text=True)
                calls.append(json.loads(child.stdout))
            program_seconds = min(times)
            program_peak = peak_kb_of(command)
            call = min(calls, key=lambda c: c["seconds"])
            second = min(c["second"] for c in calls)
            same = np.load(out).ravel()[:5].tolist() == call["order"]
            peer = json.loads(subprocess.run([sys.executable, __file__, "--peer", name], env=env, check=True,
                                             capture_output=True, text=True).stdout)
            array_kb = data(w["shape"]).nbytes // 1024
            print("%-9s program %.3f s, %d MB peak | call %.3f s (x%.3f of the program; a second call x%.3f), "
                  "peak above the array %d MB (program's %d MB; array %d MB) | same order: %s | %s %.3f s "
                  "(x%.2f of the call)"
                  % (name, program_seconds, program_peak // 1024, call["seconds"],
                     call["seconds"] / program_seconds, second / program_seconds, call["peak_kb"] // 1024,
                     program_peak // 1024, array_kb // 1024, same, peer["what"], peer["seconds"],
                     peer["seconds"] / call["seconds"]))


if __name__ == "__main__":
    sys.exit(main())
