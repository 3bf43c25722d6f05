#pragma once

#include <cstddef>
#include <type_traits>

#include "Platform/PlatformStatus.h"
#include "Types/Complex.h"

// One-dimensional signal routines over contiguous vectors. Each returns a
// platform status: StsNoErr; StsSizeErr for a length out of range (below 0
// for the element-wise routines, which accept an empty vector and then need
// no pointers; below 1 for the reductions, below 2 for stdDev), tested first;
// StsNullPtrErr for a null pointer. Nothing is written when the status is not
// StsNoErr. The destination of the element-wise routines may be the source.
namespace platform::signal {

// dst[i] = src[i] + value (E = float, double, Complex<float>, Complex<double>)
template <typename E>
StatusCode addConstant(const E* src, std::type_identity_t<E> value, E* dst, std::ptrdiff_t len);

// dst[i] = src[i] * value (E as for addConstant)
template <typename E>
StatusCode multiplyConstant(const E* src, std::type_identity_t<E> value, E* dst, std::ptrdiff_t len);

// dst[i] = src[i] / value (T = float, double); a divisor equal to zero (either
// sign) gives StsDivByZeroErr and writes nothing. A NaN divisor divides.
template <typename T>
StatusCode divideConstant(const T* src, std::type_identity_t<T> value, T* dst, std::ptrdiff_t len);

// dst[i] = value (E as for addConstant)
template <typename E>
StatusCode fill(std::type_identity_t<E> value, E* dst, std::ptrdiff_t len);

// dst[i] = sqrt(re[i]^2 + im[i]^2), without intermediate overflow. len >= 1.
// The routines below take T = float or double.
template <typename T>
StatusCode magnitude(const T* re, const T* im, T* dst, std::ptrdiff_t len);

// Precision conversion (float to double, double to float): double to single
// rounds to nearest.
template <typename S, typename D>
StatusCode convert(const S* src, D* dst, std::ptrdiff_t len);

// *sum = the sum of the len elements, in order; the single-precision form
// accumulates in double and rounds once. len >= 1.
template <typename T>
StatusCode sum(const T* src, std::ptrdiff_t len, T* sum);

// *result = the sample standard deviation (divisor len - 1), from the mean
// and the squared deviations accumulated in double. len >= 2.
template <typename T>
StatusCode stdDev(const T* src, std::ptrdiff_t len, T* result);

// *max = the largest element. NaN elements are passed over unless every
// element is NaN, in which case the first one is the result. len >= 1.
template <typename T>
StatusCode max(const T* src, std::ptrdiff_t len, T* max);

// *max = the largest element and *index = the position of its first
// occurrence (NaN rule as for max). len >= 1.
template <typename T>
StatusCode maxIndex(const T* src, std::ptrdiff_t len, T* max, std::ptrdiff_t* index);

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

// The work buffer of one call, as the engines hand it to a routine that asks
// for one (its size from the routine's own size query): an aligned block held
// for the life of the object and released on every way out. Empty (false)
// when the block cannot be had; the caller decides what that failure says.
class WorkBuffer {
public:
    explicit WorkBuffer(std::size_t bytes) : block(static_cast<unsigned char*>(mallocAligned(bytes))) {}
    ~WorkBuffer() { freeAligned(block); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    unsigned char* data() const { return block; }
    explicit operator bool() const { return block != nullptr; }

private:
    unsigned char* block;
};

}  // namespace platform::signal
