#!/usr/bin/python3
"""Runs pipelines through the float dense driver (each loads the fixture matrix and saves its result
as .npy), has NumPy read the saved files, and compares them with the NumPy, SciPy and scikit-learn
results that tests/data/matrixvector/make_transformation_pipeline_fixtures.py stored.
usage: transformation_pipeline_check.py <runner> <fixture directory>"""
import os
import subprocess
import sys
import tempfile

import numpy as np

# (specification with {inp} and {out}, expected fixture, absolute tolerance in float32)
PIPELINES = [
    ("{{SAVE(filename='{out}',KNN(kvalue=5,COSSIM(TRANSPOSE(LOAD(filename='{inp}')))))}}",
     "pipeline_knn_cossim.npy", 1e-5),
    ("{{SAVE(filename='{out}',CORRCOEFF(LOAD(filename='{inp}')))}}", "pipeline_corrcoeff.npy", 1e-5),
    ("{{SAVE(filename='{out}',EUCLIDEAN(TRANSPOSE(LOAD(filename='{inp}'))))}}", "pipeline_euclidean.npy", 1e-4),
    ("{{SAVE(filename='{out}',RBFKERNEL(TRANSPOSE(LOAD(filename='{inp}'))))}}", "pipeline_rbfkernel.npy", 1e-5),
]


def main():
    runner, fixtures = sys.argv[1], sys.argv[2]
    inp = os.path.join(fixtures, "pipeline_input.npy")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for spec, expected_name, tolerance in PIPELINES:
            out = os.path.join(tmp, "out.npy")
            text = spec.format(inp=inp, out=out)
            run = subprocess.run([runner, text], capture_output=True, text=True)
            if run.returncode != 0:
                print(f"FAIL {text}: runner exited {run.returncode}\n{run.stderr}")
                failures += 1
                continue
            got = np.load(out)
            want = np.load(os.path.join(fixtures, expected_name))
            if got.dtype != np.float32 or got.shape != want.shape:
                print(f"FAIL {text}: {got.dtype} {got.shape}, want float32 {want.shape}")
                failures += 1
            elif not np.allclose(got, want, rtol=0, atol=tolerance):
                worst = np.max(np.abs(got - want))
                print(f"FAIL {text}: largest difference {worst}")
                failures += 1
            else:
                print(f"ok   {text}: largest difference {np.max(np.abs(got - want)):.3g}")
            os.remove(out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
