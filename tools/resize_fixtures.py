#!/usr/bin/python3
"""References for tests/resize_test.cpp.

tests/data/resize_pad.txt: replicated padding, numpy.pad(mode='edge'), of one
source for each placement code. Arrays (a line "name count", then values):
  pad.source       width, height, then the pixels row by row
  pad.<r>x<c>.<p>  rows r and columns c added with placement p: the result's
                   width, height, then its pixels
The placement codes put (top, left) = (r//2, c//2) for 0 and every code above
6, (0, 0) for 1 and 2, (r, c) for 3 and 4, (r, 0) for 5 and (0, c) for 6.

tests/data/resize_resample.txt: cv2.resize of double images with
INTER_LINEAR and INTER_CUBIC. Arrays:
  resample.<k>.shape   source width, height, target width, height
  resample.<k>.source  pixels
  resample.<k>.linear, resample.<k>.cubic   the cv2 results
"""
import os
import numpy as np
import cv2

from named_arrays import NamedArrays

here = os.path.dirname(__file__)
data = os.path.join(here, "..", "tests", "data")
rng = np.random.default_rng(7)




# ---- replicated padding -----------------------------------------------------
out = NamedArrays()
put = out.put
source = np.arange(1.0, 13.0).reshape(3, 4) * np.array([1.0, -2.0, 3.0, 0.5])  # 4 wide, 3 high
put("pad.source", np.concatenate([[4, 3], source.ravel()]))
for rows, columns in [(3, 2), (4, 5), (0, 0), (1, 0)]:
    for placement in range(8):
        top, left = {1: (0, 0), 2: (0, 0), 3: (rows, columns), 4: (rows, columns),
                     5: (rows, 0), 6: (0, columns)}.get(placement, (rows // 2, columns // 2))
        padded = np.pad(source, ((top, rows - top), (left, columns - left)), mode="edge")
        put(f"pad.{rows}x{columns}.{placement}",
            np.concatenate([[padded.shape[1], padded.shape[0]], padded.ravel()]))
out.write(os.path.join(data, "resize_pad.txt"))

# ---- resampling -------------------------------------------------------------
out = NamedArrays()
put = out.put
cases = [
    (5, 4, 11, 9),    # up in both directions
    (13, 11, 6, 5),   # down in both
    (9, 6, 4, 10),    # down in width, up in height
    (7, 7, 10, 3),    # up in width, down in height
    (8, 6, 4, 3),     # exactly half
    (1, 5, 4, 7),     # a one-pixel-wide source
    (6, 4, 6, 9),     # width unchanged
]
for k, (w, h, tw, th) in enumerate(cases):
    image = rng.uniform(-1.0, 1.0, size=(h, w))
    put(f"resample.{k}.shape", [w, h, tw, th])
    put(f"resample.{k}.source", image)
    put(f"resample.{k}.linear", cv2.resize(image, (tw, th), interpolation=cv2.INTER_LINEAR))
    put(f"resample.{k}.cubic", cv2.resize(image, (tw, th), interpolation=cv2.INTER_CUBIC))
out.write(os.path.join(data, "resize_resample.txt"))
