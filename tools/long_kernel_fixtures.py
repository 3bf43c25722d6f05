#!/usr/bin/python3
"""Reference for tests/finaldeconvolution_test.cpp: a 128 x 128 crop of a
photograph of the levin folder blurred by a long, thin, near-vertical
camera-shake path whose mass lies off the kernel's centre (the 23-pixel
random walk of bench/long_kernel_bench.py), with the PSNR that scikit-image's
Wiener filter reaches on it with the true kernel. The test also runs the
transposed crop with the transposed kernel (a near-horizontal path): the
blur, the noise, the Wiener filter and the PSNR all commute with the
transposition, so the same reference holds.

Each crop is blurred as part of its photograph (the valid convolution of the
crop and a margin of the scene around it, so the border carries real image
content), Gaussian noise of standard deviation 0.01 is added (seeded) and the
blurred crop is rounded to 16 bits, as a host would read it.
skimage.restoration.wiener runs on that 16-bit image at the balances
{1e-3, 3e-3, 1e-2, 3e-2, 1e-1}; the best PSNR is stored. PSNR: peak 1, a
border of 8 pixels trimmed, the best integer shift of at most 3 pixels, the
estimate shifted against the sharp crop (tests/support/Oracles.h,
psnrBestShift).

Writes tests/data/long_kernel_deconvolution.txt, named arrays
("name count" then the values):
    case<i>.size      width height kernel side
    case<i>.sharp     the sharp crop, 8-bit samples, row by row
    case<i>.blurred   the blurred crop, 16-bit samples, row by row
    case<i>.kernel    the kernel, row by row, summing to 1
    case<i>.wiener    the best Wiener PSNR in dB

Run from the repository root: /usr/bin/python3 tools/long_kernel_fixtures.py [levin folder]
"""
import os
import sys

import cv2
import numpy as np
from scipy import signal
from skimage import restoration

from named_arrays import NamedArrays

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
from long_kernel_bench import walk_kernel  # noqa: E402

SIDE = 128
BORDER, SHIFT = 8, 3
BALANCES = (1e-3, 3e-3, 1e-2, 3e-2, 1e-1)
# (photograph, crop corner x, y)
CASES = ((9, 64, 300),)


def psnr_best_shift(estimate, truth):
    h, w = truth.shape
    ref = truth[BORDER:h - BORDER, BORDER:w - BORDER]
    best = np.inf
    for dy in range(-SHIFT, SHIFT + 1):
        for dx in range(-SHIFT, SHIFT + 1):
            cut = estimate[BORDER + dy:h - BORDER + dy, BORDER + dx:w - BORDER + dx]
            best = min(best, np.mean((ref - cut) ** 2))
    return 10 * np.log10(1.0 / best)


def main():
    levin = sys.argv[1] if len(sys.argv) > 1 else (
        os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin"))
    out = NamedArrays()

    def put(name, values):
        # Whole numbers (the 8- and 16-bit samples, the sizes) without a fraction.
        out.put(name, values, lambda v: str(int(v)) if v.is_integer() else repr(v))

    walk = walk_kernel(23, 22)
    for i, (image, x0, y0) in enumerate(CASES):
        kernel = walk
        m = kernel.shape[0]
        h = m // 2
        photo = cv2.imread(os.path.join(levin, "set12_%02d.png" % image), cv2.IMREAD_GRAYSCALE)
        sharp8 = photo[y0:y0 + SIDE, x0:x0 + SIDE]
        scene = photo[y0 - h:y0 + SIDE + m - 1 - h, x0 - h:x0 + SIDE + m - 1 - h].astype(np.float64) / 255.0
        # Same-shape convolution with the kernel's centre at floor(m / 2).
        blurred = signal.convolve(scene, kernel, mode="valid")
        blurred = blurred + np.random.default_rng(20261231 + i).normal(0.0, 0.01, blurred.shape)
        blurred16 = np.clip(np.round(blurred * 65535.0), 0, 65535)
        observed = blurred16 / 65535.0
        sharp = sharp8.astype(np.float64) / 255.0
        wiener = max(psnr_best_shift(restoration.wiener(observed, kernel, b), sharp) for b in BALANCES)
        print("case %d: blurred %.2f dB, Wiener %.2f dB" % (i, psnr_best_shift(observed, sharp), wiener))
        put(f"case{i}.size", [SIDE, SIDE, m])
        put(f"case{i}.sharp", sharp8)
        put(f"case{i}.blurred", blurred16)
        put(f"case{i}.kernel", kernel)
        put(f"case{i}.wiener", [wiener])
    out.write(os.path.join(HERE, "..", "tests", "data", "long_kernel_deconvolution.txt"))


if __name__ == "__main__":
    main()
