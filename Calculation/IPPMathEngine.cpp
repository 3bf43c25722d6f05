#include "Calculation/IPPMathEngine.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "Calculation/EngineChecks.h"
#include "Calculation/PlatformPlane.h"
#include "Platform/Blas.h"
#include "Platform/Signal.h"
#include "Platform/SmallMatrix.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

template <typename E>
bool sameSize(const RawImage<E>& a, const RawImage<E>& b) {
    return a.width() == b.width() && a.height() == b.height();
}

// Elements taking part: width * height of the image, in 64 bits.
template <typename E>
std::ptrdiff_t count(const RawImage<E>& image) {
    return static_cast<std::ptrdiff_t>(image.planeSize());
}

// The checks of an element-wise operation on two images, in this order: the
// sizes must match (else `title` and `mismatch`), then each operand must hold
// its plane (else the plane refusal of `operation`).
template <typename E>
void checkOperands(const RawImage<E>& a, const RawImage<E>& b, const char* title, const char* mismatch,
                   const char* operation) {
    if (!sameSize(a, b)) refuse(title, mismatch);
    requirePlane(a, operation);
    requirePlane(b, operation);
}

// The element-wise platform routines of one and of two operands.
template <typename E, typename R>
using UnaryRoutine = void (*)(std::ptrdiff_t, const E*, R*);
template <typename E>
using BinaryRoutine = void (*)(std::ptrdiff_t, const E*, const E*, E*);

// A new image of a's size holding routine(a).
template <typename R, typename E>
RawImage<R> mapped(const RawImage<E>& a, UnaryRoutine<E, R> routine) {
    RawImage<R> result(a.getSize());
    routine(count(a), a.data(), result.data());
    return result;
}

// A new image of a's size holding routine(a, b).
template <typename E>
RawImage<E> combined(const RawImage<E>& a, const RawImage<E>& b, BinaryRoutine<E> routine) {
    RawImage<E> result(a.getSize());
    routine(count(a), a.data(), b.data(), result.data());
    return result;
}

// routine(a) + routine(b) into a new image: r = routine(a), then routine(b)
// block by block into a stack buffer and added onto r, which gives the same
// sums as a whole temporary image.
template <typename T>
RawImage<T> sumOfMapped(const RawImage<T>& a, const RawImage<T>& b, UnaryRoutine<T, T> routine) {
    constexpr std::ptrdiff_t chunk = 1024;
    RawImage<T> result(a.getSize());
    const std::ptrdiff_t n = count(a);
    T* r = result.data();
    routine(n, a.data(), r);
    T block[chunk];
    for (std::ptrdiff_t start = 0; start < n; start += chunk) {
        const std::ptrdiff_t len = n - start < chunk ? n - start : chunk;
        routine(len, b.data() + start, block);
        platform::vec::add(len, r + start, block, r + start);
    }
    return result;
}

// image + value, in place.
template <typename T>
void addScalar(RawImage<T>& image, T value) {
    const std::ptrdiff_t n = count(image);
    if (n > 0)
        requirePlatformSuccess(
            platform::matrix::addConstant(image.data(), 1, value, image.data(), 1, n),
            "Error in adding scalar to matrix", "Add returned an error");
}

// image * value into `into` (which may be the image): real images through the
// small-matrix routine, complex ones through the signal routine.
template <typename E, typename V>
void multiplyScalar(const RawImage<E>& image, V value, RawImage<E>& into) {
    const std::ptrdiff_t n = count(image);
    if (n == 0) return;
    platform::StatusCode status;
    if constexpr (std::is_floating_point_v<E>)
        status = platform::matrix::multiplyConstant(image.data(), 1, value, into.data(), 1, n);
    else
        status = platform::signal::multiplyConstant(image.data(), value, into.data(), n);
    requirePlatformSuccess(status, "Error in multiplying matrix on scalar", "Mul returned an error");
}

}  // namespace

// ===== scalar and element-wise arithmetic ==================================

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(Real& image, T value) {
    requirePlane(image, "add");
    addScalar(image, value);
    return image;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(const Real& a, const Size& offsetA, const Real& b,
                                                      const Size& offsetB, const Size& size) {
    if (!regionInside(offsetA, size, a.getSize())) refuse("Size mismatch", "add: first matrix region is too big");
    if (!regionInside(offsetB, size, b.getSize())) refuse("Size mismatch", "add: second matrix region is too big");
    requirePlane(a, "add");
    requirePlane(b, "add");
    Real result(size);
    for (unsigned int y = 0; y < size.second; ++y)
        platform::vec::add(size.first, a.pixelPtr({offsetA.first, offsetA.second + y}),
                           b.pixelPtr({offsetB.first, offsetB.second + y}), result.pixelPtr({0, y}));
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::add(const Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Size mismatch", "add: size of values must be the same", "add");
    return combined(a, b, platform::vec::add);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(const Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "add: size of values must be the same", "add");
    return combined(a, b, platform::vec::add);
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::addInPlace(Real& image, T value) {
    requirePlane(image, "add");
    addScalar(image, value);
    return image;
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::add(Cplx& image, Complex<T> value) {
    requirePlane(image, "add");
    const std::ptrdiff_t n = count(image);
    if (n > 0)
        requirePlatformSuccess(platform::signal::addConstant(image.data(), value, image.data(), n),
                               "Error in adding matrix on scalar", "Add returned an error");
    return image;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(Real& a, const Size& offsetA, const Real& b,
                                                      const Size& offsetB, const Size& size) {
    if (!regionInside(offsetA, size, a.getSize())) refuse("Size mismatch", "add: first matrix region is too big");
    if (!regionInside(offsetB, size, b.getSize())) refuse("Size mismatch", "add: second matrix region is too big");
    requirePlane(a, "add");
    requirePlane(b, "add");
    for (unsigned int y = 0; y < size.second; ++y) {
        T* row = a.pixelPtr({offsetA.first, offsetA.second + y});
        platform::vec::add(size.first, row, b.pixelPtr({offsetB.first, offsetB.second + y}), row);
    }
    return a;
}

template <typename T>
void IPPMathEngine<T>::addInplace(Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Size mismatch", "addInplace: size of values must be the same", "addInplace");
    platform::vec::add(count(a), a.data(), b.data(), a.data());
}

template <typename T>
void IPPMathEngine<T>::addInplace(Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "addInplace: size of values must be the same", "addInplace");
    platform::vec::add(count(a), a.data(), b.data(), a.data());
}

template <typename T>
void IPPMathEngine<T>::subInplace(Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "subInplace: size of values must be the same", "subInplace");
    platform::vec::sub(count(a), a.data(), b.data(), a.data());
}

template <typename T>
void IPPMathEngine<T>::multiply(Real& image, T value) {
    requirePlane(image, "multiply");
    multiplyScalar(image, value, image);
}

// Row by row over b's size: the top-left part of a that has b's size is
// multiplied, the rest of a stays. A b wider or higher than a would read and
// write past a's rows, so it is refused before anything is written.
template <typename T>
void IPPMathEngine<T>::multiply(Real& a, const Real& b) {
    if (!regionInside(Size(0, 0), b.getSize(), a.getSize()))
        refuse("Size mismatch", "multiply: size of values must be the same");
    requirePlane(a, "multiply");
    requirePlane(b, "multiply");
    const std::size_t aStride = a.width(), bStride = b.width();
    for (std::size_t y = 0; y < b.height(); ++y) {
        T* row = a.data() + y * aStride;
        platform::vec::mul(b.width(), row, b.data() + y * bStride, row);
    }
}

template <typename T>
void IPPMathEngine<T>::multiply(Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Incorrect parameters", "multiply: arguments must have the same size", "multiply");
    // Equal sizes: the rows of both images are contiguous, one call covers them.
    platform::vec::mul(count(a), a.data(), b.data(), a.data());
}

template <typename T>
BatchImage<T> IPPMathEngine<T>::multiply(const BatchImage<T>&, const BatchImage<T>&) {
    refuse("Not implemented", "'multiply' method is not implemented for BatchImage arguments");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiply(const Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Size mismatch", "multiply: size of values must be the same", "multiply");
    return combined(a, b, platform::vec::mul);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiply(const Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "multiply: size of values must be the same", "multiply");
    return combined(a, b, platform::vec::mul);
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiply(const Cplx& image, Complex<T> value) {
    requirePlane(image, "multiply");
    Cplx result(image.getSize());
    multiplyScalar(image, value, result);
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiply(const Real& image, T value) {
    requirePlane(image, "multiply");
    Real result(image.getSize());
    multiplyScalar(image, value, result);
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::multiply(Cplx& image, Complex<T> value) {
    requirePlane(image, "multiply");
    multiplyScalar(image, value, image);
    return image;
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::multiplyInPlace(Real& image, T value) {
    requirePlane(image, "multiply");
    multiplyScalar(image, value, image);
    return image;
}

// Images as matrices: height rows, width columns, element (row i, column j)
// at image element (x = j, y = i).
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::matrixMultiply(const Real& a, const Real& b) {
    if (a.width() != b.height()) refuse("Inconsistent sizes for matrix multiplication", "");
    requirePlane(a, "matrixMultiply");
    requirePlane(b, "matrixMultiply");
    Real result(Size{b.width(), a.height()});
    requirePlatformSuccess(platform::matrix::multiply<T>(planeOf(a), planeOf(b), planeOf(result)),
                           "Error in matrix multipy", "Error calling ippmMul()");
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::matrixMultiplyTransposed(const Real& a, const Real& b) {
    if (a.width() != b.width()) refuse("Inconsistent sizes for matrix multiplication", "");
    requirePlane(a, "matrixMultiply");
    requirePlane(b, "matrixMultiply");
    Real result(Size{b.height(), a.height()});
    requirePlatformSuccess(
        platform::matrix::multiplyTransposed<T>(planeOf(a), planeOf(b), planeOf(result)),
        "Error in matrix multipy", "Error calling ippmMul()");
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::divideInplace(Real& a, const Real& b) {
    checkOperands(a, b, "Incorrect parameters", "divide: arguments must have the same size", "divide");
    platform::vec::div(count(a), a.data(), b.data(), a.data());
    return a;
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::divideInplace(Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Size mismatch", "divideInplace: size of values must be the same", "divideInplace");
    platform::vec::div(count(a), a.data(), b.data(), a.data());
    return a;
}

// A zero divisor (compared as a double, so -0.0 too) is refused before the
// result is made; a NaN divisor is not zero and gives NaNs. The routine's
// status is not examined.
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divideByScalar(const Real& image, T divisor) {
    if (static_cast<double>(divisor) == 0.0) refuse("Cannot divide by zero", "");
    requirePlane(image, "divideByScalar");
    Real result(image.getSize());
    const std::ptrdiff_t n = count(image);
    if (n > 0) (void)platform::signal::divideConstant(image.data(), divisor, result.data(), n);
    return result;
}

// ===== unary functions ======================================================

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sqr(const Real& a) {
    requirePlane(a, "sqr");
    return mapped<T>(a, platform::vec::sqr);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sqrt(const Real& a) {
    requirePlane(a, "sqrt");
    return mapped<T>(a, platform::vec::sqrt);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::cos(const Real& a) {
    requirePlane(a, "cos");
    return mapped<T>(a, platform::vec::cos);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::abs(const Real& a) {
    requirePlane(a, "abs");
    return mapped<T>(a, platform::vec::abs);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::abs(const Cplx& a) {
    requirePlane(a, "abs");
    return mapped<T>(a, platform::vec::abs);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::addAbs(const Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "addAbs: size of values must be the same", "addAbs");
    return sumOfMapped(a, b, platform::vec::abs);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::subtract(const Real& a, const Size& offsetA, const Real& b,
                                                           const Size& offsetB, const Size& size) {
    if (!regionInside(offsetA, size, a.getSize()))
        refuse("Size mismatch", "subtract: first matrix region is too big");
    if (!regionInside(offsetB, size, b.getSize()))
        refuse("Size mismatch", "subtract: second matrix region is too big");
    requirePlane(a, "subtract");
    requirePlane(b, "subtract");
    Real result(size);
    for (unsigned int y = 0; y < size.second; ++y)
        platform::vec::sub(size.first, a.pixelPtr({offsetA.first, offsetA.second + y}),
                           b.pixelPtr({offsetB.first, offsetB.second + y}), result.pixelPtr({0, y}));
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::subtract(const Real& a, const Real& b) {
    checkOperands(a, b, "Size mismatch", "subtract: size of values must be the same", "subtract");
    return combined(a, b, platform::vec::sub);
}

template <typename T>
void IPPMathEngine<T>::exp(Real& a) {
    requirePlane(a, "exp");
    platform::vec::exp(count(a), a.data(), a.data());
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::ln(const Real& a) {
    requirePlane(a, "ln");
    return mapped<T>(a, platform::vec::ln);
}

// ===== reductions ===========================================================

// The sum of an empty image is 0; the routine's status is not examined.
template <typename T>
T IPPMathEngine<T>::sum(const Real& a) {
    requirePlane(a, "sum");
    const std::ptrdiff_t n = count(a);
    T total = T(0);
    if (n > 0) (void)platform::signal::sum(a.data(), n, &total);
    return total;
}

// Sums of the rows into a column: r(0, y) = a(0, y) + a(1, y) + ..., added
// in order of x onto zero in the precision of T. The rows are walked one at
// a time (each a contiguous run), which performs the same additions in the
// same order as adding the image column by column onto a zeroed column.
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sum(const Real& a, int direction) {
    if (direction == 2) refuse("Incorrect parameters", "height direction sum not implemented");
    requirePlane(a, "sum");
    const std::size_t w = a.width(), h = a.height();
    Real result(Size{1, a.height()}, 1, true);
    T* r = result.data();
    const T* p = a.data();
    for (std::size_t y = 0; y < h; ++y) {
        T s = r[y];
        const T* row = p + y * w;
        for (std::size_t x = 0; x < w; ++x) s = s + row[x];
        r[y] = s;
    }
    return result;
}

template <typename T>
void IPPMathEngine<T>::multiplyRegion(Real& destination, const Size& offsetDestination, const Real& source,
                                      const Size& offsetSource, const Size& size) {
    if (!regionInside(offsetDestination, size, destination.getSize()))
        refuse("Incorrect parameters",
               "multiplyRegion: patch must be smaller than destination starting from specified offset");
    if (!regionInside(offsetSource, size, source.getSize()))
        refuse("Incorrect parameters", "multiplyRegion: patch is out of source bounds");
    requirePlane(destination, "multiplyRegion");
    requirePlane(source, "multiplyRegion");
    for (unsigned int y = 0; y < size.second; ++y) {
        T* row = destination.pixelPtr({offsetDestination.first, offsetDestination.second + y});
        platform::vec::mul(size.first, source.pixelPtr({offsetSource.first, offsetSource.second + y}), row, row);
    }
}

// ===== products with a conjugate ============================================

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiplyConjugated(const Real&, const Real&) {
    refuse("Not supported", "multiplyConjugated: Real image is not supported");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiplyConjugated(const Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Incorrect parameters", "multiply: arguments must have the same size", "multiplyConjugated");
    return combined(a, b, platform::vec::mulByConj);
}

template <typename T>
void IPPMathEngine<T>::multiplyConjugated(Real&, const Real&) {
    refuse("Not supported", "multiplyConjugated: Real image is not supported");
}

template <typename T>
BatchImage<T> IPPMathEngine<T>::multiplyConjugated(const BatchImage<T>&, const BatchImage<T>&) {
    refuse("Not implemented", "'multiplyConjugated' is not implemented for BatchImage arguments");
}

template <typename T>
void IPPMathEngine<T>::multiplyConjugated(Cplx& a, const Cplx& b) {
    checkOperands(a, b, "Incorrect parameters", "multiply: arguments must have the same size", "multiplyConjugated");
    platform::vec::mulByConj(count(a), a.data(), b.data(), a.data());
}

// ===== quotients, magnitudes, angles ========================================

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divide(Real& a, const Real& b) {
    checkOperands(a, b, "Incorrect parameters", "divide: arguments must have the same size", "divide");
    platform::vec::div(count(a), a.data(), b.data(), a.data());
    return a;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divide(const Real& a, const Real& b) {
    checkOperands(a, b, "Incorrect parameters", "divide: arguments must have the same size", "divide");
    return combined(a, b, platform::vec::div);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::magnitude(const Real& re, const Real& im) {
    checkOperands(re, im, "Incorrect parameters", "magnitude: arguments must have the same size", "magnitude");
    Real result(re.getSize());
    // The routine refuses an empty vector with its size error.
    requirePlatformSuccess(platform::signal::magnitude(re.data(), im.data(), result.data(), count(re)),
                           "Error occurred when computing magnitude", "ippsMagnitude returned an error");
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::magnitude2(const Real& a, const Real& b) {
    checkOperands(a, b, "Incorrect parameters", "magnitude2: arguments must have the same size", "magnitude2");
    return sumOfMapped(a, b, platform::vec::sqr);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::atan2(const Real& a, const Real& b) {
    checkOperands(a, b, "Incorrect parameters", "atan2: arguments must have the same size", "atan2");
    return combined(a, b, platform::vec::atan2);
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::round(Real& a) {
    requirePlane(a, "round");
    platform::vec::round(count(a), a.data(), a.data());
    return a;
}

// Remainder in [0, m): the element truncated toward zero, its remainder by m
// with the sign of the dividend, and m added to a negative remainder. A
// modulus of 0 or below is refused. Elements that are not finite give NaN;
// finite elements beyond the 32-bit range take the remainder of their
// truncated value in double (exact: it is an integer below m in magnitude).
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::mod(Real& a, int m) {
    if (m <= 0) refuse("Incorrect parameters", "mod: modulus must be positive");
    requirePlane(a, "mod");
    const std::size_t n = a.planeSize();
    T* p = a.data();
    const double modulusInT = static_cast<double>(static_cast<T>(m));
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(p[i]);
        if (!std::isfinite(x)) {
            p[i] = std::numeric_limits<T>::quiet_NaN();
            continue;
        }
        double r;
        if (x > -2147483649.0 && x < 2147483648.0) {
            const int k = static_cast<int>(x);  // truncation toward zero
            r = static_cast<double>(k % m);
        } else {
            r = std::fmod(std::trunc(x), static_cast<double>(m)) + 0.0;  // + 0.0 turns -0 into 0
        }
        p[i] = static_cast<T>(r);
        if (p[i] < T(0)) p[i] = static_cast<T>(static_cast<double>(p[i]) + modulusInT);
    }
    return a;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::inv(Real& a) {
    requirePlane(a, "inv");
    platform::vec::inv(count(a), a.data(), a.data());
    return a;
}

template <typename T>
T IPPMathEngine<T>::dot(const Real& a, const Real& b) {
    checkOperands(a, b, "Inconsistent sizes for vector multiplication", "", "dot");
    return platform::blas::dot(count(a), a.data(), 1, b.data(), 1);
}

// ===== matrix shapes ========================================================

// A vector of height 1 becomes the diagonal of a zero-filled square matrix.
// A height above 1 is no vector; a height of 0 holds no elements to copy.
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::diag(const Real& v) {
    if (v.height() != 1) refuse("Incorrect parameters", "source should be aa vector");
    requirePlane(v, "diag");
    const std::size_t w = v.width();
    Real result(Size{v.width(), v.width()}, 1, true);
    T* r = result.data();
    const T* p = v.data();
    for (std::size_t i = 0; i < w; ++i) r[i * w + i] = p[i];
    return result;
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::transpose(const Real& a) {
    requirePlane(a, "transpose");
    Real result(Size{a.height(), a.width()});
    // The routine refuses a width or height of 0 with its size error.
    requirePlatformSuccess(platform::matrix::transpose<T>(planeOf(a), planeOf(result)), "Error in matrix transpose",
                           "ippmTranspose returned an error");
    return result;
}

// Population standard deviation of each row: the routine gives the sample
// deviation s (divisor w - 1), and sqrt(s^2 * (w - 1) / w) turns it into the
// deviation with divisor w. For float, s^2 is single precision, the product
// and quotient are formed in double and rounded to single, and the root is
// taken in double and rounded to single.
template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::stdDev(const Real& a) {
    requirePlane(a, "stdDev");
    const std::size_t w = a.width(), h = a.height();
    Real result(Size{1, a.height()});
    T* r = result.data();
    const T* p = a.data();
    for (std::size_t y = 0; y < h; ++y) {
        T s = T(0);
        requirePlatformSuccess(platform::signal::stdDev(p + y * w, static_cast<std::ptrdiff_t>(w), &s),
                               "Error in standart deviation calculation", "ippsStdDev returned an error");
        const T s2 = s * s;
        const double product = static_cast<double>(s2) * static_cast<double>(static_cast<T>(w - 1));
        const T quotient = static_cast<T>(product / static_cast<double>(static_cast<T>(w)));
        r[y] = static_cast<T>(std::sqrt(static_cast<double>(quotient)));
    }
    return result;
}

#define DRAVIK_INSTANTIATE(T) template class IPPMathEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
