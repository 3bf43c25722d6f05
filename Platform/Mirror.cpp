/*
 * Reverses a vector, by swaps when source and destination are the same pointer and by a
 * backward-reading copy otherwise.
 */
#include "Platform/Mirror.h"

#include <utility>

#include "Types/Instantiation.h"

namespace platform {

template <typename T>
StatusCode flip(const T* src, T* dst, std::size_t length) {
    if (src == nullptr || dst == nullptr) return StsNullPtrErr;
    if (length < 1) return StsSizeErr;
    if (src == dst) {
        // The indices stop on meeting, so the middle element of an odd length stays put.
        for (std::size_t i = 0, j = length - 1; i < j; ++i, --j) std::swap(dst[i], dst[j]);
        return StsNoErr;
    }
    const T* last = src + (length - 1);
#pragma omp simd
    for (std::size_t i = 0; i < length; ++i) dst[i] = *(last - i);
    return StsNoErr;
}

#define DRAVIK_INSTANTIATE(T) template StatusCode flip<T>(const T*, T*, std::size_t);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform
