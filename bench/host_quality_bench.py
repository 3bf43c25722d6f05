#!/usr/bin/python3
"""Blind deblurring quality through the host program, with its defaults, on
two sets of cases.

- protocol: images 01-04 of the levin folder, each blurred by each of its 8
  kernels (32 cases).
- second: images 05-12 of the same folder, each blurred by 3 of 8 random-walk
  camera-shake kernels of 15 to 31 pixels made here from a fixed seed
  (24 cases).

Each case: reflected borders, Gaussian noise of standard deviation 0.01 on the
[0, 1] scale (seeded), written as a 16-bit grey PNG file and deblurred by
`dravik deblur IN OUT`, and deconvolved with its true kernel by
`dravik deconvolve IN KERNEL OUT` with the same deconvolution settings. PSNR
against the sharp image takes the best integer shift within +-8 pixels and
trims a 15-pixel border; the error ratio is the squared error of the blind
result over that of the true-kernel result, each at its best shift.

Targets per set: mean gain over the blurred input >= 4.5 dB, error ratio <= 3
on at least 80% of the cases, no result below its blurred input.

    /usr/bin/python3 bench/host_quality_bench.py [dravik] [levin folder]
        [--set protocol|second|both] [--jobs N] [--brief] [-- dravik options]

The levin folder defaults to $DRAVIK_LEVIN_DIR, else
../shared/bench-data/levin beside the checkout. Options after `--` go to
`dravik deblur`, and those of the final deconvolution also to
`dravik deconvolve` (to measure other settings than the defaults). `--jobs`
cases run at once (default 4).
"""
import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_GAIN_DB = 4.5
TARGET_RATIO = 3.0
TARGET_SHARE = 0.8
BORDER = 15
SHIFT = 8
# Options of `dravik deblur` that `dravik deconvolve` takes too, and whether they take a value.
FINAL_OPTIONS = {"--method": True, "--weight": True, "--lr-iterations": True, "--denoise": False,
                 "--no-denoise": False, "--denoise-strength": True, "--linearize": False,
                 "--no-linearize": False, "--precision": True}


def levin_folder():
    """$DRAVIK_LEVIN_DIR, else shared/bench-data/levin beside the checkout."""
    return os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin")


def program_and_data(args):
    """The host program and the levin folder: the first and second of `args`,
    else build/host/dravik of the checkout and the levin folder above."""
    dravik = args[0] if args else os.path.join(HERE, "..", "build", "host", "dravik")
    return dravik, args[1] if len(args) > 1 else levin_folder()


def aligned_error(result, sharp):
    """The least mean squared error over integer shifts within +-SHIFT, border trimmed."""
    h, w = sharp.shape
    ref = sharp[BORDER:h - BORDER, BORDER:w - BORDER]
    best = np.inf
    for dy in range(-SHIFT, SHIFT + 1):
        for dx in range(-SHIFT, SHIFT + 1):
            cut = result[BORDER + dy:h - BORDER + dy, BORDER + dx:w - BORDER + dx]
            best = min(best, float(np.mean((cut - ref) ** 2)))
    return max(best, 1e-20)


def psnr(error):
    return 10 * np.log10(1.0 / error)


def psnr_best_shift(result, sharp):
    return psnr(aligned_error(result, sharp))


def write16(path, image):
    cv2.imwrite(path, np.clip(np.round(image * 65535.0), 0, 65535).astype(np.uint16))


def read16(path):
    a = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert a is not None and a.dtype == np.uint16 and a.ndim == 2, "the result is not a 16-bit grey image"
    return a.astype(np.float64) / 65535.0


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


def random_walk_kernel(rng, size):
    """A camera-shake path: a walk whose heading turns a little at each step and
    whose speed varies, drawn with bilinear weights into a size x size kernel so
    that its longer extent spans size - 2 pixels; sum 1."""
    steps = 400
    heading = rng.uniform(0, 2 * np.pi)
    turn = rng.normal(0, 0.08, steps).cumsum() + rng.normal(0, 0.02) * np.arange(steps)
    speed = np.clip(1 + rng.normal(0, 0.4, steps).cumsum() / np.sqrt(steps) * 3, 0.1, None)
    path = np.cumsum(np.stack([speed * np.cos(heading + turn), speed * np.sin(heading + turn)], 1), 0)
    path -= (path.max(0) + path.min(0)) / 2
    path *= (size - 3) / max(np.ptp(path, 0).max(), 1e-9)
    path += (size - 1) / 2
    kernel = np.zeros((size, size))
    for x, y in path:
        x0, y0 = int(np.floor(x)), int(np.floor(y))
        fx, fy = x - x0, y - y0
        for yy, xx, wt in ((y0, x0, (1 - fx) * (1 - fy)), (y0, x0 + 1, fx * (1 - fy)),
                           (y0 + 1, x0, (1 - fx) * fy), (y0 + 1, x0 + 1, fx * fy)):
            kernel[min(max(yy, 0), size - 1), min(max(xx, 0), size - 1)] += wt
    return kernel / kernel.sum()


def cases(levin, which):
    """(set, image name, kernel name, sharp, kernel, blurred) per case, in a fixed order."""
    out = []
    if which in ("protocol", "both"):
        for i, k, sharp, kernel, blurred in protocol_cases(levin):
            out.append(("protocol", "set12_%02d" % i, str(k), sharp, kernel, blurred))
    if which in ("second", "both"):
        rng = np.random.default_rng(1531)
        sizes = [15, 17, 19, 21, 23, 25, 27, 31]
        kernels = [random_walk_kernel(rng, s) for s in sizes]
        for j, i in enumerate(range(5, 13)):
            sharp = cv2.imread(os.path.join(levin, "set12_%02d.png" % i), cv2.IMREAD_GRAYSCALE) / 255.0
            for k in (j, (j + 3) % 8, (j + 5) % 8):
                blurred = ndimage.convolve(sharp, kernels[k], mode="reflect") + rng.normal(0, 0.01, sharp.shape)
                out.append(("second", "set12_%02d" % i, "walk%d" % sizes[k], sharp, kernels[k], blurred))
    return out


def final_options(options):
    kept, i = [], 0
    while i < len(options):
        name = options[i].split("=")[0]
        takes = FINAL_OPTIONS.get(name)
        step = 2 if takes and "=" not in options[i] else 1
        if takes is not None:
            kept += options[i:i + step]
        i += step if takes is not None else 1
    return kept


def run_case(dravik, options, folder, index, case):
    _, _, _, sharp, kernel, blurred = case
    src, out, true_out = (os.path.join(folder, "%d-%s.png" % (index, n)) for n in ("in", "out", "true"))
    kernel_file = os.path.join(folder, "%d-kernel.txt" % index)
    write16(src, blurred)
    np.savetxt(kernel_file, kernel, fmt="%.9g")
    before = aligned_error(np.clip(blurred, 0, 1), sharp)
    blind = subprocess.run([dravik, "deblur", *options, src, out], capture_output=True, text=True)
    true = subprocess.run([dravik, "deconvolve", *final_options(options), src, kernel_file, true_out],
                          capture_output=True, text=True)
    for run in (blind, true):
        if run.returncode != 0:
            return before, None, None, (run.stderr.strip().splitlines() or ["exit %d" % run.returncode])[-1]
    return before, aligned_error(read16(out), sharp), aligned_error(read16(true_out), sharp), None


def summarise(name, rows):
    """Prints the set's figures against the targets; True when it meets all three."""
    done = [r for r in rows if r[1] is not None]
    failed = len(rows) - len(done)
    gains = [psnr(after) - psnr(before) for before, after, _ in done]
    ratios = [after / true for _, after, true in done]
    true_gains = [psnr(true) - psnr(before) for before, _, true in done]
    if not done:
        print("%s: no case ran: misses" % name)
        return False
    mean, share, worst = float(np.mean(gains)), float(np.mean([r <= TARGET_RATIO for r in ratios])), min(gains)
    print("%s: %d cases (%d failed); true kernel %+.2f dB" % (name, len(rows), failed, float(np.mean(true_gains))))
    verdicts = [
        ("mean gain %+.2f dB (target >= %.1f dB)" % (mean, TARGET_GAIN_DB), mean >= TARGET_GAIN_DB),
        ("error ratio <= %g on %.0f%% of the cases (target >= %.0f%%)" % (TARGET_RATIO, 100 * share, 100 * TARGET_SHARE),
         share >= TARGET_SHARE),
        ("worst gain %+.2f dB (target: no case below its blurred input)" % worst, worst >= 0.0 and failed == 0),
    ]
    for text, ok in verdicts:
        print("  %s: %s" % (text, "meets" if ok else "misses"))
    return all(ok for _, ok in verdicts)


def main():
    args, options = sys.argv[1:], []
    if "--" in args:
        at = args.index("--")
        args, options = args[:at], args[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dravik", nargs="?")
    parser.add_argument("levin", nargs="?")
    parser.add_argument("--set", choices=("protocol", "second", "both"), default="both")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--brief", action="store_true", help="print only the summaries")
    a = parser.parse_args(args)
    a.dravik, a.levin = program_and_data([x for x in (a.dravik, a.levin) if x])
    todo = cases(a.levin, a.set)
    if options:
        print("dravik options: %s" % " ".join(options))
    with tempfile.TemporaryDirectory() as folder, ThreadPoolExecutor(max(1, a.jobs)) as pool:
        results = list(pool.map(lambda ic: run_case(a.dravik, options, folder, *ic), enumerate(todo)))
    if not a.brief:
        print("%-8s %-8s %-7s %8s %8s %8s %7s %6s" %
              ("set", "image", "kernel", "blurred", "result", "true", "gain", "ratio"))
    rows = {}
    for (set_name, image, kernel, *_), (before, after, true, error) in zip(todo, results):
        rows.setdefault(set_name, []).append((before, after, true))
        if a.brief:
            continue
        if error is not None:
            print("%-8s %-8s %-7s %8.2f   failed: %s" % (set_name, image, kernel, psnr(before), error))
        else:
            print("%-8s %-8s %-7s %8.2f %8.2f %8.2f %+7.2f %6.2f" %
                  (set_name, image, kernel, psnr(before), psnr(after), psnr(true),
                   psnr(after) - psnr(before), after / true))
    met = [summarise(name, rows[name]) for name in ("protocol", "second") if name in rows]
    print("overall: %s" % ("meets" if all(met) else "misses"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
