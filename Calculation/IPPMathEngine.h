/*
 * Declares elementwise arithmetic, matrix products and reductions over real and complex images of
 * one precision. Results come back in two ways: some members return a new value, others return
 * void or a reference to their first argument, which marks them as updating it. Several names
 * carry both forms and differ only in the constness of the first parameter, so the caller's
 * variable picks the overload. With a non-const image a, multiply(a, b) resolves to the void form
 * that takes a by non-const reference; with a const or temporary a it resolves to the form that
 * returns an image.
 */
#pragma once

#include "Calculation/IMathEngine.h"

// The arithmetic engine on the platform's vector, signal, small-matrix and
// BLAS routines. Holds no state; every call is complete when it returns and
// calls on different images may run at the same time.
template <typename T>
class IPPMathEngine : public IMathEngine<T> {
public:
    using Size = typename IMathEngine<T>::Size;
    using Real = typename IMathEngine<T>::Real;
    using Cplx = typename IMathEngine<T>::Cplx;

    // Needs no delegate, unlike IPPMiscEngine, so an instance can be built before any engine
    // bundle exists. Below, override makes the compiler reject a signature that drifts from
    // IMathEngine, which matters with so many near-identical overloads.
    IPPMathEngine() = default;

    /* 0 */ Real add(Real& image, T value) override;
    /* 1 */ Real add(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) override;
    /* 2 */ Cplx add(const Cplx& a, const Cplx& b) override;
    /* 3 */ Real add(const Real& a, const Real& b) override;
    /* 4 */ Real& addInPlace(Real& image, T value) override;
    /* 5 */ Cplx& add(Cplx& image, Complex<T> value) override;
    /* 6 */ Real add(Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) override;
    /* 7 */ void addInplace(Cplx& a, const Cplx& b) override;
    /* 8 */ void addInplace(Real& a, const Real& b) override;
    /* 9 */ void subInplace(Real& a, const Real& b) override;
    /* 10 */ void multiply(Real& image, T value) override;
    /* 11 */ void multiply(Real& a, const Real& b) override;
    /* 12 */ void multiply(Cplx& a, const Cplx& b) override;
    /* 13 */ BatchImage<T> multiply(const BatchImage<T>& a, const BatchImage<T>& b) override;
    /* 14 */ Cplx multiply(const Cplx& a, const Cplx& b) override;
    /* 15 */ Real multiply(const Real& a, const Real& b) override;
    /* 16 */ Cplx multiply(const Cplx& image, Complex<T> value) override;
    /* 17 */ Real multiply(const Real& image, T value) override;
    /* 18 */ Cplx& multiply(Cplx& image, Complex<T> value) override;
    /* 19 */ Real& multiplyInPlace(Real& image, T value) override;
    /* 20 */ Real matrixMultiply(const Real& a, const Real& b) override;
    /* 21 */ Real matrixMultiplyTransposed(const Real& a, const Real& b) override;
    /* 22 */ Real& divideInplace(Real& a, const Real& b) override;
    /* 23 */ Cplx& divideInplace(Cplx& a, const Cplx& b) override;
    /* 24 */ Real divideByScalar(const Real& image, T divisor) override;
    /* 25 */ Real sqr(const Real& a) override;
    /* 26 */ Real sqrt(const Real& a) override;
    /* 27 */ Real cos(const Real& a) override;
    /* 28 */ Real abs(const Real& a) override;
    /* 29 */ Real abs(const Cplx& a) override;
    /* 30 */ Real addAbs(const Real& a, const Real& b) override;
    /* 31 */ Real subtract(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) override;
    /* 32 */ Real subtract(const Real& a, const Real& b) override;
    /* 33 */ void exp(Real& a) override;
    /* 34 */ Real ln(const Real& a) override;
    /* 35 */ T sum(const Real& a) override;
    /* 36 */ Real sum(const Real& a, int direction) override;
    /* 37 */ void multiplyRegion(Real& destination, const Size& offsetDestination, const Real& source, const Size& offsetSource, const Size& size) override;
    /* 38 */ Real multiplyConjugated(const Real& a, const Real& b) override;
    /* 39 */ Cplx multiplyConjugated(const Cplx& a, const Cplx& b) override;
    /* 40 */ void multiplyConjugated(Real& a, const Real& b) override;
    /* 41 */ BatchImage<T> multiplyConjugated(const BatchImage<T>& a, const BatchImage<T>& b) override;
    /* 42 */ void multiplyConjugated(Cplx& a, const Cplx& b) override;
    /* 43 */ Real divide(Real& a, const Real& b) override;
    /* 44 */ Real divide(const Real& a, const Real& b) override;
    /* 45 */ Real magnitude(const Real& re, const Real& im) override;
    /* 46 */ Real magnitude2(const Real& a, const Real& b) override;
    /* 47 */ Real atan2(const Real& a, const Real& b) override;
    /* 48 */ Real round(Real& a) override;
    /* 49 */ Real mod(Real& a, int m) override;
    /* 50 */ Real inv(Real& a) override;
    /* 51 */ T dot(const Real& a, const Real& b) override;
    /* 52 */ Real diag(const Real& v) override;
    /* 53 */ Real transpose(const Real& a) override;
    /* 54 */ Real stdDev(const Real& a) override;
};

// Stops each including source file from instantiating the members itself; the linker takes them
// from the one explicit instantiation for this precision. A member body changed there therefore
// reaches callers without recompiling them, while a further precision needs its own explicit
// instantiation or its calls stay unresolved.
extern template class IPPMathEngine<float>;
// The double engine is a class unrelated to the float one, so code written against
// IMathEngine<float> cannot be handed this one.
extern template class IPPMathEngine<double>;
