#!/usr/bin/python3
"""Start to selection with a large float32 C-order .npy file, which quellmix reads in place, against
numpy.load of the same file, in one run: fresh processes, the two sides interleaved.

Usage: load_without_copy.py QUELLMIX [n=20000] [runs=5] [folder=/tmp]

quellmix is timed from its start (Popen) to its line "Summarizing function ...", logged when the
function is built and the selection begins; numpy.load is timed inside its process, without the
interpreter's start and NumPy's import, so the comparison favours NumPy. The page cache cannot be
dropped here: every run reads a warm cache. One untimed run of each side comes first, since the
file has just been written and its pages may still be going to the disk.

Memory written during the load: the worker's RssAnon (anonymous pages, i.e. memory the process
wrote) and RssFile (file pages it maps) from /proc/<pid>/status when the selection begins, and its
minor faults so far. A copying load writes the whole file into anonymous memory; a mapped one only
maps the file's pages.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

QUELLMIX = os.path.abspath(sys.argv[1])
N = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
FOLDER = sys.argv[4] if len(sys.argv) > 4 else tempfile.gettempdir()

NUMPY_LOAD = ("import sys, time\nimport numpy as np\nt = time.perf_counter()\na = np.load(sys.argv[1])\n"
              "t = time.perf_counter() - t\n"
              "s = {l.split(':')[0]: int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('Rss')}\n"
              "print(t, s['RssAnon'], s['RssFile'])\n")


def make_file(path):
    rng = np.random.default_rng(38)
    out = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(N, N))
    step = 1000
    for i in range(0, N, step):
        out[i:i + step] = rng.random((min(step, N - i), N), dtype=np.float32)
    out.flush()
    del out


def worker_of(parent):
    for _ in range(1000):
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    raise RuntimeError("no worker process")


def status_of(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("RssAnon", "RssFile", "VmHWM")):
                fields[line.split(":")[0]] = int(line.split()[1])
    with open("/proc/%d/stat" % pid) as f:
        fields["minflt"] = int(f.read().rsplit(")", 1)[1].split()[7])
    return fields


def time_quellmix(path):
    start = time.perf_counter()
    process = subprocess.Popen([QUELLMIX, "-flfilename", path, "-cloglevel", "info", "-sumsize", "1"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = None
    memory = None
    for line in process.stdout:
        if line.startswith(b"Summarizing function"):
            elapsed = time.perf_counter() - start
            # Looked up only now: polling /proc while the run starts would take CPU from it.
            memory = status_of(worker_of(process.pid))
            break
    process.stdout.read()
    err = process.stderr.read()
    if process.wait() != 0 or elapsed is None:
        raise RuntimeError("quellmix failed: %s" % err.decode())
    return elapsed, memory


def time_numpy(path):
    done = subprocess.run([sys.executable, "-c", NUMPY_LOAD, path], capture_output=True, check=True)
    seconds, anon, rss_file = done.stdout.split()
    return float(seconds), {"RssAnon": int(anon), "RssFile": int(rss_file)}


def describe(name, times):
    return "%-32s median %.3f s  min %.3f  max %.3f  (%s)" % (name, statistics.median(times), min(times),
                                                                 max(times), ", ".join("%.3f" % t for t in times))


def main():
    path = os.path.join(FOLDER, "load_without_copy_%d.npy" % N)
    try:
        make_file(path)
        size_kb = os.path.getsize(path) // 1024
        print("file: %d x %d float32, %.2f GB, warm page cache; load before: %s" %
              (N, N, os.path.getsize(path) / 1e9, open("/proc/loadavg").read().strip()))
        time_numpy(path)
        time_quellmix(path)
        quellmix_times, numpy_times, memories, numpy_memories = [], [], [], []
        for _ in range(RUNS):
            t, mem = time_numpy(path)
            numpy_times.append(t)
            numpy_memories.append(mem)
            t, mem = time_quellmix(path)
            quellmix_times.append(t)
            memories.append(mem)
        print(describe("numpy.load (in process)", numpy_times))
        print(describe("quellmix start to selection", quellmix_times))
        ratio = statistics.median(quellmix_times) / statistics.median(numpy_times)
        print("ratio quellmix / numpy.load (medians): %.3f  (target <= 0.5)" % ratio)
        anon = max(m["RssAnon"] for m in memories)
        print("quellmix at selection start: RssAnon max %d kB (%.2f%% of the file), RssFile %d kB, "
              "minor faults %d" % (anon, 100.0 * anon / size_kb, memories[-1]["RssFile"], memories[-1]["minflt"]))
        print("numpy.load after load: RssAnon %d kB (%.2f%% of the file)" %
              (numpy_memories[-1]["RssAnon"], 100.0 * numpy_memories[-1]["RssAnon"] / size_kb))
        print("load after: %s" % open("/proc/loadavg").read().strip())
    finally:
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
