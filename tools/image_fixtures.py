#!/usr/bin/python3
"""Reference data for tests/image_test.cpp.

Writes tests/data/image_dilate.txt (grey dilation by cv2.dilate with
BORDER_REPLICATE) and tests/data/image_mirror.txt (numpy.flip). Float values are
printed with nine significant digits, which round-trips single precision.

Both files hold named arrays ("name count", then the values). Dilation case
<name> is <name>_size (width height maskWidth maskHeight), <name>_mask (the
mask bytes, row by row), <name>_source and <name>_expected (width * height
values, row by row); mirror case <name> is <name>_params (width height mode),
<name>_source and <name>_expected.
"""
import os

import cv2
import numpy as np

from named_arrays import NamedArrays

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")


def dilate_cases(rng):
    def random_mask(w, h):
        m = (rng.random((h, w)) < 0.5).astype(np.uint8)
        m[rng.integers(h), rng.integers(w)] = 1  # at least one member
        m *= rng.integers(1, 256, size=m.shape, dtype=np.uint8) | 1  # any non-zero byte is a member
        return m

    cases = [
        ("odd_random_5x5", 19, 13, random_mask(5, 5)),
        ("even_random_4x6", 19, 13, random_mask(4, 6)),
        ("asymmetric_random_7x2", 19, 13, random_mask(7, 2)),
        ("asymmetric_random_2x5", 16, 11, random_mask(2, 5)),
        ("rect_3x5", 19, 13, np.ones((5, 3), np.uint8)),
        ("rect_even_6x4", 19, 13, np.ones((4, 6), np.uint8)),
        ("rect_7x7", 21, 15, np.ones((7, 7), np.uint8)),
        ("rect_wider_than_image_25x3", 9, 8, np.ones((3, 25), np.uint8)),
        ("random_taller_than_image_3x12", 9, 7, random_mask(3, 12)),
        ("rect_one_row_5x1", 12, 5, np.ones((1, 5), np.uint8)),
        ("rect_one_column_1x4", 5, 9, np.ones((4, 1), np.uint8)),
        ("one_pixel_wide_image", 1, 9, random_mask(3, 3)),
        ("rect_wide_19x9", 40, 30, np.ones((9, 19), np.uint8)),
    ]
    out = NamedArrays()
    for name, w, h, mask in cases:
        img = rng.standard_normal((h, w)).astype(np.float32)
        ref = cv2.dilate(img, mask, borderType=cv2.BORDER_REPLICATE)
        mh, mw = mask.shape
        out.put(name + "_size", [w, h, mw, mh], "%d")
        out.put(name + "_mask", mask, "%d")
        out.put(name + "_source", img, "%.9g")
        out.put(name + "_expected", ref, "%.9g")
    return out


def mirror_cases(rng):
    out = NamedArrays()
    for w, h in ((7, 5), (6, 4), (1, 3), (4, 1)):
        img = rng.standard_normal((h, w)).astype(np.float32)
        for mode, axis in ((0, 0), (1, 1), (2, (0, 1))):
            name = "flip_%dx%d_mode%d" % (w, h, mode)
            out.put(name + "_params", [w, h, mode], "%d")
            out.put(name + "_source", img, "%.9g")
            out.put(name + "_expected", np.flip(img, axis=axis), "%.9g")
    return out


def main():
    rng = np.random.default_rng(20240611)
    os.makedirs(DATA, exist_ok=True)
    dilate_cases(rng).write(os.path.join(DATA, "image_dilate.txt"))
    mirror_cases(rng).write(os.path.join(DATA, "image_mirror.txt"))


if __name__ == "__main__":
    main()
