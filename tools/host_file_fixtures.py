#!/usr/bin/python3
"""Image files for tests/imagefiles_test.cpp, written by Pillow and tifffile.

Writes tests/data/files/:
- rgb8.png grey8.png rgb16.png grey16.png rgb8.tif grey8.tif rgb16.tif
  grey16.tif, rgb16_big.tif (big-endian), rgb16_planes.tif (separate planes), palette.png (8-bit palette):
  13 x 7 images whose samples follow the pattern below exactly;
- rgb8.jpg, grey8.jpg: the smooth 8-bit pattern at quality 100 without chroma
  subsampling (the decoder must come within a few levels of it);
- alpha.png (RGBA), tiled.tif (16 x 16 tiles): layouts that are refused;
- zero_width.png: a PNG whose header says width 0;
- huge.png: a valid PNG header of 40000 x 40000 16-bit RGB (9.6 GB of
  samples) followed by an IDAT chunk; refused before any pixel is read;
- photo_at_limit.png (10000 x 10000), photo_over_limit.png (10001 x 10000),
  kernel_at_limit.png (1024 x 1024), kernel_over_limit.png (1025 x 1024):
  8-bit grey headers in the same form, at and one column above the host's
  pixel limits of photographs and kernels.

Patterns, for x < 13, y < 7 and channel c (grey is channel 0):
    8 bit:  (x * 7 + y * 13 + c * 50) % 256
    16 bit: (x * 1031 + y * 2713 + c * 17000) % 65536
    smooth 8 bit (JPEG): 30 + x * 8 + y * 10 + c * 30
"""
import os
import struct
import zlib

import numpy as np
import tifffile
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "files")
W, H = 13, 7


def pattern(bits, channels, smooth=False):
    y, x, c = np.meshgrid(np.arange(H), np.arange(W), np.arange(channels), indexing="ij")
    if smooth:
        return (30 + x * 8 + y * 10 + c * 30).astype(np.uint8)
    if bits == 8:
        return ((x * 7 + y * 13 + c * 50) % 256).astype(np.uint8)
    return ((x * 1031 + y * 2713 + c * 17000) % 65536).astype(np.uint16)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_header_only(path, width, height, depth, colour):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    p = lambda name: os.path.join(OUT, name)

    Image.fromarray(pattern(8, 3)).save(p("rgb8.png"))
    Image.fromarray(pattern(8, 1)[:, :, 0]).save(p("grey8.png"))
    # Pillow writes 16-bit grey PNGs only; tifffile cannot write PNG. Write
    # the 16-bit PNGs chunk by chunk (filter 0 on every row, big-endian).
    for name, channels, colour in (("rgb16.png", 3, 2), ("grey16.png", 1, 0)):
        a = pattern(16, channels).astype(">u2")
        raw = b"".join(b"\0" + a[y].tobytes() for y in range(H))
        ihdr = struct.pack(">IIBBBBB", W, H, 16, colour, 0, 0, 0)
        with open(p(name), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) +
                    chunk(b"IEND", b""))

    tifffile.imwrite(p("rgb8.tif"), pattern(8, 3), photometric="rgb")
    tifffile.imwrite(p("grey8.tif"), pattern(8, 1)[:, :, 0], photometric="minisblack")
    tifffile.imwrite(p("rgb16.tif"), pattern(16, 3), photometric="rgb", compression="zlib")
    tifffile.imwrite(p("grey16.tif"), pattern(16, 1)[:, :, 0], photometric="minisblack")
    tifffile.imwrite(p("rgb16_big.tif"), pattern(16, 3), photometric="rgb", byteorder=">")
    tifffile.imwrite(p("rgb16_planes.tif"), np.moveaxis(pattern(16, 3), 2, 0), photometric="rgb",
                     planarconfig="separate")

    rgb = pattern(8, 3)
    palette = Image.fromarray(rgb).quantize(colors=256, method=Image.Quantize.MAXCOVERAGE)
    # The palette must hold every colour exactly for the pattern to survive.
    assert np.array_equal(np.asarray(palette.convert("RGB")), rgb)
    palette.save(p("palette.png"))

    Image.fromarray(pattern(8, 3, smooth=True)).save(p("rgb8.jpg"), quality=100, subsampling=0)
    Image.fromarray(pattern(8, 1, smooth=True)[:, :, 0]).save(p("grey8.jpg"), quality=100)

    Image.fromarray(np.dstack([rgb, np.full((H, W, 1), 200, np.uint8)])).save(p("alpha.png"))
    tifffile.imwrite(p("tiled.tif"), np.zeros((32, 32), np.uint8), tile=(16, 16))
    png_header_only(p("zero_width.png"), 0, 7, 8, 2)
    png_header_only(p("huge.png"), 40000, 40000, 16, 2)
    png_header_only(p("photo_at_limit.png"), 10000, 10000, 8, 0)
    png_header_only(p("photo_over_limit.png"), 10001, 10000, 8, 0)
    png_header_only(p("kernel_at_limit.png"), 1024, 1024, 8, 0)
    png_header_only(p("kernel_over_limit.png"), 1025, 1024, 8, 0)


if __name__ == "__main__":
    main()
