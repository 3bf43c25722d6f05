#!/usr/bin/python3
"""Reference Bartlett-Hann patch windows for tests/windows_test.cpp.

Writes tests/data/barthann_windows.txt: for each size a line "W H" followed by
H lines of W values, the two-dimensional window
    outer(barthann(H), barthann(W)) / its largest element
with scipy.signal.windows.barthann (symmetric form). The engine's raise of
values below machine epsilon is applied by the test, per precision.
"""
import os

import numpy as np
from scipy.signal import windows

SIZES = [(5, 5), (7, 4), (8, 6), (3, 11), (16, 9)]

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "tests", "data", "barthann_windows.txt")
    with open(path, "w") as out:
        out.write("# W H, then H rows of W values: outer(barthann(H), barthann(W)) / max\n")
        for width, height in SIZES:
            window = np.outer(windows.barthann(height), windows.barthann(width))
            window /= window.max()
            out.write(f"{width} {height}\n")
            for row in window:
                out.write(" ".join(f"{v:.17g}" for v in row) + "\n")

if __name__ == "__main__":
    main()
