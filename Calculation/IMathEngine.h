#pragma once

#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Arithmetic engine: element-wise and matrix arithmetic on real images
// (RawImage<T>) and complex images (RawImage<Complex<T>>), T = float or double.
//
// Every operation reads the first width * height elements of its operands,
// row by row from the first element of the block (the channel count is not
// consulted), and makes one-channel results. Three result styles:
//   new         - a result image made by the call, returned by value;
//   in place    - written into the first operand, returning nothing or the
//                 operand itself by reference;
//   shared copy - written into the first operand, returning a copy of its
//                 header that shares the pixel block.
//
// Slots that share one name and one parameter list, renamed (the first keeps
// the name):
//   slot 0  add(RawImage<T>&, T)            -> shared copy
//   slot 4  addInPlace(RawImage<T>&, T)     -> the operand itself (RawImage<T>&)
//   slot 10 multiply(RawImage<T>&, T)       -> nothing
//   slot 19 multiplyInPlace(RawImage<T>&, T) -> the operand itself (RawImage<T>&)
//   slot 20 matrixMultiply(a, b)            -> a b
//   slot 21 matrixMultiplyTransposed(a, b)  -> a b^T
//
// Several overloads differ only in the constness of the first operand, and the
// non-const one writes into it: with a non-const image the compiler picks the
// in-place form. Pass a const reference (std::as_const) to get a new image:
//   slot 1  add(const a, offA, b, offB, size)  new   / slot 6  add(a, ...) in place
//   slot 15 multiply(const a, b)               new   / slot 11 multiply(a, b) in place
//   slot 14 multiply(const a, b) complex       new   / slot 12 multiply(a, b) in place
//   slot 16 multiply(const a, Complex) new           / slot 18 multiply(a, Complex) in place
//   slot 17 multiply(const a, T)               new   / slot 10 multiply(a, T) in place
//   slot 38/39 multiplyConjugated(const a, b)  new   / slot 40/42 multiplyConjugated(a, b) in place
//   slot 44 divide(const a, b)                 new   / slot 43 divide(a, b) shared copy
template <typename T>
class DRAVIK_VISIBLE IMathEngine {
public:
    using Size = GeneralSize<unsigned int>;
    using Real = RawImage<T>;
    using Cplx = RawImage<Complex<T>>;

    // ---- scalar and element-wise arithmetic -------------------------------
    /* 0 */ virtual Real add(Real& image, T value) = 0;
    /* 1 */ virtual Real add(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB,
                             const Size& size) = 0;
    /* 2 */ virtual Cplx add(const Cplx& a, const Cplx& b) = 0;
    /* 3 */ virtual Real add(const Real& a, const Real& b) = 0;
    /* 4 */ virtual Real& addInPlace(Real& image, T value) = 0;
    /* 5 */ virtual Cplx& add(Cplx& image, Complex<T> value) = 0;
    /* 6 */ virtual Real add(Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) = 0;
    /* 7 */ virtual void addInplace(Cplx& a, const Cplx& b) = 0;
    /* 8 */ virtual void addInplace(Real& a, const Real& b) = 0;
    /* 9 */ virtual void subInplace(Real& a, const Real& b) = 0;
    /* 10 */ virtual void multiply(Real& image, T value) = 0;
    /* 11 */ virtual void multiply(Real& a, const Real& b) = 0;
    /* 12 */ virtual void multiply(Cplx& a, const Cplx& b) = 0;
    /* 13 */ virtual BatchImage<T> multiply(const BatchImage<T>& a, const BatchImage<T>& b) = 0;
    /* 14 */ virtual Cplx multiply(const Cplx& a, const Cplx& b) = 0;
    /* 15 */ virtual Real multiply(const Real& a, const Real& b) = 0;
    /* 16 */ virtual Cplx multiply(const Cplx& image, Complex<T> value) = 0;
    /* 17 */ virtual Real multiply(const Real& image, T value) = 0;
    /* 18 */ virtual Cplx& multiply(Cplx& image, Complex<T> value) = 0;
    /* 19 */ virtual Real& multiplyInPlace(Real& image, T value) = 0;
    /* 20 */ virtual Real matrixMultiply(const Real& a, const Real& b) = 0;
    /* 21 */ virtual Real matrixMultiplyTransposed(const Real& a, const Real& b) = 0;
    /* 22 */ virtual Real& divideInplace(Real& a, const Real& b) = 0;
    /* 23 */ virtual Cplx& divideInplace(Cplx& a, const Cplx& b) = 0;
    /* 24 */ virtual Real divideByScalar(const Real& image, T divisor) = 0;

    // ---- unary functions, reductions, complex and matrix operations -------
    /* 25 */ virtual Real sqr(const Real& a) = 0;
    /* 26 */ virtual Real sqrt(const Real& a) = 0;
    /* 27 */ virtual Real cos(const Real& a) = 0;
    /* 28 */ virtual Real abs(const Real& a) = 0;
    /* 29 */ virtual Real abs(const Cplx& a) = 0;
    /* 30 */ virtual Real addAbs(const Real& a, const Real& b) = 0;
    /* 31 */ virtual Real subtract(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB,
                                   const Size& size) = 0;
    /* 32 */ virtual Real subtract(const Real& a, const Real& b) = 0;
    /* 33 */ virtual void exp(Real& a) = 0;
    /* 34 */ virtual Real ln(const Real& a) = 0;
    /* 35 */ virtual T sum(const Real& a) = 0;
    /* 36 */ virtual Real sum(const Real& a, int direction) = 0;
    /* 37 */ virtual void multiplyRegion(Real& destination, const Size& offsetDestination, const Real& source,
                                         const Size& offsetSource, const Size& size) = 0;
    /* 38 */ virtual Real multiplyConjugated(const Real& a, const Real& b) = 0;
    /* 39 */ virtual Cplx multiplyConjugated(const Cplx& a, const Cplx& b) = 0;
    /* 40 */ virtual void multiplyConjugated(Real& a, const Real& b) = 0;
    /* 41 */ virtual BatchImage<T> multiplyConjugated(const BatchImage<T>& a, const BatchImage<T>& b) = 0;
    /* 42 */ virtual void multiplyConjugated(Cplx& a, const Cplx& b) = 0;
    /* 43 */ virtual Real divide(Real& a, const Real& b) = 0;
    /* 44 */ virtual Real divide(const Real& a, const Real& b) = 0;
    /* 45 */ virtual Real magnitude(const Real& re, const Real& im) = 0;
    /* 46 */ virtual Real magnitude2(const Real& a, const Real& b) = 0;
    /* 47 */ virtual Real atan2(const Real& a, const Real& b) = 0;
    /* 48 */ virtual Real round(Real& a) = 0;
    /* 49 */ virtual Real mod(Real& a, int m) = 0;
    /* 50 */ virtual Real inv(Real& a) = 0;
    /* 51 */ virtual T dot(const Real& a, const Real& b) = 0;
    /* 52 */ virtual Real diag(const Real& v) = 0;
    /* 53 */ virtual Real transpose(const Real& a) = 0;
    /* 54 */ virtual Real stdDev(const Real& a) = 0;
};
