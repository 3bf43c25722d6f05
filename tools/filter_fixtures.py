#!/usr/bin/python3
"""Reference values for tests/filter_test.cpp, computed with SciPy, OpenCV and NumPy.

Writes tests/data/filter_fixtures.txt as named arrays ("name count", then the
values). Case <name> of kind <kind> is four arrays:
    <kind>.<name>_params    width height kernelWidth kernelHeight p1 p2 p3
    <kind>.<name>_image     image values, row by row
    <kind>.<name>_kernel    kernel values, row by row
    <kind>.<name>_expected  expected values, row by row
An empty list has count 0.
"""
import math
import os

import cv2
import numpy as np
from scipy.signal import convolve2d

from named_arrays import NamedArrays

rng = np.random.default_rng(20240611)
cases = []


def add(name, kind, image, kernel, expected, p=(0, 0, 0)):
    h, w = image.shape if image is not None else (0, 0)
    kh, kw = kernel.shape if kernel is not None else (0, 0)
    cases.append((name, kind, w, h, kw, kh, p, image, kernel, expected))


def sliced(image, kernel, ax, ay):
    """Convolution with zeros outside, kernel element (ax, ay) on the output pixel."""
    full = convolve2d(image, kernel, mode="full")
    h, w = image.shape
    return full[ay:ay + h, ax:ax + w]


# Row and column filters: anchor floor(K / 2).
for k in (1, 2, 3, 4, 5):
    img = rng.uniform(-2, 2, (5, 9))
    ker = rng.uniform(-1, 1, (1, k))
    add(f"row{k}", "row", img, ker, sliced(img, ker, k // 2, 0))
    img = rng.uniform(-2, 2, (8, 4))
    ker = rng.uniform(-1, 1, (k, 1))
    add(f"column{k}", "column", img, ker, sliced(img, ker, 0, k // 2))
# A kernel longer than the image.
img = rng.uniform(-2, 2, (3, 4))
ker = rng.uniform(-1, 1, (1, 7))
add("row_long", "row", img, ker, sliced(img, ker, 3, 0))

# 2-D core: anchor floor((K - 1) / 2).
for kw, kh in ((1, 1), (3, 3), (2, 2), (4, 3), (5, 2), (3, 6), (7, 7)):
    img = rng.uniform(-2, 2, (6, 11))
    ker = rng.uniform(-1, 1, (kh, kw))
    add(f"conv{kw}x{kh}", "conv2d", img, ker, sliced(img, ker, (kw - 1) // 2, (kh - 1) // 2))
# Wide enough for the vector paths of the filters (rows of 40 and more).
img = rng.uniform(-2, 2, (9, 45))
ker = rng.uniform(-1, 1, (3, 5))
add("conv5x3_wide", "conv2d", img, ker, sliced(img, ker, 2, 1))

# Low-pass (box sums) with kernels equal to or larger than the image in one member.
for w, h, kw, kh in ((7, 5, 3, 3), (6, 4, 4, 2), (5, 4, 6, 3), (4, 4, 4, 4)):
    img = rng.uniform(0, 1, (h, w))
    ker = np.ones((kh, kw))
    add(f"lowpass{w}x{h}_{kw}x{kh}", "lowpass", img, ker, sliced(img, ker, (kw - 1) // 2, (kh - 1) // 2))

# Gaussian kernels: outer products of the 1-D kernels of OpenCV.
for n, sigma in ((3, 0.8), (5, 1.0), (7, 2.5), (9, 0.5), (21, 3.0)):
    g = cv2.getGaussianKernel(n, sigma, ktype=cv2.CV_64F)
    kernel = g @ g.T
    add(f"gausskernel{n}_{sigma}", "gausskernel", None, None, kernel, (n, sigma, 0))
    img = rng.uniform(0, 1, (13, 40))
    c = (n - 1) // 2
    add(f"gaussblur{n}_{sigma}", "gaussblur", img, None, sliced(img, kernel, c, c), (n, sigma, 0))

# Sobel gradients: a steep ramp with noise keeps the squared magnitude above 1,
# so a large threshold passes it unchanged. OpenCV's Sobel is a correlation
# with [-1 0 1; -2 0 2; -1 0 1]; divided by 8 it is the engine's gradient.
img = 12.0 * np.arange(10)[None, :] + 5.0 * np.arange(8)[:, None] + rng.uniform(-1, 1, (8, 10))
gx = cv2.Sobel(img, cv2.CV_64F, 1, 0, ksize=3) / 8.0
gy = cv2.Sobel(img, cv2.CV_64F, 0, 1, ksize=3) / 8.0
add("sobel_magnitude", "sobel", img, None, gx * gx + gy * gy, (1e6, 0, 0))


def single_exp(argument):
    return np.float32(math.exp(float(np.float32(argument))))


def bilateral(image, radius, spatial, rng_sigma, single):
    """Brute force, in the evaluation order and precision of the engine."""
    h, w = image.shape
    T = np.float32 if single else np.float64
    src = image.astype(T)
    s = T(spatial)
    den = T(T(s + s) * s)
    kernel = np.zeros((2 * radius + 1, 2 * radius + 1), dtype=T)
    for j in range(-radius, radius + 1):
        for i in range(-radius, radius + 1):
            kernel[radius + j, radius + i] = T(single_exp(-float(i * i + j * j) / float(den)))
    r = T(rng_sigma)
    q = T(T(r + r) * r)
    out = np.zeros((h, w), dtype=T)
    for y in range(h):
        for x in range(w):
            c = src[y, x]
            total = T(0)
            weights = T(0)
            for yy in range(max(0, y - radius), min(h - 1, y + radius) + 1):
                for xx in range(max(0, x - radius), min(w - 1, x + radius) + 1):
                    v = src[yy, xx]
                    d = T(float(v) - float(c))
                    g = T(single_exp(-float(d) * float(d) / float(q)))
                    wt = T(float(g) * float(kernel[radius + yy - y, radius + xx - x]))
                    total = T(float(total) + float(wt) * float(v))
                    weights = T(float(weights) + float(wt))
            out[y, x] = T(float(total) / float(weights))
    return out


img = rng.uniform(0, 1, (7, 9)).astype(np.float32).astype(np.float64)
for single in (True, False):
    tag = "f32" if single else "f64"
    add(f"bilateral_{tag}_r2", f"bilateral_{tag}", img, None, bilateral(img, 2, 1.5, 0.2, single), (2, 1.5, 0.2))
step = np.where(np.arange(12)[None, :] < 6, 0.1, 0.9) + 0.01 * rng.uniform(-1, 1, (10, 12))
step = step.astype(np.float32).astype(np.float64)
for single in (True, False):
    tag = "f32" if single else "f64"
    add(f"bilateral_{tag}_step", f"bilateral_{tag}", step, None, bilateral(step, 3, 2.0, 0.05, single),
        (3, 2.0, 0.05))

# Rows wide enough for the eight-pixel vector path of the engine.
for w, h, radius, spatial, rng_sigma in ((30, 8, 2, 1.2, 0.15), (27, 7, 3, 2.5, 0.3)):
    img = rng.uniform(0, 1, (h, w)).astype(np.float32).astype(np.float64)
    for single in (True, False):
        tag = "f32" if single else "f64"
        add(f"bilateral_{tag}_wide{w}", f"bilateral_{tag}", img, None, bilateral(img, radius, spatial, rng_sigma, single),
            (radius, spatial, rng_sigma))


out = NamedArrays()
for name, kind, w, h, kw, kh, p, image, kernel, expected in cases:
    out.put_texts(f"{kind}.{name}_params", f"{w} {h} {kw} {kh} {p[0]!r} {p[1]!r} {p[2]!r}".split())
    for field, values in (("image", image), ("kernel", kernel), ("expected", expected)):
        out.put(f"{kind}.{name}_{field}", [] if values is None else values, "%.17g")
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "filter_fixtures.txt")
out.write(path)
print(f"{len(cases)} cases written to {os.path.normpath(path)}")
