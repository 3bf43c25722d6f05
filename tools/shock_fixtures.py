#!/usr/bin/python3
"""Per-pixel reference for the shock filter test.

Writes tests/data/shock_reference.txt as named arrays ("name count", then the
values): "size" (width height), the images "imageA", "imageB", "imageC" (values
exact in float), then per case "caseNN.<form>.<precision>_params" (iterations
step scale) and "caseNN.<form>.<precision>_expected" (single: A filtered; list:
the list (C, A, B) filtered with A as the guide). The reference works on the whole image
at once (no tiles): the image is padded by two pixels with edge replication,
and every quantity of one iteration is formed per pixel:

  backward/forward x   I(x, y) - I(x - 1, y),  I(x + 1, y) - I(x, y)      (y alike)
  minmod(a, b)         0 when a * b < 0 (product in double), else the smaller of |a|, |b|
  G                    sqrt(mx^2 + my^2)
  Ix, Iy               (backward + forward) * 0.5
  L1                   |Ix| + |Iy|
  Ixx, Iyy             (I(x + 1, y) + I(x - 1, y)) - 2 I(x, y)              (y alike)
  Ixy                  (Ix(x, y + 1) - Ix(x, y - 1)) * 0.5
  U                    ((Ix^2 Ixx + (2 Ixy) Ix Iy) + Iy^2 Iyy) / ((Ix^2 + Iy^2) + 1e-8), Ixx where L1 = 0
  update               I + ((G * (1 / scale)) * -sgn(U)) * step, sgn(+0) = sgn(-0) = 0,
                       a NaN U keeps the sign of the step

all in the precision of the case (float32 or float64), constants of that precision.
The list form takes U from the guide (index 1) at the start of each iteration.

Run: /usr/bin/python3 tools/shock_fixtures.py   (from the repository root)
"""

import os

import numpy as np

from named_arrays import NamedArrays

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "shock_reference.txt")


def minmod(a, b):
    p = a.astype(np.float64) * b.astype(np.float64)
    aa, ab = np.abs(a), np.abs(b)
    return np.where(p < 0, a.dtype.type(0), np.where(aa < ab, aa, ab))


def parts(I):
    T = I.dtype.type
    H, W = I.shape
    P = np.pad(I, 2, mode="edge")

    def at(dx, dy):
        return P[2 + dy:2 + dy + H, 2 + dx:2 + dx + W]

    c, l, r, u, d = at(0, 0), at(-1, 0), at(1, 0), at(0, -1), at(0, 1)
    bx, fx, by, fy = c - l, r - c, c - u, d - c
    mx, my = minmod(bx, fx), minmod(by, fy)
    G = np.sqrt(mx * mx + my * my)
    half, two = T(0.5), T(2.0)
    ix = (bx + fx) * half
    iy = (by + fy) * half
    l1 = np.abs(ix) + np.abs(iy)
    twice = c * two
    ixx = (r + l) - twice
    iyy = (d + u) - twice
    ix_up = ((at(0, -1) - at(-1, -1)) + (at(1, -1) - at(0, -1))) * half
    ix_down = ((at(0, 1) - at(-1, 1)) + (at(1, 1) - at(0, 1))) * half
    ixy = (ix_down - ix_up) * half
    with np.errstate(all="ignore"):
        num = ((ix * ix) * ixx + ((ixy * two) * ix) * iy) + (iy * iy) * iyy
        den = (ix * ix + iy * iy) + T(1e-8)
        U = np.where(l1 == 0, ixx, num / den)
    return c, G, U


def update(c, G, U, step, scale):
    T = c.dtype.type
    g = G * T(1.0 / scale)
    g = np.where(U == 0, T(0), np.where(U > 0, -g, g))
    return c + g * T(step)


def single(I, iterations, step, scale):
    for _ in range(iterations):
        c, G, U = parts(I)
        I = update(c, G, U, step, scale)
    return I


def listed(images, iterations, step, scale):
    images = list(images)
    for _ in range(iterations):
        _, _, U = parts(images[1])
        new = []
        for I in images:
            c, G, _ = parts(I)
            new.append(update(c, G, U, step, scale))
        images = new
    return images


def test_image(rng, W, H):
    """A blurred step and a blob with noise, a flat block and an integer ramp, in steps of 1/64."""
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    img = 4.0 / (1.0 + np.exp(-(xx - 5.3) * 1.2)) + 3.0 * np.exp(-((xx - 8) ** 2 + (yy - 6) ** 2) / 6.0)
    img += rng.normal(0, 0.15, (H, W))
    img[0:3, 0:4] = 1.5            # flat: L1 = 0, G = 0
    img[H - 3:H, :] = xx[H - 3:H, :] - 3.0  # integer ramp in x: U = 0 inside
    return np.round(img * 64.0) / 64.0


def fmt(dtype):
    return "%.9g" if dtype == np.float32 else "%.17g"


def main():
    rng = np.random.default_rng(7)
    W, H = 13, 11
    base = test_image(rng, W, H)
    second = test_image(rng, W, H)[::-1, :].copy()
    third = np.round(rng.normal(2.0, 1.0, (H, W)) * 64.0) / 64.0
    out = NamedArrays()
    out.put("size", [W, H], "%d")
    for name, img in (("imageA", base), ("imageB", second), ("imageC", third)):
        out.put(name, img, "%.6f")
    k = 0
    # single form: (iterations, step, scale)
    single_cases = [(1, 0.4, 1), (2, 0.4, 1), (3, 0.4, 1), (1, 0.7, -2), (2, -0.3, 3)]
    list_cases = [(1, 0.4, 1), (2, 0.25, 1)]
    for dtype, name in ((np.float32, "float"), (np.float64, "double")):
        for it, step, scale in single_cases:
            result = single(base.astype(dtype), it, step, scale)
            out.put_texts("case%02d.single.%s_params" % (k, name), ("%d %r %d" % (it, step, scale)).split())
            out.put("case%02d.single.%s_expected" % (k, name), result, fmt(dtype))
            k += 1
        for it, step, scale in list_cases:
            outs = listed([third.astype(dtype), base.astype(dtype), second.astype(dtype)], it, step, scale)
            out.put_texts("case%02d.list.%s_params" % (k, name), ("%d %r %d" % (it, step, scale)).split())
            out.put("case%02d.list.%s_expected" % (k, name), np.concatenate([o.ravel() for o in outs]), fmt(dtype))
            k += 1
    out.write(OUT)
    print("wrote", OUT)


if __name__ == "__main__":
    main()
