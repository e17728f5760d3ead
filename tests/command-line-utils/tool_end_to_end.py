#!/usr/bin/python3
"""End-to-end tests of the quellmix program: runs the built tool in a scratch folder on small
fixtures and compares its exact standard output, standard error, exit status and output files.

Usage: tool_end_to_end.py QUELLMIX DATA_DIR

Each run is started in a session of its own (setsid), so that no signal meant for the tool reaches
this script. The line numbers of located messages ("[[@file:line:function]]") move
with every edit and are compared as "L".
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import scipy.sparse

QUELLMIX = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
failures = []


def normalise(text):
    return re.sub(r"\[\[@([^:\]]+):\d+:", r"[[@\1:L:", text)


TIMING = re.compile(r"^Summarization time: CPU [0-9.e+-]+s \(User: [0-9.e+-]+s; System: [0-9.e+-]+s\); "
                    r"Wall Clock [0-9.e+-]+s\.$", re.M)


def run(args, folder, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    env.update(env_extra or {})
    done = subprocess.run(["quellmix"] + args, executable=QUELLMIX, cwd=folder, env=env, capture_output=True,
                          timeout=60, start_new_session=True)
    return TIMING.sub("Summarization time: T", done.stdout.decode()), normalise(done.stderr.decode()), done.returncode


def check(name, got, want):
    if got != want:
        failures.append(name)
        print("FAIL %s\n  got:  %r\n  want: %r" % (name, got, want))
    else:
        print("ok   %s" % name)


def expect(name, folder, args, out, err, status, env_extra=None):
    got = run(args, folder, env_extra)
    check(name, got, (out, err, status))


def up_to_mixing(text):
    """The loading part of a run's output: everything before its first mixing line."""
    at = text.find("Mixing in ")
    return text if at < 0 else text[:at]


def expect_loads(name, folder, args, out, err, status):
    """A loading case, run to its end with a summary of one element; only its loading lines compared."""
    got_out, got_err, got_status = run(args + ["-sumsize", "1"], folder)
    check(name, (up_to_mixing(got_out), got_err, got_status), (out, err, status))


def usage(name):
    with open(os.path.join(DATA, name)) as f:
        return f.read()


# What follows "Unknown switch" when no option is near.
NO_NEAREST = "Options take one dash and a space before their value: -bogus <value>\n"
POORLY_FORMED = "ERROR DETECTED: Command line argument: Poorly formed command line arguments. Use -help for help.\n"
MIX_FL = "Mixing in Dense FL, |V|=3, #landmarks=2 submodular set function, relative responsibility %s.\n"
FL_LINES = ("Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
            "Creating a Facility Location Function with a 3x2 matrix.\n"
            "Finished creating a Facility Location Function.\n")

# The last line of a report: what to do.
CSV_WAY = ("++ A CSV matrix file holds numbers only, as many on every line, separated by commas, without a header "
           "line or an index column: pandas writes one with df.to_csv(path, header=False, index=False), NumPy with "
           "numpy.savetxt(path, a, delimiter=',').\n")
SPARSE_CSV_WAY = ("++ A sparse CSV matrix file holds a line for each row and a cell for each column, separated by "
                  "commas: a number for a stored entry, nothing for an absent one, and no header line.\n")
NUMBERS_ONLY = ("++ A matrix file holds numbers only: replace the text by its value, or drop the columns of text "
                "before saving (pandas: df.select_dtypes('number')).\n")
NO_HEADER = ("++ Save the file without its header line and index column: pandas' df.to_csv(path, header=False, "
             "index=False), NumPy's numpy.savetxt(path, a, delimiter=',').\n")
MISSING_WAY = ("++ Fill or drop the missing values before saving (pandas: df.fillna(0) or df.dropna()), and save "
               "without the index column: df.to_csv(path, index=False).\n")
BIN_WAY = ("++ A .bin matrix file holds rows x cols values in row order without a header: give the rows and columns "
           "it was written with, or save the matrix with numpy.save as .npy, which records its shape and type.\n")
NPY_WAY = ("++ Save the matrix again with numpy.save(path, a) from a 2-D array of float32, float64, int32 or int64: "
           "a.astype(numpy.float32) converts an array of another type, a.reshape(len(a), -1) makes one of more "
           "dimensions 2-D.\n")
NON_FINITE_WAY = ("++ Replace or drop the infinite and NaN values before saving: numpy.nan_to_num(a) replaces them, "
                  "pandas' df.dropna() drops the rows that hold NaN.\n")
MATROID_WAY = ("++ A matroid file holds one JSON object, as {\"intersection-of-matroids\": {\"partition-matroids\": "
               "[{\"partition-matroid\": {\"blocks\": [{\"block\": [0, 1], \"limit\": 1}, {\"block\": [2], "
               "\"limit\": 1}]}}]}}: the blocks of each matroid hold every item from 0 to the largest exactly once, and "
               "each limit is a whole number of at least 0.\n")


def no_file(name, folder):
    """The way on of a file that is not there, after the plus signs of its depth."""
    return ("++ There is no file '%s' in the folder the run started in, '%s': check the name and the folder, or "
            "give the file's full path.\n" % (name, folder))


def command_line_cases(folder):
    expect("no arguments", folder, [], "",
           "ERROR DETECTED: Command line argument: Need to give command line arguments. Use -help for help.\n", 1)
    expect("help", folder, ["-help"], usage("usage-help.txt"), "", 0)
    expect("help with a later bad argument", folder, ["-help", "-flrows", "-5", "-bogus"],
           usage("usage-help-flrows.txt"), "Argument Error: Unknown switch: -bogus\n" + NO_NEAREST, 0)
    expect("unknown switch", folder, ["-bogus"], "",
           "Argument Error: Unknown switch: -bogus\n" + NO_NEAREST + POORLY_FORMED, 1)
    # What a newcomer types: the nearest options, and how an option and its value are written.
    take = "Options take one dash and a space before their value: "
    for args, after in ((["-k", "10"], "The nearest options: -sumsize, -randomevaluations.\n" + take + "-sumsize 10\n"),
                        (["--sumsize", "10"], "The nearest options: -sumsize.\n" + take + "-sumsize 10\n"),
                        (["-sumsize=10"], "The nearest options: -sumsize.\n" + take + "-sumsize 10\n"),
                        (["-flfilname", "m.npy"],
                         "The nearest options: -flfilename, -fl2filename, -flogfilename.\n" + take +
                         "-flfilename m.npy\n")):
        expect("unknown switch %s" % " ".join(args), folder, args, "",
               "Argument Error: Unknown switch: %s\n" % args[0] + after + POORLY_FORMED, 1)
    expect("ambiguous switch", folder, ["-fl"], "", "Argument Error: Ambiguous switch: -fl\n" + POORLY_FORMED, 1)
    expect("ambiguous prefix of -seed and the set options", folder, ["-se", "1"], "",
           "Argument Error: Ambiguous switch: -se\n" + POORLY_FORMED, 1)
    expect("category headers take part in the lookup", folder, ["-ca"], "",
           "Argument Error: Ambiguous switch: -ca\n" + POORLY_FORMED, 1)
    expect("a unique prefix names its option", folder, ["-numlib", "0", "-cloglevel", "debug", "-loglevels", "debug"],
           "Eigen library query to nbThreads() = 1.\n",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
    expect("-h names -help", folder, ["-h"], usage("usage-help.txt"), "", 0)
    expect("integer switch without its value", folder, ["-seed"], "",
           "Argument Error: Integer argument needed: -seed\n" + POORLY_FORMED, 1)


def argument_file_cases(folder):
    with open(os.path.join(folder, "args.txt"), "w") as f:
        f.write("flfilename = m.csv  # the FL matrix\ncloglevel=info\n-seed=5\n")
    expect_loads("argument file", folder, ["-argsfilename", "args.txt"], FL_LINES,
           "Argument Warning: Skipping unknown switch in args.txt : -seed,\n", 0)
    with open(os.path.join(folder, "bad-args.txt"), "w") as f:
        f.write("flrows 5\n")
    expect("argument file with a bad line", folder, ["-args", "bad-args.txt"], "",
           "Argument Error: Integer argument needed: flrows\nArgument Error: Error in bad-args.txt\n" + POORLY_FORMED,
           1)
    with open(os.path.join(folder, "nested-args.txt"), "w") as f:
        f.write("argsfilename=args.txt\n")
    expect("nested argument file", folder, ["-argsfilename", "nested-args.txt"], "",
           "Argument Error: Can not recursively parse arguments from files\n\n", 1)
    expect("missing argument file", folder, ["-argsfilename", "none.txt"], "",
           "Argument Error: Can't file argument file: none.txt\n" + POORLY_FORMED, 1)


def logging_cases(folder):
    expect("unknown console level", folder, ["-cloglevel", "bogus", "-flfilename", "m.csv"], "",
           "ERROR DETECTED: Exception caught: [[@quellmix.cc:L:main]] Unable to set up tarnella logging.\n"
           "++ [[@logging.cc:L:SetUpLogging]] Unknown console level given.\n", 1)
    expect("numerical library query", folder, ["-numlibthreads", "0", "-cloglevel", "debug", "-loglevels", "debug"],
           "Eigen library query to nbThreads() = 1.\n",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
    expect("numerical library threads", folder,
           ["-numlibthreads", "3", "-cloglevel", "debug", "-loglevels", "debug"],
           "Setting Eigen library nbThreads() to 3.\nNow, Eigen library query to nbThreads() = 1.\n",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
    expect_loads("default console level shows no info lines", folder, ["-flfilename", "m.csv"], "", "", 0)
    expect("ctrl logger off hides the report", folder, ["-loglevels", "off", "-flfilename", "none.csv"], "", "", 1)
    expect_loads("log file", folder, ["-flfilename", "m.csv", "-flogfilename", "run.log", "-cloglevel", "off"], "", "", 0)
    with open(os.path.join(folder, "run.log")) as f:
        logged = [re.sub(r"^\[[^\]]*\] ", "", line) for line in f.read().splitlines()]
    logged = logged[:next((i for i, line in enumerate(logged) if "Mixing in " in line), len(logged))]
    check("log file lines", logged, ["[ctrl] [info] " + line for line in FL_LINES.splitlines()])
    setup_failed = "ERROR DETECTED: Exception caught: [[@quellmix.cc:L:main]] Unable to set up tarnella logging.\n"
    levels = "valid levels are trace, debug, info, warning, error, critical and off.\n"
    for text, err in (("ctrl=loud", "Unknown level 'loud' in log levels 'ctrl=loud', " + levels),
                      ("warn,ctrl=info,optm=", "Unknown level '' in log levels 'warn,ctrl=info,optm=', " + levels),
                      ("loud", "Unknown level 'loud' in log levels 'loud', " + levels),
                      ("ctl=debug", "Unknown logger 'ctl' in log levels 'ctl=debug', valid loggers are optm, mtvc, "
                                    "mxfm and ctrl, and " + levels)):
        expect("unknown name in -loglevels " + text, folder, ["-loglevels", text, "-flfilename", "m.csv"], "",
               setup_failed + "++ [[@logging.cc:L:CheckLevelList]] " + err, 1)
    # Level names in any case and blanks around the entries, as the level loader takes them.
    expect_loads("level names in any case", folder, ["-loglevels", " WARN , ctrl = Info ", "-flfilename", "m.csv",
                                                     "-cloglevel", "info"], FL_LINES, "", 0)


def seed_cases(folder):
    """A run with -rseed says which seed it drew, and -seed with that value repeats the run exactly: the
    C library's generator (RANDMAT) and the run's engine (the random evaluations) both."""
    args = ["-fltransformation", "{RANDMAT(rows=6,cols=4)}", "-sumsize", "3", "-ctrl-logorder", "-ctrl-loggains",
            "-randomevaluations", "5", "-ctrl-lograndomevalsolutions", "-cloglevel", "info"]
    out, err, status = run(args + ["-rseed"], folder)
    first = out.splitlines()[0] if out else ""
    match = re.match(r"^Drew random seed (\d+); give -seed (-?\d+) to repeat this run\.$", first)
    check("-rseed logs the seed it drew", (bool(match), err, status), (True, "", 0))
    if not match:
        return
    drawn, option = int(match[1]), int(match[2])
    check("the logged option is the drawn seed as a signed int", option % 2 ** 32, drawn)
    again = run(args + ["-seed", match[2]], folder)
    check("-seed with the logged value repeats the run", again, ("\n".join(out.splitlines()[1:]) + "\n", "", 0))


def loading_cases(folder):
    info = ["-cloglevel", "info"]
    expect_loads("FL from CSV", folder, ["-flfilename", "m.csv"] + info, FL_LINES, "", 0)
    expect_loads("FL from npy", folder, ["-flfilename", "m.npy"] + info, FL_LINES, "", 0)
    expect_loads("FL from bin", folder, ["-flfilename", "m.bin", "-flrows", "3", "-flcols", "2"] + info, FL_LINES, "", 0)
    expect_loads("FL2 soft", folder, ["-fl2filename", "m.csv", "-fl2softness", "0.5"] + info,
           "Loading FL2 matrix.\nLoaded FL2 3x2 matrix.\nFinished loading FL2 3x2 matrix.\n"
           "Creating a Soft Facility Location Function with a 3x2 matrix.\n"
           "Finished creating a Soft Facility Location Function.\n", "", 0)
    expect_loads("FL one-hot", folder, ["-flfilename", "codes.csv", "-flohexpand"] + info,
           "Loading FL, FL with OH expanded input matrix.\nLoaded FL, FL with OH expanded input 3x2 matrix.\n"
           "Finished loading FL, FL with OH expanded input 3x8 matrix.\n"
           "Creating a Facility Location Function with a 3x8 matrix.\n"
           "Finished creating a Facility Location Function.\n", "", 0)
    expect_loads("FL asymmetric", folder, ["-flfilename", "m.csv", "-flasymiterations", "2"] + info,
           FL_LINES + "Running 2 iterations of asymmetric FL matrix creation.\n"
           "Done running 2 iterations of asymmetric FL matrix creation.\n", "", 0)
    expect_loads("FL with sets", folder,
           ["-flfilename", "m.csv", "-fl-set-contraction", "{0}", "-fl-set-attraction", "{1}",
            "-fl-set-neglect", "{2}"] + info, FL_LINES, "", 0)
    loaded = "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
    created = ("Creating a Facility Location Function with a 3x2 matrix.\n"
               "Finished creating a Facility Location Function.\n")
    expect_loads("FL with a modular centrality", folder, ["-flfilename", "m.csv", "-flcentralityresponsibility", "0.5"] + info,
           loaded + "Computing ROWMIN() modular centrality on 3x2 FL matrix.\n"
           "Transforming FL function's centrality vector.\n" + created, "", 0)
    expect_loads("FL with a CCF centrality", folder,
           ["-flfilename", "m.csv", "-flcentralityresponsibility", "0.5", "-flcentralityccfspec", "SQRT()",
            "-flcentralityspec", "ROWSUM()"] + info,
           loaded + "Computing ROWSUM() SQRT() centrality on 3x2 FL matrix.\n"
           "Transforming FL function's centrality vector.\n" + created, "", 0)
    expect_loads("FL2 soft with a centrality", folder,
           ["-fl2filename", "m.csv", "-fl2centralityresponsibility", "1", "-fl2softness", "0.25"] + info,
           "Loading FL2 matrix.\nLoaded FL2 3x2 matrix.\nFinished loading FL2 3x2 matrix.\n"
           "Computing ROWMIN() modular centrality on 3x2 SFL2 matrix.\n"
           "Transforming FL2 function's centrality vector.\n"
           "Creating a Soft Facility Location Function with a 3x2 matrix.\n"
           "Finished creating a Soft Facility Location Function.\n", "", 0)
    expect("an infinite centrality weight is refused", folder,
           ["-flfilename", "m.csv", "-flcentralityresponsibility", "inf"] + info,
           loaded + "Computing ROWMIN() modular centrality on 3x2 FL matrix.\n"
           "Transforming FL function's centrality vector.\n" + created + MIX_FL % "1" +
           "Mixing in length 3 FL-matrix based centrality function, relative responsibility inf.\n",
           "ERROR DETECTED: Command line argument: FL centrality weight = 'inf', but must be finite\n"
           "End of Backtrace.\n", 1)
    expect_loads("FL with a transformation", folder, ["-flfilename", "m.csv", "-fltransformation", "{ABS()}"] + info,
           "Loading FL matrix.\nTransforming FL's functions loaded 3x2 matrix.\n"
           "Finished loading and transforming FL 3x2 matrix.\n" + created, "", 0)
    expect_loads("SSD from a self-generated matrix, its file unread", folder,
           ["-ssdfilename", "none.csv", "-ssdtransformation", "{RANDMAT(rows=3,cols=3)}"] + info,
           "Transforming SumSumDisp function's self generated matrix.\nFinished transforming SumSumDisp 3x3 matrix.\n"
           "Creating a SumSumDisp function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPSSD from a self-generated sparse matrix", folder,
           ["-spssdfilename", "none.npz", "-spssdtransformation", "{RANDMAT(rows=3,cols=3)}"] + info,
           "Creating and transforming SPSSD function's self generated matrix.\n"
           "Finished transforming  SPSSD 3x3 sparse matrix, nnzs = 9, density = 100%.\n"
           "Creating a SPSSD function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPFL with a sparse transformation", folder,
           ["-spflfilename", "pairs.npz", "-spfltransformation", "{LINEAR()}"] + info,
           "Loading 2nd Sparse FL matrix.\n"
           "Transforming 2nd Sparse FL's functions loaded raw 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
           "Finished loading and transforming  2nd Sparse FL 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n"
           "Creating a sparse FL function with a 3x3 matrix.\n", "", 0)
    expect_loads("SSD from CSV", folder, ["-ssdfilename", "pairs.csv"] + info,
           "Loading SumSumDisp matrix.\nLoaded SumSumDisp 3x3 matrix.\nFinished loading SumSumDisp 3x3 matrix.\n"
           "Creating a SumSumDisp function with a 3x3 matrix.\n", "", 0)
    expect_loads("SSD2 from npy", folder, ["-ssd2filename", "pairs.npy"] + info,
           "Loading SumSumDisp matrix.\nLoaded SumSumDisp 3x3 matrix.\nFinished loading SumSumDisp 3x3 matrix.\n"
           "Creating a SumSumDisp function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPSSD from npz", folder, ["-spssdfilename", "pairs.npz"] + info,
           "Loading SPSSD matrix.\nLoaded raw SPSSD 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
           "Finished loading  SPSSD 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n"
           "Creating a SPSSD function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPSSD2 from sparse CSV", folder, ["-spssd2filename", "sparse-pairs.csv"] + info,
           "Loading SPSSD2 matrix.\nLoaded raw SPSSD2 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
           "Finished loading  SPSSD2 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n"
           "Creating a SPSSD2 function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPFL from npz, a neglect set alone ignored", folder,
           ["-spflfilename", "pairs.npz", "-spfl-set-neglect", "{1}"] + info,
           "Loading 2nd Sparse FL matrix.\nLoaded raw 2nd Sparse FL 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
           "Finished loading  2nd Sparse FL 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n"
           "Creating a sparse FL function with a 3x3 matrix.\n", "", 0)
    expect_loads("soft SPFL from npy through the dense route, wrapped", folder,
           ["-spflfilename", "pairs.npy", "-spflsoftness", "0.5", "-spfl-set-contraction", "{0}",
            "-spfl-set-attraction", "{1}", "-spfl-set-neglect", "{2}"] + info,
           "Loading 2nd Sparse FL from dense mat matrix.\nLoaded 2nd Sparse FL from dense mat 3x3 matrix.\n"
           "Finished loading 2nd Sparse FL from dense mat 3x3 matrix.\n"
           "Creating a sparse FL function with a 3x3 matrix.\n", "", 0)
    expect_loads("SPSSD2 from npy through the dense route", folder, ["-spssd2filename", "pairs.npy"] + info,
           "Loading Sparse SumSumDisp from dense mat matrix.\nLoaded Sparse SumSumDisp from dense mat 3x3 matrix.\n"
           "Finished loading Sparse SumSumDisp from dense mat 3x3 matrix.\n"
           "Creating a SPSSD2 function with a 3x3 matrix.\n", "", 0)
    expect("an infinite FL weight is refused", folder, ["-flfilename", "m.csv", "-flresponsibility", "inf"] + info,
           FL_LINES + MIX_FL % "inf", "ERROR DETECTED: Command line argument: FL function weight = 'inf', but must be finite\n"
           "End of Backtrace.\n", 1)
    expect("a negative FL weight is refused", folder, ["-flfilename", "m.csv", "-flresponsibility", "-0.5"] + info,
           FL_LINES + MIX_FL % "-0.5", "ERROR DETECTED: Command line argument: FL function weight = '-0.5', but must be non-negative\n"
           "End of Backtrace.\n", 1)
    expect("a zero FL weight still loads, then drops it", folder,
           ["-flfilename", "m.csv", "-flresponsibility", "0"] + info, FL_LINES + MIX_FL % "0", "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
    with open(os.path.join(folder, "empty.csv"), "w"):
        pass
    # An empty file would leave the component out without a word.
    expect("an empty sparse matrix file is refused, its density shown as nan", folder,
           ["-spssdfilename", "empty.csv"] + info,
           "Loading SPSSD matrix.\nLoaded raw SPSSD 0x0 matrix with nnzs = 0, density = nan%.\n\n"
           "Finished loading  SPSSD 0x0 sparse matrix, nnzs = 0, density = nan%.\n",
           "ERROR DETECTED: Command line argument: Problems opening SPSSD function.\n"
           "++ SPSSD matrix from file 'empty.csv' has no values.\nEnd of Backtrace.\n", 1)
    expect("an empty dense matrix file is refused", folder, ["-flfilename", "empty.csv"] + info,
           "Loading FL matrix.\nLoaded FL 0x0 matrix.\nFinished loading FL 0x0 matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ FL matrix from file 'empty.csv' has no values.\nEnd of Backtrace.\n", 1)
    for option, name, wrapper in (("-ssdfilename", "SSD", "Problems opening SumSumDisp function.\n++ "),
                                  ("-spflfilename", "SPFL", "")):
        out, err, status = run([option, "empty.csv"] + info, folder)
        check("an empty %s matrix file is refused" % name, (err, status),
              ("ERROR DETECTED: Command line argument: %s%s matrix from file 'empty.csv' has no values.\n"
               "End of Backtrace.\n" % (wrapper, name), 1))
    expect("a NaN FL weight is refused", folder, ["-flfilename", "m.csv", "-flresponsibility", "nan"] + info,
           FL_LINES + MIX_FL % "nan", "ERROR DETECTED: Command line argument: FL function weight = 'nan', but must be "
           "finite\nEnd of Backtrace.\n", 1)
    expect("a NaN centrality weight is refused", folder, ["-flfilename", "m.csv", "-flcentralityresponsibility", "nan"]
           + info, FL_LINES + MIX_FL % "1",
           "ERROR DETECTED: Command line argument: FL centrality weight = 'nan', but must be finite\n"
           "End of Backtrace.\n", 1)
    expect("zero responsibilities skip before reading", folder,
           ["-ssdfilename", "none.csv", "-ssdresponsibility", "0", "-spssdfilename", "none.npz",
            "-spssdresponsibility", "0"] + info, "",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)

    # The saved final matrix holds the loaded values.
    for name in ("final.csv", "final.npy"):
        expect_loads("FL saves its final matrix as " + name, folder,
               ["-flfilename", "m.csv", "-flsavefinaltransformedmatrix", name] + info, FL_LINES, "", 0)
        path = os.path.join(folder, name)
        saved = np.load(path) if name.endswith(".npy") else np.loadtxt(path, delimiter=",", dtype=np.float32)
        want = np.loadtxt(os.path.join(DATA, "m.csv"), delimiter=",", dtype=np.float32)
        check("saved " + name, saved.tolist(), want.tolist())


def loading_error_cases(folder):
    info = ["-cloglevel", "info"]
    missing = "no%s{x}.csv"  # user text is never a format
    expect("missing FL file", folder, ["-flfilename", missing] + info, "Loading FL matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems loading FL matrix.\n"
           "++++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file "
           "'no%s{x}.csv'.\n"
           "++++++++ [[@DenseCSVFileIOSupport.cc:L:ReadMatrixFromCSVFile]] Error reading matrix from csv file "
           "no%s{x}.csv: No such file or directory.\n"
           "++++++++" + no_file(missing, folder) + "End of Backtrace.\n", 1)
    expect("FL bad centrality specification", folder,
           ["-flfilename", "m.csv", "-flcentralityresponsibility", "0.5", "-flcentralityspec", "NOPE()"] + info,
           "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
           "Computing NOPE() modular centrality on 3x2 FL matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@centrality_vectors.cc:L:CentralitySpec]] INVALID CENT, problem creating CENT with spec 'NOPE()'.\n"
           "++++++ [[@centrality_vectors.cc:L:CentralitySpec]] Can't find valid CENT type in prefix of string "
           "'NOPE()'.\n"
           "++++++++ -flcentralityspec and -fl2centralityspec take a centrality without braces: ROWMIN(), ROWSUM(), "
           "ROWENT(), L2NORMCC() or SGRAM(sigma=1), a sigma of 0 or more for SGRAM only; a C_ prefix, as in "
           "C_ROWSUM(), takes max - value instead.\n"
           "End of Backtrace.\n", 1)
    expect("FL bad transformation file", folder, ["-flfilename", "m.csv", "-fltransformation", "%s{x}"] + info, "",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems with matrix transformation "
           "string '%s{x}' for FL function.\n"
           "++++++ [[@matrix_transformation_language.cc:L:CheckForJSONFileSpecAndLoadIfSo]] Can't open JSON file "
           "named '%s{x}' to obtain string: No such file or directory.\n"
           "++++++" + no_file("%s{x}", folder) + "End of Backtrace.\n", 1)
    expect("FL centrality transformation changing the shape", folder,
           ["-flfilename", "m.csv", "-flcentralityresponsibility", "1", "-flcentralitytransformation",
            "{TRANSPOSE()}"] + info,
           "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
           "Computing ROWMIN() modular centrality on 3x2 FL matrix.\n"
           "Transforming FL function's centrality vector.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ Transformed centrality has shape (1,3) not mathing original centrality (3,1).\n"
           "++++++ A centrality transformation must keep the n x 1 vector, one value for each item: use steps that "
           "change each value or scale them all, as '{LOG1P()}' or '{SCALARNORMALIZE(divide_by=Max)}', not "
           "TRANSPOSE, a similarity, a distance or a selection.\n"
           "End of Backtrace.\n", 1)
    expect("FL one-hot of a matrix without cells fails in the transformation", folder,
           ["-flfilename", "empty.csv", "-flohexpand"] + info,
           "Loading FL, FL with OH expanded input matrix.\nLoaded FL, FL with OH expanded input 0x0 matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@matrix_transformation_dense_driver.cc:L:TransformMatrixAccordingToSpecInPlace]] Unable to "
           "process empty matrix with current transformation spec.\n"
           "End of Backtrace.\n", 1)
    expect("FL neglect without attraction", folder, ["-flfilename", "m.csv", "-fl-set-neglect", "{1}"] + info, "",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ FL given a neglect set string for R but not given any attraction set string for G.\n"
           "End of Backtrace.\n", 1)
    expect("FL negative softness", folder, ["-flfilename", "m.csv", "-flsoftness", "-1"] + info,
           "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
           "Creating a Soft Facility Location Function with a 3x2 matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@SoftFacilityLocationFunction.cc:L:CheckAndAssignSoftnessValue]] Invalid argument, must have "
           "softness_value (=-1.000000e+00) > 0.\n"
           "End of Backtrace.\n", 1)
    expect("SPFL negative responsibility is refused before reading", folder,
           ["-spflresponsibility", "-1", "-spflfilename", "none.npy"] + info, "",
           "ERROR DETECTED: Command line argument: Sparse facility location function needs non-negative "
           "responsibility value.\nEnd of Backtrace.\n", 1)
    expect("SPFL missing npy", folder, ["-spflfilename", "none.npy"] + info,
           "Loading 2nd Sparse FL from dense mat matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening 2nd sparse FL matrix with file none.npy.\n"
           "++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems loading 2nd Sparse FL "
           "from dense mat matrix.\n"
           "++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file "
           "'none.npy'.\n"
           "++++++ [[@DenseNumpyFileIOSupport.cc:L:ReadMatrixFromNumpyFile]] Error reading matrix from numpy file "
           "'none.npy': No such file or directory.\n"
           "++++++" + no_file("none.npy", folder) + "End of Backtrace.\n", 1)
    expect("SPFL sparse load errors are not wrapped", folder, ["-spflfilename", "m.bin"] + info,
           "Loading 2nd Sparse FL matrix.\n",
           "ERROR DETECTED: Exception caught: [[@common-command-line-routines.cc:L:LoadAndTransformSparseMatrix]] "
           "Problems loading 2nd Sparse FL matrix.\n"
           "++ [[@SparseMatrixIO.cc:L:ReadSparseMatrixFromFile]] Sparse matrix files must be either a .npz or .csv "
           "file type but was given 'm.bin'.\n"
           "End of Backtrace.\n", 1)
    expect("SSD negative responsibility", folder, ["-ssdresponsibility", "-1"] + info, "",
           "ERROR DETECTED: Command line argument: Problems opening SumSumDisp function.\n"
           "++ SumSumDispersion function needs non-negative responsibility value.\n"
           "End of Backtrace.\n", 1)
    expect("SSD not square", folder, ["-ssdfilename", "m.csv"] + info,
           "Loading SumSumDisp matrix.\nLoaded SumSumDisp 3x2 matrix.\nFinished loading SumSumDisp 3x2 matrix.\n"
           "Creating a SumSumDisp function with a 3x2 matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening SumSumDisp function.\n"
           "++ [[@SumSumDispersionFunction.cc:L:SumSumDispersionFunction]] Matrix is 3x2 but must be square.\n"
           "++++ Dispersion takes an n x n matrix of the items' pairwise values: give one, or form it from a matrix "
           "with an item in each row, as -ssdtransformation '{EUCLIDEAN(TRANSPOSE())}' does.\n"
           "End of Backtrace.\n", 1)
    expect("SPSSD negative responsibility", folder, ["-spssdresponsibility", "-1"] + info, "",
           "ERROR DETECTED: Command line argument: Problems opening SPSSD function.\n"
           "++ SPSSD needs non-negative responsibility value.\n"
           "End of Backtrace.\n", 1)
    expect("SPSSD2 missing npy", folder, ["-spssd2filename", "none.npy"] + info,
           "Loading Sparse SumSumDisp from dense mat matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening SPSSD2 function.\n"
           "++ Problems opening SPSSD2 matrix with file none.npy.\n"
           "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems loading Sparse SumSumDisp "
           "from dense mat matrix.\n"
           "++++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file "
           "'none.npy'.\n"
           "++++++++ [[@DenseNumpyFileIOSupport.cc:L:ReadMatrixFromNumpyFile]] Error reading matrix from numpy file "
           "'none.npy': No such file or directory.\n"
           "++++++++" + no_file("none.npy", folder) + "End of Backtrace.\n", 1)
    expect("SPSSD binary file", folder, ["-spssdfilename", "m.bin"] + info, "Loading SPSSD matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening SPSSD function.\n"
           "++ [[@common-command-line-routines.cc:L:LoadAndTransformSparseMatrix]] Problems loading SPSSD matrix.\n"
           "++++ [[@SparseMatrixIO.cc:L:ReadSparseMatrixFromFile]] Sparse matrix files must be either a .npz or .csv "
           "file type but was given 'm.bin'.\n"
           "End of Backtrace.\n", 1)


FL_CHAIN = ("ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
            "++ Unable to create an FL function.\n"
            "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems loading FL matrix.\n")
SPSSD_CHAIN = ("ERROR DETECTED: Command line argument: Problems opening SPSSD function.\n"
               "++ [[@common-command-line-routines.cc:L:LoadAndTransformSparseMatrix]] Problems loading SPSSD "
               "matrix.\n")


def opening(name):
    return "++++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file '%s'.\n" % name


def feed_endlessly(path, chunk):
    """Writes `chunk` into the named pipe `path` until its reader goes away."""
    def write():
        try:
            with open(path, "wb") as pipe:
                while True:
                    pipe.write(chunk)
        except (BrokenPipeError, OSError):
            pass
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


def cosine_neighbor_cases(folder):
    """A KNN of a cosine read for SPFL is formed without the whole cosine: the run prints what the
    dense road prints (the same transformation spelled with three TRANSPOSEs inside takes that road),
    and a k out of range gives the dense road's error."""
    items = np.random.default_rng(5).random((300, 8), dtype=np.float32)
    items[1] = items[0]  # ties
    items[2] = 0  # similar to nothing
    np.save(os.path.join(folder, "items.npy"), items)
    tail = ["-sumsize", "5", "-cloglevel", "info", "-ctrl-loggains", "T"]
    knn = "{TRANSPOSE(KNN(kvalue=%d,COSSIM(TRANSPOSE())))}"
    dense = "{TRANSPOSE(KNN(kvalue=%d,COSSIM(TRANSPOSE(TRANSPOSE(TRANSPOSE())))))}"
    for k in (1, 10):
        check("SPFL KNN of a cosine, k=%d, as the dense road" % k,
              run(["-spflfilename", "items.npy", "-spfltransformation", knn % k] + tail, folder),
              run(["-spflfilename", "items.npy", "-spfltransformation", dense % k] + tail, folder))
    # An .npz archive of the one array, stored or deflated, is read as the .npy file.
    np.savez(os.path.join(folder, "items.npz"), items)
    np.savez_compressed(os.path.join(folder, "items-compressed.npz"), items)
    for name in ("items.npz", "items-compressed.npz"):
        for spec in (knn % 10, dense % 10):
            check("SPFL from %s with %s, as from the .npy file" % (name, spec),
                  run(["-spflfilename", name, "-spfltransformation", spec] + tail, folder),
                  run(["-spflfilename", "items.npy", "-spfltransformation", spec] + tail, folder))
    for k in (0, 301):
        expect("SPFL KNN of a cosine, k=%d" % k, folder,
               ["-spflfilename", "items.npy", "-spfltransformation", knn % k] + tail,
               "Loading 2nd Sparse FL from dense mat matrix.\n"
               "Transforming 2nd Sparse FL from dense mat's functions loaded 300x8 matrix.\n",
               "ERROR DETECTED: Command line argument: Problems opening 2nd sparse FL matrix with file items.npy.\n"
               "++ [[@matrix_nearest_neighbors.cc:L:MatrixKNNInPlace]] KNN k=%d but must have 1 <= k <= 300 for a "
               "(rows,cols)=(300,300) matrix.\n"
               "++++ Give KNN a kvalue from 1 to 300, the number of columns of the matrix it is applied to (in "
               "'{KNN(kvalue=10,COSSIM(TRANSPOSE()))}' the items' similarities, a column for each item).\n"
               "End of Backtrace.\n" % k, 1)


def bad_input_cases(folder):
    """Input a user gets wrong: each refused with a message that says what is wrong with it."""
    info = ["-cloglevel", "info"]
    # A binary file longer than the shape given for it.
    expect("binary file longer than its shape", folder,
           ["-flfilename", "m.bin", "-flrows", "2", "-flcols", "2"] + info, "Loading FL matrix.\n",
           FL_CHAIN + opening("m.bin") +
           "++++++++ [[@DenseBinFileIOSupport.cc:L:ReadMatrixFromBinaryFile]] Error reading matrix from binary "
           "file 'm.bin': the file holds 24 bytes, but 2 x 2 values of 4 bytes take 16 bytes.\n"
           "++++++++" + BIN_WAY + "End of Backtrace.\n", 1)

    # An argument file saved with CRLF line ends.
    with open(os.path.join(folder, "crlf-args.txt"), "wb") as f:
        f.write(b"flfilename = m.csv\r\ncloglevel = info\r\n")
    expect_loads("argument file with CRLF line ends", folder, ["-argsfilename", "crlf-args.txt"], FL_LINES, "", 0)

    # CSV text that is not text, or whose line never ends.
    os.symlink("/dev/zero", os.path.join(folder, "zero.csv"))
    expect("dense CSV of NUL bytes", folder, ["-flfilename", "zero.csv", "-sumsize", "2"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("zero.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@CSVLineReader.h:L:ReadMatrixFromCSVFile]] CSV file 'zero.csv' holds a NUL byte in line 1: "
           "a CSV file is text.\n++++++++++" + CSV_WAY + "End of Backtrace.\n", 1)
    expect("sparse CSV of NUL bytes", folder, ["-spssdfilename", "zero.csv", "-sumsize", "2"] + info,
           "Loading SPSSD matrix.\n",
           SPSSD_CHAIN + "++++ [[@CSVLineReader.h:L:ReadSparseMatrixFromCSVFile]] CSV file 'zero.csv' holds a NUL "
           "byte in line 1: a CSV file is text.\n++++" + SPARSE_CSV_WAY + "End of Backtrace.\n", 1)
    with open(os.path.join(folder, "nul-line3.csv"), "wb") as f:
        f.write(b"1,2\n3,4\n5,\x006\n")
    expect("a NUL byte in line 3", folder, ["-flfilename", "nul-line3.csv", "-sumsize", "1"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("nul-line3.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@CSVLineReader.h:L:ReadMatrixFromCSVFile]] CSV file 'nul-line3.csv' holds a NUL byte in "
           "line 3: a CSV file is text.\n++++++++++" + CSV_WAY + "End of Backtrace.\n", 1)
    for option, name, chain, way in (("-flfilename", "endless.csv", FL_CHAIN + opening("endless.csv") +
                                      "++++++++ Unable to correctly read in CSV file.\n++++++++++ "
                                      "[[@CSVLineReader.h:L:ReadMatrixFromCSVFile]] ", "++++++++++" + CSV_WAY),
                                     ("-spssdfilename", "endless-sparse.csv",
                                      SPSSD_CHAIN + "++++ [[@CSVLineReader.h:L:ReadSparseMatrixFromCSVFile]] ",
                                      "++++" + SPARSE_CSV_WAY)):
        fifo = os.path.join(folder, name)
        os.mkfifo(fifo)
        writer = feed_endlessly(fifo, b"1" * (1 << 20))
        out, err, status = run([option, name, "-sumsize", "2"], folder)
        writer.join(timeout=60)
        check("a line that never ends, " + option, (err, status),
              (chain + "Line 1 of CSV file '%s' is longer than 67108864 bytes, the limit of one line.\n" % name +
               way + "End of Backtrace.\n", 1))

    # A cell that is not a number; in the first line, most likely a header.
    with open(os.path.join(folder, "bad-cell.csv"), "w") as f:
        f.write("1,2\n3,abc\n")
    with open(os.path.join(folder, "header.csv"), "w") as f:
        f.write("height,weight\n1,2\n")
    expect("a cell that is not a number", folder, ["-flfilename", "bad-cell.csv", "-sumsize", "1"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("bad-cell.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@DenseCSVFileIOSupport.cc:L:operator()]] Error converting cell 'abc' to 'a floating point "
           "number (single precision)' at row 1, col 1: it is not a number.\n"
           "++++++++++++ stof: no number at the start of 'abc'\n++++++++++++" + NUMBERS_ONLY + "End of Backtrace.\n",
           1)
    expect("a header line", folder, ["-flfilename", "header.csv", "-sumsize", "1"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("header.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@DenseCSVFileIOSupport.cc:L:operator()]] Error converting cell 'height' to 'a floating "
           "point number (single precision)' at row 0, col 0: it is not a number. The first line is read as data: "
           "a header line is not read.\n"
           "++++++++++++ stof: no number at the start of 'height'\n++++++++++++" + NO_HEADER + "End of Backtrace.\n",
           1)
    expect("a header line of a sparse CSV file", folder, ["-spssdfilename", "header.csv", "-sumsize", "1"] + info,
           "Loading SPSSD matrix.\n",
           SPSSD_CHAIN + "++++ [[@DenseCSVFileIOSupport.cc:L:operator()]] Error converting cell 'height' to 'a "
           "floating point number (single precision)' at row 0, col 0: it is not a number. The first line is read "
           "as data: a header line is not read.\n"
           "++++++ stof: no number at the start of 'height'\n++++++" + NO_HEADER + "End of Backtrace.\n", 1)
    # What pandas writes: an index column under an empty name, and a missing value as nothing.
    empty_cell = ("it is empty (line %d, column %d, counting from 1); an empty cell is usually a missing value "
                  "(pandas writes NaN as nothing: fill or drop missing values before saving) or the empty header "
                  "of an index column (save with to_csv(path, index=False)).")
    with open(os.path.join(folder, "pandas-index.csv"), "w") as f:
        f.write(",a,b\n0,1.5,2\n1,3,4\n")
    with open(os.path.join(folder, "missing.csv"), "w") as f:
        f.write("1.5,2,0\n3,,7\n5,6,0\n")
    expect("an index column's empty header", folder, ["-flfilename", "pandas-index.csv", "-sumsize", "1"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("pandas-index.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@DenseCSVFileIOSupport.cc:L:operator()]] Error converting cell '' to 'a floating point "
           "number (single precision)' at row 0, col 0: " + empty_cell % (1, 1) + " The first line is read as "
           "data: a header line is not read.\n"
           "++++++++++++ stof: no number at the start of ''\n++++++++++++" + NO_HEADER + "End of Backtrace.\n", 1)
    expect("a missing value", folder, ["-flfilename", "missing.csv", "-sumsize", "1"] + info,
           "Loading FL matrix.\n",
           FL_CHAIN + opening("missing.csv") + "++++++++ Unable to correctly read in CSV file.\n"
           "++++++++++ [[@DenseCSVFileIOSupport.cc:L:operator()]] Error converting cell '' to 'a floating point "
           "number (single precision)' at row 1, col 1: " + empty_cell % (2, 2) + "\n"
           "++++++++++++ stof: no number at the start of ''\n++++++++++++" + MISSING_WAY + "End of Backtrace.\n", 1)

    # What scipy.sparse.save_npz writes by default, and a csc archive.
    pairs = np.loadtxt(os.path.join(DATA, "pairs.csv"), delimiter=",", dtype=np.float32)
    scipy.sparse.save_npz(os.path.join(folder, "compressed.npz"), scipy.sparse.csr_matrix(pairs))
    scipy.sparse.save_npz(os.path.join(folder, "csc.npz"), scipy.sparse.csc_matrix(pairs), compressed=False)
    scipy.sparse.save_npz(os.path.join(folder, "stored.npz"), scipy.sparse.csr_matrix(pairs), compressed=False)
    npz = "++++ [[@SparseNumpyFileIOSupport.cc:L:ReadSparseMatrixFromScipyNPZFile]] Unable to load sparse matrix from file %s.\n"
    # A compressed archive gives the run of the same matrix stored uncompressed, line for line.
    stored_run = run(["-spssdfilename", "stored.npz", "-sumsize", "2"] + info, folder)
    check("stored npz", (stored_run[1], stored_run[2]), ("", 0))
    check("compressed npz", run(["-spssdfilename", "compressed.npz", "-sumsize", "2"] + info, folder),
          (stored_run[0].replace("stored.npz", "compressed.npz"), "", 0))
    expect("csc npz", folder, ["-spssdfilename", "csc.npz", "-sumsize", "1"] + info, "Loading SPSSD matrix.\n",
           SPSSD_CHAIN + npz % "csc.npz" +
           "++++++ [[@SparseNumpyFileIOSupport.cc:L:ReadSparseMatrixFromScipyNPZFile]] Unsupported sparse matrix "
           "format: csc, the supported ones are csr and coo. Save it as csr or coo, for example "
           "scipy.sparse.save_npz(file, matrix.tocsr(), compressed=False).\nEnd of Backtrace.\n", 1)

    # Messages that name what was expected.
    expect("unknown file type lists the extensions", folder, ["-flfilename", "m.txt"] + info, "Loading FL matrix.\n",
           FL_CHAIN + "++++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Unknown file type "
           "'m.txt'. The accepted extensions are .csv, .CSV, .npy, .NPY, .npz, .NPZ, .bin and .BIN.\nEnd of Backtrace.\n", 1)
    np.save(os.path.join(folder, "codes.npy"), np.array([[1, 2], [3, 4], [5, 6]], dtype=np.int64))
    expect("int64 npy for a float matrix", folder, ["-flfilename", "codes.npy"] + info, "Loading FL matrix.\n",
           FL_CHAIN + opening("codes.npy") +
           "++++++++ [[@DenseNumpyFileIOSupport.cc:L:ReadMatrixFromNumpyFile]] Unable to read and convert data "
           "type 64-bit int (i8) from npy matrix at row,col 0,0\n"
           "++++++++++ [[@DenseNumpyFileIOSupport.cc:L:ReadNextBinaryNumberFromNumpyStream]] Unable to read int64 "
           "npy file into 32-bit float matrix. Try, for example, np.save('m.npy',m.astype('float32')).\n"
           "End of Backtrace.\n", 1)
    with open(os.path.join(folder, "im4.json"), "w") as f:
        f.write('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": '
                '[{"block": [0, 1, 2], "limit": 1}, {"block": [3], "limit": 1}]}}]}}')
    out, err, status = run(["-flfilename", "m.csv", "-imjson", "im4.json"], folder)
    check("matroids over another ground set", (err, status),
          ("ERROR DETECTED: Specified input data: [[@quellmix-common.cc:L:main]] The matroids in JSON file "
           "'im4.json' are over a ground set of size 4, but the functions are over a ground set of size 3.\n"
           "++ The blocks of each matroid must hold every item of the functions, 0 to 2, exactly once: give a "
           "matroid file over the 3 items, or functions over the 4 items the matroids hold.\n"
           "End of Backtrace.\n", 1))

    # A transformation written without its braces.
    expect("transformation without braces", folder, ["-flfilename", "m.csv", "-fltransformation", "SQ()"] + info,
           "", "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems with matrix transformation "
           "string 'SQ()' for FL function.\n"
           "++++++ [[@matrix_transformation_language.cc:L:CheckForJSONFileSpecAndLoadIfSo]] Can't open JSON file "
           "named 'SQ()' to obtain string: No such file or directory. A transformation text goes in braces: "
           "'{SQ()}'.\nEnd of Backtrace.\n", 1)


# The run's fixture q.csv, a 4 x 2 FL matrix whose column maxima sum to f(V) = 1, so that values are
# exact binary fractions. By hand: singletons f({0..3}) = 0.5625, 0.75, 0.375, 0.625; the greedy takes
# 1 (gain 0.75), then over {1} = (0.25, 0.5) the gains are 0.25, 0, 0 for 0, 2, 3: it takes 0. So
# k = 2 gives order [1, 0], gains [0.75, 0.25], value 1. Conditional curvatures: 1 - 0.75/0.75 = 0
# and max(1 - 0.5625/0.25, 0) = 0.
Q_ROWS = "0.5,0.0625\n0.25,0.5\n0.125,0.25\n0.25,0.375\n"
Q_LINES = ("Loading FL matrix.\nLoaded FL 4x2 matrix.\nFinished loading FL 4x2 matrix.\n"
           "Creating a Facility Location Function with a 4x2 matrix.\n"
           "Finished creating a Facility Location Function.\n"
           "Mixing in Dense FL, |V|=4, #landmarks=2 submodular set function, relative responsibility 1.\n")
TASK = "Summarizing function with ground set of size |V|=n=4, relative ground set |R|={}, {}.\n"

ADMITS_NONE = "WARNING: The constraint admits no item, so the summary is empty.\n"


def end(text):
    return "ERROR DETECTED: " + text + "\nEnd of Backtrace.\n"


IMJSON_SUMSIZE = ("Warning: -sumsize %d does not limit the summary under -imjson: the greedy adds items until "
                  "no item keeps the set independent in every matroid.\n")
SUMSIZE_ABOVE_N = "Warning: -sumsize %d is above the ground set size |V|=%d: the summary holds at most %d items.\n"


def sumsize_without_effect_cases(folder):
    """A -sumsize that cannot take effect is said once on standard error, with the default options; the
    run and its summary stay as they were. q.csv has 4 items, and im.json takes one of {0, 1, 2} and 3."""
    # (name, arguments, standard error, order file); each run writes its order to o-k.csv.
    cases = [
        ("-sumsize with -imjson", ["-imjson", "im.json", "-sumsize", "1"], IMJSON_SUMSIZE % 1, [1, 3]),
        ("a negative -sumsize with -imjson", ["-imjson", "im.json", "-sumsize", "-2"], IMJSON_SUMSIZE % -2,
         [1, 3]),
        ("-imjson alone", ["-imjson", "im.json"], "", [1, 3]),
        ("-sumsize above n", ["-sumsize", "6"], SUMSIZE_ABOVE_N % (6, 4, 4), None),
        ("-sumsize n", ["-sumsize", "4"], "", None),
        ("-sumsize -1, so k = n", ["-sumsize", "-1"], "", None),
    ]
    orders = {}
    for name, args, err, want_order in cases:
        out_file = os.path.join(folder, "o-k.csv")
        if os.path.exists(out_file):
            os.remove(out_file)
        got = run(["-flfilename", "q.csv", "-outfilesummary", "o-k.csv"] + args, folder)
        check(name, got, ("", err, 0))
        order = np.loadtxt(out_file, dtype=int, ndmin=1).tolist() if os.path.exists(out_file) else None
        orders[name] = order
        if want_order is not None:
            check(name + ": the summary", order, want_order)
    # k above n takes every item, in the order of k = n: 1 (gain 0.75), 0 (0.25), then 2 and 3 (gain 0).
    above = orders["-sumsize above n"] or []
    check("-sumsize above n: the summary of k = n", (above[:2], len(above)), ([1, 0], 4))
    check("-sumsize above n: the same summary as k = n", orders["-sumsize above n"], orders["-sumsize n"])


def matroid_file_text_cases(folder):
    """Matroid files with limits of 100,000 digits, text after the document and a long string: a limit
    of any size counts as its block's size, and every message quotes at most 32 characters of the file."""
    def one_matroid(limit):
        return ('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": '
                '[{"block": [0, 1, 2], "limit": %s}, {"block": [3], "limit": 1}]}}]}}' % limit)

    files = {"im-digits.json": one_matroid("9" * 100000), "im-three.json": one_matroid(3),
             "im-negative-digits.json": one_matroid("-" + "9" * 100000),
             "im-two.json": one_matroid(1) + "\n" + one_matroid(0) + "\n", "im-brace.json": one_matroid(1) + "}\n",
             "im-string.json": '{"intersection-of-matroids": "' + "a" * 100000 + '\x01"}'}
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    orders = []
    for name in ("im-digits.json", "im-three.json"):
        got = run(["-flfilename", "q.csv", "-imjson", name, "-outfilesummary", "o-digits.csv"], folder)
        order = np.loadtxt(os.path.join(folder, "o-digits.csv"), dtype=int, ndmin=1).tolist() if got[2] == 0 else None
        orders.append((got, order))
    check("a limit of 100,000 digits counts as its block's size", orders[0], orders[1])
    reading = ("ERROR DETECTED: Specified input data: [[@quellmix-common.cc:L:main]] Error reading through JSON file "
               "'%s'.\n++ ")
    cases = [
        ("a negative limit of 100,000 digits", "im-negative-digits.json",
         "ERROR DETECTED: Specified input data: [[@quellmix-common.cc:L:main]] Error parsing JSON object in file "
         "'im-negative-digits.json'.\n++ [[@PartitionMatroidSetConstraint.cc:L:PartitionMatroidSetConstraint]] "
         "Partition matroid block limit must not be negative.\n"),
        ("two documents in one file", "im-two.json",
         reading % "im-two.json" + "[[@IntersectionOfMatroidsSetConstraint.cc:L:ParseMatroidConstraintFile]] Text "
         "after the JSON document at line 2, column 1: a matroid constraint file holds one document.\n"),
        ("a stray brace after the document", "im-brace.json",
         reading % "im-brace.json" + "[[@IntersectionOfMatroidsSetConstraint.cc:L:ParseMatroidConstraintFile]] Text "
         "after the JSON document at line 1, column %d: a matroid constraint file holds one document.\n"
         % (len(one_matroid(1)) + 1)),
        # The string starts at column 30; its control character is the 100,002nd character of the token.
        ("a string of 100,000 characters with a control character", "im-string.json",
         reading % "im-string.json" + "[json.exception.parse_error.101] parse error at line 1, column 100031: syntax "
         "error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; "
         "last read: '\"" + "a" * 31 + "...'\n"),
    ]
    for name, file_name, err in cases:
        expect(name, folder, ["-flfilename", "q.csv", "-imjson", file_name], "",
               err + "++" + MATROID_WAY + "End of Backtrace.\n", 1)


def run_cases(folder):
    with open(os.path.join(folder, "q.csv"), "w") as f:
        f.write(Q_ROWS)
    with open(os.path.join(folder, "ssd4.csv"), "w") as f:
        f.write("0,1,1,1\n1,0,1,1\n1,1,0,1\n1,1,1,0\n")
    with open(os.path.join(folder, "im.json"), "w") as f:
        f.write('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": '
                '[{"block": [0, 1, 2], "limit": 1}, {"block": [3], "limit": 1}]}}]}}')
    with open(os.path.join(folder, "bad.json"), "w") as f:
        f.write('{"intersection-of-matroids": ')
    info = ["-flfilename", "q.csv", "-cloglevel", "info"]
    k2 = TASK.format(4, "down to summary of size k=2")
    vectors = ("Summary Solution: elements_in_rank_order = np.array([1,0,])\n"
               "Summary Gains: gains = np.array([0.75,0.25,])\n"
               "Summary Cumulative Gains: cgains = np.array([0.75,1,])\n")
    files = ["-outasciiresultsfilename", "r.txt", "-outfilesummary", "o.npy", "-outfilegains", "g.csv",
             "-pgpyplotfilename", "p.py"]
    expect("plain greedy with every report and file", folder,
           info + ["-sumsize", "2", "-ctrl-logorder", "-ctrl-loggains", "-ctrl-logcgains", "-ctrl-logsolution"] + files,
           Q_LINES + k2 + "Summarization time: T\n"
           "Summary valuation: f([|S|=2,|V|=4,{0,1}]) = 1\n" + vectors, "", 0)
    with open(os.path.join(folder, "r.txt")) as f:
        check("results file", f.read(), "1,0\n0.75,0.25\n")
    order = np.load(os.path.join(folder, "o.npy"))
    check("order file", (order.dtype.name, order.shape, order.ravel().tolist()), ("int32", (2, 1), [1, 0]))
    check("gains file", np.loadtxt(os.path.join(folder, "g.csv"), delimiter=",").tolist(), [0.75, 0.25])
    with open(os.path.join(folder, "p.py")) as f:
        script = f.read()
    check("plot arrays", script.splitlines()[3:6],
          ["gains = np.array([0.75,0.25,])", "elements_in_order = np.array([1,0,])",
           "conditional_curvature = np.array([0,0,])"])

    plain = ("Summary Solution: 1 0 \nSummary Gains: 0.75 0.25 \nSummary Cumulative Gains: 0.75 1 \n")
    # k = n + 1 + p = 4 + 1 - 3 = 2. Starts {0}..{3} give 1, 1, 0.75, 0.875 (by hand, as above); the
    # first best, {0} with 1, wins, and the reordering run gives [1, 0] again.
    expect("partial enumeration with progress and reordering", folder,
           info + ["-sumsize", "-3", "-partialenumeration", "1", "-ctrl-logpartialenumperiod", "2", "-ctrl-lognpv",
                   "false", "-ctrl-logorder", "-ctrl-loggains", "-ctrl-logcgains", "-loglevels", "ctrl=debug",
                   "-cloglevel", "debug"],
           Q_LINES + k2 + "Working on partial enumeration set 1 of 4\nWorking on partial enumeration set 3 of 4\n"
           "Partial enumeration finished, reordering final best solution of size 2.\nSummarization time: T\n"
           "Summary valuation: f(Solution) = 1\n" + plain, "", 0)
    # Blocks {0,1,2} and {3}, one element each: 1 (gain 0.75), then 3 with gain 0; the zero gain at
    # position 1, and S contains 1, so the zero-curvature line names 1.
    expect("matroid constraint, -sumsize unused", folder,
           info + ["-imjson", "im.json", "-sumsize", "1", "-ctrl-logorder", "-ctrl-loggains", "-ctrl-logval", "false",
                   "-ctrl-logsolution"],
           Q_LINES + TASK.format(4, "using a intersection of matroids constraint") + "Summarization time: T\n"
           "Solution Set: [|S|=2,|V|=4,{1,3}]\n"
           "Summary Solution: elements_in_rank_order = np.array([1,3,])\nSummary Gains: gains = np.array([0.75,0,])\n"
           "Evaluation g(1|S)=0, with 1 \\in Summary. Assuming zero curvature.\n", IMJSON_SUMSIZE % 1, 0)
    sumsize_without_effect_cases(folder)
    matroid_file_text_cases(folder)
    # Limits written as integers beyond 64 bits count as their blocks' sizes, so every item fits: the two
    # of positive gain first, 1 (0.75) and 0 (0.25), then 2 and 3 (gain 0).
    with open(os.path.join(folder, "im-huge.json"), "w") as f:
        f.write('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": '
                '[{"block": [0, 1, 2], "limit": 1000000000000000000000000000000}, '
                '{"block": [3], "limit": 18446744073709551616}]}}]}}')
    got = run(["-flfilename", "q.csv", "-imjson", "im-huge.json", "-outfilesummary", "o-huge.csv"], folder)
    huge_order = os.path.join(folder, "o-huge.csv")
    order = np.loadtxt(huge_order, dtype=int, ndmin=1).tolist() if os.path.exists(huge_order) else []
    check("matroid limits beyond 64 bits", (got, order[:2], sorted(order)), (("", "", 0), [1, 0], [0, 1, 2, 3]))
    # The same matroid with the inclusion set {0}: the starts {1} and {2} are independent alone but not
    # with 0, so they are skipped and still counted; {3} leaves the greedy no step. {0} gives {0, 3}
    # with 0.5 + 0.375, reordered: 3 first (0.25 + 0.375), then 0 (0.25 more).
    expect("partial enumeration skips starts infeasible with the inclusion set", folder,
           info + ["-imjson", "im.json", "-set-inclusion", "{0}", "-partialenumeration", "1",
                   "-ctrl-logpartialenumperiod", "1", "-ctrl-logorder", "-ctrl-loggains"],
           Q_LINES + TASK.format(4, "using a intersection of matroids constraint") +
           "".join("Working on partial enumeration set %d of 4\n" % i for i in range(1, 5)) +
           "Summarization time: T\nSummary valuation: f(Solution) = 0.875\n"
           "Summary Solution: elements_in_rank_order = np.array([3,0,])\nSummary Gains: gains = np.array([0.625,0.25,])\n",
           "", 0)
    # A constraint that admits no item leaves the summary rightly empty, and says so.
    with open(os.path.join(folder, "im-zero.json"), "w") as f:
        f.write('{"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": '
                '[{"block": [0, 1, 2], "limit": 0}, {"block": [3], "limit": 0}]}}]}}')
    empty = "Summary valuation: f(Solution) = 0\nSummary Solution: elements_in_rank_order = np.array([])\n"
    expect("a summary size of 0: an empty summary, said so", folder, info + ["-sumsize", "0", "-ctrl-logorder"],
           Q_LINES + TASK.format(4, "down to summary of size k=0") + "Summarization time: T\n" + ADMITS_NONE + empty,
           "", 0)
    expect("matroid limits of 0: an empty summary, said so", folder, info + ["-imjson", "im-zero.json", "-ctrl-logorder"],
           Q_LINES + TASK.format(4, "using a intersection of matroids constraint") + "Summarization time: T\n" +
           ADMITS_NONE + empty, "", 0)
    out, err, status = run(info + ["-sumsize", "2", "-randomevaluations", "3"], folder)
    lines = out.splitlines()
    match = re.match(r"Ran 3 random subsets of size 2, \(minvalue <= avgvalue <= maxvalue\) = "
                     r"\(([0-9.e-]+) <= ([0-9.e-]+) <= ([0-9.e-]+)\)$", lines[8] if len(lines) > 8 else "")
    check("random evaluations", (lines[7:8], bool(match) and float(match[1]) <= float(match[2]) <= float(match[3]),
                                 err, status), (["Running 3 random subsets of size 2 ..."], True, "", 0))

    # Errors.
    expect("missing k", folder, info, Q_LINES, end("Command line argument: Must give valid summary size k, either "
           "non-negative k>=0, or negative k<0 yielding actual size=(|V|+1+k)."), 1)
    expect("k below -n-1", folder, info + ["-sumsize", "-6"], Q_LINES,
           end("Command line argument: [[@quellmix-common.cc:L:main]] Must give valid summary size k, either "
               "non-negative k>=0, or negative k<0 yielding actual non-negative size, but got (|V|+1+k)=-1."), 1)
    expect("empty relative ground set", folder,
           info + ["-sumsize", "1", "-set-restriction", "{0,1}", "-set-deletion", "{0:1}"],
           Q_LINES + TASK.format(0, "down to summary of size k=1"),
           end("Command line argument: Relative ground set size being zero means there is no work to do."), 1)
    out, err, status = run(info + ["-sumsize", "1", "-ssdfilename", "pairs.csv"], folder)
    check("components of different sizes", (err, status),
          ("ERROR DETECTED: Exception caught: [[@MixtureSetFunction.cc:L:MixtureSetFunction]] Invalid argument, all "
           "components must have same ground set size n=|V|, found sizes 4 and 3.\n"
           "++ Every function of a run must be over the same items, one row of its matrix for each (after its "
           "transformation), but here the FL function is over 4 items and the SSD function over 3: give every "
           "function's matrix the same items, as '{COSSIM(TRANSPOSE())}' keeps the rows as the items, or leave out "
           "the function over other items.\nEnd of Backtrace.\n", 1))
    expect("missing matroid file", folder, info + ["-imjson", "none.json"], Q_LINES,
           "ERROR DETECTED: Command line argument: [[@quellmix-common.cc:L:main]] Error trying to open JSON file "
           "'none.json'.\n++ No such file or directory\n++" + no_file("none.json", folder) + "End of Backtrace.\n", 1)
    out, err, status = run(info + ["-imjson", "bad.json"], folder)
    check("unreadable matroid file", (err.splitlines()[0], status),
          ("ERROR DETECTED: Specified input data: [[@quellmix-common.cc:L:main]] Error reading through JSON file "
           "'bad.json'.", 1))
    out, err, status = run(info + ["-imjson", "pairs.csv"], folder)
    check("matroid file without its object", (err.splitlines()[0], status),
          ("ERROR DETECTED: Specified input data: [[@quellmix-common.cc:L:main]] Error parsing JSON object in file "
           "'pairs.csv'.", 1))
    out, err, status = run(info + ["-sumsize", "1", "-set-inclusion", "{0,1}"], folder)
    check("infeasible inclusion set", (err, status),
          (end("Exception caught: [[@greedy_max.cc:L:GreedyConstrainedMaximization]] Inclusion set of size 2 must "
               "itself be feasible, but constraint feasibility returns false and extra cardinality limit is "
               "2147483647."), 1))
    for name in ("r2.txt", "o2.npy"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    out, err, status = run(info + ["-sumsize", "2", "-outasciiresultsfilename", "r2.txt", "-outfilesummary", "o2.npy",
                                   "-outfilegains", "g2.txt"], folder)
    # The outputs are written all or none.
    check("unknown output extension leaves no output file",
          (err, status, os.path.exists(os.path.join(folder, "r2.txt")), os.path.exists(os.path.join(folder, "o2.npy"))),
          (end("Exception caught: [[@DenseMatrixIO.cc:L:WriteMatrixToFile]] Unable to write to file, unknown file type "
               "from unknonw extension in filename 'g2.txt'."), 1, False, False))
    expect("results file on a full disk fails the run", folder,
           info + ["-sumsize", "2", "-outasciiresultsfilename", "/dev/full", "-outfilesummary", "o3.npy"],
           Q_LINES + k2 + "Summarization time: T\nSummary valuation: f(Solution) = 1\n",
           "Unable to write to file '/dev/full'.\n", 1)
    check("no summary is left when the results file cannot be written", os.path.exists(os.path.join(folder, "o3.npy")),
          False)
    check("no partial file is left", [n for n in os.listdir(folder) if ".partial-" in n], [])
    expect("a plot script in a folder that does not exist is refused before the run", folder,
           info + ["-sumsize", "2", "-pgpyplotfilename", "no/such/p.py", "-outasciiresultsfilename", "r4.txt"],
           "", "ERROR DETECTED: Command line argument: Unable to write the output file 'no/such/p.py' of "
           "-pgpyplotfilename: its folder 'no/such' cannot be written (No such file or directory). Nothing was run.\n"
           "End of Backtrace.\n", 1)
    expect("plot script on a full disk fails the run", folder, info + ["-sumsize", "2", "-pgpyplotfilename", "/dev/full"],
           Q_LINES + k2 + "Summarization time: T\nSummary valuation: f(Solution) = 1\n"
           "Unable to write to file '/dev/full'.\n", "", 1)
    expect("log file on a full disk fails the run", folder, info + ["-sumsize", "2", "-flogfilename", "/dev/full"],
           Q_LINES + k2 + "Summarization time: T\nSummary valuation: f(Solution) = 1\n",
           "Unable to write to file '/dev/full'.\n", 1)
    # A log larger than the file's buffer fails while the run goes on: still the one message, at the end.
    with open(os.path.join(folder, "q300.csv"), "w") as f:
        f.write("".join("%d,1\n" % (i % 7) for i in range(300)))
    expect("a large log on a full disk", folder,
           ["-flfilename", "q300.csv", "-sumsize", "300", "-flogfilename", "/dev/full", "-cloglevel", "off",
            "-loglevels", "info", "-optm-logiterperiod", "1"], "", "Unable to write to file '/dev/full'.\n", 1)
    expect("a results file in a folder that does not exist is refused before the run", folder,
           info + ["-sumsize", "2", "-outasciiresultsfilename", "no/such/r.txt"],
           "", "ERROR DETECTED: Command line argument: Unable to write the output file 'no/such/r.txt' of "
           "-outasciiresultsfilename: its folder 'no/such' cannot be written (No such file or directory). Nothing was "
           "run.\nEnd of Backtrace.\n", 1)

    # The scripts run under matplotlib, in all four forms.
    for extra in ([], ["-pgpypuginpyplot"], ["-pgpyccclogscale"], ["-pgpypuginpyplot", "-pgpyccclogscale"]):
        run(info + ["-sumsize", "2", "-pgpyplotfilename", "p5.py"] + extra, folder)
        done = subprocess.run([sys.executable, "-c",
                               "import runpy, matplotlib.pyplot as plt\nplt.show = lambda: None\n"
                               "g = runpy.run_path('p5.py')\nax = g['axes']\n"
                               "print(len(ax), [a.get_ylabel() for a in ax], list(g['gains']), "
                               "list(g['elements_in_order']), list(g['conditional_curvature']))"],
                              cwd=folder, capture_output=True, env=dict(os.environ, MPLBACKEND="Agg"))
        raw = "-pgpypuginpyplot" in extra
        log = "-pgpyccclogscale" in extra
        labels = (["gains (log)", "diff gains (log)", "gains", "cumulative gains"] if raw else
                  ["normalized gains (log)", "normalized diff gains (log)", "normalized gains",
                   "normalized cumulative gains"]) + ["conditional curvature (log)" if log else "conditional curvature"]
        check("plot script runs " + " ".join(extra), done.stdout.decode().strip(),
              "5 %r [0.75, 0.25] [1, 0] [0, 0]" % labels)
        # An empty summary draws empty panels.
        run(info + ["-sumsize", "0", "-pgpyplotfilename", "p6.py"] + extra, folder)
        done = subprocess.run([sys.executable, "-c",
                               "import runpy, matplotlib.pyplot as plt\nplt.show = lambda: None\n"
                               "g = runpy.run_path('p6.py')\nax = g['axes']\n"
                               "print(len(ax), [a.get_ylabel() for a in ax], [len(a.lines) for a in ax], "
                               "[len(a.lines[0].get_xdata()) for a in ax])"],
                              cwd=folder, capture_output=True, env=dict(os.environ, MPLBACKEND="Agg"))
        check("plot script of an empty summary runs " + " ".join(extra),
              (done.stdout.decode().strip(), done.returncode),
              ("5 %r [1, 1, 1, 1, 1] [0, %d, 0, 0, 0]" % (labels, 1 if not raw else 0), 0))


def in_place_cases(folder):
    """A float32 C-order .npy file is read in place (mapped); the same matrix in Fortran order or as
    float64 is copied. The runs must agree to the byte, output files included."""
    rng = np.random.default_rng(38)
    m = rng.random((300, 200), dtype=np.float32)
    np.save(os.path.join(folder, "mapped.npy"), m)
    np.save(os.path.join(folder, "fortran.npy"), np.asfortranarray(m))
    np.save(os.path.join(folder, "wide.npy"), m.astype(np.float64))
    results = {}
    for name in ("mapped", "fortran", "wide"):
        args = ["-flfilename", name + ".npy", "-cloglevel", "info", "-sumsize", "60", "-ctrl-logorder",
                "-ctrl-loggains", "-ctrl-logcgains", "-outfilesummary", name + "-s.npy", "-outfilegains",
                name + "-g.npy"]
        out, err, status = run(args, folder)
        with open(os.path.join(folder, name + "-s.npy"), "rb") as f:
            summary = f.read()
        with open(os.path.join(folder, name + "-g.npy"), "rb") as f:
            gains = f.read()
        results[name] = (out.replace(name + ".npy", "M.npy"), err, status, summary, gains)
    check("in-place run has the output of a copied C-order run", results["mapped"][1:3], ("", 0))
    check("mapped float32 run equals the copied Fortran-order run", results["mapped"], results["fortran"])
    check("mapped float32 run equals the copied float64 run", results["mapped"], results["wide"])

    # The function looks for NaN and infinities as it is built, not the mapping before it; a file that
    # holds one is still refused by the copying reader, with that reader's message.
    for value, word in ((np.nan, "NaN"), (np.inf, "Inf")):
        bad = m[:4, :3].copy()
        bad[3, 2] = value
        np.save(os.path.join(folder, "bad.npy"), bad)
        expect("a float32 file with %s read in place is refused as the copying reader refuses it" % word, folder,
               ["-flfilename", "bad.npy", "-sumsize", "2"], "",
               "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
               "++ Unable to create an FL function.\n"
               "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems loading FL matrix.\n"
               "++++++ [[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file "
               "'bad.npy'.\n"
               "++++++++ Encountered IEEE %s during read at (row,col)=(3,2).\n" % word +
               "++++++++" + NON_FINITE_WAY + "End of Backtrace.\n", 1)

    # A file cut short while the run reads it in place: the run ends with status 1 and a message that
    # names the file. The run is held in its greedy progress lines, well before it could read the
    # matrix for the last time, until the file has been cut.
    big = rng.random((3000, 256), dtype=np.float32)
    path = os.path.join(folder, "shrinks.npy")
    np.save(path, big)
    _, message, status = held_run(["-flfilename", "shrinks.npy", "-cloglevel", "info", "-sumsize", "3000",
                                   "-optm-logiterperiod", "1"], folder, lambda: os.truncate(path, 0))
    check("a file cut short while mapped ends the run naming it", (message, status),
          ("Process received SIGBUS (bus error) reading the matrix file 'shrinks.npy', which shrank or changed "
           "while in use, terminating...\n", 1))

    # A file rewritten in place while the run reads it in place, its modification time then put back
    # (as cp -p and rsync --inplace -t leave it): its change time tells, and the run is refused
    # before it writes any result. The run is held here in the lines of its curvature report, which
    # come before the check (two thousand rows give more of them than even a pipe of the default
    # size holds).
    path = os.path.join(folder, "rewritten.npy")
    np.save(path, big[:2000])
    before = os.stat(path)
    wait_for_change_clock(folder, before.st_ctime_ns)
    after = []

    def rewrite():
        with open(path, "r+b") as f:
            f.seek(-4, os.SEEK_END)
            f.write(struct.pack("<f", 2.0))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        after.append(os.stat(path))

    _, message, status = held_run(["-flfilename", "rewritten.npy", "-cloglevel", "info", "-sumsize", "2000",
                                   "-outfilesummary", "rewritten-s.npy"], folder, rewrite)
    check("a file rewritten in place while mapped, its modification time put back, fails the run",
          (message, status, os.path.exists(os.path.join(folder, "rewritten-s.npy")),
           (after[0].st_size, after[0].st_mtime_ns) == (before.st_size, before.st_mtime_ns)),
          ("ERROR DETECTED: Exception caught: [[@MappedNpyFile.cc:L:CheckUnchanged]] The matrix file 'rewritten.npy' "
           "changed while it was read in place (%d bytes when opened, %d now, or a new modification time): the "
           "results may not match any one content of it.\nEnd of Backtrace.\n" % (before.st_size, before.st_size),
           1, False, True))

    # A file replaced by renaming another over it (as careful writers update a file), or removed,
    # while the run reads it in place: the mapping keeps the old contents whole, and the run ends as
    # an undisturbed one does, to the byte of its output files, though the old file's change time
    # moved with its link count.
    path = os.path.join(folder, "kept.npy")
    replacement = os.path.join(folder, "replacement.npy")

    def kept_run(name, disturb):
        np.save(path, big[:2000])
        np.save(replacement, big[1000:3000])
        wait_for_change_clock(folder, os.stat(path).st_ctime_ns)
        args = ["-flfilename", "kept.npy", "-cloglevel", "info", "-sumsize", "2000", "-outfilesummary",
                name + "-s.npy", "-outfilegains", name + "-g.npy"]
        got = run(args, folder) if disturb is None else held_run(args, folder, disturb)
        files = []
        for suffix in ("-s.npy", "-g.npy"):
            written = os.path.join(folder, name + suffix)
            if os.path.exists(written):  # a failed run writes none
                with open(written, "rb") as f:
                    files.append(f.read())
            else:
                files.append(None)
        return got + tuple(files)

    want = kept_run("undisturbed", None)
    check("an undisturbed run of the file to be replaced or removed", want[1:3], ("", 0))
    for name, stem, disturb in (("replaced by a rename", "replaced", lambda: os.replace(replacement, path)),
                                ("removed", "removed", lambda: os.remove(path))):
        got = kept_run(stem, disturb)
        check("a file %s while mapped: status 0, no error" % name, got[1:3], ("", 0))
        # Compared whole but reported short: each output is over a hundred kilobytes.
        check("a file %s while mapped: output and files are the undisturbed run's" % name, got == want, True)


def wait_for_change_clock(folder, stamp_ns):
    """Returns once a change made now gets a change time after `stamp_ns`, even on a file system whose
    clock ticks coarsely."""
    clock = os.path.join(folder, "clock")
    for _ in range(5000):
        with open(clock, "w") as f:
            f.write("tick")
        if os.stat(clock).st_ctime_ns > stamp_ns:
            return
        time.sleep(0.001)


def held_run(args, folder, disturb):
    """A run held mid-way: its standard output is a pipe of one page that this script stops reading
    once the function is built, so the run blocks in its output lines until `disturb` has been
    called; then the rest is read. Returns what run returns."""
    read_end, write_end = os.pipe()
    try:
        import fcntl
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    except (ImportError, AttributeError, OSError):
        pass
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(["quellmix"] + args, executable=QUELLMIX, cwd=folder, env=env, stdout=write_end,
                               stderr=errors, start_new_session=True)
    os.close(write_end)
    reader = os.fdopen(read_end, "rb")
    out = []
    for line in reader:
        out.append(line)
        if line.startswith(b"Finished creating a Facility Location Function."):
            break
    disturb()
    out.append(reader.read())
    reader.close()
    status = process.wait(timeout=120)
    errors.seek(0)
    err = errors.read()
    errors.close()
    return TIMING.sub("Summarization time: T", b"".join(out).decode()), normalise(err.decode()), status


def feed_once(path, data):
    """Writes `data` into the named pipe `path` once a reader has opened it, and closes it at once, as
    a writer with its bytes ready does; a second opening by the reader would find no writer."""
    def write():
        try:
            with open(path, "wb") as pipe:
                pipe.write(data)
        except (BrokenPipeError, OSError):
            pass
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


def release_writer(path, writer):
    """Lets a writer still waiting for a reader that never came go."""
    writer.join(timeout=0.5)
    if writer.is_alive():
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        writer.join(timeout=5)
        os.close(fd)


def run_bounded(args, folder, seconds=20):
    """A run that may hang: a hang ends it after `seconds` and reads as the status "hang"."""
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    try:
        done = subprocess.run(["quellmix"] + args, executable=QUELLMIX, cwd=folder, env=env, capture_output=True,
                              timeout=seconds, start_new_session=True)
    except subprocess.TimeoutExpired:
        return "", "", "hang"
    return TIMING.sub("Summarization time: T", done.stdout.decode()), normalise(done.stderr.decode()), done.returncode


def named_pipe_cases(folder):
    """Every matrix format the program loads, from a named pipe whose writer writes the file's bytes
    and is gone: the run is the one from the regular file. Each input is opened once; a second
    opening would wait for ever for a writer."""
    cases = (("FL from npy, read in place from a regular file", ["-flfilename"], "m.npy", [], 20),
             ("FL from CSV", ["-flfilename"], "m.csv", [], 3),
             ("FL from bin", ["-flfilename"], "m.bin", ["-flrows", "3", "-flcols", "2"], 3),
             ("SPSSD2 from npy through the dense route", ["-spssd2filename"], "pairs.npy", [], 3),
             ("SPFL from npy through the dense route", ["-spflfilename"], "pairs.npy", [], 3),
             ("SPSSD2 from sparse CSV", ["-spssd2filename"], "sparse-pairs.csv", [], 3))
    for name, option, regular, extra, runs in cases:
        tail = extra + ["-sumsize", "2", "-cloglevel", "info"]
        want = run(option + [regular] + tail, folder)
        with open(os.path.join(folder, regular), "rb") as f:
            data = f.read()
        fifo = "fifo-" + regular
        got = want
        for _ in range(runs):
            path = os.path.join(folder, fifo)
            os.mkfifo(path)
            writer = feed_once(path, data)
            got = run_bounded(option + [fifo] + tail, folder)
            release_writer(path, writer)
            os.unlink(path)
            got = (got[0].replace(fifo, regular), got[1].replace(fifo, regular), got[2])
            if got != want:
                break
        check("a named pipe whose writer is gone, %d runs: %s" % (runs, name), got, want)

    # The .npz reader skips a member's extra header fields by seeking, which a pipe cannot: refused
    # from the one opening, not waited for.
    with open(os.path.join(folder, "pairs.npz"), "rb") as f:
        data = f.read()
    path = os.path.join(folder, "fifo-pairs.npz")
    os.mkfifo(path)
    writer = feed_once(path, data)
    got = run_bounded(["-spssdfilename", "fifo-pairs.npz", "-sumsize", "2"], folder)
    release_writer(path, writer)
    check("a named pipe of an npz archive is refused, not waited for", got,
          ("", SPSSD_CHAIN + "++++ [[@SparseNumpyFileIOSupport.cc:L:ReadSparseMatrixFromScipyNPZFile]] Unable to "
           "load sparse matrix from file fifo-pairs.npz.\n++++++ [[@SparseNumpyFileIOSupport.cc:L:ReadNextNpzFileHeader]] "
           "Error reading from npz stream when skipping extra fields in the header: Illegal seek.\n"
           "++++++++ 'fifo-pairs.npz' is a pipe, and an .npz archive is read from a file: copy it to a file first.\n"
           "End of Backtrace.\n", 1))

    # A header that declares far more than the pipe brings: refused once the pipe ends.
    header = b"{'descr': '<f4', 'fortran_order': False, 'shape': (100000, 100000), }\n"
    claim = b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header + bytes(8)
    path = os.path.join(folder, "claim.npy")
    os.mkfifo(path)
    writer = feed_once(path, claim)
    got = run_bounded(["-flfilename", "claim.npy", "-sumsize", "2", "-cloglevel", "info"], folder)
    release_writer(path, writer)
    check("a named pipe with a shape far beyond its bytes", got,
          ("Loading FL matrix.\n", FL_CHAIN + opening("claim.npy") +
           "++++++++ [[@DenseNumpyFileIOSupport.cc:L:ReadMatrixFromNumpyFile]] Numpy data too short: shape "
           "(100000,100000) of 4-byte elements, but only 8 bytes of data are present.\n++++++++" + NPY_WAY +
           "End of Backtrace.\n", 1))


def logged_order(folder, args):
    """A run that logs its order on the console: its standard error, its status and the order as a
    list (None when no order was logged)."""
    out, err, status = run(args + ["-cloglevel", "info", "-ctrl-logorder"], folder)
    order = re.search(r"elements_in_rank_order = np.array\(\[([0-9,]*)\]\)", out)
    return err, status, [int(v) for v in order.group(1).split(",") if v] if order else None


def exact_greedy(matrix, k):
    """The greedy over the definition of facility location without normalisation, in float64."""
    m = matrix.astype(np.float64)
    maxima = np.zeros(m.shape[1])
    order, gains = [], []
    for _ in range(k):
        g = np.maximum(m - maxima, 0.0).sum(axis=1)
        g[order] = -1.0
        v = int(np.argmax(g))
        order.append(v)
        gains.append(g[v])
        maxima = np.maximum(maxima, m[v])
    return order, gains


def overflow_cases(folder):
    """FL matrices whose column maxima sum past the largest float are refused, normalised or not, soft
    or hard: f(V) and every gain would be infinite. One whose maxima stay below it keeps its summary. A
    softness that makes a soft f(V) overflow is refused naming the softness."""
    rng = np.random.default_rng(44)
    np.save(os.path.join(folder, "huge.npy"), (rng.random((60, 40)) * 3e37).astype(np.float32))
    for extra, kind, source in (([], "", "FacilityLocationFunction"),
                                (["-flsoftness", "1"], "soft ", "SoftFacilityLocationFunction")):
        for normalise in ([], ["-flnonormalize"]):
            expect(" ".join(["column maxima of %sFL summing past the largest float" % kind] + normalise), folder,
                   ["-flfilename", "huge.npy", "-sumsize", "3"] + extra + normalise, "",
                   "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
                   "++ Unable to create an FL function.\n"
                   "++++ [[@%s.cc:L:ComputeNormalizationConstant]] Invalid %sfacility location matrix, the sum of "
                   "its column maxima overflows float.\nEnd of Backtrace.\n" % (source, kind), 1)
    # A softness that makes the normalised f(V) overflow, the matrix being fine: about 2 s log 4 over
    # the 3 x 2 matrix, 3 s log 4 over the 3 x 3 pairs, both past the largest double at s = 1e308.
    softness_text = "Invalid softness_value (=1.000000e+308), f(V) overflows double.\nEnd of Backtrace.\n"
    expect("a softness that makes the soft FL's f(V) overflow", folder,
           ["-flfilename", "m.csv", "-flsoftness", "1e308", "-sumsize", "2"], "",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@SoftFacilityLocationFunction.cc:L:ComputeNormalizationConstant]] " + softness_text, 1)
    expect("a softness that makes the soft SPFL's f(V) overflow", folder,
           ["-spflfilename", "pairs.npz", "-spflsoftness", "1e308", "-sumsize", "2"],
           "Creating a sparse FL function with a 3x3 matrix.\n",
           "ERROR DETECTED: Exception caught: [[@SoftSparseFacilityLocationFunction.cc:L:ComputeNormalizationConstant]] "
           + softness_text, 1)
    # Entries up to a 41st of the largest float: the 40 column maxima sum to less than it.
    near = (rng.random((60, 40)) * (np.finfo(np.float32).max / 41)).astype(np.float32)
    np.save(os.path.join(folder, "near.npy"), near)
    out, err, status = run(["-flfilename", "near.npy", "-flnonormalize", "-sumsize", "3", "-cloglevel", "info",
                            "-ctrl-logorder", "-ctrl-loggains"], folder)
    order = re.search(r"elements_in_rank_order = np.array\(\[([0-9,]*)\]\)", out)
    gains = re.search(r"gains = np.array\(\[([^\]]*)\]\)", out)
    want_order, want_gains = exact_greedy(near, 3)
    check("column maxima summing to just below the largest float", (err, status, order is not None), ("", 0, True))
    if order and gains:
        check("their summary is the exact greedy's", [int(v) for v in order.group(1).split(",") if v], want_order)
        got = [float(g) for g in gains.group(1).split(",") if g]
        check("its gains are the exact greedy's to float precision",
              len(got) == 3 and all(abs(g - w) <= 1e-6 * w for g, w in zip(got, want_gains)), True)


def child_pid(parent):
    for _ in range(500):
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    raise RuntimeError("no child of %d" % parent)


def signal_case(name, folder, target, sig, err, status):
    """The child waits in opening a named pipe as its FL matrix, and so stays alive while signalled."""
    fifo = os.path.join(folder, "fifo-%s-%d.csv" % (target, sig))
    os.mkfifo(fifo)
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    process = subprocess.Popen(["quellmix", "-flfilename", os.path.basename(fifo), "-cloglevel", "info"],
                               executable=QUELLMIX, cwd=folder, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    first = process.stdout.readline().decode()
    child = child_pid(process.pid)
    time.sleep(0.1)
    os.kill(child if target == "child" else process.pid, sig)
    rest, errors = process.communicate(timeout=60)
    check(name, (first + rest.decode(), errors.decode(), process.returncode), ("Loading FL matrix.\n", err, status))


def signal_cases(folder):
    signal_case("SIGKILL of the child fails the parent", folder, "child", signal.SIGKILL, "", 128 + 9)
    signal_case("SIGABRT in the child fails the parent", folder, "child", signal.SIGABRT, "", 128 + 6)
    signal_case("SIGTERM to the child", folder, "child", signal.SIGTERM, "Received SIGTERM signal, terminating...\n",
                255)
    signal_case("SIGTERM to the parent", folder, "parent", signal.SIGTERM,
                "Received SIGTERM, terminating group...\nReceived SIGTERM signal, terminating...\n", 255)


def wait_until(predicate, seconds=60):
    """Polls `predicate` until it holds or `seconds` pass; whether it held."""
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def has_ended(pid):
    """Whether the process is gone or only waits to be reaped (an orphan's new parent may never do so)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def make_fifo(folder, name):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    return name


def end_for_good(pid):
    """Never leave a process behind, also when a case has failed."""
    if pid and not has_ended(pid):
        os.kill(pid, signal.SIGKILL)


def caller_case(folder):
    """A script without job control starts the tool in the background, in its own process group, and
    stops it with SIGTERM: the script lives on, sees the parent's status, and no child is left."""
    fifo = make_fifo(folder, "fifo-caller.csv")
    script = ('"$0" -flfilename %s -sumsize 2 -cloglevel info > caller.out 2> caller.err &\n'
              'P=$!\n'
              'i=0; until grep -q "Loading FL matrix." caller.out || [ $i -ge 6000 ]; do i=$((i+1)); sleep 0.01; done\n'
              'cat /proc/$P/task/$P/children > caller.child\n'
              'kill -TERM $P; wait $P; echo "status $?"; echo survived\n' % fifo)
    done = subprocess.run(["sh", "-c", script, QUELLMIX], cwd=folder, capture_output=True, timeout=120,
                          start_new_session=True)
    child = int((read_text(os.path.join(folder, "caller.child")).split() or ["0"])[0])
    check("SIGTERM to the parent leaves its caller alone",
          (done.stdout.decode(), done.returncode, read_text(os.path.join(folder, "caller.err")), child > 0 and has_ended(child)),
          ("status 255\nsurvived\n", 0,
           "Received SIGTERM, terminating group...\nReceived SIGTERM signal, terminating...\n", True))
    end_for_good(child)


def orphan_case(name, folder, sig, ignore_sigint, err, status):
    """The child waits in opening a named pipe as its FL matrix; the parent is signalled, and the child
    must end with it."""
    fifo = make_fifo(folder, "fifo-orphan-%d.csv" % sig)
    out_path = os.path.join(folder, "orphan-%d.out" % sig)
    err_path = os.path.join(folder, "orphan-%d.err" % sig)
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    # Files, not pipes: a child that outlives the parent would hold pipes open.
    with open(out_path, "w") as out, open(err_path, "w") as errors:
        process = subprocess.Popen(
            ["quellmix", "-flfilename", fifo, "-sumsize", "2", "-cloglevel", "info"], executable=QUELLMIX,
            cwd=folder, env=env, stdout=out, stderr=errors, start_new_session=True,
            preexec_fn=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore_sigint else None)
    child = 0
    try:
        wait_until(lambda: "Loading FL matrix." in read_text(out_path))
        child = child_pid(process.pid)
        os.kill(process.pid, sig)
        process.wait(timeout=60)
        ended = wait_until(lambda: has_ended(child))
        check(name, (process.returncode, read_text(err_path), ended), (status, err, True))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        end_for_good(child)


def process_cases(folder):
    caller_case(folder)
    orphan_case("the child ends with a parent ended by SIGKILL", folder, signal.SIGKILL, False, "", -9)
    orphan_case("the child ends with a parent started with SIGINT ignored", folder, signal.SIGINT, True,
                "Received SIGINT, terminating group...\n", 255)


def scale_invariant_similarity_cases(folder):
    """Cosine similarities, correlation coefficients and the Mahalanobis family do not depend on the
    data's scale: on data scaled far past float's squares, whole or in one item or variable, a run picks
    the item that a float64 greedy picks on the unscaled data's matrix (NumPy's), and a constant variable
    is refused as at any scale."""
    # Entries up to 2: one column times 1e19 then has a variance near 1e38, and its entries of the
    # inverse covariance come near float's smallest normal number or below it.
    rng = np.random.default_rng(42)
    x32 = (rng.random((30, 6)) * 2).astype(np.float32)
    x = x32.astype(np.float64)
    norms = np.linalg.norm(x, axis=1)
    vi = np.linalg.inv(np.cov(x.T))
    d = x[:, None, :] - x[None, :, :]
    squared = np.maximum(np.einsum("ijk,kl,ijl->ij", d, vi, d), 0.0)
    mahalanobis = np.sqrt(squared)
    # The commands compare the rows of the data: items of the cosines, variables of the correlations,
    # items over the column variables of the Mahalanobis family.
    by_rows = {"{COSSIM(TRANSPOSE())}": x @ x.T / np.outer(norms, norms),
               "{LINEAR(offset=1,CORRCOEFF(TRANSPOSE()))}": 1.0 + np.corrcoef(x)}
    by_columns = {"{MAHALANOBIS(TRANSPOSE())}": mahalanobis,
                  "{SIMMAHALANOBIS(TRANSPOSE())}": mahalanobis.max() - mahalanobis,
                  "{RBFKERNEL(mahalanobis,TRANSPOSE())}": np.exp(-mahalanobis),
                  "{STUDENTTKERNEL(nu=4,TRANSPOSE())}": (1.0 + squared / 2.0) ** (-(4 + 6) / 2.0)}
    whole = (("times 1e20", 1e20), ("times 1e-20", 1e-20), ("times 1e-25", 1e-25))

    def scaled(name, factor, row=None, column=None):
        data = x.copy()
        if row is None and column is None:
            data *= factor
        elif row is not None:
            data[row] *= factor
        else:
            data[:, column] *= factor
        np.save(os.path.join(folder, name), data.astype(np.float32))
        return name

    cases = []
    for label, factor in whole:
        file = scaled("data %s.npy" % label, factor)
        cases += [(spec, label, file, matrix) for spec, matrix in list(by_rows.items()) + list(by_columns.items())]
    for label, factor, row in (("row 0 times 2e19", 2e19, 0), ("row 29 times 1e-25", 1e-25, 29)):
        file = scaled("data %s.npy" % label, factor, row=row)
        cases += [(spec, label, file, matrix) for spec, matrix in by_rows.items()]
    for label, factor, column in (("column 0 times 1e19", 1e19, 0), ("column 5 times 1e19", 1e19, 5)):
        file = scaled("data %s.npy" % label, factor, column=column)
        cases += [(spec, label, file, matrix) for spec, matrix in by_columns.items()]
    for spec, label, file, matrix in cases:
        check("%s of data %s picks the float64 greedy's item" % (spec, label),
              logged_order(folder, ["-flfilename", file, "-fltransformation", spec, "-sumsize", "1"]),
              ("", 0, exact_greedy(matrix, 1)[0]))
    constant = x.copy()
    constant[:, 2] = 0.75 * 2.0 ** -83
    np.save(os.path.join(folder, "constant column.npy"), constant.astype(np.float32))
    np.save(os.path.join(folder, "constant row.npy"), constant.T.astype(np.float32))
    refused = ("ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
               "++ Unable to create an FL function.\n")
    expect("a constant variable of tiny values is refused by the Mahalanobis distances", folder,
           ["-flfilename", "constant column.npy", "-fltransformation", "{MAHALANOBIS(TRANSPOSE())}", "-sumsize", "1"],
           "", refused + "++++ [[@matrix_symmetrization_transformations_kernels.cc:L:"
           "DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation]] Covariance matrix of 30x6 matrix is not "
           "positive definite.\nEnd of Backtrace.\n", 1)
    expect("a constant variable of tiny values is refused by the correlation coefficients", folder,
           ["-flfilename", "constant row.npy", "-fltransformation", "{LINEAR(offset=1,CORRCOEFF(TRANSPOSE()))}",
            "-sumsize", "1"],
           "", refused + "++++ [[@matrix_symmetrization_transformations.cc:L:"
           "DenseMatrixCorrCoeffMatrixRowVarVImplementation]] Correlation coefficient matrix for dense 6x30 matrix "
           "can't be used due to zero variance rows(s).\nEnd of Backtrace.\n", 1)


def distance_scale_cases(folder):
    """Euclidean distances and exponential kernels of data at 1e19 and 1e-25, whose squares leave float:
    summaries as a float64 greedy over NumPy's matrix gives them. Squared distances and inner products
    that do not fit in float are refused, naming the transformation and the kernel's result."""
    from scipy.spatial.distance import cdist
    rng = np.random.default_rng(45)
    base = rng.random((30, 6))
    for label, scale in (("1e19", 1e19), ("1e-25", 1e-25)):
        data = (base * scale).astype(np.float32)
        np.save(os.path.join(folder, "scaled-%s.npy" % label), data)
        d = cdist(data.astype(np.float64), data.astype(np.float64))  # the items are the rows
        for spec, matrix in (("{EUCLIDEAN(TRANSPOSE())}", d),
                             ("{RBFKERNEL(kernel_width=%g,TRANSPOSE())}" % scale, np.exp(-d / scale)),
                             ("{RBFKERNEL(divide_by=Max,TRANSPOSE())}", np.exp(-d / d.max()))):
            err, status, order = logged_order(folder, ["-flfilename", "scaled-%s.npy" % label, "-fltransformation",
                                                       spec, "-flnonormalize", "-sumsize", "2"])
            check("%s of data at %s" % (spec, label), (err, status, order is not None), ("", 0, True))
            if order is not None:
                check("its summary is the float64 greedy's at %s" % label, order, exact_greedy(matrix, 2)[0])
        # With the width 1, exp(-d) of the distances at 1e19 is 0 off the diagonal, and at 1e-25 it is 1
        # everywhere: float's own values of the true kernel.
        saved = os.path.join(folder, "kernel-%s.npy" % label)
        out, err, status = run(["-flfilename", "scaled-%s.npy" % label, "-fltransformation", "{RBFKERNEL(TRANSPOSE())}",
                                "-sumsize", "1", "-flsavefinaltransformedmatrix", saved], folder)
        check("{RBFKERNEL(TRANSPOSE())} of data at %s" % label, (err, status), ("", 0))
        if status == 0:
            want = np.exp(-d).astype(np.float32)
            check("its kernel is float's exp(-d) at %s" % label,
                  (np.array_equal(np.load(saved), want), float(want.min()), float(want.max())),
                  (True, 0.0 if scale > 1 else 1.0, 1.0))
    near = (base * 1e20).astype(np.float32)
    np.save(os.path.join(folder, "scaled-1e20.npy"), near)
    for name, data, spec, keyword, function, what, way in (
            ("squared distances of data near 1e20", "scaled-1e20.npy", "{EUCLIDEAN(exponent=1,TRANSPOSE())}",
             "EUCLIDEAN", "matrix_symmetrization_transformations_kernels.cc:L:"
             "DenseMatrixEuclideanDistanceMatrixRowVarVImplementation", "Euclidean distances", "overflow"),
            ("inner products of data near 1e20", "scaled-1e20.npy", "{GRAM(TRANSPOSE())}", "GRAM",
             "matrix_symmetrization_transformations.cc:L:GramMatrixOfRows", "Inner products", "overflow"),
            ("inner products of data near 1e-25", "scaled-1e-25.npy", "{GRAM()}", "GRAM",
             "matrix_symmetrization_transformations.cc:L:GramMatrixOfCols", "Inner products", "underflow")):
        expect(name + " refused", folder, ["-flfilename", data, "-fltransformation", spec, "-sumsize", "1"], "",
               "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
               "++ Unable to create an FL function.\n"
               "++++ [[@matrix_transformation_dense_driver.cc:L:TransformMatrixAccordingToSpecInPlace]] %s "
               "transformation result %ss float at this scale.\n"
               "++++++ [[@%s]] %s of 30x6 matrix %s float at this scale.\nEnd of Backtrace.\n"
               % (keyword, way, function, what, way), 1)


def distance_offset_cases(folder):
    """Distances and kernels of data far from the origin beside its spread (features offset by 1000,
    coordinates, years): summaries as a float64 greedy over NumPy's matrix of the same float values
    gives them, where the float products cancelled before."""
    from scipy.spatial.distance import cdist
    rng = np.random.default_rng(53)
    coordinates = np.column_stack([40.7 + 0.05 * rng.random(300), -74.0 + 0.05 * rng.random(300)])
    years = np.column_stack([rng.integers(1990, 2020, 200), 10 * rng.random(200)])
    for label, data in (("1000 + U", 1000 + rng.random((400, 8))), ("coordinates", coordinates),
                        ("years", years)):
        held = data.astype(np.float32)
        np.save(os.path.join(folder, "offset.npy"), held)
        x = held.astype(np.float64)
        q = cdist(x, x, "sqeuclidean")
        d = np.sqrt(q)
        y = x - x.mean(axis=0)
        m = cdist(x, x, "mahalanobis", VI=np.linalg.inv(y.T @ y / (len(x) - 1))) ** 2
        for spec, matrix in (("{EUCLIDEAN(exponent=1,TRANSPOSE())}", q),
                             ("{SIMEUCLIDEAN(TRANSPOSE())}", d.max() - d),
                             ("{RBFKERNEL(divide_by=Mean,TRANSPOSE())}", np.exp(-d / d.mean())),
                             ("{RBFKERNEL(mahalanobis,divide_by=Mean,TRANSPOSE())}",
                              np.exp(-np.sqrt(m) / np.sqrt(m).mean())),
                             ("{STUDENTTKERNEL(nu=3,TRANSPOSE())}", (1 + m) ** (-(3 + x.shape[1]) / 2))):
            err, status, order = logged_order(folder, ["-flfilename", "offset.npy", "-fltransformation", spec,
                                                       "-flnonormalize", "-sumsize", "4"])
            check("%s of %s" % (spec, label), (err, status, order is not None), ("", 0, True))
            if order is not None:
                check("its summary is the float64 greedy's on %s" % label, order, exact_greedy(matrix, 4)[0])


def summary_order(folder, matrix, spec, k):
    """The order of a run of FL on `matrix` (saved as float32) transformed by `spec`, with its status."""
    np.save(os.path.join(folder, "scaled.npy"), matrix.astype(np.float32))
    return logged_order(folder, ["-flfilename", "scaled.npy", "-fltransformation", spec, "-sumsize", str(k)])


def normalization_scale_cases(folder):
    """Normalisations of data scaled far beyond float's range of squares give the summary of the unscaled
    data's normalisation, which a float64 greedy takes; a result beyond float is refused, naming it."""
    rows = np.array([[2e19, 2e19], [1, 0], [0, 1]])
    tiny_rows = np.array([[1e-25, 1e-25], [1, 0], [0, 1]])
    unit_rows = rows / np.linalg.norm(rows, axis=1, keepdims=True)
    check("float64 greedy over the normalised rows takes item 0", exact_greedy(unit_rows, 1)[0], [0])
    for name, matrix in (("rows [2e19, 2e19]", rows), ("rows [1e-25, 1e-25]", tiny_rows)):
        check("PNORMROWNORMALIZE of the %s, summary of one" % name,
              summary_order(folder, matrix, "{PNORMROWNORMALIZE()}", 1), ("", 0, [0]))
    rng = np.random.default_rng(41)
    data = rng.uniform(0.25, 2.0, (40, 5)).astype(np.float32).astype(np.float64)
    want = exact_greedy(data / np.linalg.norm(data, axis=0), 4)[0]
    for column in (4, 0):
        scaled = data.copy()
        scaled[:, column] *= 1e19
        check("SCALARNORMALIZE colwise by the 2-norm, column %d times 1e19" % column,
              summary_order(folder, scaled, "{SCALARNORMALIZE(divide_by=PNorm,colwise)}", 4), ("", 0, want))
    data = rng.uniform(0.0, 1.0, (30, 6)).astype(np.float32).astype(np.float64)
    want = exact_greedy(np.abs((data - data.mean(axis=0)) / data.std(axis=0)), 4)[0]
    for name, factors in (("column 2 times 1e-25", [1, 1, 1e-25, 1, 1, 1]), ("all times 1e20", [1e20] * 6),
                          ("all times 1e-25", [1e-25] * 6)):
        check("ABS(ROWVARIANCENORMALIZEMEANSUBTRACT()), %s" % name,
              summary_order(folder, data * np.array(factors), "{ABS(ROWVARIANCENORMALIZEMEANSUBTRACT())}", 4),
              ("", 0, want))
    tiny_product = np.array([[1e-20, 1e-20, 1e-20], [1, 2, 3], [3, 2, 1]])
    np.save(os.path.join(folder, "tiny-product.npy"), tiny_product.astype(np.float32))
    opening = "ERROR DETECTED: Command line argument: Problems opening an FL function.\n" \
              "++ Unable to create an FL function.\n"
    for spec, direction, function, text in (
            ("{SCALARNORMALIZE(divide_by=Prod,rowwise)}", "overflows", "NormalizeRowsByRowNormalizersInPlace",
             "Quotients by row product normalizers of 3x3 matrix overflow float at this scale."),):
        expect("%s of a row whose product underflows is refused" % spec, folder,
               ["-flfilename", "tiny-product.npy", "-fltransformation", spec, "-sumsize", "1"], "",
               opening + "++++ [[@matrix_transformation_dense_driver.cc:L:TransformMatrixAccordingToSpecInPlace]] "
               "SCALARNORMALIZE transformation result %s float at this scale.\n"
               "++++++ [[@matrix_scalar_normalizers.cc:L:%s]] %s\nEnd of Backtrace.\n" % (direction, function, text), 1)
    # A product far below float, subtracted: every x - v rounds to x (|v| <= 0.5^60 = 8.7e-19, below half
    # the spacing of floats at 0.1), so the summary is the untransformed matrix's.
    tenth_and_half = np.tile([0.1, 0.5], (60, 1))
    np.save(os.path.join(folder, "scaled.npy"), tenth_and_half.astype(np.float32))
    plain = logged_order(folder, ["-flfilename", "scaled.npy", "-sumsize", "3"])
    check("60 rows of 0.1, 0.5 untransformed, summary of three", (plain[:2], len(plain[2] or [])), (("", 0), 3))
    for spec in ("{SCALARNORMALIZE(subtract_by=Prod)}", "{SCALARNORMALIZE(subtract_by=Prod,colwise)}"):
        check("%s of 60 rows of 0.1, 0.5 leaves them" % spec, summary_order(folder, tenth_and_half, spec, 3), plain)


def text_cases(folder):
    """A dispersion matrix whose entries fit but whose sum overflows says so; float64 values below float's
    range, read as 0, are named with their file and count on standard error, and the run goes on."""
    huge = np.full((3, 3), 2e38, dtype=np.float32)
    np.fill_diagonal(huge, 0)
    np.save(os.path.join(folder, "ssd-huge.npy"), huge)
    scipy.sparse.save_npz(os.path.join(folder, "ssd-huge.npz"), scipy.sparse.csr_matrix(huge), compressed=False)
    for switch, name, source, kind, created in (
            ("-ssdfilename", "ssd-huge.npy", "SumSumDispersionFunction", "SumSumDisp", "SumSumDisp"),
            ("-spssdfilename", "ssd-huge.npz", "SparseSumSumDispersionFunction", "Sparse SumSumDisp", "SPSSD")):
        expect("%s of entries whose sum overflows float" % switch, folder, [switch, name, "-sumsize", "1"],
               "Creating a %s function with a 3x3 matrix.\n" % created,
               "ERROR DETECTED: Command line argument: Problems opening %s function.\n"
               "++ [[@%s.cc:L:ComputeNormalizationConstant]] Invalid %s matrix, the sum of its entries overflows "
               "float.\nEnd of Backtrace.\n" % (created, source, kind), 1)
    rng = np.random.default_rng(53)
    data = rng.uniform(0.25, 2.0, (30, 4))
    data[[0, 3, 7, 11, 19], [0, 1, 2, 3, 0]] = 1e-300
    data[5, 2] = 1e-44  # a subnormal float: kept, and not counted
    want = exact_greedy(data, 4)[0]
    np.save(os.path.join(folder, "tiny.npy"), data)
    scipy.sparse.save_npz(os.path.join(folder, "tiny.npz"), scipy.sparse.csr_matrix(data), compressed=False)
    for switch, name, kind in (("-flfilename", "tiny.npy", "npy"), ("-spflfilename", "tiny.npz", "npz")):
        check("%s of float64 values below float's range" % switch,
              logged_order(folder, [switch, name, "-sumsize", "4"]),
              ("Warning: float64 %s file '%s' read into 32-bit float matrix: 5 nonzero values below the range of "
               "32-bit float were read as 0.\n" % (kind, name), 0, want))


def transformed_matrix(folder, matrix, spec):
    """The FL matrix that `spec` makes of `matrix` (saved as float32), as the program saves it, with the
    run's standard error and status."""
    np.save(os.path.join(folder, "offset.npy"), matrix.astype(np.float32))
    _, err, status = run(["-flfilename", "offset.npy", "-fltransformation", spec, "-sumsize", "1",
                          "-flsavefinaltransformedmatrix", "offset-transformed.npy"], folder)
    path = os.path.join(folder, "offset-transformed.npy")
    got = np.load(path).astype(np.float64) if status == 0 and os.path.exists(path) else None
    return got, err, status


def statistics_offset_cases(folder):
    """Means, variances and correlations of timestamp-like data (far from the origin against their
    spread) agree with NumPy in float64 to 1e-4 of the largest value, and equal timestamps centre to 0."""
    rng = np.random.default_rng(53)
    data = (1.7e9 + 3600 * rng.uniform(0, 1, (300, 4))).astype(np.float32).astype(np.float64)
    centred = data - data.mean(axis=0)
    for spec, want in (
            ("{ABS(SCALARNORMALIZE(subtract_by=Mean,colwise))}", np.abs(centred)),
            ("{ABS(ROWVARIANCENORMALIZEMEANSUBTRACT())}", np.abs(centred / data.std(axis=0))),
            ("{ABS(CORRCOEFF())}", np.abs(np.corrcoef(data, rowvar=False))),
            ("{ABS(CORRCOEFF(TRANSPOSE()))}", np.abs(np.corrcoef(data)))):
        got, err, status = transformed_matrix(folder, data, spec)
        error = None if got is None or got.shape != want.shape else np.abs(got - want).max() / np.abs(want).max()
        check("%s of timestamps, within 1e-4 of NumPy" % spec, (err, status, error is not None and error <= 1e-4),
              ("", 0, True))
    equal = np.full((50, 3), 1.7e9)
    equal[:, 2] = np.arange(50)
    got, err, status = transformed_matrix(folder, equal, "{ABS(ROWMEANSUBTRACT())}")
    check("ROWMEANSUBTRACT of equal timestamps gives zeros", (err, status, got is not None and not got[:, :2].any()),
          ("", 0, True))


def complement_noise_cases(folder):
    """Complemented centralities whose complement is rounding noise (every value the same in exact
    arithmetic) add nothing to the mixture and say so: the summary is that of the run without the term."""
    rng = np.random.default_rng(60)
    np.save(os.path.join(folder, "identity.npy"), np.eye(30, dtype=np.float32))
    np.save(os.path.join(folder, "years.npy"),
            np.column_stack([np.arange(1990, 2020), 10 * rng.uniform(0, 1, 30)]).astype(np.float32))
    for name, k, specs in (("identity.npy", 3, ("C_ROWENT()", "C_L2NORMCC()")), ("years.npy", 5, ("C_L2NORMCC()",))):
        args = ["-flfilename", name, "-sumsize", str(k)]
        plain = logged_order(folder, args)
        check("%s without a centrality term" % name, (plain[:2], len(plain[2] or [])), (("", 0), k))
        for spec in specs:
            out, err, status = run(args + ["-flcentralityresponsibility", "0.5", "-flcentralityspec", spec,
                                           "-cloglevel", "info", "-ctrl-logorder"], folder)
            order = re.search(r"elements_in_rank_order = np.array\(\[([0-9,]*)\]\)", out)
            warning = "WARNING: The complemented centrality '%s' is constant to within rounding, so its term adds " \
                      "nothing.\n" % spec
            check("%s of %s warns once and keeps the summary without it" % (spec, name),
                  (err, status, out.count(warning), [int(v) for v in order.group(1).split(",") if v] if order else None),
                  ("", 0, 1, plain[2]))


def centrality_scale_cases(folder):
    """SGRAM is a ratio that does not depend on the data's scale: data whose products float cannot hold
    (U x 1e20) runs, and its summary is that of the same data at 1 (U x 2^66, a power of two, changes no
    bit of the scores)."""
    unit = np.random.default_rng(213).uniform(0, 1, (30, 6)).astype(np.float32)
    for name, data in (("unit.npy", unit), ("huge.npy", unit * np.float32(2.0 ** 66)),
                       ("e20.npy", (unit.astype(np.float64) * 1e20).astype(np.float32))):
        np.save(os.path.join(folder, name), data)
    for spec in ("SGRAM(sigma=1)", "C_SGRAM()"):
        args = ["-flcentralityresponsibility", "1", "-flcentralityspec", spec, "-sumsize", "5"]
        plain = logged_order(folder, ["-flfilename", "unit.npy"] + args)
        check("%s of U" % spec, (plain[:2], len(plain[2] or [])), (("", 0), 5))
        check("%s of U x 2^66 is that of U" % spec, logged_order(folder, ["-flfilename", "huge.npy"] + args), plain)
        err, status, order = logged_order(folder, ["-flfilename", "e20.npy"] + args)
        check("%s of U x 1e20 runs" % spec, (err, status, len(order or [])), ("", 0, 5))


def cosine_summary_cases(folder):
    """A cosine that is the transformation's last command hands the facility location function what it
    checks (its column maxima and first refused entry) from the pass that writes it: the summaries, and
    the refusal of a negative cosine, are the ones of the function's own pass over the matrix, at one
    thread and at three. Items of zero features have cosines of 0 with every item."""
    rng = np.random.default_rng(46)
    positive = rng.random((40, 5)).astype(np.float32)
    zeros = positive.copy()
    zeros[0] = 0
    zeros[-1] = 0
    mixed = (rng.random((30, 5)) - 0.5).astype(np.float32)
    for name, data in (("cosine positive.npy", positive), ("cosine zero items.npy", zeros),
                       ("cosine mixed.npy", mixed)):
        np.save(os.path.join(folder, name), data)
    summaries = (
        ("cosine positive.npy", "{COSSIM(TRANSPOSE())}", "5",
         "Summary valuation: f(Solution) = 0.93966979\n"
         "Summary Solution: elements_in_rank_order = np.array([17,24,37,25,27,])\n"
         "Summary Gains: gains = np.array([0.8612645864,0.04034114629,0.01531236898,0.01234025974,"
         "0.01041140966,])\n"),
        ("cosine positive.npy", "{COSSIM()}", "3",
         "Summary valuation: f(Solution) = 0.91930938\n"
         "Summary Solution: elements_in_rank_order = np.array([2,0,3,])\n"
         "Summary Gains: gains = np.array([0.8127344251,0.05664428324,0.04993066937,])\n"),
        ("cosine zero items.npy", "{COSSIM(TRANSPOSE())}", "4",
         "Summary valuation: f(Solution) = 0.9307613\n"
         "Summary Solution: elements_in_rank_order = np.array([17,24,37,25,])\n"
         "Summary Gains: gains = np.array([0.8635280132,0.03812523931,0.01611828245,0.01298974734,])\n"))
    logged = ["-cloglevel", "info", "-ctrl-logval", "-ctrl-logorder", "-ctrl-loggains"]
    for threads in ("1", "3"):
        for file, spec, k, want in summaries:
            out, err, status = run(["-flfilename", file, "-fltransformation", spec, "-sumsize", k, "-numlibthreads",
                                    threads] + logged, folder)
            check("%s of %s at %s threads" % (spec, file, threads),
                  ("".join(line + "\n" for line in out.splitlines() if line.startswith("Summary ")), err, status),
                  (want, "", 0))
        expect("a negative cosine is refused at %s threads" % threads, folder,
               ["-flfilename", "cosine mixed.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}", "-sumsize", "3",
                "-numlibthreads", threads],
               "", "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
               "++ Unable to create an FL function.\n"
               "++++ [[@FacilityLocationFunction.cc:L:ComputeNormalizationConstant]] Invalid facility location "
               "matrix.\n"
               "++++++ [[@eigen_matrix_checks.cc:L:CheckValueThrowWithInfo]] Matrix contains negative value "
               "-0.16077858 at (row,col)=(0,4).\n"
               "++++++++ [[@common-command-line-routines.cc:L:RethrowWithTheCuresOfNegativeEntries]] The "
               "transformation '{COSSIM(TRANSPOSE())}' gives negative entries, which facility location refuses: clip "
               "them to 0 with '{RELU(COSSIM(TRANSPOSE()))}', or add an offset no smaller than the most negative "
               "entry's size, as '{LINEAR(offset=1,COSSIM(TRANSPOSE()))}' does for a cosine or a correlation, which "
               "lie in [-1, 1].\nEnd of Backtrace.\n", 1)


def matrix_free_cases(folder):
    """-flmatrixfree always gives the summary, gains and value of the dense road (never) to the bit, over
    the cosine and the correlation under their cures, the Gram matrix and the RBF kernel, after steps on
    the features inside TRANSPOSE, with and without normalisation; bad input gets the dense road's text; a form it cannot take and an
    unknown mode are refused, and write nothing."""
    items = np.random.default_rng(29).standard_normal((211, 12)).astype(np.float32)
    np.save(os.path.join(folder, "free.npy"), items)
    value = re.compile(r"^Summary valuation: .*$", re.M)
    for spec in ("{LINEAR(offset=1,COSSIM(TRANSPOSE()))}", "{RELU(COSSIM(TRANSPOSE()))}",
                 "{RELU(LINEAR(slope=2,offset=0.25,COSSIM(TRANSPOSE())))}",
                 "{LINEAR(offset=1,CORRCOEFF(TRANSPOSE()))}", "{RELU(CORRCOEFF(TRANSPOSE()))}",
                 "{RELU(LINEAR(slope=0.5,offset=-0.125,CORRCOEFF(TRANSPOSE())))}",
                 "{RELU(COSSIM(TRANSPOSE(ROWMEANSUBTRACT())))}",
                 "{LINEAR(offset=1,CORRCOEFF(TRANSPOSE(PNORMROWNORMALIZE(ABS()))))}",
                 "{RELU(COSSIM(TRANSPOSE(SOFTPLUS(ROWVARIANCENORMALIZEMEANSUBTRACT()))))}",
                 "{RELU(GRAM(TRANSPOSE()))}", "{LINEAR(offset=40,GRAM(TRANSPOSE()))}",
                 "{RELU(GRAM(TRANSPOSE(PNORMROWNORMALIZE())))}"):
        for options in ([], ["-flnonormalize"], ["-numlibthreads", "1"], ["-numlibthreads", "3"]):
            outputs = {}
            for road in ("never", "always"):
                files = ["order-%s.npy" % road, "gains-%s.npy" % road]
                out, err, status = run(["-flfilename", "free.npy", "-fltransformation", spec, "-sumsize", "17",
                                        "-flmatrixfree", road, "-outfilesummary", files[0], "-outfilegains",
                                        files[1]] + options, folder)
                data = [open(os.path.join(folder, name), "rb").read() for name in files]
                outputs[road] = (value.findall(out), err, status, data)
            check("-flmatrixfree always gives the dense road's run for %s%s" % (spec, " ".join([""] + options)),
                  outputs["always"], outputs["never"])
    # RBFKERNEL at its defaults and at another width and exponent, under RELU/LINEAR, at 1, 3 and all
    # threads, with huge pages on and off.
    for spec in ("{RBFKERNEL(TRANSPOSE())}", "{RBFKERNEL(kernel_width=2.5,exponent=0.75,TRANSPOSE())}",
                 "{LINEAR(slope=2,offset=0.5,RBFKERNEL(exponent=1,TRANSPOSE(PNORMROWNORMALIZE())))}"):
        for options in ([], ["-flnonormalize"], ["-numlibthreads", "1"], ["-numlibthreads", "3"]):
            for pages in ("never", "always"):
                outputs = {}
                for road in ("never", "always"):
                    files = ["order-%s.npy" % road, "gains-%s.npy" % road]
                    out, err, status = run(["-flfilename", "free.npy", "-fltransformation", spec, "-sumsize", "17",
                                            "-flmatrixfree", road, "-outfilesummary", files[0], "-outfilegains",
                                            files[1]] + options, folder, {"QUELLMIX_HUGE_PAGES": pages})
                    data = [open(os.path.join(folder, name), "rb").read() for name in files]
                    outputs[road] = (value.findall(out), err, status, data)
                check("-flmatrixfree always gives the dense road's run for %s%s, huge pages %s" %
                      (spec, " ".join([""] + options), pages), outputs["always"], outputs["never"])
    # Items whose distances the dense road forms again (two equal items; one item far from the origin,
    # whose norm widens the bound of every pair beyond the distances of the others) are refused on the
    # matrix-free road, naming the first, and nothing is written. Items all far from the origin are
    # shifted back to it, as the dense road shifts them, and keep the road.
    retaken = items[:40].copy()
    retaken[31] = retaken[6]
    np.save(os.path.join(folder, "free equal.npy"), retaken)
    far = items[:40].copy()
    far[20] += np.float32(1000.0)
    np.save(os.path.join(folder, "free far.npy"), far)
    shifted = items.copy()
    shifted[:, 0] += np.float32(1000.0)
    np.save(os.path.join(folder, "free shifted.npy"), shifted)
    outputs = {}
    for road in ("never", "always"):
        files = ["order-%s.npy" % road, "gains-%s.npy" % road]
        out, err, status = run(["-flfilename", "free shifted.npy", "-fltransformation", "{RBFKERNEL(TRANSPOSE())}",
                                "-sumsize", "17", "-flmatrixfree", road, "-outfilesummary", files[0],
                                "-outfilegains", files[1]], folder)
        outputs[road] = (value.findall(out), err, status, [open(os.path.join(folder, name), "rb").read()
                                                           for name in files])
    check("-flmatrixfree always gives the dense road's run for the RBF kernel of items far from the origin",
          outputs["always"], outputs["never"])
    for file, first in (("free equal.npy", 31), ("free far.npy", 1)):
        written = os.path.join(folder, "refused.npy")
        if os.path.exists(written):
            os.remove(written)
        expect("-flmatrixfree always refuses the RBF kernel of %s" % file, folder,
               ["-flfilename", file, "-fltransformation", "{RBFKERNEL(TRANSPOSE())}", "-sumsize", "3",
                "-flmatrixfree", "always", "-outfilesummary", "refused.npy"], "",
               "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
               "++ Unable to create an FL function.\n"
               "++++ [[@matrix_free_similarity.cc:L:CheckThePass]] Items too close to each other or too far from the "
               "origin for their squared distances to be formed block by block: the dense road forms those of item "
               "%d and items before it again from the items. Give -flmatrixfree never where memory holds the 40 x 40 "
               "matrix, or take the sparse k-nearest-neighbour facility location (-spflfilename with "
               "-spfltransformation) or quellmix-mpi.\nEnd of Backtrace.\n" % first, 1)
        check("-flmatrixfree's refusal of the RBF kernel of %s writes nothing" % file,
              os.path.exists(os.path.join(folder, "refused.npy")), False)
        out, err, status = run(["-flfilename", file, "-fltransformation", "{RBFKERNEL(TRANSPOSE())}", "-sumsize",
                                "3", "-flmatrixfree", "never"], folder)
        check("the dense road takes the RBF kernel of %s" % file, (err, status), ("", 0))
    # Bad input: the same refusal, word for word, on either road, and nothing written. The matrix-free
    # function raises the negative entry's refusal from its own constructor: the raise sites are not
    # compared.
    raise_site = re.compile(r"\[\[@[^\]]*\]\] ")
    constant = items[:40].copy()
    constant[13] = 0.5
    np.save(os.path.join(folder, "free constant.npy"), constant)
    np.save(os.path.join(folder, "free mixed.npy"), items[:40])
    not_a_number = items[:40].copy()
    not_a_number[21, 5] = np.nan
    np.save(os.path.join(folder, "free nan.npy"), not_a_number)
    for file, spec in (("free constant.npy", "{RELU(CORRCOEFF(TRANSPOSE()))}"),
                       ("free nan.npy", "{RELU(CORRCOEFF(TRANSPOSE()))}"),
                       ("free nan.npy", "{RELU(COSSIM(TRANSPOSE(ROWMEANSUBTRACT())))}"),
                       ("free mixed.npy", "{CORRCOEFF(TRANSPOSE())}"),
                       ("free mixed.npy", "{COSSIM(TRANSPOSE(ROWMEANSUBTRACT()))}"),
                       ("free mixed.npy", "{GRAM(TRANSPOSE())}"),
                       ("free nan.npy", "{RBFKERNEL(TRANSPOSE())}"),
                       ("free mixed.npy", "{RBFKERNEL(kernel_width=0,TRANSPOSE())}"),
                       ("free mixed.npy", "{LINEAR(offset=-0.5,RBFKERNEL(TRANSPOSE()))}")):
        outputs = {}
        for road in ("never", "always"):
            written = os.path.join(folder, "free refused.npy")
            if os.path.exists(written):
                os.remove(written)
            out, err, status = run(["-flfilename", file, "-fltransformation", spec, "-sumsize", "3",
                                    "-flmatrixfree", road, "-outfilesummary", "free refused.npy"], folder)
            outputs[road] = (raise_site.sub("", err), status, os.path.exists(written))
        check("-flmatrixfree always refuses %s of %s as the dense road does" % (spec, file), outputs["always"],
              outputs["never"])
        check("%s of %s is refused" % (spec, file), outputs["never"][1:], (1, False))
    # Inner products that leave float's range are the dense road's, at a power-of-two scale.
    huge = items[:40].copy()
    huge[9, 2] = 1e20
    np.save(os.path.join(folder, "free huge.npy"), huge)
    expect("-flmatrixfree always refuses a Gram matrix out of float's range", folder,
           ["-flfilename", "free huge.npy", "-fltransformation", "{RELU(GRAM(TRANSPOSE()))}", "-sumsize", "3",
            "-flmatrixfree", "always", "-outfilesummary", "refused.npy"], "",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n++ The matrix-free road forms "
           "GRAM of features whose squares fit in float; those of 'free huge.npy' do not. Give -flmatrixfree never "
           "(or auto) for the dense road.\nEnd of Backtrace.\n", 1)
    check("-flmatrixfree's refusal of a Gram matrix writes nothing",
          os.path.exists(os.path.join(folder, "refused.npy")), False)
    told = ("++ The matrix-free road forms {COSSIM(TRANSPOSE())}, {CORRCOEFF(TRANSPOSE())}, {GRAM(TRANSPOSE())} "
            "or {RBFKERNEL(TRANSPOSE())} of a features file (items as rows), with element-wise or row-wise steps on "
            "the features inside TRANSPOSE and RELU or LINEAR on the similarity; the transformation '")
    refused = [
        (["-fltransformation", "{STUDENTTKERNEL(TRANSPOSE())}", "-flmatrixfree", "always"],
         told + "{STUDENTTKERNEL(TRANSPOSE())}' of -fltransformation is not of that form. Give -flmatrixfree "
         "never (or auto) for the dense road.\n"),
        (["-fltransformation", "{RBFKERNEL(mahalanobis,TRANSPOSE())}", "-flmatrixfree", "always"],
         told + "{RBFKERNEL(mahalanobis,TRANSPOSE())}' of -fltransformation runs RBFKERNEL with mahalanobis, "
         "which needs statistics of the whole matrix. Give -flmatrixfree never (or auto) for the dense road.\n"),
        (["-fltransformation", "{RBFKERNEL(divide_by=Mean,TRANSPOSE())}", "-flmatrixfree", "always"],
         told + "{RBFKERNEL(divide_by=Mean,TRANSPOSE())}' of -fltransformation runs RBFKERNEL with divide_by, "
         "which needs statistics of the whole matrix. Give -flmatrixfree never (or auto) for the dense road.\n"),
        (["-fltransformation", "{RELU(COSSIM(TRANSPOSE(RANDPROJ(kvalue=4))))}", "-flmatrixfree", "always"],
         told + "{RELU(COSSIM(TRANSPOSE(RANDPROJ(kvalue=4))))}' of -fltransformation runs RANDPROJ on the "
         "features. Give -flmatrixfree never (or auto) for the dense road.\n"),
        (["-fltransformation", "{COSSIM(TRANSPOSE())}", "-flsoftness", "0.5", "-flmatrixfree", "always"],
         "++ The matrix-free road takes the hard facility location of a features file alone; -flsoftness 0.5 "
         "asks for the soft one. Give -flmatrixfree never (or auto) for the dense road.\n"),
        (["-fltransformation", "{COSSIM(TRANSPOSE())}", "-flmatrixfree", "sometimes"],
         "++ Invalid -flmatrixfree 'sometimes': give auto, always or never.\n"),
    ]
    for args, text in refused:
        expect("-flmatrixfree refuses %s" % " ".join(args), folder,
               ["-flfilename", "free.npy", "-sumsize", "3", "-outfilesummary", "refused.npy"] + args, "",
               "ERROR DETECTED: Command line argument: Problems opening an FL function.\n" + text +
               "End of Backtrace.\n", 1)
        check("-flmatrixfree's refusal writes nothing", os.path.exists(os.path.join(folder, "refused.npy")), False)
    matrix_free_interrupt_case(folder)


def matrix_free_interrupt_case(folder):
    """SIGINT to the group while the matrix-free road's pass over all pairs runs (40,000 items on one
    thread: seconds of work) ends the run as any interrupted run ends, with no summary or gains file."""
    items = np.abs(np.random.default_rng(31).standard_normal((40000, 64))).astype(np.float32)
    np.save(os.path.join(folder, "free-large.npy"), items)
    out_path = os.path.join(folder, "interrupted.out")
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    with open(out_path, "w") as out:
        process = subprocess.Popen(
            ["quellmix", "-flfilename", "free-large.npy", "-fltransformation", "{COSSIM(TRANSPOSE())}",
             "-sumsize", "10", "-flmatrixfree", "always", "-numlibthreads", "1", "-cloglevel", "info",
             "-outfilesummary", "interrupted.npy", "-outfilegains", "interrupted-gains.npy"],
            executable=QUELLMIX, cwd=folder, env=env, stdout=out, stderr=subprocess.PIPE, start_new_session=True)
    try:
        started = wait_until(lambda: "Creating a Matrix-Free Facility Location Function" in read_text(out_path))
        time.sleep(0.2)
        in_pass = "Finished creating a Matrix-Free" not in read_text(out_path)
        os.killpg(process.pid, signal.SIGINT)
        _, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    check("SIGINT during the matrix-free pass ends the run and writes nothing",
          (started, in_pass, process.returncode, err.decode(),
           [name for name in ("interrupted.npy", "interrupted-gains.npy") if os.path.exists(os.path.join(folder, name))]),
          (True, True, 255, "Received SIGINT, terminating group...\n", []))


def main():
    folder = tempfile.mkdtemp(prefix="quellmix-e2e-")
    try:
        for name in ("m.csv", "pairs.csv", "codes.csv", "sparse-pairs.csv"):
            shutil.copy(os.path.join(DATA, name), folder)
        subprocess.run([sys.executable, os.path.join(DATA, "make_fixtures.py"), folder], check=True)
        command_line_cases(folder)
        argument_file_cases(folder)
        logging_cases(folder)
        loading_cases(folder)
        loading_error_cases(folder)
        cosine_neighbor_cases(folder)
        bad_input_cases(folder)
        run_cases(folder)
        in_place_cases(folder)
        named_pipe_cases(folder)
        overflow_cases(folder)
        signal_cases(folder)
        seed_cases(folder)
        process_cases(folder)
        scale_invariant_similarity_cases(folder)
        distance_scale_cases(folder)
        distance_offset_cases(folder)
        normalization_scale_cases(folder)
        text_cases(folder)
        statistics_offset_cases(folder)
        complement_noise_cases(folder)
        centrality_scale_cases(folder)
        cosine_summary_cases(folder)
        matrix_free_cases(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
