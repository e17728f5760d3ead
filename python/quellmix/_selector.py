"""A scikit-learn style selector over quellmix's facility location."""

import numbers

import numpy as np

from ._run import run

try:  # scikit-learn's base classes give get_params, set_params, clone and pipelines their protocol
    from sklearn.base import BaseEstimator, TransformerMixin
except ImportError:  # pragma: no cover - the selector works without scikit-learn, without its extras

    class BaseEstimator:
        def get_params(self, deep=True):
            return {name: getattr(self, name) for name in _PARAMS}

        def set_params(self, **params):
            for name, value in params.items():
                if name not in _PARAMS:
                    raise ValueError("Invalid parameter %r for estimator %s." % (name, type(self).__name__))
                setattr(self, name, value)
            return self

    class TransformerMixin:
        def fit_transform(self, X, y=None, **fit_params):
            return self.fit(X, y, **fit_params).transform(X)


_PARAMS = ("n_samples", "metric", "n_neighbors", "max_per_class", "random_state", "n_jobs", "verbose")

# The similarity of each metric, as the program's transformation of a matrix with one item a row (the
# inner TRANSPOSE makes the items columns, which the similarity commands compare). Each is
# non-negative, as facility location needs: the cosine and the correlation, which lie in [-1, 1], are
# offset by 1 (which changes no choice and no gain after the first, only f's constant), the Euclidean
# distance becomes the largest distance minus each, and the exponential kernel exp(-d) is positive.
_SIMILARITY = {
    "cosine": "LINEAR(offset=1,COSSIM(TRANSPOSE()))",
    "correlation": "LINEAR(offset=1,CORRCOEFF(TRANSPOSE()))",
    "euclidean": "SIMEUCLIDEAN(TRANSPOSE())",
    "rbf": "RBFKERNEL(TRANSPOSE())",
}


def _is_sparse(X):
    try:
        import scipy.sparse as sp
    except ImportError:  # pragma: no cover
        return False
    return sp.issparse(X)


def _seed_of(random_state):
    if random_state is None:
        return None
    if isinstance(random_state, numbers.Integral):
        return int(random_state)
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, 2**31 - 1))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, 2**31 - 1))
    raise ValueError("random_state must be None, an int, a RandomState or a Generator, not %r." % (random_state,))


def _class_matroids(y, max_per_class, n_samples):
    """The program's -imjson document: at most max_per_class of each label, and n_samples in all."""
    labels = np.asarray(y).ravel()
    blocks = []
    for label in np.unique(labels):
        items = np.flatnonzero(labels == label)
        blocks.append({"block": [int(i) for i in items], "limit": int(max_per_class)})
    everything = {"block": list(range(labels.shape[0])), "limit": int(n_samples)}
    return {"intersection-of-matroids": {"partition-matroids": [
        {"partition-matroid": {"blocks": blocks}},
        {"partition-matroid": {"blocks": [everything]}},
    ]}}


class FacilityLocationSelector(TransformerMixin, BaseEstimator):
    """Choose representative rows of a data set by facility location, greedily, as quellmix does.

    Facility location scores a subset S of the n items by sum over items i of max over j in S of
    sim(i, j): a subset scores high when every item has a similar item in it. The greedy takes, one
    at a time, the item that raises the score most. The selector runs the program's facility
    location on the similarity ``metric`` names, so that its answer is the program's.

    Parameters
    ----------
    n_samples : int
        How many rows to choose (the program's ``-sumsize``).
    metric : {"cosine", "euclidean", "rbf", "correlation", "precomputed"}, default "cosine"
        The similarity of two rows, in a non-negative form that facility location takes:

        - "cosine": 1 + cos(x_i, x_j), in [0, 2] (``{LINEAR(offset=1,COSSIM(TRANSPOSE()))}``);
          embeddings whose cosines go below 0 are taken as they stand.
        - "correlation": 1 + the Pearson correlation of the two rows.
        - "euclidean": max(d) - d(x_i, x_j), d the Euclidean distance (``SIMEUCLIDEAN``).
        - "rbf": exp(-d(x_i, x_j)) (``RBFKERNEL``, the program's default kernel width 1).
        - "precomputed": X is the n x n similarity itself (non-negative), or, with a sparse X, the
          similarity of each row's item to its neighbours (as ``kneighbors_graph`` lays it out).

        An offset changes no choice: f grows by the same constant for every non-empty subset.
    n_neighbors : int or None, default None
        Keep for each item only its ``n_neighbors`` most similar items (the program's sparse facility
        location over ``KNN``); None uses the whole similarity.
    max_per_class : int or None, default None
        With labels ``y`` given to :meth:`fit`, choose at most this many rows of each class (a
        partition matroid, the program's ``-imjson``).
    random_state : int, RandomState, Generator or None, default None
        The program's ``-seed`` (None: the program's default, 12345). The greedy is deterministic;
        the seed serves randomised transformations.
    n_jobs : int or None, default None
        Threads of the library (``-numlibthreads``); None or -1 uses every CPU.
    verbose : bool, default False
        Let the run write its console log.

    Attributes
    ----------
    ranking_ : numpy.ndarray of int64
        The chosen rows, in the order taken.
    gains_ : numpy.ndarray of float64
        The gain of each, when taken.
    value_ : float
        f of the chosen rows (the program normalises f to [0, 1]).
    n_features_in_ : int
        Columns of the X given to :meth:`fit`.

    Examples
    --------
    >>> import numpy as np
    >>> from quellmix import FacilityLocationSelector
    >>> X = np.random.default_rng(0).random((200, 5), dtype=np.float32)
    >>> FacilityLocationSelector(4).fit_transform(X).shape
    (4, 5)
    """

    def __init__(self, n_samples, metric="cosine", n_neighbors=None, max_per_class=None, random_state=None,
                 n_jobs=None, verbose=False):
        self.n_samples = n_samples
        self.metric = metric
        self.n_neighbors = n_neighbors
        self.max_per_class = max_per_class
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _options(self, X, y):
        """The program's options for X and y."""
        if self.metric not in _SIMILARITY and self.metric != "precomputed":
            raise ValueError("metric must be one of %s or 'precomputed', not %r."
                             % (", ".join(sorted(_SIMILARITY)), self.metric))
        if not isinstance(self.n_samples, numbers.Integral) or self.n_samples < 1:
            raise ValueError("n_samples must be a positive integer, not %r." % (self.n_samples,))
        options = {}
        sparse = _is_sparse(X)
        if sparse and self.metric != "precomputed":
            raise ValueError("A sparse X is taken with metric='precomputed' only (a sparse similarity).")
        if self.metric == "precomputed":
            if X.shape[0] != X.shape[1]:
                raise ValueError("A precomputed similarity must be square, but X is %d x %d." % X.shape)
            if sparse:
                # The sparse facility location wants each item's neighbours in its column.
                options["spflfilename"] = X.T.tocsr()
            elif self.n_neighbors is not None:
                options["spflfilename"] = X
                options["spfltransformation"] = "{TRANSPOSE(KNN(kvalue=%d))}" % int(self.n_neighbors)
            else:
                options["flfilename"] = X
        elif self.n_neighbors is not None:
            if not isinstance(self.n_neighbors, numbers.Integral) or self.n_neighbors < 1:
                raise ValueError("n_neighbors must be a positive integer, not %r." % (self.n_neighbors,))
            options["spflfilename"] = X
            options["spfltransformation"] = "{TRANSPOSE(KNN(kvalue=%d,%s))}" % (int(self.n_neighbors),
                                                                              _SIMILARITY[self.metric])
        else:
            options["flfilename"] = X
            options["fltransformation"] = "{%s}" % _SIMILARITY[self.metric]
        if self.max_per_class is not None:
            if y is None:
                raise ValueError("max_per_class needs the labels: fit(X, y).")
            if len(y) != X.shape[0]:
                raise ValueError("y has %d labels, but X has %d rows." % (len(y), X.shape[0]))
            options["imjson"] = _class_matroids(y, self.max_per_class, self.n_samples)
        else:
            options["sumsize"] = int(self.n_samples)
        seed = _seed_of(self.random_state)
        if seed is not None:
            options["seed"] = seed
        if self.n_jobs is not None and self.n_jobs != -1:
            options["numlibthreads"] = int(self.n_jobs)
        return options

    def fit(self, X, y=None):
        """Choose the rows of X.

        Parameters
        ----------
        X : array-like of shape (n, d), or the (n, n) similarity with metric="precomputed"
            The items, one a row (NumPy array, float32 used where it lies; SciPy sparse with
            metric="precomputed").
        y : array-like of shape (n,), optional
            Class labels, needed with ``max_per_class``.

        Returns
        -------
        self
        """
        if not _is_sparse(X):
            X = np.asarray(X)
            if X.ndim != 2:
                raise ValueError("X must be 2-D, but has shape %s." % (X.shape,))
        result = run(verbose=self.verbose, **self._options(X, y))
        self.ranking_ = result.order
        self.gains_ = result.gains
        self.value_ = result.value
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X):
        """The chosen rows of X, in the order taken.

        Parameters
        ----------
        X : array-like or sparse matrix with the rows given to :meth:`fit`

        Returns
        -------
        The rows ``X[ranking_]``, of the type of X.
        """
        if not hasattr(self, "ranking_"):
            raise ValueError("This FacilityLocationSelector is not fitted yet; call fit first.")
        if _is_sparse(X):
            return X.tocsr()[self.ranking_]
        return np.asarray(X)[self.ranking_]
