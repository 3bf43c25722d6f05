#include "Platform/Threshold.h"

#include "Platform/Threads.h"
#include "Types/Instantiation.h"

namespace platform::threshold {
namespace {

// Work units of one element (see partsFor): long vectors are shared out over
// the parallel loops; every element is computed alone, so any team gives the
// same result.
constexpr double elementWork = 3.0;

template <typename T>
StatusCode checkArguments(const T* src, const T* dst, std::ptrdiff_t len) {
    if (src == nullptr || dst == nullptr) return StsNullPtrErr;
    if (len < 1) return StsSizeErr;
    return StsNoErr;
}

}  // namespace

template <typename T>
StatusCode belowToValue(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level,
                        std::type_identity_t<T> value) {
    if (const StatusCode status = checkArguments(src, dst, len); status != StsNoErr) return status;
    parallelFor(static_cast<std::size_t>(len), elementWork, [=](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) dst[i] = src[i] < level ? value : src[i];
    });
    return StsNoErr;
}

template <typename T>
StatusCode aboveToValue(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level,
                        std::type_identity_t<T> value) {
    if (const StatusCode status = checkArguments(src, dst, len); status != StsNoErr) return status;
    parallelFor(static_cast<std::size_t>(len), elementWork, [=](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) dst[i] = src[i] > level ? value : src[i];
    });
    return StsNoErr;
}

// Thresholding to the level is replacing by the level itself. An unknown
// comparison is reported after the argument checks.
template <typename T>
StatusCode toLevel(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level, int comparison) {
    if (comparison == Less) return belowToValue(src, dst, len, level, level);
    if (comparison == Greater) return aboveToValue(src, dst, len, level, level);
    const StatusCode status = checkArguments(src, dst, len);
    return status != StsNoErr ? status : StsBadArgErr;
}

#define DRAVIK_INSTANTIATE(T)                                                \
    template StatusCode toLevel<T>(const T*, T*, std::ptrdiff_t, T, int);       \
    template StatusCode belowToValue<T>(const T*, T*, std::ptrdiff_t, T, T);    \
    template StatusCode aboveToValue<T>(const T*, T*, std::ptrdiff_t, T, T);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::threshold
