#pragma once

#include <cstdlib>

// The predictor of PNG's Paeth filter: of the bytes to the left (a), above
// (b) and above left (c), the one nearest to a + b - c, ties going to a, then b.
inline int paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
