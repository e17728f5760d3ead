#!/usr/bin/python3
"""Writes the raw-features example of the README into the current folder: sensors.npy, 5,000 sensors of
five features in their own units, float32, one sensor a row, with U uniform on [0, 1) and N standard
normal, drawn afresh for each feature:

- latitude 40.70 + 0.1 U and longitude -74.00 + 0.1 U (degrees),
- altitude 10 + 50 U (metres),
- install date 1.5e9 + 3e7 U (Unix seconds, about a year from mid-2017),
- price 2e5 + 5e4 N.

Fixed seed, so the file is the same each time."""
import numpy as np

SENSORS = 5000
FEATURES = ("latitude", "longitude", "altitude", "install date", "price")


def main():
    rng = np.random.default_rng(2024)
    uniform = lambda: rng.uniform(0.0, 1.0, SENSORS)
    sensors = np.column_stack([40.70 + 0.1 * uniform(), -74.00 + 0.1 * uniform(), 10 + 50 * uniform(),
                               1.5e9 + 3e7 * uniform(), 2e5 + 5e4 * rng.standard_normal(SENSORS)])
    np.save("sensors.npy", sensors.astype(np.float32))
    print(f"sensors.npy {SENSORS} x {len(FEATURES)}: {', '.join(FEATURES)}")


if __name__ == "__main__":
    main()
