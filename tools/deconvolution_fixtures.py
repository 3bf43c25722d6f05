#!/usr/bin/python3
"""Reference values for tests/regularizeddeconvolution_test.cpp and
tests/lucyrichardson_test.cpp, computed with NumPy, SciPy and scikit-image.

Writes two files of named arrays ("name count" then the values) under tests/data:

regularized_deconvolution.txt
  The one-pass regularised inverse filter on one patch that covers the whole
  image (a 1 x 1 grid with the all-ones window), for a few (shape, weight,
  parameter, prior) cases:
    X = (conj(K) Y + w (conj(Dx) Gx + conj(Dy) Gy)) / (|K|^2 + w (|Dx|^2 + |Dy|^2) + c)
  with the prior term only when the prior is used and w > 0, and the gradient
  term of the denominator only when w > 0. Y is the spectrum of the image placed
  at the shape's offset (floor(M / 2) for same, M - 1 for valid) in a zero image
  of size N + M - 1, K the spectrum of the PSF at the top-left, Dx and Dy those
  of the two-tap difference (c, -c), Gx and Gy those of the priors shifted by one
  pixel along their axis; all at the transform size B = N + M - 1. The result is
  the top-left N of the inverse transform with its negative values set to 0.
    sizes            N.w N.h M.w M.h B.w B.h
    image, psf, priorX, priorY   row by row
    case<i>.setup    shape weight parameter prior
    case<i>.result   N values

lucy_richardson_step.txt
  One classic Richardson-Lucy update of a dim image y started from y itself,
    x1 = y * correlate(y / convolve(y, psf, same), psf, same),
  with zero borders, and scikit-image's own first update,
  skimage.restoration.richardson_lucy(y, psf, num_iter=1, clip=False), which
  starts from 0.5 everywhere and cannot be given another start (the two are
  checked here to be the same formula).
    sizes  N.w N.h M.w M.h
    image, psf, result, skimage

Run from the repository root: /usr/bin/python3 tools/deconvolution_fixtures.py
"""
import os

import numpy as np
from scipy import signal
from skimage import restoration

from named_arrays import NamedArrays

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
rng = np.random.default_rng(20260131)
C = 0.707106781186548


def placed(a, size, offset):
    """a (rows, columns) at offset (x, y) in a zero image of size (w, h)."""
    out = np.zeros((size[1], size[0]))
    out[offset[1]:offset[1] + a.shape[0], offset[0]:offset[0] + a.shape[1]] = a
    return out


def regularized():
    out = NamedArrays()
    put = out.put
    n = (27, 21)
    m = (5, 3)
    b = (n[0] + m[0] - 1, n[1] + m[1] - 1)
    image = rng.uniform(0.05, 0.95, size=(n[1], n[0]))
    psf = rng.uniform(0.0, 1.0, size=(m[1], m[0]))
    psf /= psf.sum()
    prior_x = rng.normal(0.0, 0.2, size=(n[1], n[0]))
    prior_y = rng.normal(0.0, 0.2, size=(n[1], n[0]))
    put("sizes", [n[0], n[1], m[0], m[1], b[0], b[1]])
    put("image", image)
    put("psf", psf)
    put("priorX", prior_x)
    put("priorY", prior_y)

    def spectrum(a):
        return np.fft.rfft2(a, s=(b[1], b[0]))

    k = spectrum(psf)
    dx = spectrum(np.array([[C, -C]]))
    dy = spectrum(np.array([[C], [-C]]))
    cases = [(1, 0.01, 0.001, 0), (1, 0.0, 0.01, 0), (1, -0.5, 0.02, 0), (1, 0.02, 0.001, 1),
             (1, 0.0, 0.01, 1), (0, 0.01, 0.002, 0), (0, 0.03, 0.001, 1)]
    for i, (shape, w, c, prior) in enumerate(cases):
        offset = (m[0] - 1, m[1] - 1) if shape == 0 else (m[0] // 2, m[1] // 2)
        y = spectrum(placed(image, (n[0] + m[0] - 1, n[1] + m[1] - 1), offset))
        numerator = np.conj(k) * y
        denominator = np.abs(k) ** 2 + c
        if w > 0:
            denominator = denominator + w * (np.abs(dx) ** 2 + np.abs(dy) ** 2)
            if prior:
                gx = spectrum(placed(prior_x, (n[0] + 1, n[1]), (1, 0)))
                gy = spectrum(placed(prior_y, (n[0], n[1] + 1), (0, 1)))
                numerator = numerator + w * (np.conj(dx) * gx + np.conj(dy) * gy)
        x = np.fft.irfft2(numerator / denominator, s=(b[1], b[0]))[:n[1], :n[0]]
        put(f"case{i}.setup", [shape, w, c, prior])
        put(f"case{i}.result", np.maximum(x, 0.0))
    return out


def classic_step(y, psf, start):
    blurred = signal.convolve(start, psf, mode="same")
    return start * signal.correlate(y / blurred, psf, mode="same")


def lucy_richardson():
    out = NamedArrays()
    put = out.put
    n = (40, 34)
    m = (7, 5)
    yy, xx = np.mgrid[0:n[1], 0:n[0]]
    scene = 0.15 + 0.1 * np.sin(xx / 3.0) * np.cos(yy / 4.0) + 0.1 * ((xx + 2 * yy) % 17 < 8)
    psf = rng.uniform(0.1, 1.0, size=(m[1], m[0]))
    psf /= psf.sum()
    y = np.clip(signal.convolve(scene, psf, mode="same") + rng.normal(0.0, 0.01, size=scene.shape), 0.02, None)
    assert y.max() < 0.6
    anchor = restoration.richardson_lucy(y, psf, num_iter=1, clip=False)
    assert np.allclose(anchor, classic_step(y, psf, np.full(y.shape, 0.5)), rtol=1e-9, atol=0)
    put("sizes", [n[0], n[1], m[0], m[1]])
    put("image", y)
    put("psf", psf)
    put("result", classic_step(y, psf, y))
    put("skimage", anchor)
    return out


for name, out in (("regularized_deconvolution.txt", regularized()),
                  ("lucy_richardson_step.txt", lucy_richardson())):
    out.write(os.path.join(root, name))
