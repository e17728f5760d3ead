#!/usr/bin/python3
"""NumPy peer of bench/matrix_elementwise_bench.cc: ABS, LINEAR, LOG, EXPONENTIAL and GAMMA over a
4096 x 4096 float32 array in place, in bytes per second counting one read and one write of every entry
(as the C++ benchmark does). LOG, EXPONENTIAL and GAMMA start each pass from a fresh copy of the same
positive entries; the copy is not timed. Prints one line per transform with the median of the timed
passes."""
import statistics
import time

import numpy as np

SIDE = 4096
PASSES = 15
BYTES = SIDE * SIDE * 4 * 2


def timed(work, fresh=None):
    times = []
    for _ in range(PASSES):
        if fresh is not None:
            fresh()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rng = np.random.default_rng(7)
    signed = rng.uniform(-1.0, 1.0, size=(SIDE, SIDE)).astype(np.float32)
    positive = rng.uniform(0.5, 2.0, size=(SIDE, SIDE)).astype(np.float32)
    work = np.empty_like(positive)

    def refill():
        np.copyto(work, positive)

    def linear():
        signed.__imul__(np.float32(-1.0))
        signed.__iadd__(np.float32(0.0))

    results = {
        "StreamCopy": timed(lambda: np.copyto(work, signed)),
        "Abs": timed(lambda: np.abs(signed, out=signed)),
        "Linear": timed(linear),
        "Log": timed(lambda: np.log(work, out=work), refill),
        "Exp": timed(lambda: np.exp(work, out=work), refill),
        "Gamma": timed(lambda: np.power(work, np.float32(0.45), out=work), refill),
    }
    print(f"numpy {np.__version__}, {SIDE} x {SIDE} float32, median of {PASSES} passes")
    for name, seconds in results.items():
        print(f"{name:10s} {seconds * 1e3:8.2f} ms  {BYTES / seconds / 1e9:7.2f} GB/s")


if __name__ == "__main__":
    main()
