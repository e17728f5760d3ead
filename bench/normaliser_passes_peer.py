#!/usr/bin/python3
"""The normalisers' passes, the complements and the sparsification over a 20,000 x 20,000 float32
similarity, timed inside whole runs of the program from its own log: from the debug line that starts
the command to the end of the transformation (the log file's millisecond time stamps).

The matrix is COSSIM of 20,000 x 64 features uniform in [0, 1); each command is applied to it, e.g.
{SCALARNORMALIZE(divide_by=Sum,rowwise,COSSIM(TRANSPOSE()))}. The cosine leaves its upper triangle to
be mirrored by the next command, so `mirror` (SCALARNORMALIZE() without a statistic, which only
mirrors) is timed too: a command's own time is its time less the mirror's. For each command the
script takes the min and the median of --repeats runs (5) at -numlibthreads 1 and at --threads (6),
and with --reference PROGRAM the same for another build of the program. Run it under a fixed taskset,
and quote the machine's load (printed) beside the figures: they are wall-clock times.

    taskset -c 2-7 /usr/bin/python3 bench/normaliser_passes_peer.py --build build [--threads 6]
        [--repeats 5] [--reference /path/to/earlier/quellmix] [--commands rowsum,colsum]
"""

import argparse
import datetime
import os
import re
import statistics
import subprocess
import tempfile

COMMANDS = {
    "mirror": "SCALARNORMALIZE(%s)",
    "rowsum": "SCALARNORMALIZE(divide_by=Sum,rowwise,%s)",
    "rowmax": "SCALARNORMALIZE(divide_by=Max,rowwise,%s)",
    "row2norm": "SCALARNORMALIZE(divide_by=PNorm,rowwise,%s)",
    "colsum": "SCALARNORMALIZE(divide_by=Sum,colwise,%s)",
    "colmax": "SCALARNORMALIZE(divide_by=Max,colwise,%s)",
    "col2norm": "SCALARNORMALIZE(divide_by=PNorm,colwise,%s)",
    "colmean-": "SCALARNORMALIZE(subtract_by=Mean,colwise,%s)",
    "max": "SCALARNORMALIZE(divide_by=Max,%s)",
    "sum": "SCALARNORMALIZE(divide_by=Sum,%s)",
    "complement-rows": "COMPLEMENT(rowwise,%s)",
    "complement-cols": "COMPLEMENT(colwise,%s)",
    "complement-offdiag": "COMPLEMENT(offdiagonly,%s)",
    "sparsify": "SPARSIFY(epsilon=0.5,%s)",
}
STAMP = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")


def stamp(line):
    m = STAMP.match(line)
    return datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f") if m else None


def command_seconds(program, features, command, threads, log):
    keyword = command.split("(")[0]
    spec = "{" + (command % "COSSIM(TRANSPOSE())") + "}"
    args = [program, "-flfilename", features, "-fltransformation", spec, "-sumsize", "1", "-loglevels",
            "mxfm=debug", "-flogfilename", log, "-floglevel", "debug", "-numlibthreads", str(threads)]
    out = subprocess.run(args, capture_output=True, text=True)
    start = end = None
    for line in open(log).read().splitlines():
        if start is None and (keyword + " transformation") in line:
            start = stamp(line)
        elif start is not None and "End dense matrix transform" in line:
            end = stamp(line)
            break
    if start is None or end is None:
        raise RuntimeError("no time stamps for %s in:\n%s" % (spec, out.stdout[-2000:] + out.stderr[-2000:]))
    return (end - start).total_seconds()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--reference", help="an earlier build of the program, timed beside this one")
    parser.add_argument("--commands", default=",".join(COMMANDS))
    parser.add_argument("--keep", help="directory for the features file (default: a temporary one)")
    options = parser.parse_args()
    import numpy as np

    directory = options.keep or tempfile.mkdtemp()
    features = os.path.join(directory, "u20000x64.npy")
    if not os.path.exists(features):
        np.save(features, np.random.default_rng(66).uniform(0, 1, size=(20000, 64)).astype(np.float32))
    log = os.path.join(directory, "passes.log")
    print("load average before: %s" % open("/proc/loadavg").read().strip())
    programs = [("this", os.path.join(options.build, "quellmix"))]
    if options.reference:
        programs.append(("reference", options.reference))
    print("%-20s %-10s %7s  %s" % ("command", "program", "threads", "min / median of the command's seconds"))
    for name in options.commands.split(","):
        for label, program in programs:
            for threads in (1, options.threads):
                times = [command_seconds(program, features, COMMANDS[name], threads, log) for _ in range(options.repeats)]
                print("%-20s %-10s %7d  %.3f / %.3f" % (name, label, threads, min(times), statistics.median(times)),
                      flush=True)
    print("load average after: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
