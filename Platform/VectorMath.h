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

// ---- two operands ------------------------------------------------------
void add(std::ptrdiff_t n, const float* a, const float* b, float* r);
void add(std::ptrdiff_t n, const double* a, const double* b, double* r);
void add(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r);
void add(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r);

void sub(std::ptrdiff_t n, const float* a, const float* b, float* r);
void sub(std::ptrdiff_t n, const double* a, const double* b, double* r);
void sub(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r);
void sub(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r);

void mul(std::ptrdiff_t n, const float* a, const float* b, float* r);
void mul(std::ptrdiff_t n, const double* a, const double* b, double* r);
void mul(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r);
void mul(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r);

// r = a * conj(b)
void mulByConj(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r);
void mulByConj(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r);

void div(std::ptrdiff_t n, const float* a, const float* b, float* r);
void div(std::ptrdiff_t n, const double* a, const double* b, double* r);
void div(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r);
void div(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r);

// r = atan2(a, b): the angle of the point (b, a), in (-pi, pi].
void atan2(std::ptrdiff_t n, const float* a, const float* b, float* r);
void atan2(std::ptrdiff_t n, const double* a, const double* b, double* r);


// ---- one operand -------------------------------------------------------
void sqr(std::ptrdiff_t n, const float* a, float* r);
void sqr(std::ptrdiff_t n, const double* a, double* r);
void sqrt(std::ptrdiff_t n, const float* a, float* r);
void sqrt(std::ptrdiff_t n, const double* a, double* r);
void cos(std::ptrdiff_t n, const float* a, float* r);
void cos(std::ptrdiff_t n, const double* a, double* r);
void abs(std::ptrdiff_t n, const float* a, float* r);
void abs(std::ptrdiff_t n, const double* a, double* r);
void exp(std::ptrdiff_t n, const float* a, float* r);
void exp(std::ptrdiff_t n, const double* a, double* r);
void ln(std::ptrdiff_t n, const float* a, float* r);
void ln(std::ptrdiff_t n, const double* a, double* r);
// Nearest integer, halves away from zero (0.5 -> 1, -1.5 -> -2).
void round(std::ptrdiff_t n, const float* a, float* r);
void round(std::ptrdiff_t n, const double* a, double* r);
// r = 1 / a
void inv(std::ptrdiff_t n, const float* a, float* r);
void inv(std::ptrdiff_t n, const double* a, double* r);

// Modulus of complex elements, sqrt(re^2 + im^2), without intermediate overflow.
void abs(std::ptrdiff_t n, const Complex<float>* a, float* r);
void abs(std::ptrdiff_t n, const Complex<double>* a, double* r);

}  // namespace platform::vec
