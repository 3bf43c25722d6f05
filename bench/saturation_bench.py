#!/usr/bin/python3
"""The saturation step of the final deconvolution, on and off, through the
host program.

Night scenes: the 512 x 512 photographs of the levin folder dimmed to half,
with 14 small lights (discs of radius 0.8 to 2.5 pixels, 3 to 40 times full
scale, seeded) drawn in, blurred by levin kernels 2, 4, 6 and 8 (reflected
borders), Gaussian noise of standard deviation 0.01 added, then clipped at
full scale as a camera clips them, written as 16-bit grey PNG files.
Overexposed scenes (no target, to show the other side): the same photographs
at 1.3 times their brightness, without lights, blurred and clipped alike.

Each is restored with the true kernel by `dravik deconvolve` with each method,
with --saturation and with --no-saturation (and with --deblur also blindly by
`dravik deblur`). Measured against the sharp scene clipped at full scale: the
PSNR of the whole image (best integer shift within +-8 pixels, 15-pixel border
trimmed, as bench/host_quality_bench.py) and the PSNR of the rings around the
lights (3 to one kernel size from a light's edge), where the ringing is.

Target: over both sets, night scenes and overexposed scenes weighted alike,
the host's default (the step off) has the higher mean PSNR of the two; the
night scenes alone show what --saturation gains where small lights clip.

    /usr/bin/python3 bench/saturation_bench.py [build/host/dravik] [levin folder] [--deblur]
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from host_quality_bench import program_and_data, psnr_best_shift, read16, write16  # noqa: E402

PHOTOGRAPHS = (8, 9, 10, 11, 12)
KERNELS = (2, 4, 6, 8)
METHODS = (("fast", False), ("regularized", False), ("lucy-richardson", False))  # (method, default of the step)


def night_scene(sharp, seed):
    rng = np.random.default_rng(seed)
    scene = sharp * 0.5
    h, w = scene.shape
    yy, xx = np.mgrid[0:h, 0:w]
    lights = []
    for _ in range(14):
        x, y, r = rng.integers(40, w - 40), rng.integers(40, h - 40), rng.uniform(0.8, 2.5)
        scene[(xx - x) ** 2 + (yy - y) ** 2 <= r * r] = rng.uniform(3.0, 40.0)
        lights.append((x, y, r))
    return scene, lights


def rings(shape, lights, reach):
    h, w = shape
    yy, xx = np.mgrid[0:h, 0:w]
    outer, core = np.zeros(shape, bool), np.zeros(shape, bool)
    for x, y, r in lights:
        d = np.hypot(xx - x, yy - y)
        outer |= d <= r + reach
        core |= d <= r + 3
    return outer & ~core


def ring_psnr(image, truth, mask):
    return 10 * np.log10(1.0 / np.mean((image[mask] - truth[mask]) ** 2)) if mask.any() else float("nan")


def main():
    args = [a for a in sys.argv[1:] if a != "--deblur"]
    blind = len(args) != len(sys.argv) - 1
    dravik, levin = program_and_data(args)
    runs = [(m, ["deconvolve", "--method", m]) for m, _ in METHODS] + ([("deblur", ["deblur"])] if blind else [])
    scores = {}  # (set, run, on) -> [(psnr, ring psnr)]
    print("%-5s %-6s %-6s %-16s %13s %13s %13s" % ("set", "image", "kernel", "run", "blurred", "off", "on"))
    with tempfile.TemporaryDirectory() as folder:
        src, psf, out = (os.path.join(folder, n) for n in ("in.png", "psf.txt", "out.png"))
        for image in PHOTOGRAPHS:
            sharp = cv2.imread(os.path.join(levin, "set12_%02d.png" % image), cv2.IMREAD_GRAYSCALE).astype(np.float64) / 255.0
            for k in KERNELS:
                kernel = np.loadtxt(os.path.join(levin, "kernel_%d.txt" % k))
                kernel /= kernel.sum()
                for name in ("night", "over"):
                    seed = 100 * image + k
                    scene, lights = night_scene(sharp, seed) if name == "night" else (sharp * 1.3, [])
                    truth = np.clip(scene, 0, 1)
                    mask = rings(scene.shape, lights, kernel.shape[0])
                    blurred = np.clip(ndimage.convolve(scene, kernel, mode="reflect") +
                                      np.random.default_rng(seed + 1).normal(0, 0.01, scene.shape), 0, 1)
                    write16(src, blurred)
                    np.savetxt(psf, kernel)
                    before = (psnr_best_shift(blurred, truth), ring_psnr(blurred, truth, mask))
                    for label, command in runs:
                        row = []
                        for on in (False, True):
                            files = [src, psf, out] if command[0] == "deconvolve" else [src, out]
                            switch = "--saturation" if on else "--no-saturation"
                            run = subprocess.run([dravik] + command + [switch] + files, capture_output=True, text=True)
                            if run.returncode != 0:
                                print("failed:", run.stderr.strip().splitlines()[-1:])
                                return 1
                            result = read16(out)
                            score = (psnr_best_shift(result, truth), ring_psnr(result, truth, mask))
                            scores.setdefault((name, label, on), []).append(score)
                            row.append(score)
                        print("%-5s %-6d %-6d %-16s %6.2f/%6.2f %6.2f/%6.2f %6.2f/%6.2f" %
                              (name, image, k, label, *before, *row[0], *row[1]), flush=True)
    print("\nmean PSNR in dB, whole image / rings around the lights")
    verdicts = []
    for label, _ in runs:
        default = dict(METHODS).get(label, False)
        both = {}
        for name in ("night", "over"):
            off = np.mean(scores[(name, label, False)], axis=0)
            on = np.mean(scores[(name, label, True)], axis=0)
            line = "%-5s %-16s off %6.2f/%6.2f  on %6.2f/%6.2f  on - off %+.2f dB" % (name, label, *off, *on, on[0] - off[0])
            both[name] = (off[0], on[0])
            print(line)
        off = np.mean([both[n][0] for n in both])
        on = np.mean([both[n][1] for n in both])
        chosen, other = (on, off) if default else (off, on)
        ok = chosen >= other
        verdicts.append(ok)
        print("both  %-16s off %6.2f  on %6.2f; target: the default (%s) is the better: %s" %
              (label, off, on, "on" if default else "off", "meets" if ok else "misses"))
    return 0 if all(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
