#!/usr/bin/python3
"""The progress line of the built quellmix: on a terminal it appears, rewrites itself and is cleared
before the run's last lines; without a terminal, or with QUELLMIX_PROGRESS=never, standard error
holds exactly what it holds without the line.

Usage: progress_line_terminal.py QUELLMIX

Standard error goes to a pseudo-terminal in raw mode (so that the terminal passes every byte as
written) and standard output to a pipe. QUELLMIX_PROGRESS_DELAY_MS=0 lets a run of under a second
show its line. The runs go side by side, so the whole test takes about one run's time.
"""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty

QUELLMIX = os.path.abspath(sys.argv[1])
# About 1 s of partial enumeration (C(140, 2) = 9730 greedy runs of 8 steps), then an error line on
# standard error: a results file that cannot be written.
ARGS = ["-fltransformation", "{RANDMAT(rows=140,cols=140)}", "-sumsize", "10", "-partialenumeration", "2",
        "-ctrl-logpartialenumperiod", "0", "-outasciiresultsfilename", "/dev/full"]
DRAWN = re.compile(rb"\r([^\r\x1b]*)\x1b\[K")
CLEAR = b"\r\x1b[K"
failures = []


def check(name, condition, detail=""):
    if condition:
        print("ok   %s" % name)
    else:
        failures.append(name)
        print("FAIL %s %s" % (name, detail))


def start(folder, env_extra, terminal):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUELLMIX_PROGRESS", "TARNELLA_LOG"))}
    env.update(env_extra)
    if not terminal:
        return subprocess.Popen(["quellmix"] + ARGS, executable=QUELLMIX, cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True), None
    main, secondary = pty.openpty()
    tty.setraw(secondary)
    process = subprocess.Popen(["quellmix"] + ARGS, executable=QUELLMIX, cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=secondary, start_new_session=True)
    os.close(secondary)
    return process, main


# Several seconds of partial enumeration (C(400, 2) = 79800 greedy runs), long enough to be ended by a
# signal while its line is drawn.
LONG_ARGS = ["-fltransformation", "{RANDMAT(rows=400,cols=400)}", "-sumsize", "6", "-partialenumeration", "2",
             "-ctrl-logpartialenumperiod", "0"]


def start_long_until_drawn(folder):
    """A long run on a terminal, once its line has been drawn: (process, terminal, what it has written)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUELLMIX_PROGRESS", "TARNELLA_LOG"))}
    env["QUELLMIX_PROGRESS_DELAY_MS"] = "0"
    main, secondary = pty.openpty()
    tty.setraw(secondary)
    process = subprocess.Popen(["quellmix"] + LONG_ARGS, executable=QUELLMIX, cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=secondary, start_new_session=True)
    os.close(secondary)
    err = b""
    deadline = time.monotonic() + 60
    while not any(m.group(1) for m in DRAWN.finditer(err)) and time.monotonic() < deadline:
        if select.select([main], [], [], 1.0)[0]:
            try:
                err += os.read(main, 65536)
            except OSError:
                break
    return process, main, err


def child_of(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return int(f.read().split()[0])


def signal_cases(folder):
    """The parent clears its child's line whatever signal ends the child, after the child's last drawing:
    SIGKILL to the child alone (as the out-of-memory killer sends it), SIGPIPE, SIGHUP and SIGINT to the
    whole group (SIGINT four times: the child once drew again after the parent had cleared)."""
    cases = [("SIGKILL to the child", lambda p: os.kill(child_of(p.pid), signal.SIGKILL), 128 + signal.SIGKILL),
             ("SIGPIPE to the group", lambda p: os.killpg(p.pid, signal.SIGPIPE), -signal.SIGPIPE),
             ("SIGHUP to the group", lambda p: os.killpg(p.pid, signal.SIGHUP), -signal.SIGHUP)]
    cases += [("SIGINT to the group, run %d" % k, lambda p: os.killpg(p.pid, signal.SIGINT), 255)
              for k in range(1, 5)]
    for name, send, want_status in cases:
        process, main, drawn = start_long_until_drawn(folder)
        send(process)
        out, err, status = finish(process, main)
        err = drawn + err
        check("%s: the line was drawn, then cleared after the child's last drawing" % name,
              status == want_status and any(m.group(1) for m in DRAWN.finditer(err)) and err.endswith(CLEAR),
              repr((status, err[-300:])))


def finish(process, main):
    """(standard output, standard error, exit status) once the run has ended."""
    if main is None:
        out, err = process.communicate(timeout=60)
        return out, err, process.returncode
    err = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # EIO: every holder of the secondary side has closed it
            break
        if not chunk:
            break
        err += chunk
    os.close(main)
    out = process.stdout.read()
    process.wait(timeout=60)
    return out, err, process.returncode


def main():
    with tempfile.TemporaryDirectory() as folder:
        runs = {
            "terminal": start(folder, {"QUELLMIX_PROGRESS_DELAY_MS": "0"}, True),
            "never": start(folder, {"QUELLMIX_PROGRESS": "never", "QUELLMIX_PROGRESS_DELAY_MS": "0"}, True),
            "pipe": start(folder, {"QUELLMIX_PROGRESS_DELAY_MS": "0"}, False),
            "invalid": start(folder, {"QUELLMIX_PROGRESS": "yes"}, False),
        }
        results = {name: finish(*run) for name, run in runs.items()}

        signal_cases(folder)

    out, err, status = results["pipe"]
    check("a run without a terminal fails on its results file",
          status == 1 and err.startswith(b"Unable to write to file '/dev/full'."), repr(results["pipe"]))
    check("a run without a terminal has no progress line",
          b"\r" not in err and b"\x1b[K" not in err, repr(err))
    check("QUELLMIX_PROGRESS=never on a terminal writes what a run without one writes",
          results["never"] == results["pipe"], repr(results["never"]))

    t_out, t_err, t_status = results["terminal"]
    lines = [m.group(1).decode() for m in DRAWN.finditer(t_err)]
    drawn = [line for line in lines if line]
    check("on a terminal the line is drawn and rewritten", len(drawn) >= 2, repr(t_err))
    # A narrow terminal cuts the labels before the times; a slow build's run may take minutes.
    duration = r"(\d+\.\ds|\d+m\d\ds|\d+h\d\dm)"
    pattern = re.compile(r"^partial enumeration set \d+ of 9730(: .*)?, %s elapsed(, about %s left)?$"
                         % (duration, duration))
    check("each drawing names the phase, its step, the time taken",
          all(pattern.match(line) for line in drawn), repr(drawn))
    check("an estimate of what remains is shown", any(line.endswith(" left") for line in drawn), repr(drawn))
    last = t_err.rfind(CLEAR)
    check("the line is cleared before the run's last lines",
          last >= 0 and b"\r" not in t_err[last + len(CLEAR):], repr(t_err))
    check("without the line, standard error and output are those of the run without a terminal",
          (t_out, DRAWN.sub(b"", t_err), t_status) == results["pipe"], repr((t_out, t_err, t_status)))

    refusal = b"ERROR DETECTED: Exception caught: QUELLMIX_PROGRESS = 'yes', but must be never, always or auto.\n"
    check("an invalid QUELLMIX_PROGRESS fails the run before it starts",
          results["invalid"] == (b"", refusal, 1), repr(results["invalid"]))
    if failures:
        print("%d failure(s): %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
