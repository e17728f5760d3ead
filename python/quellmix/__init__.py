"""quellmix: summarise a data set by greedy maximisation of facility location and its relatives.

The Python face of the quellmix program and the tarnella library under it:

- :func:`run` takes every option of the program as a keyword, with matrices in memory (NumPy
  arrays, SciPy sparse matrices) or in files, and returns the summary.
- :class:`FacilityLocationSelector` is a scikit-learn style selector over the same library.

Both give the program's results to the bit on the same data.
"""

from ._run import Result, option_names, run
from ._selector import FacilityLocationSelector

__all__ = ["run", "Result", "option_names", "FacilityLocationSelector"]
