#!/usr/bin/python3
"""End-to-end tests of the quellmix program: runs the built tool in a scratch folder on small
fixtures and compares its exact standard output, standard error, exit status and output files.

Usage: tool_end_to_end.py QUELLMIX DATA_DIR

Each run is started in a session of its own (setsid), so the parent's signal to its process group
never reaches this script. The line numbers of located messages ("[[@file:line:function]]") move
with every edit and are compared as "L".
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

QUELLMIX = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
failures = []


def normalise(text):
    return re.sub(r"\[\[@([^:\]]+):\d+:", r"[[@\1:L:", text)


def run(args, folder, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k != "TARNELLA_LOG_LEVELS"}
    env.update(env_extra or {})
    done = subprocess.run(["quellmix"] + args, executable=QUELLMIX, cwd=folder, env=env, capture_output=True,
                          timeout=60, start_new_session=True)
    return done.stdout.decode(), normalise(done.stderr.decode()), done.returncode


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


POORLY_FORMED = "ERROR DETECTED: Command line argument: Poorly formed command line arguments. Use -help for help.\n"
MIX_FL = "Mixing in Dense FL, |V|=3, #landmarks=2 submodular set function, relative responsibility %s.\n"
FL_LINES = ("Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
            "Creating a Facility Location Function with a 3x2 matrix.\n"
            "Finished creating a Facility Location Function.\n")


def command_line_cases(folder):
    expect("no arguments", folder, [], "",
           "ERROR DETECTED: Command line argument: Need to give command line arguments. Use -help for help.\n", 1)
    expect("help", folder, ["-help"], usage("usage-help.txt"), "", 0)
    expect("help with a later bad argument", folder, ["-help", "-flrows", "-5", "-bogus"],
           usage("usage-help-flrows.txt"), "Argument Error: Unknown switch: -bogus\n", 0)
    expect("unknown switch", folder, ["-bogus"], "", "Argument Error: Unknown switch: -bogus\n" + POORLY_FORMED, 1)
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
    expect("a sparse matrix without cells has the density nan and builds nothing", folder,
           ["-spssdfilename", "empty.csv"] + info,
           "Loading SPSSD matrix.\nLoaded raw SPSSD 0x0 matrix with nnzs = 0, density = nan%.\n\n"
           "Finished loading  SPSSD 0x0 sparse matrix, nnzs = 0, density = nan%.\n",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
    expect("a dense matrix without cells builds nothing", folder, ["-flfilename", "empty.csv"] + info,
           "Loading FL matrix.\nLoaded FL 0x0 matrix.\nFinished loading FL 0x0 matrix.\n",
           "ERROR DETECTED: Command line argument: Need to specify at least one function on command line.\nEnd of Backtrace.\n", 1)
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
           "End of Backtrace.\n", 1)
    expect("FL bad centrality specification", folder,
           ["-flfilename", "m.csv", "-flcentralityresponsibility", "0.5", "-flcentralityspec", "NOPE()"] + info,
           "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
           "Computing NOPE() modular centrality on 3x2 FL matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@centrality_vectors.cc:L:CentralitySpec]] INVALID CENT, problem creating CENT with spec 'NOPE()'.\n"
           "++++++ [[@centrality_vectors.cc:L:CentralitySpec]] Can't find valid CENT type in prefix of string "
           "'NOPE()'.\n"
           "End of Backtrace.\n", 1)
    expect("FL bad transformation file", folder, ["-flfilename", "m.csv", "-fltransformation", "%s{x}"] + info, "",
           "ERROR DETECTED: Command line argument: Problems opening an FL function.\n"
           "++ Unable to create an FL function.\n"
           "++++ [[@common-command-line-routines.cc:L:LoadAndTransformMatrix]] Problems with matrix transformation "
           "string '%s{x}' for FL function.\n"
           "++++++ [[@matrix_transformation_language.cc:L:CheckForJSONFileSpecAndLoadIfSo]] Can't open JSON file "
           "named '%s{x}' to obtain string: No such file or directory.\n"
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
           "End of Backtrace.\n", 1)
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
           "End of Backtrace.\n", 1)
    expect("SPSSD binary file", folder, ["-spssdfilename", "m.bin"] + info, "Loading SPSSD matrix.\n",
           "ERROR DETECTED: Command line argument: Problems opening SPSSD function.\n"
           "++ [[@common-command-line-routines.cc:L:LoadAndTransformSparseMatrix]] Problems loading SPSSD matrix.\n"
           "++++ [[@SparseMatrixIO.cc:L:ReadSparseMatrixFromFile]] Sparse matrix files must be either a .npz or .csv "
           "file type but was given 'm.bin'.\n"
           "End of Backtrace.\n", 1)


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
        signal_cases(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
