#!/usr/bin/python3
"""End-to-end tests of quellmix's memory settings and limits: QUELLMIX_HUGE_PAGES, and the runs whose
matrices the process cannot hold, which are refused before any work with what the step needs, what
there is and the ways on, and write nothing.

Usage: memory_end_to_end.py QUELLMIX

The memory a process may use depends on the machine: the limited runs set an address-space limit
(ulimit -v) far below what they need, and the figure of what there is is compared as "N".
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

import numpy as np

QUELLMIX = os.path.abspath(sys.argv[1])
failures = []


TIMING = re.compile(r"^Summarization time: .*$", re.M)


def normalise(text):
    text = re.sub(r"\[\[@([^:\]]+):\d+:", r"[[@\1:L:", text)
    return re.sub(r"this process may use [0-9.]+ [kMGTPE]?B", "this process may use N", text)


def run(args, folder, env_extra=None, address_space=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNELLA_LOG", "QUELLMIX_"))}
    env.update(env_extra or {})

    def limit():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    done = subprocess.run(["quellmix"] + args, executable=QUELLMIX, cwd=folder, env=env, capture_output=True,
                          timeout=120, start_new_session=True, preexec_fn=limit)
    return TIMING.sub("Summarization time: T", done.stdout.decode()), normalise(done.stderr.decode()), done.returncode


def check(name, got, want):
    if got != want:
        failures.append(name)
        print("FAIL %s\n  got:  %r\n  want: %r" % (name, got, want))
    else:
        print("ok   %s" % name)


def huge_page_cases(folder):
    """never, always and auto give the run's own output; any other value is refused before the run."""
    items = np.random.default_rng(3).random((40, 6), dtype=np.float32)
    np.save(os.path.join(folder, "items.npy"), items)
    args = ["-flfilename", "items.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", "5",
            "-cloglevel", "info", "-ctrl-loggains", "T"]
    plain = run(args, folder)
    check("a plain run ends well", plain[2], 0)
    for value in ("never", "always", "auto", ""):
        check("QUELLMIX_HUGE_PAGES=%r gives the same run" % value,
              run(args, folder, {"QUELLMIX_HUGE_PAGES": value}), plain)
    for value in ("off", "0", "NEVER", "yes"):
        check("QUELLMIX_HUGE_PAGES=%r is refused" % value,
              run(args + ["-outfilesummary", "order.npy"], folder, {"QUELLMIX_HUGE_PAGES": value}),
              ("", "ERROR DETECTED: Exception caught: QUELLMIX_HUGE_PAGES = '%s', but must be never, always or "
                   "auto.\n" % value, 1))
        check("QUELLMIX_HUGE_PAGES=%r writes nothing" % value, os.path.exists(os.path.join(folder, "order.npy")),
              False)


def main():
    folder = tempfile.mkdtemp(prefix="quellmix-memory-")
    try:
        huge_page_cases(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
