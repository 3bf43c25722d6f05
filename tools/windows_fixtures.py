#!/usr/bin/python3
"""Reference Bartlett-Hann patch windows for tests/windows_test.cpp.

Writes tests/data/barthann_windows.txt, named arrays ("name count", then the
values): for case k, "caseNN_size" (W H) and "caseNN_window" (H rows of W
values), the two-dimensional window
    outer(barthann(H), barthann(W)) / its largest element
with scipy.signal.windows.barthann (symmetric form). The engine's raise of
values below machine epsilon is applied by the test, per precision.
"""
import os

import numpy as np
from scipy.signal import windows

from named_arrays import NamedArrays

SIZES = [(5, 5), (7, 4), (8, 6), (3, 11), (16, 9)]

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "tests", "data", "barthann_windows.txt")
    out = NamedArrays()
    for k, (width, height) in enumerate(SIZES):
        window = np.outer(windows.barthann(height), windows.barthann(width))
        window /= window.max()
        out.put(f"case{k:02d}_size", [width, height], "%d")
        out.put(f"case{k:02d}_window", window, "%.17g")
    out.write(path)

if __name__ == "__main__":
    main()
