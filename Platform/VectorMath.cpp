#include "Platform/VectorMath.h"

#include <cmath>

// Plain loops over contiguous data. The simd pragmas tell the compiler that
// the iterations are independent (the destination may only coincide with a
// source element for element), so each loop is vectorised whatever the
// optimisation level's cost model says. They start no threads.
namespace platform::vec {
namespace {

template <typename T, typename Op>
inline void binary(std::ptrdiff_t n, const T* a, const T* b, T* r, Op op) {
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i) r[i] = op(a[i], b[i]);
}

template <typename T, typename Op>
inline void unary(std::ptrdiff_t n, const T* a, T* r, Op op) {
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i) r[i] = op(a[i]);
}

// Complex arrays are handled as interleaved (re, im) pairs of T so that the
// loops see plain arrays of the real type.
template <typename T>
inline void complexAdd(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    binary(2 * n, reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b), reinterpret_cast<T*>(r),
           [](T x, T y) { return x + y; });
}

template <typename T>
inline void complexSub(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    binary(2 * n, reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b), reinterpret_cast<T*>(r),
           [](T x, T y) { return x - y; });
}

// Element-wise products and quotients of complex arrays: op receives the
// parts of a and b in the working type W and returns the result in W, whose
// parts are rounded to T when they are stored.
template <typename W, typename T, typename Op>
inline void complexBinary(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r, Op op) {
    const T* pa = reinterpret_cast<const T*>(a);
    const T* pb = reinterpret_cast<const T*>(b);
    T* pr = reinterpret_cast<T*>(r);
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Complex<W> c = op(W(pa[2 * i]), W(pa[2 * i + 1]), W(pb[2 * i]), W(pb[2 * i + 1]));
        pr[2 * i] = static_cast<T>(c.re);
        pr[2 * i + 1] = static_cast<T>(c.im);
    }
}

template <typename T>
inline void complexMul(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    complexBinary<T>(n, a, b, r,
                     [](T ar, T ai, T br, T bi) { return Complex<T>{ar * br - ai * bi, ar * bi + ai * br}; });
}

template <typename T>
inline void complexMulByConj(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    complexBinary<T>(n, a, b, r,
                     [](T ar, T ai, T br, T bi) { return Complex<T>{ar * br + ai * bi, ai * br - ar * bi}; });
}

// a / b = a * conj(b) / |b|^2. The working type W is double for both
// precisions: single-precision quotients are formed in double and rounded
// once, which keeps |b|^2 from overflowing or underflowing for every float.
template <typename T, typename W>
inline void complexDiv(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    complexBinary<W>(n, a, b, r, [](W ar, W ai, W br, W bi) {
        const W denominator = br * br + bi * bi;
        return Complex<W>{(ar * br + ai * bi) / denominator, (ai * br - ar * bi) / denominator};
    });
}

}  // namespace

// ---- two operands ------------------------------------------------------
void add(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float x, float y) { return x + y; }); }
void add(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double x, double y) { return x + y; }); }
void add(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r) { complexAdd(n, a, b, r); }
void add(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r) { complexAdd(n, a, b, r); }

void sub(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float x, float y) { return x - y; }); }
void sub(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double x, double y) { return x - y; }); }
void sub(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r) { complexSub(n, a, b, r); }
void sub(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r) { complexSub(n, a, b, r); }

void mul(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float x, float y) { return x * y; }); }
void mul(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double x, double y) { return x * y; }); }
void mul(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r) { complexMul(n, a, b, r); }
void mul(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r) { complexMul(n, a, b, r); }

void mulByConj(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r) { complexMulByConj(n, a, b, r); }
void mulByConj(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r) { complexMulByConj(n, a, b, r); }

void div(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float x, float y) { return x / y; }); }
void div(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double x, double y) { return x / y; }); }
void div(std::ptrdiff_t n, const Complex<float>* a, const Complex<float>* b, Complex<float>* r) { complexDiv<float, double>(n, a, b, r); }
void div(std::ptrdiff_t n, const Complex<double>* a, const Complex<double>* b, Complex<double>* r) { complexDiv<double, double>(n, a, b, r); }

void atan2(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float y, float x) { return std::atan2(y, x); }); }
void atan2(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double y, double x) { return std::atan2(y, x); }); }

void pow(std::ptrdiff_t n, const float* a, const float* b, float* r) { binary(n, a, b, r, [](float x, float y) { return std::pow(x, y); }); }
void pow(std::ptrdiff_t n, const double* a, const double* b, double* r) { binary(n, a, b, r, [](double x, double y) { return std::pow(x, y); }); }

void linearFrac(std::ptrdiff_t n, const float* a, const float* b, float scaleA, float shiftA, float scaleB,
                float shiftB, float* r) {
    binary(n, a, b, r, [=](float x, float y) { return (scaleA * x + shiftA) / (scaleB * y + shiftB); });
}
void linearFrac(std::ptrdiff_t n, const double* a, const double* b, double scaleA, double shiftA, double scaleB,
                double shiftB, double* r) {
    binary(n, a, b, r, [=](double x, double y) { return (scaleA * x + shiftA) / (scaleB * y + shiftB); });
}

// ---- one operand -------------------------------------------------------
void sqr(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return x * x; }); }
void sqr(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return x * x; }); }
void sqrt(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::sqrt(x); }); }
void sqrt(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::sqrt(x); }); }
void cos(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::cos(x); }); }
void cos(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::cos(x); }); }
void abs(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::fabs(x); }); }
void abs(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::fabs(x); }); }
void exp(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::exp(x); }); }
void exp(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::exp(x); }); }
void ln(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::log(x); }); }
void ln(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::log(x); }); }
void round(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::round(x); }); }
void round(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::round(x); }); }
void inv(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return 1.0f / x; }); }
void inv(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return 1.0 / x; }); }
void cbrt(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return std::cbrt(x); }); }
void cbrt(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return std::cbrt(x); }); }
void invCbrt(std::ptrdiff_t n, const float* a, float* r) { unary(n, a, r, [](float x) { return 1.0f / std::cbrt(x); }); }
void invCbrt(std::ptrdiff_t n, const double* a, double* r) { unary(n, a, r, [](double x) { return 1.0 / std::cbrt(x); }); }

// Single-precision moduli in double (no overflow, one rounding); double
// precision through hypot.
void abs(std::ptrdiff_t n, const Complex<float>* a, float* r) {
    const float* p = reinterpret_cast<const float*>(a);
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double re = p[2 * i], im = p[2 * i + 1];
        r[i] = static_cast<float>(std::sqrt(re * re + im * im));
    }
}
void abs(std::ptrdiff_t n, const Complex<double>* a, double* r) {
    for (std::ptrdiff_t i = 0; i < n; ++i) r[i] = std::hypot(a[i].re, a[i].im);
}

}  // namespace platform::vec
