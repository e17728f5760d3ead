#!/usr/bin/python3
"""Keeps the README true: runs every command line it shows and checks the output it shows.

Usage: readme_commands.py QUELLMIX README

A command is an indented line (a code block) that starts with `build/quellmix`, `quellmix` or
`python3`. The indented lines right after it, up to a blank line or the next command, are the output
the README shows for it: each must occur in the command's standard output or error, where a leading
or trailing "..." stands for text left out. A command whose shown output holds "ERROR DETECTED" must
exit with status 1; every other command must exit with status 0. The commands run in order, in a
fresh temporary folder holding `build/quellmix` (the program under test) and `examples/` (the tree's
examples), with Debian's python3 first on the PATH, so the walk-through's own files are used. The
pictures the walk-through draws must be PNG files at the end.
"""
import os
import subprocess
import sys
import tempfile

PREFIXES = ("build/quellmix ", "quellmix ", "python3 ")
PICTURES = ("digits-summary.png", "digits-knn.png", "digits-mix.png", "plot.png")


def indent(line):
    return len(line) - len(line.lstrip(" "))


def commands_and_outputs(readme_text):
    """The README's commands in order, each with the output lines it shows."""
    found = []
    current = None
    for line in readme_text.splitlines():
        text = line.strip()
        if not text or indent(line) < 4 or text.startswith(("|", "-")):
            current = None
            continue
        if text.startswith(PREFIXES):
            current = (text, [])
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


def main():
    quellmix, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    examples = os.path.join(os.path.dirname(os.path.abspath(readme)), "examples")
    with open(readme) as f:
        found = commands_and_outputs(f.read())
    if len(found) < 20:
        sys.exit(f"only {len(found)} commands found in {readme}")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "build"))
        os.symlink(quellmix, os.path.join(folder, "build", "quellmix"))
        os.symlink(examples, os.path.join(folder, "examples"))
        env = dict(os.environ, PATH="/usr/bin:/bin:" + os.path.join(folder, "build"), MPLBACKEND="Agg")
        for command, shown in found:
            run = subprocess.run(["/bin/bash", "-c", command], cwd=folder, env=env, capture_output=True, text=True,
                                 timeout=240)
            output = run.stdout + run.stderr
            want_status = 1 if any("ERROR DETECTED" in line for line in shown) else 0
            problems = []
            if run.returncode != want_status:
                problems.append(f"exit status {run.returncode}, README implies {want_status}")
            problems += [f"missing: {line}" for line in shown if shown_part(line) not in output]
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
    print(f"{len(found)} README commands run")
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
