#!/usr/bin/python3
"""Brute-force reference for the non-local means denoising test.

Writes tests/data/denoise_reference.txt: small YCbCr images with the expected
result of the denoising for several patch radii, as named arrays ("name count",
then the values): for case k, "caseNN_params" (width height radius intensity
luma lumaScale chroma chromaScale), "caseNN_input" and "caseNN_expected"
(width * height * 3 values each). The reference sums every
patch distance directly, pixel by pixel, in double precision; it shares no
code and no running sums with the library.

Rules the reference follows (per pixel (x, y) and search offset (dx, dy),
both offsets in -7..7):
  * the partner (x + dx, y + dy) must lie inside the image;
  * patch rows: from -t to b with t = min(r, y, y + dy) and
    b = min(r, H - 1 - y, H - 1 - y - dy);
  * patch columns: the 2r + 1 columns centred on x, held at the first or the
    last 2r + 1 columns near the left and right edges (all columns when the
    image is narrower); a column counts only when its partner column exists;
  * distance d = sum of w_c (I_c(pixel) - I_c(partner))^2 with w_0 = (1/lumaScale)^2
    and w_1 = w_2 = (1/chromaScale)^2, both rounded to single precision;
  * weight: v = d * h in single precision, i = 1065353216 - 8388608 v in
    single precision, weight = the float with bit pattern i when i >= 2^23,
    else 0; h = 3000 / (1 + intensity) in single precision;
  * Y = sum(g Y') / sum(g); Cb = (1 - chroma) Cb + chroma sum(g Cb') / sum(g); Cr alike.

Run: /usr/bin/python3 tools/denoise_fixtures.py   (from the repository root)
"""

import os

import numpy as np

from named_arrays import NamedArrays

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "denoise_reference.txt")
SEARCH = 7


def patch_weight(v):
    i = np.float32(1065353216.0 - 8388608.0 * np.float64(v))
    if not (float(i) >= 8388608.0) or float(i) >= 4294967296.0:
        return 0.0
    return float(np.array([int(i)], dtype=np.uint32).view(np.float32)[0])


def denoise(img, r, intensity, luma_scale, chroma, chroma_scale):
    H, W, _ = img.shape
    I = img.astype(np.float64)
    h = np.float32(3000.0 / (1.0 + np.float64(np.float32(intensity))))
    a = np.float32(1.0 / np.float64(np.float32(luma_scale)))
    b = np.float32(1.0 / np.float64(np.float32(chroma_scale)))
    w = np.array([np.float32(np.float64(a) * a), np.float32(np.float64(b) * b), np.float32(np.float64(b) * b)],
                 dtype=np.float64)
    if W < 2 * r + 1:
        windows = [(0, W)] * W
    else:
        windows = [(min(max(x - r, 0), W - 2 * r - 1), min(max(x - r, 0), W - 2 * r - 1) + 2 * r + 1)
                   for x in range(W)]
    out = np.zeros_like(I)
    for y in range(H):
        for x in range(W):
            acc = np.zeros(3)
            ws = 0.0
            for dy in range(-SEARCH, SEARCH + 1):
                yy = y + dy
                if yy < 0 or yy >= H:
                    continue
                t = min(r, y, yy)
                bt = min(r, H - 1 - y, H - 1 - yy)
                for dx in range(-SEARCH, SEARCH + 1):
                    xx = x + dx
                    if xx < 0 or xx >= W:
                        continue
                    c0, c1 = windows[x]
                    c0 = max(c0, -dx)
                    c1 = min(c1, W - dx)
                    d = 0.0
                    if c0 < c1:
                        p = I[y - t:y + bt + 1, c0:c1, :]
                        q = I[yy - t:yy + bt + 1, c0 + dx:c1 + dx, :]
                        d = float(np.sum(w * (p - q) ** 2))
                    v = np.float32(np.float32(d) * np.float64(h))
                    g = patch_weight(v)
                    acc += g * I[yy, xx, :]
                    ws += g
            out[y, x, 0] = acc[0] / ws
            out[y, x, 1] = (1.0 - chroma) * I[y, x, 1] + chroma * acc[1] / ws
            out[y, x, 2] = (1.0 - chroma) * I[y, x, 2] + chroma * acc[2] / ws
    return out.astype(np.float32)


def test_image(rng, W, H):
    """A YCbCr image on the 8-bit scale: a soft edge and a ramp with noise, in quarter steps."""
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    Y = 60.0 + 110.0 / (1.0 + np.exp(-(xx - W / 2.0) * 1.5)) + 2.0 * yy + rng.normal(0, 6, (H, W))
    Cb = 128.0 + 20.0 * np.sin(yy / 3.0) + rng.normal(0, 4, (H, W))
    Cr = 110.0 + 1.5 * xx + rng.normal(0, 4, (H, W))
    img = np.stack([Y, Cb, Cr], axis=-1)
    return (np.round(img * 4.0) / 4.0).astype(np.float32)


def main():
    rng = np.random.default_rng(20240611)
    cases = []
    # (width, height, radius, intensity, luma, lumaScale, chroma, chromaScale)
    images = [(23, 17), (9, 40), (2, 9)]
    radii = {(23, 17): [1, 2, 3, 4], (9, 40): [1, 2, 3, 4], (2, 9): [1, 3]}
    for W, H in images:
        img = test_image(rng, W, H)
        for r in radii[(W, H)]:
            intensity = [0.0, 30.0, 100.0, 200.0, 400.0][r]
            res = denoise(img, r, intensity, 235.0, 0.5, 240.0)
            cases.append((W, H, r, intensity, 1.0, 235.0, 0.5, 240.0, img, res))
    out = NamedArrays()
    for k, (W, H, r, intensity, luma, ls, chroma, cs, img, res) in enumerate(cases):
        out.put_texts("case%02d_params" % k, ("%d %d %d %r %r %r %r %r" % (W, H, r, intensity, luma, ls, chroma, cs)).split())
        out.put("case%02d_input" % k, img, "%.2f")
        out.put("case%02d_expected" % k, res, "%.9g")
    out.write(OUT)
    print("wrote", OUT, len(cases), "cases")


if __name__ == "__main__":
    main()
