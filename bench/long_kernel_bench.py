#!/usr/bin/python3
"""Deconvolution with the true kernel through the host program, on long thin
camera-shake paths and on the blind-deblurring protocol.

1. Long kernels: random-walk paths squeezed to a thin, near-vertical band
   (and their transposes, near-horizontal) of 15 to 31 pixels, centred on
   their bounding box so that a path that lingers at one end has its mass off
   the kernel's centre. Each blurs two 512 x 512 photographs of the levin
   folder (reflected borders, Gaussian noise of standard deviation 0.01,
   seeded); `dravik deconvolve IN PSF OUT` restores them with the true kernel
   and its defaults. Anchor: skimage.restoration.wiener with the true kernel
   at the best balance of {1e-3, 3e-3, 1e-2, 3e-2, 1e-1} for each case.
   Target: no result below its blurred input, none more than 1 dB below the
   anchor.
2. Protocol: images 01-04 with the eight kernels as bench/host_quality_bench.py
   makes them, deconvolved with the true kernel; the mean PSNR against the
   28.9 dB that these cases reached before the border taper spanned the whole
   padding (29.0 dB, less 0.1 dB).

PSNR as bench/host_quality_bench.py measures it (best integer shift within
+-8 pixels, 15-pixel border trimmed).

    /usr/bin/python3 bench/long_kernel_bench.py [build/host/dravik] [levin folder] [--quick]

--quick runs one kernel per size and orientation on one photograph.
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from scipy import ndimage
from skimage import restoration

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from host_quality_bench import program_and_data, protocol_cases, psnr_best_shift, read16, write16  # noqa: E402

PHOTOGRAPHS = (9, 12)
SIZES = (15, 19, 23, 27, 31)
SEEDS_PER_SIZE = 4
BALANCES = (1e-3, 3e-3, 1e-2, 3e-2, 1e-1)
PROTOCOL_FLOOR_DB = 28.9


def walk_kernel(size, seed, squeeze=0.3):
    """A thin random-walk path of `size` x `size` pixels, near-vertical: the
    walk's longer axis spans size - 1.5 pixels along y and its other axis is
    squeezed to `squeeze` of that; bilinear weights, summing to 1."""
    rng = np.random.default_rng(seed)
    x = y = 0.0
    vx, vy = rng.normal(), rng.normal()
    px, py = [], []
    for _ in range(200):
        vx = 0.93 * vx + 0.35 * rng.normal()
        vy = 0.93 * vy + 0.35 * rng.normal()
        x += vx
        y += vy
        px.append(x)
        py.append(y)
    px, py = np.array(px), np.array(py)
    if np.ptp(px) > np.ptp(py):
        px, py = py, px
    px = (px - px.min()) * squeeze * np.ptp(py) / max(np.ptp(px), 1e-9)
    py = py - py.min()
    f = (size - 1.5) / max(np.ptp(py), 1e-9)
    px, py = px * f, py * f
    # Centred on the bounding box, not on the mass.
    px = px - (px.max() + px.min()) / 2 + (size - 1) / 2
    py = py - (py.max() + py.min()) / 2 + (size - 1) / 2
    k = np.zeros((size, size))
    for sx, sy in zip(np.clip(px, 0, size - 1.001), np.clip(py, 0, size - 1.001)):
        ix, iy = int(sx), int(sy)
        fx, fy = sx - ix, sy - iy
        k[iy, ix] += (1 - fx) * (1 - fy)
        k[iy, ix + 1] += fx * (1 - fy)
        k[iy + 1, ix] += (1 - fx) * fy
        k[iy + 1, ix + 1] += fx * fy
    return k / k.sum()


def deconvolve(dravik, folder, blurred, kernel):
    src, psf, out = (os.path.join(folder, n) for n in ("in.png", "psf.txt", "out.png"))
    write16(src, blurred)
    np.savetxt(psf, kernel)
    run = subprocess.run([dravik, "deconvolve", src, psf, out], capture_output=True, text=True)
    if run.returncode != 0:
        return None, run.stderr.strip().splitlines()[-1:]
    return read16(out), None


def long_kernels(dravik, levin, folder, quick):
    print("%-6s %-5s %-5s %-4s %9s %9s %9s %8s" % ("image", "size", "seed", "dir", "blurred", "ours", "wiener", "verdict"))
    failures, gains, margins = 0, [], []
    for image in PHOTOGRAPHS[:1] if quick else PHOTOGRAPHS:
        sharp = cv2.imread(os.path.join(levin, "set12_%02d.png" % image), cv2.IMREAD_GRAYSCALE).astype(np.float64) / 255.0
        for size in SIZES:
            for seed in range(1 if quick else SEEDS_PER_SIZE):
                walk = walk_kernel(size, 1000 * size + seed)
                for direction, kernel in (("v", walk), ("h", walk.T.copy())):
                    rng = np.random.default_rng([image, size, seed, direction == "h"])
                    blurred = ndimage.convolve(sharp, kernel, mode="reflect") + rng.normal(0, 0.01, sharp.shape)
                    before = psnr_best_shift(np.clip(blurred, 0, 1), sharp)
                    wiener = max(psnr_best_shift(restoration.wiener(blurred, kernel, b), sharp) for b in BALANCES)
                    result, error = deconvolve(dravik, folder, blurred, kernel)
                    if result is None:
                        failures += 1
                        print("%-6d %-5d %-5d %-4s %9.2f %9s %9.2f   failed %s" % (image, size, seed, direction, before,
                                                                               "-", wiener, error))
                        continue
                    after = psnr_best_shift(result, sharp)
                    ok = after >= before and after >= wiener - 1.0
                    failures += 0 if ok else 1
                    gains.append(after - before)
                    margins.append(after - wiener)
                    print("%-6d %-5d %-5d %-4s %9.2f %9.2f %9.2f %8s" % (image, size, seed, direction, before, after,
                                                                        wiener, "ok" if ok else "MISS"), flush=True)
    if gains:
        print("long kernels: %d cases, mean gain %.2f dB over blurred (least %.2f), mean %+.2f dB against Wiener "
              "(least %+.2f); target: never below blurred, never more than 1 dB under Wiener: %s" %
              (len(gains), np.mean(gains), min(gains), np.mean(margins), min(margins),
               "meets" if failures == 0 else "misses (%d)" % failures))
    return failures == 0 and bool(gains)


def protocol(dravik, levin, folder):
    scores = []
    for i, k, sharp, kernel, blurred in protocol_cases(levin):
        result, error = deconvolve(dravik, folder, blurred, kernel)
        if result is None:
            print("protocol set12_%02d kernel %d failed: %s" % (i, k, error))
            return False
        scores.append(psnr_best_shift(result, sharp))
    mean = float(np.mean(scores))
    print("protocol, true kernel: mean %.2f dB over %d cases (least %.2f); target: at least %.1f dB: %s" %
          (mean, len(scores), min(scores), PROTOCOL_FLOOR_DB, "meets" if mean >= PROTOCOL_FLOOR_DB else "misses"))
    return mean >= PROTOCOL_FLOOR_DB


def main():
    args = [a for a in sys.argv[1:] if a != "--quick"]
    quick = len(args) != len(sys.argv) - 1
    dravik, levin = program_and_data(args)
    with tempfile.TemporaryDirectory() as folder:
        first = long_kernels(dravik, levin, folder, quick)
        second = protocol(dravik, levin, folder)
    return 0 if first and second else 1


if __name__ == "__main__":
    sys.exit(main())
