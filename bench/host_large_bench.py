#!/usr/bin/python3
"""A 24-megapixel RGB photograph through `dravik deblur`: wall time, its split
between the blur estimation and the final deconvolution, and peak memory.

The photograph (6000 x 4000, 8-bit RGB PNG) is the levin folder's boat image
scaled up with a colour tint per channel, blurred by a 31-pixel motion kernel
(kernel 4 of the folder, 27 px, scaled to 31 px and renormalised) with
reflected borders and 1% noise. `dravik -v deblur` reports when it has read
the file, and the engine logs "Final non-blind image deconvolution" when the
estimation is done; the script times those lines as they arrive.

Targets: the estimation takes no longer than the final deconvolution; the peak
resident memory of the process is at most 2 GiB.

    /usr/bin/python3 bench/host_large_bench.py [build/host/dravik] [levin folder]
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
GIB = 1 << 30


def main():
    dravik = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "host", "dravik")
    # The data: the second argument, else $DRAVIK_LEVIN_DIR, else shared/bench-data/levin beside the checkout.
    levin = sys.argv[2] if len(sys.argv) > 2 else (
        os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin"))
    grey = cv2.imread(os.path.join(levin, "set12_10.png"), cv2.IMREAD_GRAYSCALE).astype(np.float32) / 255.0
    big = cv2.resize(grey, (6000, 4000), interpolation=cv2.INTER_CUBIC)
    kernel = np.loadtxt(os.path.join(levin, "kernel_4.txt")).astype(np.float32)
    kernel = np.clip(cv2.resize(kernel, (31, 31), interpolation=cv2.INTER_LINEAR), 0, None)
    kernel /= kernel.sum()
    rng = np.random.default_rng(24)
    channels = []
    for tint in (0.9, 1.0, 0.8):  # B, G, R as OpenCV orders them
        c = cv2.filter2D(big * tint, -1, kernel[::-1, ::-1], borderType=cv2.BORDER_REFLECT)
        channels.append(c + rng.normal(0, 0.01, c.shape).astype(np.float32))
    photo = np.clip(np.round(np.dstack(channels) * 255), 0, 255).astype(np.uint8)
    del big, channels

    with tempfile.TemporaryDirectory() as folder:
        src, out = os.path.join(folder, "large.png"), os.path.join(folder, "large-out.png")
        cv2.imwrite(src, photo)
        del photo
        start = time.monotonic()
        read_at = final_at = done_at = None
        process = subprocess.Popen([dravik, "-v", "deblur", src, out], stderr=subprocess.PIPE, text=True)
        for line in process.stderr:
            now = time.monotonic() - start
            if line.startswith("dravik: read "):
                read_at = now
            elif "Final non-blind image deconvolution" in line:
                final_at = now
            elif line.startswith("dravik: deblur took"):
                done_at = now
            elif not line.startswith("["):
                sys.stdout.write("  " + line)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        peak = usage.ru_maxrss * 1024
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or None in (read_at, final_at, done_at):
        print("dravik deblur failed (exit %d): misses" % code)
        return 1
    estimation, final = final_at - read_at, done_at - final_at
    print("24 MP RGB, 31 px kernel: wall %.1f s, estimation %.1f s, final deconvolution %.1f s, peak memory %.2f GiB"
          % (wall, estimation, final, peak / GIB))
    print("estimation / final deconvolution: %.2f (target <= 1): %s" %
          (estimation / final, "meets" if estimation <= final else "misses"))
    print("peak memory %.2f GiB (target <= 2 GiB): %s" % (peak / GIB, "meets" if peak <= 2 * GIB else "misses"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
