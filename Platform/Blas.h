#pragma once

#include <cstddef>

// Level-1 BLAS on strided vectors. Increments count elements (not bytes); a
// negative increment walks the vector backwards from its last element, as in
// the reference BLAS. A count of zero or below does nothing (dot gives 0,
// indexOfMaxAbs gives 0).
namespace platform::blas {

// y[i * incy] = x[i * incx]
void copy(std::ptrdiff_t n, const float* x, std::ptrdiff_t incx, float* y, std::ptrdiff_t incy);
void copy(std::ptrdiff_t n, const double* x, std::ptrdiff_t incx, double* y, std::ptrdiff_t incy);

// Lays a block of `rows` rows of `columns` elements (row stride
// sourceStride) into a row-major plane of width x height elements with its
// first element at (x0, y0), and writes 0 to every other element of the
// plane, each element once: the plane need not be cleared before. The block
// must fit inside the plane.
void copyIntoZeros(std::size_t columns, std::size_t rows, const float* source, std::size_t sourceStride, float* plane,
                   std::size_t width, std::size_t height, std::size_t x0, std::size_t y0);
void copyIntoZeros(std::size_t columns, std::size_t rows, const double* source, std::size_t sourceStride,
                   double* plane, std::size_t width, std::size_t height, std::size_t x0, std::size_t y0);

// Sum of x[i] * y[i]; the single-precision form accumulates in double.
float dot(std::ptrdiff_t n, const float* x, std::ptrdiff_t incx, const float* y, std::ptrdiff_t incy);
double dot(std::ptrdiff_t n, const double* x, std::ptrdiff_t incx, const double* y, std::ptrdiff_t incy);

// x[i] *= alpha
void scal(std::ptrdiff_t n, float alpha, float* x, std::ptrdiff_t incx);
void scal(std::ptrdiff_t n, double alpha, double* x, std::ptrdiff_t incx);

// Zero-based index of the first element of largest absolute value (NaN
// elements are never the largest).
std::size_t indexOfMaxAbs(std::ptrdiff_t n, const float* x, std::ptrdiff_t incx);
std::size_t indexOfMaxAbs(std::ptrdiff_t n, const double* x, std::ptrdiff_t incx);

}  // namespace platform::blas
