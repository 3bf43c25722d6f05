#!/usr/bin/python3
"""Blind deblurring quality through the host program, with its defaults.

Images 01-04 of the levin folder, each blurred by each of its 8 kernels
(reflected borders, Gaussian noise of standard deviation 0.01 on the [0, 1]
scale, seeded), written as 16-bit grey PNG files and deblurred by
`dravik deblur IN OUT` with no options. Prints per case and on average the
PSNR of the blurred input and of the result against the sharp image (best
integer shift within +-8 pixels, 15-pixel border trimmed), and the mean gain
against the target of the motion-estimation benchmark.

    /usr/bin/python3 bench/host_quality_bench.py [build/host/dravik] [levin folder]
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_GAIN_DB = 3.0  # the mean gain that the motion-estimation benchmark is held to
BORDER = 15
SHIFT = 8


def psnr_best_shift(result, sharp):
    h, w = sharp.shape
    ref = sharp[BORDER:h - BORDER, BORDER:w - BORDER]
    best = -1e9
    for dy in range(-SHIFT, SHIFT + 1):
        for dx in range(-SHIFT, SHIFT + 1):
            cut = result[BORDER + dy:h - BORDER + dy, BORDER + dx:w - BORDER + dx]
            mse = np.mean((cut - ref) ** 2)
            best = max(best, 10 * np.log10(1.0 / max(mse, 1e-20)))
    return best


def write16(path, image):
    cv2.imwrite(path, np.clip(np.round(image * 65535.0), 0, 65535).astype(np.uint16))


def read16(path):
    a = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert a is not None and a.dtype == np.uint16 and a.ndim == 2, "the result is not a 16-bit grey image"
    return a.astype(np.float64) / 65535.0


def program_and_data(args):
    """The host program and the levin folder: the first and second of `args`,
    else build/host/dravik of the checkout and $DRAVIK_LEVIN_DIR, else
    shared/bench-data/levin beside the checkout."""
    dravik = args[0] if args else os.path.join(HERE, "..", "build", "host", "dravik")
    levin = args[1] if len(args) > 1 else (
        os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin"))
    return dravik, levin


def protocol_cases(levin):
    """The 32 cases: (image, kernel number, sharp, kernel, blurred) for images
    01-04 and kernels 1-8, reflected borders, seeded noise of 0.01."""
    rng = np.random.default_rng(2009)
    for i in range(1, 5):
        sharp = cv2.imread(os.path.join(levin, "set12_%02d.png" % i), cv2.IMREAD_GRAYSCALE).astype(np.float64) / 255.0
        for k in range(1, 9):
            kernel = np.loadtxt(os.path.join(levin, "kernel_%d.txt" % k))
            kernel /= kernel.sum()
            blurred = ndimage.convolve(sharp, kernel, mode="reflect") + rng.normal(0, 0.01, sharp.shape)
            yield i, k, sharp, kernel, blurred


def main():
    dravik, levin = program_and_data(sys.argv[1:])
    gains, failures = [], 0
    print("%-8s %-7s %10s %10s %8s" % ("image", "kernel", "blurred", "result", "gain"))
    with tempfile.TemporaryDirectory() as folder:
        for i, k, sharp, _, blurred in protocol_cases(levin):
            src, out = os.path.join(folder, "in.png"), os.path.join(folder, "out.png")
            write16(src, blurred)
            run = subprocess.run([dravik, "deblur", src, out], capture_output=True, text=True)
            before = psnr_best_shift(np.clip(blurred, 0, 1), sharp)
            if run.returncode != 0:
                failures += 1
                print("%-8s %-7s %10.2f %10s   %s" % ("set12_%02d" % i, k, before, "failed",
                                                      run.stderr.strip().splitlines()[-1:]))
                continue
            after = psnr_best_shift(read16(out), sharp)
            gains.append(after - before)
            print("%-8s %-7s %10.2f %10.2f %8.2f" % ("set12_%02d" % i, k, before, after, after - before))
    if not gains:
        print("no case ran: misses")
        return 1
    mean = float(np.mean(gains))
    print("mean gain %.2f dB over %d cases (%d failed); target %.1f dB: %s" %
          (mean, len(gains), failures, TARGET_GAIN_DB, "meets" if mean >= TARGET_GAIN_DB and failures == 0 else "misses"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
