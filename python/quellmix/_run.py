"""quellmix.run: the program's options as keywords, matrices from memory or files."""

import json
import os
import sys
import warnings

import numpy as np

from . import _quellmix

__all__ = ["run", "Result", "option_names"]

# The option table, read once: (name, type, help, default, takes an object in memory).
_TABLE = _quellmix._options()
_NAMES = [row[0] for row in _TABLE]
_TAKES_OBJECT = {row[0] for row in _TABLE if row[4]}
# The components whose loaders read sparse matrices as well as dense ones.
_SPARSE_OPTIONS = {"spflfilename", "spssdfilename", "spssd2filename"}


def option_names():
    """Return the names of every option of :func:`run`, in the program's table order.

    Returns
    -------
    list of str
        The names as on quellmix's command line, without the dash.
    """
    return list(_NAMES)


class Result:
    """What a run found.

    Attributes
    ----------
    order : numpy.ndarray of int64
        The chosen items, in the order the greedy took them.
    gains : numpy.ndarray of float64
        The gain of each chosen item when it was taken (the program's float32 gains, widened exactly).
    value : float
        f of the summary, the function the run maximised.
    printed : list of str
        The data lines the run wrote on its standard output (such as "Creating a sparse FL function
        with a 1797x1797 matrix."), which the program prints and the module keeps.
    centrality, centrality2 : numpy.ndarray of float32 or None
        The centrality vector of the FL (FL2) component, one entry an item, after its transformation:
        the modular term the run mixed in with ``flcentralityresponsibility`` (``fl2...``) above 0.
        None when the run has no such term.
    """

    __slots__ = ("order", "gains", "value", "printed", "centrality", "centrality2")

    def __init__(self, order, gains, value, printed, centrality=None, centrality2=None):
        self.order = order
        self.gains = gains
        self.value = value
        self.printed = printed
        self.centrality = centrality
        self.centrality2 = centrality2

    def __repr__(self):
        return "Result(order=%r, gains=%r, value=%r)" % (self.order, self.gains, self.value)


def _nearest(name):
    """The option names nearest to `name`, by the rule the program's "The nearest options" line follows."""
    return _quellmix._nearest(name.replace("_", "-"), _NAMES)


def _unknown(name, outcome):
    if outcome == "ambiguous":
        dashed = name.replace("_", "-")
        matches = [n for n in _NAMES if n.startswith(name) or n.startswith(dashed)]
        return TypeError("run() got an ambiguous option '%s': it begins %s." % (name, ", ".join(matches)))
    near = _nearest(name)
    hint = " Nearest: %s." % ", ".join(near) if near else ""
    return TypeError("run() got an unknown option '%s'.%s" % (name, hint))


def _is_sparse(value):
    try:
        import scipy.sparse as sp
    except ImportError:  # pragma: no cover - SciPy is a dependency of the package's users, not of run
        return False
    return sp.issparse(value)


def _text_of(name, value):
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    if isinstance(value, str):
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    raise TypeError("Option '%s' takes a number or a text, not %s." % (name, type(value).__name__))


def _dense_tuple(name, value):
    array = np.asarray(value)
    if array.ndim != 2:
        raise ValueError("Option '%s' takes a 2-D matrix, but got an array of shape %s." % (name, array.shape))
    if array.dtype == np.float32:
        # Used where it lies when C-ordered; any other layout is copied once.
        return (name, 1, np.ascontiguousarray(array))
    if array.dtype.kind not in "fiub":
        raise TypeError("Option '%s' takes a numeric matrix, not dtype %s." % (name, array.dtype))
    if array.dtype != np.float64:
        array = array.astype(np.float64)
    # Narrowed once by the library, with the program's warnings, from any strides.
    return (name, 2, array)


def _sparse_tuple(name, value):
    import scipy.sparse as sp

    m = sp.csr_matrix(value)  # csc and coo are converted once; a csr matrix is taken as it is
    if m.nnz >= 2**31:
        raise ValueError("Option '%s': a sparse matrix of %d entries is more than 2^31 - 1." % (name, m.nnz))
    if not m.has_canonical_format:
        m = m.copy()
        m.sum_duplicates()
    data = m.data
    if data.dtype != np.float32:
        wide = data.astype(np.float64)
        data = wide.astype(np.float32)
        if np.any(np.isfinite(wide) & ~np.isfinite(data)):
            raise ValueError("Option '%s': a value of the sparse matrix is beyond 32-bit float's range." % name)
    rows, cols = m.shape
    return (name, 3, (int(rows), int(cols)), np.ascontiguousarray(m.indptr, dtype=np.int32),
            np.ascontiguousarray(m.indices, dtype=np.int32), np.ascontiguousarray(data, dtype=np.float32))


def _option_tuple(flag, value):
    if flag not in _TAKES_OBJECT:
        return (flag, 0, _text_of(flag, value))
    if flag == "imjson":
        if isinstance(value, (dict, list)):
            return (flag, 4, json.dumps(value))
        if isinstance(value, str) and value.lstrip()[:1] in ("{", "["):
            return (flag, 4, value)
        return (flag, 0, _text_of(flag, value))
    if isinstance(value, (str, os.PathLike)):
        return (flag, 0, _text_of(flag, value))
    if _is_sparse(value):
        if flag not in _SPARSE_OPTIONS:
            raise TypeError("Option '%s' takes a dense matrix; give value.toarray(), or a sparse component "
                            "(spflfilename, spssdfilename, spssd2filename)." % flag)
        return _sparse_tuple(flag, value)
    return _dense_tuple(flag, value)


def _emit_console(lines, verbose, stacklevel=4):
    """Give the caller the lines the library would have written: warnings as UserWarning, and, with
    verbose, the standard output lines on sys.stdout."""
    for fd, line in lines:  # fd 0: an error record of the log, raised with the error
        if fd == 2:
            warnings.warn(line, UserWarning, stacklevel=stacklevel)
        elif verbose:
            print(line, file=sys.stdout)


def run(verbose=False, **options):
    """Run quellmix on the given options and return the summary.

    Every option of the quellmix program is a keyword, named as on its command line without the dash
    (``flfilename``, ``fltransformation``, ``sumsize``, ``imjson``, ``seed``, ``numlibthreads``, ...;
    a dash in a name may be written ``_``, as in ``fl_set_contraction``). Any unambiguous beginning of
    a name is taken, as the program takes it; names, defaults and checks are the program's own (see
    :func:`option_names`). ``None`` leaves an option at its default.

    An option that names a matrix file (``flfilename``, ``fl2filename``, ``spflfilename``,
    ``ssdfilename``, ``ssd2filename``, ``spssdfilename``, ``spssd2filename``) also takes the matrix
    itself: a 2-D NumPy array (float32 or float64, C or Fortran order, any strides; a float32
    C-ordered array is read where it lies, anything else is converted once, float64 with the
    program's narrowing warnings as :class:`UserWarning`), or, for the sparse components, a SciPy
    sparse matrix (csr, csc or coo). ``imjson`` also takes a dict, or a JSON text beginning with
    ``{``. The same options and data give the same order, gains and value, to the bit, as the
    program given the data in files.

    Parameters
    ----------
    verbose : bool, optional
        Let the run write its console log (at ``cloglevel``, "info" when not given) and progress
        line, and print its standard output lines. Off by default: the run then writes nothing.
    **options
        The program's options.

    Returns
    -------
    Result
        ``order`` (int64), ``gains`` (float64), ``value``, ``printed``, and the centrality vectors
        ``centrality`` and ``centrality2`` when the run has centrality terms.

    Raises
    ------
    TypeError
        For an unknown or ambiguous option, naming it and the nearest names, or a value of a kind
        the option does not take.
    ValueError
        For a bad option value or bad data, with the program's own text.
    OSError
        For a file that cannot be opened, read or written.
    MemoryError
        Where memory runs out.
    KeyboardInterrupt
        On Ctrl-C, within a second; the interpreter stays usable.

    Examples
    --------
    >>> import numpy as np, quellmix
    >>> X = np.random.default_rng(0).random((100, 8), dtype=np.float32)
    >>> r = quellmix.run(flfilename=X, fltransformation="{COSSIM(TRANSPOSE())}", sumsize=5)
    >>> r.order.shape
    (5,)
    """
    given = []
    for name, value in options.items():
        if value is None:
            continue
        outcome, flag = _quellmix._lookup(name)
        if outcome != "found":
            raise _unknown(name, outcome)
        given.append(_option_tuple(flag, value))
    out = _quellmix._run(given, bool(verbose))
    lines = out["console"]
    _emit_console(lines, verbose, stacklevel=3)
    if out["status"] != 0:
        # The program's error records and console lines about the files it could not write.
        text = "\n".join(line for fd, line in lines if fd == 0 or "write" in line)
        raise OSError(text or "An output file could not be written.")
    printed = [line for fd, line in lines if fd == 1]
    return Result(out["order"], out["gains"], out["value"], printed, out["centrality"], out["centrality2"])
