#!/usr/bin/python3
"""Large photographs through the `dravik` program: the 24-megapixel deblur, its
phases, its speed-up over one CPU, and the lens estimation at 12 and 24
megapixels, each with its peak memory and page faults.

The deblur photograph (6000 x 4000, 8-bit RGB PNG) is the levin folder's boat
image scaled up with a colour tint per channel, blurred by a 31-pixel motion
kernel (kernel 4 of the folder, 27 px, scaled to 31 px and renormalised) with
reflected borders and 1% noise. The lens photographs (4243 x 2828 and
6000 x 4000) are the same scene blurred per channel by Gaussians of sigma
1.2, 1.5 and 1.8 with 1% noise.

The phases are timed from the lines `dravik -v` writes as they arrive:
  read                 start to "dravik: read ..."
  region selection     the last "Convert image to grayscale for kernel
                       estimation" to "Building image pyramid" (grey image,
                       saturation masks, score map and window sum)
  estimation           "Building image pyramid" to "Final non-blind image
                       deconvolution"
  final deconvolution  to the engine's "Done"
  PNG write            as "dravik: writing took" reports it
The same deblur runs once more with --saturation for its peak memory.
The written PNG's size is held against OpenCV's PNG encoder at zlib level 6
(the level libpng uses by default) on the same image.

Each command's peak resident memory and page faults (minor + major) come from
its rusage. The speed-up runs the same deblur under `taskset -c 0` (one CPU);
the anchor of every other row is its target. Each row prints "meets" or
"misses". The machine may be shared: the figures are as noisy as its load.

    /usr/bin/python3 bench/host_large_bench.py [build/host/dravik] [levin folder]
        [--no-lens] [--no-one-cpu]
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
GIB = 1 << 30


def scene(levin, width, height):
    grey = cv2.imread(os.path.join(levin, "set12_10.png"), cv2.IMREAD_GRAYSCALE).astype(np.float32) / 255.0
    return cv2.resize(grey, (width, height), interpolation=cv2.INTER_CUBIC)


def to_bytes(channels):
    return np.clip(np.round(np.dstack(channels) * 255), 0, 255).astype(np.uint8)


def motion_photo(levin):
    big = scene(levin, 6000, 4000)
    kernel = np.loadtxt(os.path.join(levin, "kernel_4.txt")).astype(np.float32)
    kernel = np.clip(cv2.resize(kernel, (31, 31), interpolation=cv2.INTER_LINEAR), 0, None)
    kernel /= kernel.sum()
    rng = np.random.default_rng(24)
    channels = []
    for tint in (0.9, 1.0, 0.8):  # B, G, R as OpenCV orders them
        c = cv2.filter2D(big * tint, -1, kernel[::-1, ::-1], borderType=cv2.BORDER_REFLECT)
        channels.append(c + rng.normal(0, 0.01, c.shape).astype(np.float32))
    return to_bytes(channels)


def lens_photo(levin, width, height):
    big = scene(levin, width, height)
    rng = np.random.default_rng(12)
    channels = []
    for sigma in (1.8, 1.5, 1.2):  # B, G, R
        c = cv2.GaussianBlur(big, (0, 0), sigma, borderType=cv2.BORDER_REFLECT)
        channels.append(c + rng.normal(0, 0.01, c.shape).astype(np.float32))
    return to_bytes(channels)


def run(command, marks):
    """Runs `command`; returns (exit code, wall seconds, {mark: seconds}, rusage, lines)."""
    start = time.monotonic()
    seen = {}
    lines = []
    process = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    for line in process.stderr:
        now = time.monotonic() - start
        lines.append(line)
        for name, test in marks.items():
            if test(line):
                seen[name] = now
    _, status, usage = os.wait4(process.pid, 0)
    return os.waitstatus_to_exitcode(status), time.monotonic() - start, seen, usage, lines


def faults(usage):
    return usage.ru_minflt + usage.ru_majflt


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, value, unit, target, meets):
        self.rows.append((what, value, unit, target, "meets" if meets else "misses"))

    def note(self, what, value, unit):
        self.rows.append((what, value, unit, "", ""))

    def show(self):
        width = max(len(r[0]) for r in self.rows)
        for what, value, unit, target, verdict in self.rows:
            shown = ("%.2f" % value) if isinstance(value, float) else str(value)
            print("  %-*s %10s %-4s %-12s %s" % (width, what, shown, unit, target, verdict))


DEBLUR_MARKS = {
    "read": lambda l: l.startswith("dravik: read "),
    "grey": lambda l: "Convert image to grayscale for kernel estimation" in l,
    "pyramid": lambda l: l.startswith("Building image pyramid"),
    "final": lambda l: "Final non-blind image deconvolution" in l,
    "done": lambda l: "Done" in l and not l.startswith("["),
}


def deblur(dravik, src, out, one_cpu=False, options=()):
    command = ([ "taskset", "-c", "0"] if one_cpu else []) + [dravik, "-v", "deblur", *options, src, out]
    code, wall, seen, usage, lines = run(command, DEBLUR_MARKS)
    write = None
    for line in lines:
        if line.startswith("dravik: writing took "):
            write = float(line.split()[3])
    if code != 0 or len(seen) != len(DEBLUR_MARKS) or write is None:
        sys.stdout.write("".join(l for l in lines if not l.startswith("["))[-2000:])
        raise SystemExit("dravik deblur failed (exit %d): misses" % code)
    return wall, seen, write, usage


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = {a for a in sys.argv[1:] if a.startswith("--")}
    dravik = args[0] if args else os.path.join(HERE, "..", "build", "host", "dravik")
    # The data: the second argument, else $DRAVIK_LEVIN_DIR, else shared/bench-data/levin beside the checkout.
    levin = args[1] if len(args) > 1 else (
        os.environ.get("DRAVIK_LEVIN_DIR") or os.path.join(HERE, "..", "..", "shared", "bench-data", "levin"))
    table = Table()
    print("host_large_bench: %d hardware threads, load average %.1f at the start" %
          (os.cpu_count(), os.getloadavg()[0]))

    with tempfile.TemporaryDirectory() as folder:
        src, out = os.path.join(folder, "large.png"), os.path.join(folder, "large-out.png")
        cv2.imwrite(src, motion_photo(levin))

        wall, seen, write, usage = deblur(dravik, src, out)
        selection = seen["pyramid"] - seen["grey"]
        final = seen["done"] - seen["final"]
        written = os.path.getsize(out)
        anchor = os.path.join(folder, "anchor.png")
        cv2.imwrite(anchor, cv2.imread(out, cv2.IMREAD_UNCHANGED), [cv2.IMWRITE_PNG_COMPRESSION, 6])
        size_ratio = written / os.path.getsize(anchor)
        table.add("deblur 24 MP RGB, 31 px kernel: wall", wall, "s", "<= 8", wall <= 8)
        table.note("  read", seen["read"], "s")
        table.add("  region selection", selection, "s", "<= 0.5", selection <= 0.5)
        table.note("  estimation", seen["final"] - seen["pyramid"], "s")
        table.add("  final deconvolution", final, "s", "<= 5", final <= 5)
        table.add("  PNG write", write, "s", "<= 1.5", write <= 1.5)
        table.add("  PNG file / OpenCV level 6", size_ratio, "x", "<= 1.2", size_ratio <= 1.2)
        table.add("  peak memory", usage.ru_maxrss * 1024 / GIB, "GiB", "<= 2", usage.ru_maxrss * 1024 <= 2 * GIB)
        table.note("  page faults", faults(usage), "")

        # The saturation step is off by default; asked for, it must fit as well.
        saturated_wall, _, _, saturated_usage = deblur(dravik, src, out, options=("--saturation",))
        saturated_rss = saturated_usage.ru_maxrss * 1024
        table.note("deblur --saturation: wall", saturated_wall, "s")
        table.add("  peak memory", saturated_rss / GIB, "GiB", "<= 2", saturated_rss <= 2 * GIB)

        if "--no-one-cpu" not in flags:
            single, _, _, single_usage = deblur(dravik, src, out, one_cpu=True)
            table.add("deblur speed-up, 1 CPU %.1f s / all" % single, single / wall, "x", ">= 6", single / wall >= 6)
            table.note("  page faults, 1 CPU", faults(single_usage), "")
        os.remove(src)

        if "--no-lens" not in flags:
            for name, (w, h) in (("12 MP", (4243, 2828)), ("24 MP", (6000, 4000))):
                lens = os.path.join(folder, "lens.png")
                cv2.imwrite(lens, lens_photo(levin, w, h))
                code, lens_wall, _, lens_usage, lines = run([dravik, "-v", "estimate-lens", lens,
                                                             os.path.join(folder, "psf")], {})
                if code != 0:
                    sys.stdout.write("".join(l for l in lines if not l.startswith("["))[-2000:])
                    raise SystemExit("dravik estimate-lens failed (exit %d): misses" % code)
                rss = lens_usage.ru_maxrss * 1024
                if name == "24 MP":
                    table.add("estimate-lens %s: wall" % name, lens_wall, "s", "<= 150", lens_wall <= 150)
                else:
                    table.note("estimate-lens %s: wall" % name, lens_wall, "s")
                table.add("  peak memory", rss / GIB, "GiB", "<= 2", rss <= 2 * GIB)
                table.note("  page faults", faults(lens_usage), "")
                os.remove(lens)

    print("host_large_bench: load average %.1f at the end" % os.getloadavg()[0])
    table.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
