#pragma once

#include <cstddef>

#include "Types/Complex.h"

// Element-wise vector math over contiguous arrays. Every routine takes the
// element count first, then the operands, then the destination; it returns
// nothing and reports nothing (element values are not examined: division by
// zero, logarithms of negative values and the like give their IEEE results).
// A count of zero or below does nothing. The destination may be one of the
// sources (in-place use); other overlaps are not allowed.
namespace platform::vec {

// E is float, double, Complex<float> or Complex<double>; T is float or double.

// ---- two operands ------------------------------------------------------
template <typename E>
void add(std::ptrdiff_t n, const E* a, const E* b, E* r);
template <typename E>
void sub(std::ptrdiff_t n, const E* a, const E* b, E* r);
template <typename E>
void mul(std::ptrdiff_t n, const E* a, const E* b, E* r);

// r = a * conj(b)
template <typename T>
void mulByConj(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r);

template <typename E>
void div(std::ptrdiff_t n, const E* a, const E* b, E* r);

// r = atan2(a, b): the angle of the point (b, a), in (-pi, pi].
template <typename T>
void atan2(std::ptrdiff_t n, const T* a, const T* b, T* r);

// ---- one operand -------------------------------------------------------
template <typename T>
void sqr(std::ptrdiff_t n, const T* a, T* r);
template <typename T>
void sqrt(std::ptrdiff_t n, const T* a, T* r);
template <typename T>
void cos(std::ptrdiff_t n, const T* a, T* r);
template <typename T>
void abs(std::ptrdiff_t n, const T* a, T* r);
template <typename T>
void exp(std::ptrdiff_t n, const T* a, T* r);
template <typename T>
void ln(std::ptrdiff_t n, const T* a, T* r);
// Nearest integer, halves away from zero (0.5 -> 1, -1.5 -> -2).
template <typename T>
void round(std::ptrdiff_t n, const T* a, T* r);
// r = 1 / a
template <typename T>
void inv(std::ptrdiff_t n, const T* a, T* r);

// Modulus of complex elements, sqrt(re^2 + im^2), without intermediate overflow.
template <typename T>
void abs(std::ptrdiff_t n, const Complex<T>* a, T* r);

}  // namespace platform::vec
