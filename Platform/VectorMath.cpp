#include "Platform/VectorMath.h"

#include <cmath>
#include <type_traits>

#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"

// Plain loops over contiguous data. The simd pragmas tell the compiler that
// the iterations are independent (the destination may only coincide with a
// source element for element), so each loop is vectorised whatever the
// optimisation level's cost model says. Arrays of millions of elements are
// shared out over the library's parallel loops (platform::parallelFor) when
// the calling thread may use more than one; every element is computed alone,
// so the result is the same for any number of parts.
namespace platform::vec {
namespace {

// Every loop is compiled in the baseline and the AVX2 form through
// platform::vectorized; the call takes the form of the library's vector
// level (both give the same bits).
// Work units (see platform::partsFor) of one element of a simple loop and of
// a complex product or quotient.
constexpr double simpleElementWork = 3.0;
constexpr double complexElementWork = 10.0;

template <typename Loop>
inline void runLoop(std::ptrdiff_t n, const Loop& loop, double workPerElement = simpleElementWork) {
    if (n > 0) platform::parallelFor(static_cast<std::size_t>(n), workPerElement, platform::vectorized(loop));
}

template <typename T, typename Op>
inline void binary(std::ptrdiff_t n, const T* a, const T* b, T* r, Op op) {
    runLoop(n, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) r[i] = op(a[i], b[i]);
    });
}

template <typename T, typename Op>
inline void unary(std::ptrdiff_t n, const T* a, T* r, Op op) {
    runLoop(n, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) r[i] = op(a[i]);
    });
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
    runLoop(n, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) {
            const Complex<W> c = op(W(pa[2 * i]), W(pa[2 * i + 1]), W(pb[2 * i]), W(pb[2 * i + 1]));
            pr[2 * i] = static_cast<T>(c.re);
            pr[2 * i + 1] = static_cast<T>(c.im);
        }
    }, complexElementWork);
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

// a / b = a * conj(b) / |b|^2, formed directly.
template <typename W>
inline Complex<W> directQuotient(W ar, W ai, W br, W bi) {
    const W denominator = br * br + bi * bi;
    return Complex<W>{(ar * br + ai * bi) / denominator, (ai * br - ar * bi) / denominator};
}

// The binary exponent that brings a magnitude to [1, 2); 0 for 0, infinity and NaN.
inline int scaleExponent(double magnitude) {
    return std::isfinite(magnitude) && magnitude > 0.0 ? std::ilogb(magnitude) : 0;
}

// a / b in double precision for operands of any finite magnitude: |b|^2 and
// the products of the direct form overflow beyond about 1e154 and underflow
// below about 1e-154 even when the quotient is an ordinary number. Operands
// within 2^-500 .. 2^500 take the direct form; others are first scaled by
// powers of two (exactly) to magnitudes near 1 and the quotient scaled back
// once, which gives the direct form's result wherever that one is exact.
inline Complex<double> scaledQuotient(double ar, double ai, double br, double bi) {
    constexpr double low = 0x1p-500;
    constexpr double high = 0x1p500;
    const double ma = std::fmax(std::fabs(ar), std::fabs(ai));
    const double mb = std::fmax(std::fabs(br), std::fabs(bi));
    if (ma >= low && ma <= high && mb >= low && mb <= high) return directQuotient(ar, ai, br, bi);
    const int ka = scaleExponent(ma);
    const int kb = scaleExponent(mb);
    const Complex<double> q =
        directQuotient(std::scalbn(ar, -ka), std::scalbn(ai, -ka), std::scalbn(br, -kb), std::scalbn(bi, -kb));
    return Complex<double>{std::scalbn(q.re, ka - kb), std::scalbn(q.im, ka - kb)};
}

// The working type W is double for both precisions. Single-precision
// quotients are formed directly in double and rounded once, which keeps
// |b|^2 from overflowing or underflowing for every float; double-precision
// quotients are scaled where their magnitudes need it.
template <typename T, typename W>
inline void complexDiv(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    if constexpr (std::is_same_v<T, double>) {
        complexBinary<W>(n, a, b, r, [](W ar, W ai, W br, W bi) { return scaledQuotient(ar, ai, br, bi); });
    } else {
        complexBinary<W>(n, a, b, r, [](W ar, W ai, W br, W bi) { return directQuotient(ar, ai, br, bi); });
    }
}

template <typename E>
struct IsComplex : std::false_type {};
template <typename T>
struct IsComplex<Complex<T>> : std::true_type {};

}  // namespace

// ---- two operands ------------------------------------------------------
template <typename E>
void add(std::ptrdiff_t n, const E* a, const E* b, E* r) {
    if constexpr (IsComplex<E>::value)
        complexAdd(n, a, b, r);
    else
        binary(n, a, b, r, [](E x, E y) { return x + y; });
}

template <typename E>
void sub(std::ptrdiff_t n, const E* a, const E* b, E* r) {
    if constexpr (IsComplex<E>::value)
        complexSub(n, a, b, r);
    else
        binary(n, a, b, r, [](E x, E y) { return x - y; });
}

template <typename E>
void mul(std::ptrdiff_t n, const E* a, const E* b, E* r) {
    if constexpr (IsComplex<E>::value)
        complexMul(n, a, b, r);
    else
        binary(n, a, b, r, [](E x, E y) { return x * y; });
}

template <typename T>
void mulByConj(std::ptrdiff_t n, const Complex<T>* a, const Complex<T>* b, Complex<T>* r) {
    complexMulByConj(n, a, b, r);
}

template <typename E>
void div(std::ptrdiff_t n, const E* a, const E* b, E* r) {
    if constexpr (IsComplex<E>::value)
        complexDiv<decltype(E::re), double>(n, a, b, r);
    else
        binary(n, a, b, r, [](E x, E y) { return x / y; });
}

template <typename T>
void atan2(std::ptrdiff_t n, const T* a, const T* b, T* r) {
    binary(n, a, b, r, [](T y, T x) { return std::atan2(y, x); });
}

// ---- one operand -------------------------------------------------------
template <typename T>
void sqr(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return x * x; });
}
template <typename T>
void sqrt(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::sqrt(x); });
}
template <typename T>
void cos(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::cos(x); });
}
template <typename T>
void abs(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::fabs(x); });
}
template <typename T>
void exp(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::exp(x); });
}
template <typename T>
void ln(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::log(x); });
}
template <typename T>
void round(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return std::round(x); });
}
template <typename T>
void inv(std::ptrdiff_t n, const T* a, T* r) {
    unary(n, a, r, [](T x) { return T(1) / x; });
}

// Single-precision moduli in double (no overflow, one rounding); double
// precision through hypot.
template <typename T>
void abs(std::ptrdiff_t n, const Complex<T>* a, T* r) {
    if constexpr (std::is_same_v<T, float>) {
        const float* p = reinterpret_cast<const float*>(a);
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double re = p[2 * i], im = p[2 * i + 1];
            r[i] = static_cast<float>(std::sqrt(re * re + im * im));
        }
    } else {
        for (std::ptrdiff_t i = 0; i < n; ++i) r[i] = std::hypot(a[i].re, a[i].im);
    }
}

#define DRAVIK_INSTANTIATE(E)                                              \
    template void add<E>(std::ptrdiff_t, const E*, const E*, E*);          \
    template void sub<E>(std::ptrdiff_t, const E*, const E*, E*);          \
    template void mul<E>(std::ptrdiff_t, const E*, const E*, E*);          \
    template void div<E>(std::ptrdiff_t, const E*, const E*, E*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
DRAVIK_INSTANTIATE(Complex<float>)
DRAVIK_INSTANTIATE(Complex<double>)
#undef DRAVIK_INSTANTIATE
#define DRAVIK_INSTANTIATE(T)                                                                     \
    template void mulByConj<T>(std::ptrdiff_t, const Complex<T>*, const Complex<T>*, Complex<T>*); \
    template void atan2<T>(std::ptrdiff_t, const T*, const T*, T*);                               \
    template void sqr<T>(std::ptrdiff_t, const T*, T*);                                           \
    template void sqrt<T>(std::ptrdiff_t, const T*, T*);                                          \
    template void cos<T>(std::ptrdiff_t, const T*, T*);                                           \
    template void abs<T>(std::ptrdiff_t, const T*, T*);                                           \
    template void exp<T>(std::ptrdiff_t, const T*, T*);                                           \
    template void ln<T>(std::ptrdiff_t, const T*, T*);                                            \
    template void round<T>(std::ptrdiff_t, const T*, T*);                                         \
    template void inv<T>(std::ptrdiff_t, const T*, T*);                                           \
    template void abs<T>(std::ptrdiff_t, const Complex<T>*, T*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::vec
