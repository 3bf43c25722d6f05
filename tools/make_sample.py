#!/usr/bin/python3
"""Makes the sample photograph under data/: a sharp photograph blurred by a
known camera-shake kernel, with a little noise, for trying dravik.

Source: set12_10.png of the levin benchmark folder (the 512 x 512 grey
"boat" photograph of the Set12 test images, redistributed by public research
repositories for benchmarking) and kernel_2.txt there (a 17 x 17 camera-shake
kernel of the Levin, Weiss, Durand and Freeman blind-deconvolution data set).

Blur: true 2-D convolution with the kernel, reflected borders (SciPy's
"reflect"), then Gaussian noise of standard deviation 0.01 on the [0, 1]
scale (seed 23), rounded to 8 bits.

Writes data/boat-blurred.png (the blurred photograph), data/boat-sharp.png
(the sharp original, to compare with) and data/boat-kernel.txt (the kernel,
rows of the matrix, to try `dravik deconvolve` with the true kernel).

    /usr/bin/python3 tools/make_sample.py [path of the levin folder]

Without a path it uses $DRAVIK_LEVIN_DIR, else ../shared/bench-data/levin
beside the repository.
"""
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data")


def main():
    levin = sys.argv[1] if len(sys.argv) > 1 else (
        os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin"))
    sharp = np.asarray(Image.open(os.path.join(levin, "set12_10.png")).convert("L"), dtype=np.float64) / 255.0
    kernel = np.loadtxt(os.path.join(levin, "kernel_2.txt"))
    kernel /= kernel.sum()
    blurred = ndimage.convolve(sharp, kernel, mode="reflect")
    blurred += np.random.default_rng(23).normal(0.0, 0.01, blurred.shape)
    out = np.clip(np.round(blurred * 255.0), 0, 255).astype(np.uint8)

    os.makedirs(OUT, exist_ok=True)
    Image.fromarray(out).save(os.path.join(OUT, "boat-blurred.png"))
    Image.fromarray(np.round(sharp * 255.0).astype(np.uint8)).save(os.path.join(OUT, "boat-sharp.png"))
    with open(os.path.join(OUT, "boat-kernel.txt"), "w") as f:
        f.write("# camera-shake kernel of data/boat-blurred.png (17 x 17, sum 1)\n")
        for row in kernel:
            f.write(" ".join("%.9g" % v for v in row) + "\n")


if __name__ == "__main__":
    main()
