#!/usr/bin/python3
"""Reference values for the misc engine tests, computed with NumPy and SciPy.

Writes two small files of named arrays ("name count", then the values) under
tests/data:
  misc_roll.txt      circular shifts, numpy.roll over (rows, columns): per case
                     caseNN_roll (width height sx sy), caseNN_source, caseNN_expected
  misc_centroid.txt  intensity centroids, scipy.ndimage.center_of_mass: per case
                     caseNN_params (width height binarize x y), caseNN_image

Run from the repository root: /usr/bin/python3 tools/misc_fixtures.py
"""
import os

import numpy as np
from scipy import ndimage

from named_arrays import NamedArrays

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
rng = np.random.default_rng(20240305)


def roll_cases():
    sizes = [(5, 1), (1, 3), (5, 4), (3, 3), (7, 2), (2, 6)]
    shifts = [(0, 0), (2, 0), (-1, 0), (7, 0), (0, 3), (0, 1), (-3, -2), (13, -9),
              (2**31 - 1, 5), (-2**31, -2**31), (-1, -1), (100, 1000)]
    out = NamedArrays()
    k = 0
    for width, height in sizes:
        image = rng.integers(-50, 50, size=(height, width)).astype(np.float64) / 4
        for sx, sy in shifts:
            rolled = np.roll(image, shift=(sy, sx), axis=(0, 1))
            out.put_texts(f"case{k:02d}_roll", f"{width} {height} {sx} {sy}".split())
            out.put(f"case{k:02d}_source", image)
            out.put(f"case{k:02d}_expected", rolled)
            k += 1
    return out


def centroid_cases():
    out = NamedArrays()
    k = 0
    shapes = [(3, 3), (4, 2), (6, 5), (1, 7), (8, 8)]
    for width, height in shapes:
        for binarize in (0, 1):
            image = rng.integers(0, 9, size=(height, width)).astype(np.float64) / 2
            if binarize:
                # A few negative elements: they keep their value in the 0/1 mask.
                image[rng.random(size=image.shape) < 0.15] = -0.5
                weights = np.where(image > 0, 1.0, image)
            else:
                weights = image
            if weights.sum() == 0:
                continue
            row, column = ndimage.center_of_mass(weights)
            # The engine's centroid is 1-based and ordered (x, y).
            out.put_texts(f"case{k:02d}_params", f"{width} {height} {binarize} {column + 1!r} {row + 1!r}".split())
            out.put(f"case{k:02d}_image", image)
            k += 1
    return out


roll_cases().write(os.path.join(root, "misc_roll.txt"))
centroid_cases().write(os.path.join(root, "misc_centroid.txt"))
