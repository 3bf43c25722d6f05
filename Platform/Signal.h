#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"
#include "Types/Complex.h"

// One-dimensional signal routines over contiguous vectors. Each returns a
// platform status: StsNoErr; StsSizeErr for a length out of range (below 0
// for the element-wise routines, which accept an empty vector and then need
// no pointers; below 1 for the reductions, below 2 for stdDev), tested first;
// StsNullPtrErr for a null pointer. Nothing is written when the status is not
// StsNoErr. The destination of the element-wise routines may be the source.
namespace platform::signal {

// dst[i] = src[i] + value
StatusCode addConstant(const float* src, float value, float* dst, std::ptrdiff_t len);
StatusCode addConstant(const double* src, double value, double* dst, std::ptrdiff_t len);
StatusCode addConstant(const Complex<float>* src, Complex<float> value, Complex<float>* dst, std::ptrdiff_t len);
StatusCode addConstant(const Complex<double>* src, Complex<double> value, Complex<double>* dst, std::ptrdiff_t len);

// dst[i] = src[i] * value
StatusCode multiplyConstant(const float* src, float value, float* dst, std::ptrdiff_t len);
StatusCode multiplyConstant(const double* src, double value, double* dst, std::ptrdiff_t len);
StatusCode multiplyConstant(const Complex<float>* src, Complex<float> value, Complex<float>* dst,
                            std::ptrdiff_t len);
StatusCode multiplyConstant(const Complex<double>* src, Complex<double> value, Complex<double>* dst,
                            std::ptrdiff_t len);

// dst[i] = src[i] / value; a divisor equal to zero (either sign) gives
// StsDivByZeroErr and writes nothing. A NaN divisor divides.
StatusCode divideConstant(const float* src, float value, float* dst, std::ptrdiff_t len);
StatusCode divideConstant(const double* src, double value, double* dst, std::ptrdiff_t len);

// dst[i] = value
StatusCode fill(float value, float* dst, std::ptrdiff_t len);
StatusCode fill(double value, double* dst, std::ptrdiff_t len);
StatusCode fill(Complex<float> value, Complex<float>* dst, std::ptrdiff_t len);
StatusCode fill(Complex<double> value, Complex<double>* dst, std::ptrdiff_t len);

// dst[i] = sqrt(re[i]^2 + im[i]^2), without intermediate overflow. len >= 1.
StatusCode magnitude(const float* re, const float* im, float* dst, std::ptrdiff_t len);
StatusCode magnitude(const double* re, const double* im, double* dst, std::ptrdiff_t len);

// Precision conversion: double to single rounds to nearest.
StatusCode convert(const float* src, double* dst, std::ptrdiff_t len);
StatusCode convert(const double* src, float* dst, std::ptrdiff_t len);

// *sum = the sum of the len elements, in order; the single-precision form
// accumulates in double and rounds once. len >= 1.
StatusCode sum(const float* src, std::ptrdiff_t len, float* sum);
StatusCode sum(const double* src, std::ptrdiff_t len, double* sum);

// *result = the sample standard deviation (divisor len - 1), from the mean
// and the squared deviations accumulated in double. len >= 2.
StatusCode stdDev(const float* src, std::ptrdiff_t len, float* result);
StatusCode stdDev(const double* src, std::ptrdiff_t len, double* result);

// *max = the largest element. NaN elements are passed over unless every
// element is NaN, in which case the first one is the result. len >= 1.
StatusCode max(const float* src, std::ptrdiff_t len, float* max);
StatusCode max(const double* src, std::ptrdiff_t len, double* max);

// *max = the largest element and *index = the position of its first
// occurrence (NaN rule as for max). len >= 1.
StatusCode maxIndex(const float* src, std::ptrdiff_t len, float* max, std::ptrdiff_t* index);
StatusCode maxIndex(const double* src, std::ptrdiff_t len, double* max, std::ptrdiff_t* index);

// Blocks aligned to 64 bytes for vector loops; release with freeAligned.
// Returns null when the block cannot be had (a count of 0 gives a valid
// block of minimal size).
void* mallocAligned(std::size_t bytes);
void freeAligned(void* block);

template <typename T>
T* mallocAligned(std::ptrdiff_t len) {
    if (len < 0) return nullptr;
    return static_cast<T*>(mallocAligned(static_cast<std::size_t>(len) * sizeof(T)));
}

}  // namespace platform::signal
