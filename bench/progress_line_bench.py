#!/usr/bin/python3
"""Times the quellmix program with its progress line drawn and without it (run by hand).

Usage: progress_line_bench.py QUELLMIX [repeats]

Each case runs with standard error on a pseudo-terminal, QUELLMIX_PROGRESS=always and no delay (the
line drawn four times a second from the start), and with QUELLMIX_PROGRESS=never, alternating; the
figures are the run's own "Summarization time" CPU time (every thread's, the drawing one included) and
wall clock, on one greedy thread (-numlibthreads 1) so that other work on the machine moves them
less: the fastest and the median of the repeats, and the ratio drawn / not drawn of each. A second set
of runs without the line gives the noise of the measure.
- Many steps: facility location on a 5,000 x 500 matrix, k = 2,000 (one counted phase, a counter
  stored per step).
- Many phases: p = 2 partial enumeration on a 150 x 20 matrix with k = 5, C(150, 2) = 11,175 greedy
  runs (a phase opened and closed per run).
"""
import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile

import numpy as np

CASES = {
    "many steps (FL 5000x500, k=2000)": ["-flfilename", "big.npy", "-sumsize", "2000"],
    "many phases (p=2 on 150x20, k=5)": ["-flfilename", "small.npy", "-sumsize", "5", "-partialenumeration", "2",
                                         "-ctrl-logpartialenumperiod", "0"],
}


def summarization_seconds(quellmix, folder, args, mode):
    env = dict(os.environ, QUELLMIX_PROGRESS=mode, QUELLMIX_PROGRESS_DELAY_MS="0")
    main, secondary = pty.openpty()
    process = subprocess.Popen([quellmix, "-cloglevel", "info", "-numlibthreads", "1"] + args, cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=secondary)
    os.close(secondary)
    out = process.stdout.read()
    while True:
        try:
            if not os.read(main, 65536):
                break
        except OSError:
            break
    os.close(main)
    if process.wait() != 0:
        raise RuntimeError("run failed: %r" % args)
    found = re.search(r"Summarization time: CPU ([0-9.e+-]+)s .* Wall Clock ([0-9.e+-]+)s\.", out.decode())
    return float(found.group(1)), float(found.group(2))


def main():
    quellmix = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    with tempfile.TemporaryDirectory() as folder:
        rng = np.random.default_rng(1)
        np.save(os.path.join(folder, "big.npy"), rng.random((5000, 500), dtype=np.float32))
        np.save(os.path.join(folder, "small.npy"), rng.random((150, 20), dtype=np.float32))
        for name, args in CASES.items():
            times = {"always": [], "never": [], "never again": []}
            for _ in range(repeats):
                for mode in times:
                    times[mode].append(summarization_seconds(quellmix, folder, args, mode.split()[0]))
            for clock, index in (("CPU", 0), ("wall", 1)):
                for figure, pick in (("fastest", min), ("median", statistics.median)):
                    on, off, again = (pick(t[index] for t in times[m]) for m in ("always", "never", "never again"))
                    print("%s, %s %s: drawn %.4f s, not drawn %.4f s, ratio %.3f; not drawn twice: ratio %.3f"
                          % (name, clock, figure, on, off, on / off, again / off))


if __name__ == "__main__":
    main()
