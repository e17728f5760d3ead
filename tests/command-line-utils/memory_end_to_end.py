#!/usr/bin/python3
"""End-to-end tests of quellmix's memory settings and limits: QUELLMIX_HUGE_PAGES, and the runs whose
matrices the process cannot hold, which are refused before any work with what the step needs, what
there is and the ways on, and write nothing.

Usage: memory_end_to_end.py QUELLMIX [--sanitized]

The memory a process may use depends on the machine: the limited runs set an address-space limit
(ulimit -v) far below what they need, and the figure of what there is is compared as "N". A program
built with the address sanitizer reserves more address space than any such limit allows: with
--sanitized the limited runs are left out.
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
SANITIZED = "--sanitized" in sys.argv[2:]
failures = []


TIMING = re.compile(r"^Summarization time: .*$", re.M)


def normalise(text):
    text = re.sub(r"\[\[@([^:\]]+):\d+:", r"[[@\1:L:", text)
    return re.sub(r"this process may use [0-9.]+ [kMGTPE]?B", "this process may use N", text)


def run(args, folder, env_extra=None, address_space=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNELLA_LOG", "QUELLMIX_"))}
    env.update(env_extra or {})
    if address_space is not None:
        # Each thread's malloc arena reserves 64 MB of address space: on a machine of many cores they
        # alone would reach the limit.
        env["MALLOC_ARENA_MAX"] = "2"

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


LIMIT = 2 << 30  # 2 GiB of address space
FL_OPEN = "ERROR DETECTED: Command line argument: Problems opening an FL function.\n++ Unable to create an FL function.\n"
MPI_WAY = "quellmix-mpi spreads the items over processes, each holding the similarities of its own part."
BY_LIMIT = "this process may use N (its address-space limit, ulimit -v, less its size)."


def memory_cases(folder):
    """Under an address-space limit, a similarity the process cannot hold is refused at once with its sizes
    and the ways on, and the run writes nothing; the sparse road the refusal names runs under the same
    limit; runs that fit print what they print without the limit."""
    items = np.random.default_rng(7).random((30000, 8), dtype=np.float32)
    np.save(os.path.join(folder, "many.npy"), items)
    with open(os.path.join(folder, "tiny.bin"), "wb") as f:
        f.write(bytes(16))
    out = ["-outfilesummary", "order.npy", "-outfilegains", "gains.npy"]
    knn = "{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}"
    cases = [
        ("COSSIM", ["-flfilename", "many.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-flmatrixfree",
                    "never"],
         "COSSIM needs 3.60 GB for a 30000 x 30000 float matrix, but " + BY_LIMIT + " A sparse facility location "
         "of each item's nearest neighbours holds k entries an item instead of n: -spflfilename with "
         "-spfltransformation '{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}' forms it without the n x n "
         "cosine. Or " + MPI_WAY),
        ("EUCLIDEAN", ["-flfilename", "many.npy", "-fltransformation", "{SIMEUCLIDEAN(TRANSPOSE())}"],
         "SIMEUCLIDEAN needs 3.60 GB for a 30000 x 30000 float matrix, but " + BY_LIMIT + " A sparse facility "
         "location of each item's nearest neighbours holds k entries an item instead of n: -spflfilename with "
         "-spfltransformation '{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}' forms it without the n x n "
         "cosine. Or " + MPI_WAY),
        ("a dense KNN", ["-flfilename", "many.npy", "-fltransformation", knn],
         "COSSIM needs 3.60 GB for a 30000 x 30000 float matrix, but " + BY_LIMIT + " -spflfilename with "
         "-spfltransformation '" + knn + "' keeps the same k-nearest-neighbour graph in about 2.52 MB as a "
         "sparse facility location, formed a band at a time without the n x n cosine. Or " + MPI_WAY),
        ("a generated matrix", ["-fltransformation", "{RANDMAT(rows=30000,cols=30000)}"],
         "RANDMAT needs 3.60 GB for a 30000 x 30000 float matrix, but " + BY_LIMIT + " Raise the address-space "
         "limit (ulimit -v unlimited), or run on fewer items."),
        ("a matrix read", ["-flfilename", "tiny.bin", "-flrows", "100000", "-flcols", "100000"],
         "Reading 'tiny.bin' needs 40.0 GB for a 100000 x 100000 float matrix, but " + BY_LIMIT +
         " quellmix-mpi spreads the rows over processes, each reading and holding only its own."),
    ]
    for name, args, text in cases:
        got = run(args + ["-sumsize", "5"] + out, folder, address_space=LIMIT)
        check("%s that does not fit is refused" % name, got, ("", FL_OPEN + "++++ " + text + "\nEnd of Backtrace.\n", 1))
        check("%s that does not fit writes nothing" % name,
              [n for n in ("order.npy", "gains.npy") if os.path.exists(os.path.join(folder, n))], [])
    # By default (-flmatrixfree auto) a cosine that does not fit takes the matrix-free road instead, under
    # the same limit, and the log says so.
    free = run(["-flfilename", "many.npy", "-fltransformation", "{RELU(COSSIM(TRANSPOSE()))}", "-sumsize", "5",
                "-cloglevel", "info", "-numlibthreads", "2"], folder, address_space=LIMIT)
    check("a cosine that does not fit takes the matrix-free road", (free[1], free[2]), ("", 0))
    check("the log says the matrix-free road and why",
          [re.sub(r"fit in [0-9.]+ [kMGTPE]?B", "fit in N", line) for line in free[0].splitlines()
           if "matrix-free road" in line],
          ["FL: the matrix-free road: the dense 30000 x 30000 float matrix (3.60 GB) would not fit in N (its "
           "address-space limit, ulimit -v, less its size); the similarity is formed block by block and never "
           "held."])
    # So does a correlation of the items after a row-wise step on the features.
    free = run(["-flfilename", "many.npy", "-fltransformation", "{RELU(CORRCOEFF(TRANSPOSE(PNORMROWNORMALIZE())))}",
                "-sumsize", "5", "-cloglevel", "info", "-numlibthreads", "2"], folder, address_space=LIMIT)
    check("a correlation that does not fit takes the matrix-free road", (free[1], free[2]), ("", 0))
    check("the log says the matrix-free road for the correlation",
          len([line for line in free[0].splitlines() if "FL: the matrix-free road: the dense 30000 x 30000" in line]),
          1)
    # So does the RBF kernel of items spread apart; items too close beside their norms for the distances
    # to be formed block by block are refused on that road, naming the first, and nothing is written.
    np.save(os.path.join(folder, "spread.npy"),
            np.random.default_rng(7).standard_normal((30000, 16)).astype(np.float32))
    free = run(["-flfilename", "spread.npy", "-fltransformation", "{RBFKERNEL(TRANSPOSE())}", "-sumsize", "5",
                "-cloglevel", "info", "-numlibthreads", "2"], folder, address_space=LIMIT)
    check("an RBF kernel that does not fit takes the matrix-free road", (free[1], free[2]), ("", 0))
    check("the log says the matrix-free road for the RBF kernel",
          len([line for line in free[0].splitlines() if "FL: the matrix-free road: the dense 30000 x 30000" in line]),
          1)
    got = run(["-flfilename", "many.npy", "-fltransformation", "{RBFKERNEL(TRANSPOSE())}", "-sumsize", "5",
               "-numlibthreads", "2"] + out, folder, address_space=LIMIT)
    check("an RBF kernel of items too close for the matrix-free road is refused", got,
          ("", FL_OPEN + "++++ [[@matrix_free_similarity.cc:L:CheckThePass]] Items too close to each other or too far "
           "from the origin for their squared distances to be formed block by block: the dense road forms those of "
           "item 91 and items before it again from the items. Give -flmatrixfree never where memory holds the "
           "30000 x 30000 matrix, or take the sparse k-nearest-neighbour facility location (-spflfilename with "
           "-spfltransformation) or quellmix-mpi.\nEnd of Backtrace.\n", 1))
    check("the refused RBF kernel writes nothing",
          [n for n in ("order.npy", "gains.npy") if os.path.exists(os.path.join(folder, n))], [])
    # A CSV file's lines and an .npz archive's headers tell its item count as a .npy file's header does:
    # auto takes the matrix-free road for them too, with the .npy file's summary, and the dense road where
    # it fits.
    np.savetxt(os.path.join(folder, "many.csv"), items, fmt="%.9g", delimiter=",")
    np.savez(os.path.join(folder, "many.npz"), items)
    np.savetxt(os.path.join(folder, "part.csv"), items[:500], fmt="%.9g", delimiter=",")
    cosine = ["-fltransformation", "{RELU(COSSIM(TRANSPOSE()))}", "-sumsize", "5", "-cloglevel", "info",
              "-ctrl-logorder", "T", "-numlibthreads", "2"]

    def road_and_summary(name):
        got = run(["-flfilename", name] + cosine, folder, address_space=LIMIT)
        lines = got[0].splitlines()
        return (got[1], got[2], len([line for line in lines if "the matrix-free road" in line]),
                [line for line in lines if "elements_in_rank_order" in line])

    npy_road = road_and_summary("many.npy")
    check("the .npy file's summary under the limit", npy_road[:3], ("", 0, 1))
    for name in ("many.csv", "many.npz"):
        check("%s that does not fit takes the matrix-free road, with the .npy file's summary" % name,
              road_and_summary(name), npy_road)
    check("a CSV file that fits keeps the dense road", road_and_summary("part.csv")[:3], ("", 0, 0))
    # Counting the items reads no value: the road taken tells its read, once.
    for name in ("part.csv", "many.csv"):
        lines = run(["-flfilename", name] + cosine, folder, address_space=LIMIT)[0].splitlines()
        check("%s: one read told" % name, lines.count("Loading FL matrix."), 1)
    # The road the refusal names, under the same limit.
    # Two threads: each thread's stack takes address space too.
    road = run(["-spflfilename", "many.npy", "-spfltransformation", knn, "-sumsize", "5", "-ctrl-logorder", "T",
                "-numlibthreads", "2"], folder, address_space=LIMIT)
    check("the sparse road runs under the limit", (road[1], road[2]), ("", 0))
    # Runs that fit say what they said.
    np.save(os.path.join(folder, "part.npy"), items[:500])
    small = ["-flfilename", "part.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", "5",
             "-cloglevel", "info", "-ctrl-loggains", "T", "-numlibthreads", "2"]
    unlimited = run(small, folder)
    check("a run that fits ends well", unlimited[1:], ("", 0))
    check("a run that fits says the same under a limit", run(small, folder, address_space=LIMIT), unlimited)


def dense_neighbors_note_cases(folder):
    """A dense KNN of a cosine of 256 MiB and more that fits is formed, after a note of the sparse road;
    a smaller one prints what it printed."""
    items = np.random.default_rng(11).random((8200, 8), dtype=np.float32)
    np.save(os.path.join(folder, "fits.npy"), items)
    knn = "{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}"
    got = run(["-flfilename", "fits.npy", "-fltransformation", knn, "-sumsize", "3"], folder)
    check("a large dense KNN that fits", got,
          ("NOTE: The dense FL matrix of '" + knn + "' takes 269 MB (a 8200 x 8200 float matrix); -spflfilename "
           "with -spfltransformation '" + knn + "' keeps the same k-nearest-neighbour graph in about 689 kB as a "
           "sparse facility location, formed a band at a time without the n x n cosine.\n", "", 0))
    np.save(os.path.join(folder, "few.npy"), items[:8000])
    got = run(["-flfilename", "few.npy", "-fltransformation", knn, "-sumsize", "3"], folder)
    check("a dense KNN below 256 MiB", got, ("", "", 0))


def main():
    folder = tempfile.mkdtemp(prefix="quellmix-memory-")
    try:
        huge_page_cases(folder)
        if not SANITIZED:
            memory_cases(folder)
        dense_neighbors_note_cases(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
