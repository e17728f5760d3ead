"""The Python module against the program: the README walk-through's runs give quellmix's order, gains
and value to the bit, from files and from memory in every layout; errors come back as exceptions with
the program's text; the interpreter's other threads run meanwhile, and Ctrl-C ends a call.

Run by ctest (tests/python/CMakeLists.txt) with PYTHONPATH at build/python and QUELLMIX_PROGRAM the
built program."""

import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import quellmix

PROGRAM = os.environ.get("QUELLMIX_PROGRAM", "build/quellmix")
SOURCE = os.environ.get("QUELLMIX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
COSINE = "{COSSIM(TRANSPOSE())}"


@pytest.fixture(scope="module")
def digits(tmp_path_factory):
    folder = tmp_path_factory.mktemp("digits")
    subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "make_digits.py")], cwd=folder, check=True,
                   capture_output=True)
    labels = np.load(folder / "digits-labels.npy")
    blocks = [{"block": np.flatnonzero(labels == c).tolist(), "limit": 2} for c in np.unique(labels)]
    matroids = {"intersection-of-matroids": {"partition-matroids": [
        {"partition-matroid": {"blocks": blocks}},
        {"partition-matroid": {"blocks": [{"block": list(range(len(labels))), "limit": 16}]}}]}}
    (folder / "two-per-class.json").write_text(json.dumps(matroids))
    return folder


def program(folder, **options):
    """quellmix on the same options, from files: order, gains and the logged value."""
    command = [PROGRAM]
    for name, value in options.items():
        command += ["-" + name.replace("_", "-"), str(value)]
    command += ["-outfilesummary", "order.npy", "-outfilegains", "gains.npy", "-cloglevel", "info"]
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    value = float(re.search(r"f\(Solution\) = (\S+)", done.stdout).group(1))
    order = np.load(folder / "order.npy").ravel()
    gains = np.load(folder / "gains.npy").ravel()
    return order, gains, value


def assert_same(result, want):
    order, gains, value = want
    assert result.order.dtype == np.int64 and result.gains.dtype == np.float64
    np.testing.assert_array_equal(result.order, order)
    # The program's float32 gains, widened exactly: equal to the bit.
    assert result.gains.tobytes() == gains.astype(np.float64).tobytes()
    assert float("%.8g" % result.value) == value


# The README walk-through's runs: (options for the program, with file names in the digits folder).
WALK_THROUGH = [
    dict(flfilename="digits.npy", fltransformation=COSINE, sumsize=10),
    dict(flfilename="digits.npy", fltransformation=COSINE, imjson="two-per-class.json"),
    dict(flfilename="digits.npy", fltransformation="{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}", sumsize=10),
    dict(flfilename="digits.npy", fltransformation="{KNN(kvalue=10,COSSIM(TRANSPOSE()))}", sumsize=10),
    dict(spflfilename="digits-knn.npz", sumsize=10),
    dict(spflfilename="digits.npy", spfltransformation="{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}",
         sumsize=10),
    dict(flfilename="digits.npy", fltransformation=COSINE, ssdfilename="digits.npy",
         ssdtransformation="{EUCLIDEAN(TRANSPOSE())}", ssdresponsibility=1797, sumsize=10),
]


def in_memory(folder, options):
    """The same options with every file replaced by its contents."""
    out = {}
    for name, value in options.items():
        if isinstance(value, str) and value.endswith(".npy"):
            value = np.load(folder / value)
        elif isinstance(value, str) and value.endswith(".npz"):
            value = sp.load_npz(folder / value)
        elif name == "imjson":
            value = json.loads((folder / value).read_text())
        out[name] = value
    return out


@pytest.mark.parametrize("case", range(len(WALK_THROUGH)))
def test_walk_through_from_files_and_from_memory_equals_the_program(digits, case):
    options = WALK_THROUGH[case]
    want = program(digits, **options)
    files = {k: (str(digits / v) if isinstance(v, str) and "." in v and not v.startswith("{") else v)
             for k, v in options.items()}
    assert_same(quellmix.run(**files), want)
    assert_same(quellmix.run(**in_memory(digits, options)), want)


def test_every_layout_and_dtype_gives_the_same_bits(digits):
    want = program(digits, flfilename="digits.npy", fltransformation=COSINE, sumsize=10)
    X = np.load(digits / "digits.npy")
    wide = np.zeros((X.shape[0], 2 * X.shape[1]), dtype=np.float32)
    wide[:, ::2] = X
    layouts = {
        "float32 C": X,
        "float32 Fortran": np.asfortranarray(X),
        "float32 strided": wide[:, ::2],
        "float32 reversed rows": X[::-1][::-1],
        "float64 C": X.astype(np.float64),
        "float64 Fortran": np.asfortranarray(X.astype(np.float64)),
        "int64": X.astype(np.int64),  # the digits' grey levels are whole numbers
        "list": X.tolist(),
    }
    for name, array in layouts.items():
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # float64 values that are floats exactly narrow silently
            assert_same(quellmix.run(flfilename=array, fltransformation=COSINE, sumsize=10), want), name


def test_every_sparse_format_gives_the_same_bits(digits):
    want = program(digits, spflfilename="digits-knn.npz", sumsize=10)
    knn = sp.load_npz(digits / "digits-knn.npz")
    for matrix in (knn.tocsr(), knn.tocsc(), knn.tocoo(), knn.astype(np.float64)):
        assert_same(quellmix.run(spflfilename=matrix, sumsize=10), want)


def test_a_float32_array_as_it_stands_is_read_in_place(digits):
    # The hard facility location without a transformation reads the similarity where it lies: the
    # same bits as the program's mapped .npy file, from a read-only array.
    similarity = np.load(digits / "digits.npy") @ np.load(digits / "digits.npy").T
    similarity = (similarity / similarity.max()).astype(np.float32)
    np.save(digits / "similarity.npy", similarity)
    want = program(digits, flfilename="similarity.npy", sumsize=12)
    similarity.setflags(write=False)
    assert_same(quellmix.run(flfilename=similarity, sumsize=12), want)


def test_float64_narrowing_warns_with_the_programs_text():
    X = np.random.default_rng(1).random((50, 3)) + 1e6  # an offset float32 cannot keep apart
    with pytest.warns(UserWarning) as record:
        quellmix.run(flfilename=X, fltransformation=COSINE, sumsize=3)
    texts = [str(w.message) for w in record]
    assert any(t.startswith("Warning: float64 array 'flfilename' read into 32-bit float matrix: 3 of 3 columns "
                            "lose more than 1e-4 of their spread (max - min) to rounding") for t in texts), texts


def test_unknown_and_ambiguous_options_name_themselves_and_the_nearest():
    with pytest.raises(TypeError, match=r"unknown option 'sumsise'\. Nearest: sumsize"):
        quellmix.run(sumsise=3)
    with pytest.raises(TypeError, match=r"ambiguous option 'fl'"):
        quellmix.run(fl="x.npy")
    # Abbreviations and dashes as the program takes them.
    X = np.array([[1, 0.5, 0], [0.5, 1, 0], [0, 0.2, 1]], dtype=np.float32)
    assert quellmix.run(flfilen=X, sums=2, fl_set_contraction=None).order.tolist() == [1, 2]


def test_centrality_vectors_come_back_when_the_run_has_centrality_terms():
    # ROWMIN and ROWSUM of each row, scaled to sum to 1: [0.25, 0.5, 2] / 2.75 and [3.25, 4.5, 8] / 15.75.
    M = np.array([[1, 2, 0.25], [3, 0.5, 1], [2, 2, 4]], dtype=np.float32)
    for spec, raw in (("ROWMIN()", [0.25, 0.5, 2.0]), ("ROWSUM()", [3.25, 4.5, 8.0])):
        r = quellmix.run(flfilename=M, fl2filename=M, sumsize=2, flcentralityresponsibility=0.5,
                         flcentralityspec=spec)
        assert r.centrality.dtype == np.float32
        np.testing.assert_allclose(r.centrality, np.array(raw) / sum(raw), rtol=1e-6)
        assert r.centrality2 is None
    assert quellmix.run(flfilename=M, sumsize=2).centrality is None


def test_bad_values_and_data_raise_with_the_programs_text(tmp_path):
    with pytest.raises(ValueError, match=r"^Argument Error: Integer argument needed: -sumsize abc$"):
        quellmix.run(flfilename=np.eye(3, dtype=np.float32), sumsize="abc")
    with pytest.raises(ValueError, match="Must give valid summary size k"):
        quellmix.run(flfilename=np.eye(3, dtype=np.float32))
    with pytest.raises(ValueError, match="gives negative entries, which facility location refuses"):
        quellmix.run(flfilename=np.random.default_rng(0).standard_normal((20, 4)).astype(np.float32),
                     fltransformation="{COSSIM(TRANSPOSE())}", sumsize=2)
    with pytest.raises(ValueError, match=r"Encountered IEEE NaN during read at \(row,col\)=\(1,0\)"):
        quellmix.run(flfilename=np.array([[1, 0], [np.nan, 1]], dtype=np.float32), sumsize=1)
    with pytest.raises(OSError, match="no-such.npy"):
        quellmix.run(flfilename=str(tmp_path / "no-such.npy"), sumsize=1)
    with pytest.raises(OSError, match=r"Unable to write the output file '.*r.txt' of -outasciiresultsfilename: its "
                                      r"folder '.*no-such-folder' cannot be written \(No such file or directory\)\. "
                                      r"Nothing was run\."):
        quellmix.run(flfilename=np.eye(3, dtype=np.float32), sumsize=1,
                     outasciiresultsfilename=str(tmp_path / "no-such-folder" / "r.txt"))
    with pytest.raises(ValueError, match="FL matrix from file 'flfilename' has no values"):
        quellmix.run(flfilename=np.zeros((0, 5), dtype=np.float32), sumsize=1)
    with pytest.raises(MemoryError, match=r"(?s)Problems opening an FL function\..*RANDMAT needs 16\.0 EB for a "
                                          r"2000000000 x 2000000000 float matrix, but this process may use"):
        quellmix.run(fltransformation="{RANDMAT(rows=2000000000,cols=2000000000)}", sumsize=2)
    with pytest.raises(TypeError, match="takes a dense matrix"):
        quellmix.run(flfilename=sp.eye(3, format="csr"), sumsize=1)
    # The next call is right.
    assert len(quellmix.run(flfilename=np.eye(3, dtype=np.float32), sumsize=2).order) == 2


def program_report(folder, **options):
    """The error report of quellmix on the same options, from files, without its closing line."""
    command = [PROGRAM]
    for name, value in options.items():
        command += ["-" + name.replace("_", "-"), str(value)]
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    assert done.returncode != 0, done.stdout + done.stderr
    lines = done.stderr.splitlines()
    assert lines[-1] == "End of Backtrace."
    return lines[-2]


@pytest.mark.parametrize("options", [
    # The ways on the program itself adds: a transformation, a centrality specification, a set.
    dict(fltransformation="{NOPE()}"),
    dict(flcentralityresponsibility=0.5, flcentralityspec="NOPE()"),
    dict(set_restriction="{7}"),
    # Those raised where the error is: functions over other items, a KNN kvalue, matroids over other items.
    dict(ssdfilename="pairs.csv"),
    dict(fltransformation="{KNN(kvalue=9,COSSIM(TRANSPOSE()))}"),
    dict(imjson="matroids.json"),
], ids=["transformation", "centrality", "set", "mixture", "knn", "matroids"])
def test_an_error_ends_on_the_programs_way_on(tmp_path, options):
    np.save(tmp_path / "m.npy", np.arange(1, 13, dtype=np.float32).reshape(4, 3))
    (tmp_path / "pairs.csv").write_text("0,1,1\n1,0,1\n1,1,0\n")
    (tmp_path / "matroids.json").write_text(json.dumps({"intersection-of-matroids": {"partition-matroids": [
        {"partition-matroid": {"blocks": [{"block": [0, 1], "limit": 1}]}}]}}))
    want = program_report(tmp_path, flfilename="m.npy", sumsize=2, **options)
    files = {name: str(tmp_path / value) if name in ("ssdfilename", "imjson") else value
             for name, value in options.items()}
    with pytest.raises(Exception) as raised:
        quellmix.run(flfilename=np.load(tmp_path / "m.npy"), sumsize=2, **files)
    # The Python text is the program's report without its "End of Backtrace." line: it ends on the same
    # last line, the one a notebook shows.
    got = str(raised.value).splitlines()[-1]
    assert got.lstrip("+ ") == want.lstrip("+ ")
    assert got.lstrip("+ ").startswith(("A transformation", "-flcentralityspec", "A set", "Every function",
                                        "Give KNN", "The blocks of each matroid"))


def test_nothing_reaches_the_console_unless_asked(capfd):
    r = quellmix.run(spflfilename=sp.eye(5, format="csr", dtype=np.float32), sumsize=2)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    assert r.printed == ["Creating a sparse FL function with a 5x5 matrix."]
    quellmix.run(spflfilename=sp.eye(5, format="csr", dtype=np.float32), sumsize=2, verbose=True)
    out, err = capfd.readouterr()
    assert "Summarizing function with ground set of size |V|=n=5" in out, out
    assert "Creating a sparse FL function with a 5x5 matrix." in out


def long_run_options():
    X = np.random.default_rng(3).random((4000, 32), dtype=np.float32)
    return dict(flfilename=X, fltransformation=COSINE, sumsize=-1)


def test_other_threads_run_during_a_call():
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    options = long_run_options()
    ticker.start()
    before = len(ticks)
    quellmix.run(**options)
    during = len(ticks) - before
    stop.set()
    ticker.join()
    assert during > 10


def test_ctrl_c_ends_a_call_and_the_next_call_is_right():
    # The soft facility location of 4,000 items takes some 20 s on this machine.
    options = dict(long_run_options(), flsoftness=0.5)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        quellmix.run(**options)
    # A guard against a call that runs on to its end, not a timing: the call ends at its next step.
    assert time.monotonic() - start < 10
    timer.join()
    X = np.array([[1, 0.5, 0], [0.5, 1, 0], [0, 0.2, 1]], dtype=np.float32)
    assert quellmix.run(flfilename=X, sumsize=2).order.tolist() == [1, 2]


def test_selector_is_the_programs_run_and_clones(digits):
    from sklearn.base import clone
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X = np.load(digits / "digits.npy")
    labels = np.load(digits / "digits-labels.npy")
    selector = quellmix.FacilityLocationSelector(10, metric="cosine", n_jobs=2)
    copy = clone(selector)
    assert copy.get_params() == selector.get_params()
    chosen = selector.fit_transform(X)
    want = program(digits, flfilename="digits.npy", fltransformation="{LINEAR(offset=1,COSSIM(TRANSPOSE()))}",
                   sumsize=10)
    assert_same(quellmix.run(flfilename=X, fltransformation="{LINEAR(offset=1,COSSIM(TRANSPOSE()))}", sumsize=10),
                want)
    np.testing.assert_array_equal(selector.ranking_, want[0])
    np.testing.assert_array_equal(chosen, X[want[0]])
    # The offset changes no choice: the plain cosine's order.
    np.testing.assert_array_equal(selector.ranking_, program(digits, flfilename="digits.npy",
                                                             fltransformation=COSINE, sumsize=10)[0])
    # Standardised features have negative cosines: the offset form takes them.
    piped = make_pipeline(StandardScaler(), quellmix.FacilityLocationSelector(5)).fit_transform(X)
    assert piped.shape == (5, 64)
    per_class = quellmix.FacilityLocationSelector(16, max_per_class=2).fit(X, labels)
    assert len(per_class.ranking_) == 16 and np.bincount(labels[per_class.ranking_]).max() <= 2
    knn = quellmix.FacilityLocationSelector(10, n_neighbors=10).fit(X)
    assert len(knn.ranking_) == 10
    for metric in ("euclidean", "rbf", "correlation"):
        assert len(quellmix.FacilityLocationSelector(3, metric=metric).fit(X[:200]).ranking_) == 3
    similarity = sp.load_npz(digits / "digits-knn.npz")
    pre = quellmix.FacilityLocationSelector(10, metric="precomputed").fit(similarity.T.tocsr())
    np.testing.assert_array_equal(pre.ranking_, program(digits, spflfilename="digits-knn.npz", sumsize=10)[0])


def test_calls_from_several_threads_each_get_their_own_answer():
    X = np.random.default_rng(3).random((1500, 16), dtype=np.float32)
    cases = [dict(flfilename=X, fltransformation=COSINE, sumsize=30),
             dict(flfilename=X[:500], fltransformation="{RBFKERNEL(TRANSPOSE())}", sumsize=10, numlibthreads=1)]
    want = [quellmix.run(**case).order for case in cases]
    got = {}

    def call(i, case):
        got[i] = quellmix.run(**case).order

    threads = [threading.Thread(target=call, args=(i, cases[i % 2])) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(6):
        np.testing.assert_array_equal(got[i], want[i % 2])
