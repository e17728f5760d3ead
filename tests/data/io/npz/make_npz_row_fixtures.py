#!/usr/bin/python3
"""Makes the .npz fixtures of the row reader tests (io/NpzRowReader), beside those of
make_npz_fixtures.py, whose archives they reuse too.

Run with Debian's python3 (python3-numpy):  /usr/bin/python3 make_npz_row_fixtures.py

rows_f8_compressed.npz: 40 x 7 float64 of many magnitudes, some far below float's range or halfway
between two floats, so that narrowing each row is seen to match the whole-file reader's.
rows_f4.npz: the same narrowed to float32, stored (np.savez).
rows_nan_f8.npz: a 5 x 3 float64 matrix of ones with NaN at (3, 1).
rows_i4.npz: a 2 x 2 int32 matrix, which the row reader refuses.
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(63)
values = rng.normal(size=(40, 7)) * 10.0 ** rng.integers(-5, 6, size=(40, 7))
values[3, 2] = 1e-300                 # below float's range: narrows to 0
values[5, 0] = 1.0 + 2.0 ** -24        # halfway between two floats
values[7, 6] = 3.4028234663852886e38  # float's largest
values[9, 4] = -7e-45                 # a subnormal float
np.savez_compressed(os.path.join(HERE, "rows_f8_compressed.npz"), values)
np.savez(os.path.join(HERE, "rows_f4.npz"), values.astype(np.float32))
nan = np.ones((5, 3))
nan[3, 1] = np.nan
np.savez(os.path.join(HERE, "rows_nan_f8.npz"), nan)
np.savez(os.path.join(HERE, "rows_i4.npz"), np.array([[1, 2], [3, 4]], dtype=np.int32))
for name in ("rows_f8_compressed.npz", "rows_f4.npz", "rows_nan_f8.npz", "rows_i4.npz"):
    with np.load(os.path.join(HERE, name)) as archive:
        assert len(archive.files) == 1
