#!/usr/bin/python3
"""Keeps the README true: runs every command line it shows and checks the output it shows.

Usage: readme_commands.py QUELLMIX README [PAGE ...] [--quellmix-mpi=QUELLMIX_MPI]

The pages (the reference pages under docs/) are read after the README, their commands run after its
own in the same folder, so that they use the walk-through's files. With quellmix-mpi given, the
mpirun lines that run on one machine are run too.

A command is an indented line (a code block) that starts with `build/quellmix`, `quellmix` or
`python3`. The indented lines right after it, up to a blank line or the next command, are the output
the README shows for it: each must occur in the command's standard output or error, where a leading
or trailing "..." stands for text left out. The first command after a line `<!-- whole output -->`
shows all its output: its lines of standard output, then of standard error, must be the shown lines,
one for one and in order, each whole but for its "..." parts. A command whose shown output holds
"ERROR DETECTED", or that follows a line `<!-- exit status 1 -->`, must exit with status 1; every other
command must exit with status 0. The commands
run in order, in a fresh temporary folder holding `build/quellmix` (the program under test) and
`examples/` (the tree's examples), with Debian's python3 first on the PATH, so the walk-through's own
files are used. The pictures the walk-through draws must be PNG files at the end.

Lines that start with `mpirun` run quellmix-mpi: every file they name (`-flfilename`, `--hostfile`)
must have been made by an earlier command, and, when QUELLMIX_MPI is given, those that run on one
machine (no host file) run too, as `build/quellmix-mpi`, and must exit with status 0.

The formulas of the README's table of transformation commands are checked too: each command runs on a
small matrix, its result is saved with SAVE and compared with the formula computed in NumPy.
"""
import os
import shlex
import subprocess
import sys
import tempfile

import numpy as np

PREFIXES = ("build/quellmix ", "quellmix ", "python3 ", "mpirun ")
# Options of an mpirun line that name a file the README must have made by then.
MPI_FILE_OPTIONS = ("-flfilename", "--hostfile")
WHOLE_OUTPUT = "<!-- whole output -->"
EXIT_STATUS_1 = "<!-- exit status 1 -->"
PICTURES = ("digits-summary.png", "digits-classes.png", "digits-two.png", "digits-knn.png", "digits-knn-rows.png",
            "digits-mix.png", "plot.png")


def indent(line):
    return len(line) - len(line.lstrip(" "))


def commands_and_outputs(readme_text):
    """The README's commands in order, each with the output lines it shows, whether they are its whole
    output and whether it is shown to fail with status 1."""
    found = []
    current = None
    whole = False
    fails = False
    for line in readme_text.splitlines():
        text = line.strip()
        if text == WHOLE_OUTPUT:
            whole = True
        if text == EXIT_STATUS_1:
            fails = True
        if not text or indent(line) < 4 or text.startswith(("|", "-")):
            current = None
            continue
        if text.startswith(PREFIXES):
            current = (text, [], whole, fails)
            whole = False
            fails = False
            found.append(current)
        elif current is not None:
            current[1].append(text)
    return found


def shown_part(line):
    """The text of a shown output line that must occur, without the "..." marking a cut."""
    if line.startswith("..."):
        line = line[3:]
    if line.endswith("..."):
        line = line[:-3]
    return line.strip()


def shown_line_matches(shown, line):
    """Whether an output line is the shown line, whose leading or trailing "..." stands for text left out."""
    part = shown_part(shown)
    if shown.startswith("...") and shown.endswith("..."):
        return part in line
    if shown.startswith("..."):
        return line.endswith(part)
    if shown.endswith("..."):
        return line.startswith(part)
    return line == shown


def whole_output_problems(shown, run):
    """How the output of a run differs from the shown lines that claim to be all of it."""
    lines = run.stdout.splitlines() + run.stderr.splitlines()
    if len(lines) != len(shown):
        return [f"{len(lines)} output lines, {len(shown)} shown as the whole output"]
    return [f"line {i}: shown {want!r}, printed {got!r}"
            for i, (want, got) in enumerate(zip(shown, lines), start=1) if not shown_line_matches(want, got)]


def table_formulas(x):
    """(transformation, the README table's formula of its result) for a 5 x 3 matrix x of items in rows."""
    diff = x[:, None, :] - x[None, :, :]
    d2 = (diff**2).sum(axis=2)
    d = np.sqrt(d2)
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    cos = unit @ unit.T
    inverse_cov = np.linalg.inv(np.cov(x.T))
    m2 = np.einsum("ijk,kl,ijl->ij", diff, inverse_cov, diff)

    def knn(s, k):
        kept = np.zeros_like(s)
        for i, row in enumerate(s):
            top = np.argsort(-row)[:k]
            kept[i, top] = row[top]
        return kept

    def pnn(s, p):
        kept = np.zeros_like(s)
        for i, row in enumerate(s):
            top = np.argsort(-row)
            count = np.searchsorted(np.cumsum(row[top]), p * row.sum()) + 1
            kept[i, top[:count]] = row[top[:count]]
        return kept

    t = "TRANSPOSE()"
    return [
        (f"COSSIM({t})", cos),
        (f"GRAM({t})", x @ x.T),
        (f"CORRCOEFF({t})", np.corrcoef(x)),
        (f"EUCLIDEAN({t})", d),
        (f"EUCLIDEAN(exponent=1,{t})", d2),
        (f"SIMEUCLIDEAN(maxmultiplier=2,{t})", 2 * d.max() - d),
        (f"PNORMDISTANCE({t})", d),
        (f"PNORMDISTANCE(pvalue=1,kernel_width=2,{t})", np.abs(diff).sum(axis=2) / 2),
        (f"RBFKERNEL({t})", np.exp(-d)),
        (f"RBFKERNEL(kernel_width=3,{t})", np.exp(-d / 3)),
        (f"RBFKERNEL(exponent=1,kernel_width=0.5,{t})", np.exp(-d2 / 0.5)),
        (f"RBFKERNEL(divide_by=Max,{t})", np.exp(-d / d.max())),
        (f"RBFKERNEL(divide_by=Mean,{t})", np.exp(-d / d.mean())),
        (f"STUDENTTKERNEL(nu=4,{t})", (1 + m2 / 2) ** (-(4 + 3) / 2)),
        (f"KNN(kvalue=2,COSSIM({t}))", knn(cos, 2)),
        (f"KNN(kvalue=2,resymmetrize=Max,COSSIM({t}))", np.maximum(knn(cos, 2), knn(cos, 2).T)),
        (f"PNN(COSSIM({t}))", pnn(cos, 0.25)),
        (f"SYMMETRIZE(KNN(kvalue=2,COSSIM({t})))", np.maximum(knn(cos, 2), knn(cos, 2).T)),
        ("SPARSIFY(epsilon=0.5)", np.where(np.abs(x) > 0.5, x, 0)),
        (f"SCALARNORMALIZE(divide_by=Max,COSSIM({t}))", cos / cos.max()),
        (f"SCALARNORMALIZE(divide_by=Sum,rowwise,GRAM({t}))", (x @ x.T) / (x @ x.T).sum(axis=1, keepdims=True)),
        ("SCALARNORMALIZE(divide_by=Max,colwise)", x / x.max(axis=0)),
        ("SCALARNORMALIZE(subtract_by=Min)", x - x.min()),
        (f"COMPLEMENT(EUCLIDEAN({t}))", d.max() - d),
        (f"COMPLEMENT(maxmultiplier=2,EUCLIDEAN({t}))", 2 * d.max() - d),
        ("PNORMROWNORMALIZE()", x / np.linalg.norm(x, axis=1, keepdims=True)),
        ("ROWMEANSUBTRACT()", x - x.mean(axis=0)),
        ("ROWVARIANCENORMALIZEMEANSUBTRACT()", (x - x.mean(axis=0)) / x.std(axis=0)),
        ("SOFTMAX(temperature=2)", np.exp(x / 2) / np.exp(x / 2).sum(axis=1, keepdims=True)),
        ("LINEAR(slope=2,offset=1)", 2 * x + 1),
        ("ABS(LINEAR(offset=-0.5))", np.abs(x - 0.5)),
        ("SQ()", x * x),
        ("RELU(LINEAR(offset=-0.5))", np.maximum(x - 0.5, 0)),
        ("EXPONENTIAL()", np.exp(x)),
        ("LOG()", np.log(x)),
        ("LOG1P()", np.log1p(x)),
        ("LOGISTICFUNCTION(temperature=2)", 1 / (1 + np.exp(-x / 2))),
        ("SOFTPLUS(temperature=2)", np.log1p(np.exp(x / 2))),
        ("INVERT()", 1 / (x + 1e-20)),
        (t, x.T),
    ]


def check_table(quellmix, folder):
    """Problems found running the README table's commands against their formulas."""
    x = np.random.default_rng(3).uniform(0.1, 1.0, (5, 3)).astype(np.float32)
    np.save(os.path.join(folder, "table.npy"), x)
    problems = []
    for text, want in table_formulas(x.astype(np.float64)):
        out = os.path.join(folder, "table-result.npy")
        if os.path.exists(out):
            os.remove(out)
        # The run's facility location may refuse a negative result; the saved matrix is what counts.
        subprocess.run([quellmix, "-flfilename", "table.npy", "-sumsize", "1",
                        "-fltransformation", "{SAVE(filename='table-result.npy'," + text + ")}"],
                       cwd=folder, capture_output=True)
        got = np.load(out).astype(np.float64) if os.path.exists(out) else None
        if got is None or got.shape != want.shape or not np.allclose(got, want, rtol=1e-5, atol=1e-6):
            problems.append(f"{text}: got\n{got}\nwant\n{want}")
    return problems


def mpirun_problems(command, folder):
    """The files an mpirun line names that no earlier command made ($PWD standing for the folder)."""
    words = [word.replace("$PWD", folder) for word in shlex.split(command)]
    return [f"names {words[i + 1]}, which no earlier command makes" for i, word in enumerate(words[:-1])
            if word in MPI_FILE_OPTIONS and not os.path.exists(os.path.join(folder, words[i + 1]))]


def main():
    quellmix, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    pages = [a for a in sys.argv[3:] if not a.startswith("--quellmix-mpi=")]
    mpi = [a.split("=", 1)[1] for a in sys.argv[3:] if a.startswith("--quellmix-mpi=")]
    quellmix_mpi = os.path.abspath(mpi[-1]) if mpi else None
    examples = os.path.join(os.path.dirname(os.path.abspath(readme)), "examples")
    found = []
    for page in [readme] + pages:
        with open(page) as f:
            found += commands_and_outputs(f.read())
    if len(found) < 20:
        sys.exit(f"only {len(found)} commands found in {readme}")
    if not any(whole for _, _, whole, _ in found):
        sys.exit(f"no command of {readme} follows a line {WHOLE_OUTPUT}")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "build"))
        os.symlink(quellmix, os.path.join(folder, "build", "quellmix"))
        if quellmix_mpi:
            os.symlink(quellmix_mpi, os.path.join(folder, "build", "quellmix-mpi"))
        os.symlink(examples, os.path.join(folder, "examples"))
        env = dict(os.environ, PATH="/usr/bin:/bin:" + os.path.join(folder, "build"), MPLBACKEND="Agg")
        for command, shown, whole, fails in found:
            if command.startswith("mpirun "):
                problems = mpirun_problems(command, folder)
                if not problems and quellmix_mpi and "--hostfile" not in command:
                    # As root, and with more processes than CPUs, mpirun asks to be told so.
                    local = "mpirun --allow-run-as-root --oversubscribe " + command[len("mpirun "):]
                    run = subprocess.run(["/bin/bash", "-c", local], cwd=folder, env=env, capture_output=True,
                                         text=True, timeout=240)
                    if run.returncode != 0:
                        problems.append(f"exit status {run.returncode}\n  output:\n" + (run.stdout + run.stderr)[-3000:])
                if problems:
                    failures.append(f"$ {command}\n  " + "\n  ".join(problems))
                continue
            run = subprocess.run(["/bin/bash", "-c", command], cwd=folder, env=env, capture_output=True, text=True,
                                 timeout=240)
            output = run.stdout + run.stderr
            want_status = 1 if fails or any("ERROR DETECTED" in line for line in shown) else 0
            problems = []
            if run.returncode != want_status:
                problems.append(f"exit status {run.returncode}, README implies {want_status}")
            problems += [f"missing: {line}" for line in shown if shown_part(line) not in output]
            if whole:
                problems += whole_output_problems(shown, run)
            if problems:
                failures.append(f"$ {command}\n  " + "\n  ".join(problems) + "\n  output:\n" + output[-3000:])
        for picture in PICTURES:
            path = os.path.join(folder, picture)
            if not os.path.exists(path):
                failures.append(f"{picture} was not drawn")
            else:
                with open(path, "rb") as f:
                    if f.read(8) != b"\x89PNG\r\n\x1a\n":
                        failures.append(f"{picture} is not a PNG file")
        failures += check_table(quellmix, folder)
    print(f"{len(found)} README commands run")
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
