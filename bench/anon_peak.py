#!/usr/bin/python3
"""Runs a command and appends the peak of its anonymous resident memory (RssAnon: the pages it wrote,
not the pages of files it maps) to a file, summed over the command and the processes it starts.

Usage: anon_peak.py OUTFILE COMMAND [ARGS...]; appends "anon_peak_kb N" to OUTFILE and exits with the
command's status.

The maximum resident size (/usr/bin/time %M, VmHWM) counts a mapped file's pages too, so a program that
reads a 4 GB matrix through a map shows 4 GB whatever it holds; the kernel keeps no peak of RssAnon,
so it is sampled every 5 ms (a shorter rise can be missed)."""
import os
import subprocess
import sys
import time


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def anon_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    out, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    peak = 0
    while child.poll() is None:
        peak = max(peak, sum(anon_kb(p) for p in tree(child.pid)))
        time.sleep(0.005)
    with open(out, "a") as f:
        f.write(f"anon_peak_kb {peak}\n")
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
