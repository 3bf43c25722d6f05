#!/usr/bin/python3
"""Real camera-shake photographs through `dravik deblur`, and whether the
host's sRGB linearisation default suits camera files.

1. Sheets: each photograph of the real folder is deblurred with the host's
   defaults and the kernel size its README gives, and once more with the
   other linearisation choice. One PNG sheet per photograph goes into
   FOLDER: the input and the result side by side, and below them 1:1 crops
   of the input, the result and the other choice's result, labelled.

2. Linear light, measured: images 05-12 of the levin folder, taken as
   sRGB-encoded photographs, are decoded to linear light, blurred there by
   the folder's kernels (reflected borders), given Gaussian noise of standard
   deviation 0.01 on the [0, 1] scale (seeded) and encoded again into 8-bit
   PNG files, as a camera would record them; the same images are also
   blurred in their encoded values. Each is deblurred with `--linearize` and
   with `--no-linearize`. PSNR against the sharp encoded image takes the
   best integer shift within +-8 pixels and trims a 15-pixel border.

Target: on each synthetic set the choice that matches how it was blurred
gains more on average than the other ("meets" or "misses"). The script also
prints how far the host's default falls behind on each set; which default
suits real camera files is judged from the sheets as well.

    /usr/bin/python3 bench/real_photos_bench.py FOLDER [dravik] [--jobs N]

The photographs are in $DRAVIK_REAL_DIR, else ../shared/bench-data/real
beside the checkout; the levin folder as bench/host_quality_bench.py finds it. Put FOLDER outside the repository
or under build/.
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

from host_quality_bench import aligned_error, levin_folder, psnr

HERE = os.path.dirname(os.path.abspath(__file__))
# The photographs and the kernel size that covers each one's blur (the folder's README).
PHOTOS = [("roma.png", 55), ("fishes.jpg", 45), ("clock.png", 41), ("summerhouse.jpg", 45)]
SHEET_WIDTH = 1600
CROP = 400


def srgb_decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def srgb_encode(v):
    v = np.clip(v, 0, 1)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def host_default_linearizes(dravik):
    text = subprocess.run([dravik, "deblur", "--help"], capture_output=True, text=True).stdout
    line = text[text.index("--linearize"):].splitlines()[1]
    return "(default: on)" in line


def deblur(dravik, src, out, options):
    run = subprocess.run([dravik, "deblur", *options, src, out], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("dravik deblur %s: %s" % (os.path.basename(src), run.stderr.strip()))


def labelled(image, text):
    image = image.copy()
    cv2.rectangle(image, (0, 0), (12 * len(text) + 16, 30), (0, 0, 0), -1)
    cv2.putText(image, text, (8, 22), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (255, 255, 255), 1, cv2.LINE_AA)
    return image


def sheet(photo, result, other, default_name, other_name):
    """Input | result scaled to SHEET_WIDTH, over 1:1 crops of input, result and the other result
    around the point of most detail."""
    h, w = photo.shape[:2]
    scale = min(1.0, SHEET_WIDTH / (2 * w))
    size = (int(round(w * scale)), int(round(h * scale)))
    top = np.hstack([labelled(cv2.resize(photo, size, interpolation=cv2.INTER_AREA), "input"),
                     labelled(cv2.resize(result, size, interpolation=cv2.INTER_AREA), "result, " + default_name)])
    grey = cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY).astype(np.float64)
    detail = cv2.blur(np.abs(cv2.Laplacian(grey, cv2.CV_64F)), (CROP // 2, CROP // 2))
    c = min(CROP, h, w)
    detail = detail[c // 2:h - c // 2 + 1, c // 2:w - c // 2 + 1]
    y, x = np.unravel_index(int(np.argmax(detail)), detail.shape)
    crops = [labelled(a[y:y + c, x:x + c], t) for a, t in
             ((photo, "input 1:1"), (result, default_name + " 1:1"), (other, other_name + " 1:1"))]
    bottom = np.hstack(crops)
    width = max(top.shape[1], bottom.shape[1])
    pad = lambda a: cv2.copyMakeBorder(a, 0, 8, 0, width - a.shape[1], cv2.BORDER_CONSTANT, value=(64, 64, 64))
    return np.vstack([pad(top), pad(bottom)])


def linear_light_cases(levin):
    """(name, sharp encoded, blurred in linear light, blurred in encoded values) per case."""
    rng = np.random.default_rng(2200)
    out = []
    for j, i in enumerate(range(5, 13)):
        sharp = cv2.imread(os.path.join(levin, "set12_%02d.png" % i), cv2.IMREAD_GRAYSCALE) / 255.0
        kernel = np.loadtxt(os.path.join(levin, "kernel_%d.txt" % (j + 1)))
        kernel /= kernel.sum()
        noise = rng.normal(0, 0.01, sharp.shape)
        linear = srgb_encode(ndimage.convolve(srgb_decode(sharp), kernel, mode="reflect") + noise)
        encoded = ndimage.convolve(sharp, kernel, mode="reflect") + noise
        out.append(("set12_%02d/k%d" % (i, j + 1), sharp, linear, encoded))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="where the sheets go")
    parser.add_argument("dravik", nargs="?", default=os.path.join(HERE, "..", "build", "host", "dravik"))
    parser.add_argument("--jobs", type=int, default=4)
    a = parser.parse_args()
    os.makedirs(a.folder, exist_ok=True)
    on = host_default_linearizes(a.dravik)
    default_name, other_name = ("--linearize", "--no-linearize") if on else ("--no-linearize", "--linearize")
    print("host default: %s" % default_name)
    real = os.environ.get("DRAVIK_REAL_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "real")
    levin = levin_folder()

    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(max(1, a.jobs)) as pool:
        jobs = []
        for name, size in PHOTOS:
            src = os.path.join(real, name)
            for tag, options in (("default", []), ("other", [other_name])):
                out = os.path.join(tmp, "%s-%s.png" % (os.path.splitext(name)[0], tag))
                jobs.append(pool.submit(deblur, a.dravik, src, out, ["--kernel-size", str(size), *options]))
        cases = linear_light_cases(levin)
        measured = []
        for n, (name, sharp, linear, encoded) in enumerate(cases):
            for blur, image in (("linear", linear), ("encoded", encoded)):
                src = os.path.join(tmp, "%d-%s.png" % (n, blur))
                cv2.imwrite(src, np.clip(np.round(image * 255), 0, 255).astype(np.uint8))
                for flag in ("--linearize", "--no-linearize"):
                    out = os.path.join(tmp, "%d-%s%s.png" % (n, blur, flag))
                    measured.append((n, blur, flag, src, out, pool.submit(deblur, a.dravik, src, out, [flag])))
        for job in jobs:
            job.result()
        for name, _ in PHOTOS:
            stem = os.path.splitext(name)[0]
            photo = cv2.imread(os.path.join(real, name), cv2.IMREAD_COLOR)
            result = cv2.imread(os.path.join(tmp, stem + "-default.png"), cv2.IMREAD_COLOR)
            other = cv2.imread(os.path.join(tmp, stem + "-other.png"), cv2.IMREAD_COLOR)
            path = os.path.join(a.folder, stem + "-sheet.png")
            cv2.imwrite(path, sheet(photo, result, other, default_name, other_name))
            print("sheet: %s" % path)

        gains = {}
        for n, blur, flag, src, out, job in measured:
            job.result()
            sharp = cases[n][1]
            before = psnr(aligned_error(cv2.imread(src, cv2.IMREAD_GRAYSCALE) / 255.0, sharp))
            after = psnr(aligned_error(cv2.imread(out, cv2.IMREAD_GRAYSCALE) / 255.0, sharp))
            gains.setdefault((blur, flag), []).append(after - before)

    print("%-14s %14s %14s  (gain over the blurred input, dB)" % ("case", "--linearize", "--no-linearize"))
    for blur in ("linear", "encoded"):
        print("blurred in %s %s:" % (blur, "light" if blur == "linear" else "values"))
        for n, case in enumerate(cases):
            print("  %-12s %+14.2f %+14.2f" % (case[0], gains[(blur, "--linearize")][n], gains[(blur, "--no-linearize")][n]))
        print("  %-12s %+14.2f %+14.2f" % ("mean", np.mean(gains[(blur, "--linearize")]),
                                            np.mean(gains[(blur, "--no-linearize")])))
    mean = {key: float(np.mean(value)) for key, value in gains.items()}
    matched = (mean[("linear", "--linearize")] > mean[("linear", "--no-linearize")] and
               mean[("encoded", "--no-linearize")] > mean[("encoded", "--linearize")])
    for blur in ("linear", "encoded"):
        best = max(mean[(blur, "--linearize")], mean[(blur, "--no-linearize")])
        print("the default %s on the %s set: %.2f dB behind the better choice" %
              (default_name, "linear-light" if blur == "linear" else "encoded-value", best - mean[(blur, default_name)]))
    print("the matching choice gains more on both sets (target): %s" % ("meets" if matched else "misses"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
