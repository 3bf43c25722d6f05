#!/usr/bin/python3
"""Reference matrix products for tests/math_test.cpp.

Writes tests/data/math_products.txt: products A B and A B^T of small random
matrices, computed in float64 by NumPy. Inputs are float32 values (printed so
that they read back exactly in both precisions), so the same file serves the
float and the double engine.

Format: named arrays ("name count", then the values); case k is
    caseNN_sizes     kind aw ah bw bh rw rh (kind 0: A B, kind 1: A B^T;
                     w = columns, h = rows; r the product)
    caseNN_a         aw*ah values of A, row by row
    caseNN_b         bw*bh values of B, row by row
    caseNN_expected  rw*rh values of the product, row by row
"""
import os
import numpy as np

from named_arrays import NamedArrays

rng = np.random.default_rng(20240531)


def matrix(rows, cols):
    return rng.uniform(-2.0, 2.0, size=(rows, cols)).astype(np.float32)


# Inputs are written with 17 digits of the float32 value widened to float64:
# they read back as exactly that value in double, and as the same float32 in
# single precision.
out = NamedArrays()


cases = []
# A B: a one-row first operand (centre-of-mass form), a 2x3 by 3x4 product,
# points times a diagonal matrix, and a result wider than one block of columns.
row = np.arange(1, 4, dtype=np.float32).reshape(1, 3)
cases.append((0, row, matrix(3, 4)))
cases.append((0, matrix(2, 3), matrix(3, 4)))
cases.append((0, matrix(5, 2), np.diag(np.array([0.5, -3.0], dtype=np.float32))))
cases.append((0, matrix(3, 5), matrix(5, 300)))
cases.append((0, matrix(1, 1), matrix(1, 1)))
# A B^T: row y of A against row x of B.
cases.append((1, matrix(2, 3), matrix(4, 3)))
cases.append((1, np.arange(1, 6, dtype=np.float32).reshape(1, 5), matrix(7, 5)))
cases.append((1, matrix(6, 9), matrix(3, 9)))

for k, (kind, a, b) in enumerate(cases):
    a64, b64 = a.astype(np.float64), b.astype(np.float64)
    r = a64 @ b64 if kind == 0 else a64 @ b64.T
    sizes = (kind, a.shape[1], a.shape[0], b.shape[1], b.shape[0], r.shape[1], r.shape[0])
    out.put("case%02d_sizes" % k, sizes, "%d")
    out.put("case%02d_a" % k, a, "%.17g")
    out.put("case%02d_b" % k, b, "%.17g")
    out.put("case%02d_expected" % k, r, "%.17g")

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "..", "tests", "data", "math_products.txt")
out.write(path)
print("wrote", os.path.normpath(path))
