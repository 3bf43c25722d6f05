#include "Platform/Signal.h"

#include <cmath>
#include <cstdlib>

namespace platform::signal {
namespace {

// Common checks of the element-wise routines: pointers present, length not
// negative. An empty vector is accepted and left alone.
inline StatusCode checkElementwise(const void* src, const void* dst, std::ptrdiff_t len) {
    if (len < 0) return StsSizeErr;
    if (len > 0 && (src == nullptr || dst == nullptr)) return StsNullPtrErr;
    return StsNoErr;
}

// dst[i] = op(src[i]) after the element-wise checks.
template <typename S, typename D, typename Op>
StatusCode mapElements(const S* src, D* dst, std::ptrdiff_t len, Op op) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = op(src[i]);
    return StsNoErr;
}

// The same for complex vectors, handled as interleaved (re, im) pairs of T so
// that the loop sees plain arrays: op receives the parts of src[i] and
// returns dst[i].
template <typename T, typename Op>
StatusCode mapComplex(const Complex<T>* src, Complex<T>* dst, std::ptrdiff_t len, Op op) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
    const T* p = reinterpret_cast<const T*>(src);
    T* q = reinterpret_cast<T*>(dst);
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const Complex<T> c = op(p[2 * i], p[2 * i + 1]);
        q[2 * i] = c.re;
        q[2 * i + 1] = c.im;
    }
    return StsNoErr;
}

template <typename T>
StatusCode addConstantT(const T* src, T value, T* dst, std::ptrdiff_t len) {
    return mapElements(src, dst, len, [value](T x) { return x + value; });
}

template <typename T>
StatusCode addConstantC(const Complex<T>* src, Complex<T> value, Complex<T>* dst, std::ptrdiff_t len) {
    return mapComplex(src, dst, len, [value](T re, T im) { return Complex<T>{re + value.re, im + value.im}; });
}

template <typename T>
StatusCode multiplyConstantT(const T* src, T value, T* dst, std::ptrdiff_t len) {
    return mapElements(src, dst, len, [value](T x) { return x * value; });
}

template <typename T>
StatusCode multiplyConstantC(const Complex<T>* src, Complex<T> value, Complex<T>* dst, std::ptrdiff_t len) {
    return mapComplex(src, dst, len, [value](T re, T im) {
        return Complex<T>{re * value.re - im * value.im, re * value.im + im * value.re};
    });
}

template <typename T>
StatusCode divideConstantT(const T* src, T value, T* dst, std::ptrdiff_t len) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
    if (value == T(0)) return StsDivByZeroErr;
    return mapElements(src, dst, len, [value](T x) { return x / value; });
}

template <typename T>
StatusCode fillT(T value, T* dst, std::ptrdiff_t len) {
    if (const StatusCode s = checkElementwise(dst, dst, len); s != StsNoErr) return s;
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = value;
    return StsNoErr;
}

template <typename T>
StatusCode fillC(Complex<T> value, Complex<T>* dst, std::ptrdiff_t len) {
    if (const StatusCode s = checkElementwise(dst, dst, len); s != StsNoErr) return s;
    T* q = reinterpret_cast<T*>(dst);
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        q[2 * i] = value.re;
        q[2 * i + 1] = value.im;
    }
    return StsNoErr;
}

template <typename S, typename D>
StatusCode convertT(const S* src, D* dst, std::ptrdiff_t len) {
    return mapElements(src, dst, len, [](S x) { return static_cast<D>(x); });
}

template <typename T>
StatusCode sumT(const T* src, std::ptrdiff_t len, T* sum) {
    if (len < 1) return StsSizeErr;
    if (src == nullptr || sum == nullptr) return StsNullPtrErr;
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) s += static_cast<double>(src[i]);
    *sum = static_cast<T>(s);
    return StsNoErr;
}

template <typename T>
StatusCode stdDevT(const T* src, std::ptrdiff_t len, T* result) {
    if (len < 2) return StsSizeErr;
    if (src == nullptr || result == nullptr) return StsNullPtrErr;
    double total = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) total += static_cast<double>(src[i]);
    const double mean = total / static_cast<double>(len);
    double squares = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const double d = static_cast<double>(src[i]) - mean;
        squares += d * d;
    }
    *result = static_cast<T>(std::sqrt(squares / static_cast<double>(len - 1)));
    return StsNoErr;
}

template <typename T>
StatusCode maxIndexT(const T* src, std::ptrdiff_t len, T* max, std::ptrdiff_t* index) {
    if (len < 1) return StsSizeErr;
    if (src == nullptr || max == nullptr) return StsNullPtrErr;
    std::ptrdiff_t best = 0;
    T bestValue = src[0];
    for (std::ptrdiff_t i = 1; i < len; ++i) {
        const T v = src[i];
        if (v > bestValue || (std::isnan(bestValue) && !std::isnan(v))) {
            bestValue = v;
            best = i;
        }
    }
    *max = bestValue;
    if (index != nullptr) *index = best;
    return StsNoErr;
}

}  // namespace

StatusCode addConstant(const float* src, float value, float* dst, std::ptrdiff_t len) { return addConstantT(src, value, dst, len); }
StatusCode addConstant(const double* src, double value, double* dst, std::ptrdiff_t len) { return addConstantT(src, value, dst, len); }
StatusCode addConstant(const Complex<float>* src, Complex<float> value, Complex<float>* dst, std::ptrdiff_t len) {
    return addConstantC(src, value, dst, len);
}
StatusCode addConstant(const Complex<double>* src, Complex<double> value, Complex<double>* dst, std::ptrdiff_t len) {
    return addConstantC(src, value, dst, len);
}

StatusCode multiplyConstant(const float* src, float value, float* dst, std::ptrdiff_t len) {
    return multiplyConstantT(src, value, dst, len);
}
StatusCode multiplyConstant(const double* src, double value, double* dst, std::ptrdiff_t len) {
    return multiplyConstantT(src, value, dst, len);
}
StatusCode multiplyConstant(const Complex<float>* src, Complex<float> value, Complex<float>* dst,
                            std::ptrdiff_t len) {
    return multiplyConstantC(src, value, dst, len);
}
StatusCode multiplyConstant(const Complex<double>* src, Complex<double> value, Complex<double>* dst,
                            std::ptrdiff_t len) {
    return multiplyConstantC(src, value, dst, len);
}

StatusCode divideConstant(const float* src, float value, float* dst, std::ptrdiff_t len) {
    return divideConstantT(src, value, dst, len);
}
StatusCode divideConstant(const double* src, double value, double* dst, std::ptrdiff_t len) {
    return divideConstantT(src, value, dst, len);
}

StatusCode fill(float value, float* dst, std::ptrdiff_t len) { return fillT(value, dst, len); }
StatusCode fill(double value, double* dst, std::ptrdiff_t len) { return fillT(value, dst, len); }
StatusCode fill(Complex<float> value, Complex<float>* dst, std::ptrdiff_t len) { return fillC(value, dst, len); }
StatusCode fill(Complex<double> value, Complex<double>* dst, std::ptrdiff_t len) { return fillC(value, dst, len); }

// Single precision in double, rounded once; double precision through hypot.
StatusCode magnitude(const float* re, const float* im, float* dst, std::ptrdiff_t len) {
    if (len < 1) return StsSizeErr;
    if (re == nullptr || im == nullptr || dst == nullptr) return StsNullPtrErr;
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const double x = re[i], y = im[i];
        dst[i] = static_cast<float>(std::sqrt(x * x + y * y));
    }
    return StsNoErr;
}
StatusCode magnitude(const double* re, const double* im, double* dst, std::ptrdiff_t len) {
    if (len < 1) return StsSizeErr;
    if (re == nullptr || im == nullptr || dst == nullptr) return StsNullPtrErr;
    for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = std::hypot(re[i], im[i]);
    return StsNoErr;
}

StatusCode convert(const float* src, double* dst, std::ptrdiff_t len) { return convertT(src, dst, len); }
StatusCode convert(const double* src, float* dst, std::ptrdiff_t len) { return convertT(src, dst, len); }

StatusCode sum(const float* src, std::ptrdiff_t len, float* sum) { return sumT(src, len, sum); }
StatusCode sum(const double* src, std::ptrdiff_t len, double* sum) { return sumT(src, len, sum); }

StatusCode stdDev(const float* src, std::ptrdiff_t len, float* result) { return stdDevT(src, len, result); }
StatusCode stdDev(const double* src, std::ptrdiff_t len, double* result) { return stdDevT(src, len, result); }

StatusCode max(const float* src, std::ptrdiff_t len, float* max) { return maxIndexT(src, len, max, nullptr); }
StatusCode max(const double* src, std::ptrdiff_t len, double* max) { return maxIndexT(src, len, max, nullptr); }

StatusCode maxIndex(const float* src, std::ptrdiff_t len, float* max, std::ptrdiff_t* index) {
    if (len >= 1 && index == nullptr) return StsNullPtrErr;
    return maxIndexT(src, len, max, index);
}
StatusCode maxIndex(const double* src, std::ptrdiff_t len, double* max, std::ptrdiff_t* index) {
    if (len >= 1 && index == nullptr) return StsNullPtrErr;
    return maxIndexT(src, len, max, index);
}

namespace {
constexpr std::size_t kAlignment = 64;
}

void* mallocAligned(std::size_t bytes) {
    // aligned_alloc wants a multiple of the alignment; round up, at least one line.
    if (bytes > static_cast<std::size_t>(-1) - kAlignment) return nullptr;
    const std::size_t rounded = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return std::aligned_alloc(kAlignment, rounded);
}

void freeAligned(void* block) { std::free(block); }

}  // namespace platform::signal
