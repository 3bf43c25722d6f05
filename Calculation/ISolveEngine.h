#pragma once

#include "Calculation/SolveTableCache.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Maps every pixel value v to an approximate minimiser w of
// |w|^exponent + beta / 2 * (w - v)^2, read from a solution table tabulated over
// a uniform sample grid by linear interpolation.
template <typename T>
class DRAVIK_VISIBLE ISolveEngine {
public:
    // Builds the table for (beta, exponent) once per cache and reuses it.
    virtual RawImage<T> solveWithTableCache(const RawImage<T>& image, T beta, T exponent,
                                            SolveTableCache<T>& cache) = 0;
    // Exponent 2/3; builds its table at every call and keeps nothing.
    virtual RawImage<T> solveWithTable(const RawImage<T>& image, T beta, const RawImage<T>& samples) = 0;
};
