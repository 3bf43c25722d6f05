#include "Platform/Blas.h"

#include <algorithm>
#include <cmath>

#include "Platform/Threads.h"
#include "Types/Instantiation.h"

namespace platform::blas {
namespace {

// Start of a strided walk: a negative increment starts at the last element.
inline std::ptrdiff_t start(std::ptrdiff_t n, std::ptrdiff_t inc) { return inc < 0 ? (1 - n) * inc : 0; }

}  // namespace

template <typename T>
void copy(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, T* y, std::ptrdiff_t incy) {
    if (n <= 0) return;
    if (incx == 1 && incy == 1) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < n; ++i) y[i] = x[i];
        return;
    }
    std::ptrdiff_t ix = start(n, incx), iy = start(n, incy);
    for (std::ptrdiff_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

template <typename T>
void copyIntoZeros(std::size_t columns, std::size_t rows, const T* source, std::size_t sourceStride, T* plane,
                   std::size_t width, std::size_t height, std::size_t x0, std::size_t y0) {
    // Rows are shared out over the parallel loops (about four work units an
    // element: the loop is bound by memory and by the first touch of fresh
    // pages); each element is written alone, so the threads change no bit.
    platform::parallelFor(height, 4.0 * static_cast<double>(width), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            T* row = plane + width * y;
            if (y < y0 || y - y0 >= rows || columns == 0) {
                std::fill(row, row + width, T(0));
                continue;
            }
            std::fill(row, row + x0, T(0));
            copy(static_cast<std::ptrdiff_t>(columns), source + sourceStride * (y - y0), 1, row + x0, 1);
            std::fill(row + x0 + columns, row + width, T(0));
        }
    });
}

template <typename T>
T dot(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, const T* y, std::ptrdiff_t incy) {
    if (n <= 0) return T(0);
    double s = 0.0;
    std::ptrdiff_t ix = start(n, incx), iy = start(n, incy);
    for (std::ptrdiff_t i = 0; i < n; ++i, ix += incx, iy += incy)
        s += static_cast<double>(x[ix]) * static_cast<double>(y[iy]);
    return static_cast<T>(s);
}

template <typename T>
void scal(std::ptrdiff_t n, std::type_identity_t<T> alpha, T* x, std::ptrdiff_t incx) {
    if (n <= 0 || incx <= 0) return;  // the reference BLAS does nothing for increments below 1
    if (incx == 1) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < n; ++i) x[i] *= alpha;
        return;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) x[i * incx] *= alpha;
}

template <typename T>
std::size_t indexOfMaxAbs(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx) {
    if (n <= 0 || incx <= 0) return 0;
    std::size_t best = 0;
    T bestValue = std::fabs(x[0]);
    for (std::ptrdiff_t i = 1; i < n; ++i) {
        const T v = std::fabs(x[i * incx]);
        // A NaN first element never stays the largest once a number is seen.
        if (v > bestValue || (std::isnan(bestValue) && !std::isnan(v))) {
            bestValue = v;
            best = static_cast<std::size_t>(i);
        }
    }
    return best;
}

#define DRAVIK_INSTANTIATE(T)                                                                                  \
    template void copy<T>(std::ptrdiff_t, const T*, std::ptrdiff_t, T*, std::ptrdiff_t);                          \
    template void copyIntoZeros<T>(std::size_t, std::size_t, const T*, std::size_t, T*, std::size_t, std::size_t, \
                                   std::size_t, std::size_t);                                                      \
    template T dot<T>(std::ptrdiff_t, const T*, std::ptrdiff_t, const T*, std::ptrdiff_t);                        \
    template void scal<T>(std::ptrdiff_t, T, T*, std::ptrdiff_t);                                                 \
    template std::size_t indexOfMaxAbs<T>(std::ptrdiff_t, const T*, std::ptrdiff_t);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::blas
