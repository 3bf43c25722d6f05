#include "Platform/Mirror.h"

#include <utility>

namespace platform {
namespace {

template <typename T>
StatusCode flipVector(const T* src, T* dst, std::size_t length) {
    if (src == nullptr || dst == nullptr) return StsNullPtrErr;
    if (length < 1) return StsSizeErr;
    if (src == dst) {
        for (std::size_t i = 0, j = length - 1; i < j; ++i, --j) std::swap(dst[i], dst[j]);
        return StsNoErr;
    }
    const T* last = src + (length - 1);
#pragma omp simd
    for (std::size_t i = 0; i < length; ++i) dst[i] = *(last - i);
    return StsNoErr;
}

}  // namespace

StatusCode flip(const float* src, float* dst, std::size_t length) { return flipVector(src, dst, length); }
StatusCode flip(const double* src, double* dst, std::size_t length) { return flipVector(src, dst, length); }

}  // namespace platform
