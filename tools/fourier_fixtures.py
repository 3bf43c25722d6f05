#!/usr/bin/python3
"""Reference half spectra for tests/fourier_test.cpp, computed with NumPy.

Writes tests/data/fourier_fft.txt: named arrays, each as a line "name count"
followed by its values. A case <c> has
  <c>.shape   image width, image height, transform width, transform height
  <c>.image   the real image, row by row (width contiguous)
  <c>.spectrum  the half spectrum (w/2 + 1) x h, interleaved (re, im), from
                numpy.fft.rfft2 with s = (h, w): zero-padded at the right and
                bottom, or cropped to the top-left part
and a backward case <c> has
  <c>.shape     transform width, transform height
  <c>.spectrum  a half spectrum (of a real image, so it is conjugate-even)
  <c>.image     numpy.fft.irfft2(spectrum, s = (h, w))
"""
import os
import numpy as np

from named_arrays import NamedArrays

rng = np.random.default_rng(20240521)
out = NamedArrays()
put = out.put


def interleave(z):
    return np.stack([z.real, z.imag], axis=-1).ravel()


forward_cases = {
    "odd": (7, 5, 7, 5),       # odd width, size equal to the image
    "even": (8, 6, 8, 6),      # even width
    "padded": (5, 3, 8, 4),    # zero-padded to a larger size
    "cropped": (9, 7, 6, 5),   # cropped to the top-left part
    "mixed": (6, 3, 5, 4),     # cropped in width, padded in height
}
for name, (w, h, tw, th) in forward_cases.items():
    image = rng.uniform(-1.0, 1.0, size=(h, w))
    spectrum = np.fft.rfft2(image, s=(th, tw))
    assert spectrum.shape == (th, tw // 2 + 1)
    put(f"forward.{name}.shape", [w, h, tw, th])
    put(f"forward.{name}.image", image)
    put(f"forward.{name}.spectrum", interleave(spectrum))

for name, (w, h) in {"odd": (9, 4), "even": (10, 5)}.items():
    spectrum = np.fft.rfft2(rng.uniform(-2.0, 2.0, size=(h, w)))
    put(f"backward.{name}.shape", [w, h])
    put(f"backward.{name}.spectrum", interleave(spectrum))
    put(f"backward.{name}.image", np.fft.irfft2(spectrum, s=(h, w)))

path = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "fourier_fft.txt")
out.write(path)
