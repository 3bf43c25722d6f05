#pragma once

#include <cstddef>
#include <type_traits>

// Level-1 BLAS on strided vectors of float or double. Increments count elements (not bytes); a
// negative increment walks the vector backwards from its last element, as in
// the reference BLAS. A count of zero or below does nothing (dot gives 0,
// indexOfMaxAbs gives 0).
namespace platform::blas {

// y[i * incy] = x[i * incx]
template <typename T>
void copy(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, T* y, std::ptrdiff_t incy);

// Lays a block of `rows` rows of `columns` elements (row stride
// sourceStride) into a row-major plane of width x height elements with its
// first element at (x0, y0), and writes 0 to every other element of the
// plane, each element once: the plane need not be cleared before. The block
// must fit inside the plane.
template <typename T>
void copyIntoZeros(std::size_t columns, std::size_t rows, const T* source, std::size_t sourceStride, T* plane,
                   std::size_t width, std::size_t height, std::size_t x0, std::size_t y0);

// Sum of x[i] * y[i]; the single-precision form accumulates in double.
template <typename T>
T dot(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx, const T* y, std::ptrdiff_t incy);

// x[i] *= alpha
template <typename T>
void scal(std::ptrdiff_t n, std::type_identity_t<T> alpha, T* x, std::ptrdiff_t incx);

// Zero-based index of the first element of largest absolute value (NaN
// elements are never the largest).
template <typename T>
std::size_t indexOfMaxAbs(std::ptrdiff_t n, const T* x, std::ptrdiff_t incx);

}  // namespace platform::blas
