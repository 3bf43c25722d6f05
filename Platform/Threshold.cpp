#include "Platform/Threshold.h"

namespace platform::threshold {
namespace {

template <typename T>
StatusCode checkArguments(const T* src, const T* dst, std::ptrdiff_t len) {
    if (src == nullptr || dst == nullptr) return StsNullPtrErr;
    if (len < 1) return StsSizeErr;
    return StsNoErr;
}

template <typename T>
StatusCode belowImpl(const T* src, T* dst, std::ptrdiff_t len, T level, T value) {
    if (const StatusCode status = checkArguments(src, dst, len); status != StsNoErr) return status;
    for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = src[i] < level ? value : src[i];
    return StsNoErr;
}

template <typename T>
StatusCode aboveImpl(const T* src, T* dst, std::ptrdiff_t len, T level, T value) {
    if (const StatusCode status = checkArguments(src, dst, len); status != StsNoErr) return status;
    for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = src[i] > level ? value : src[i];
    return StsNoErr;
}

// Thresholding to the level is replacing by the level itself. An unknown
// comparison is reported after the argument checks.
template <typename T>
StatusCode toLevelImpl(const T* src, T* dst, std::ptrdiff_t len, T level, int comparison) {
    if (comparison == Less) return belowImpl(src, dst, len, level, level);
    if (comparison == Greater) return aboveImpl(src, dst, len, level, level);
    const StatusCode status = checkArguments(src, dst, len);
    return status != StsNoErr ? status : StsBadArgErr;
}

}  // namespace

StatusCode toLevel(const float* src, float* dst, std::ptrdiff_t len, float level, int comparison) {
    return toLevelImpl(src, dst, len, level, comparison);
}
StatusCode toLevel(const double* src, double* dst, std::ptrdiff_t len, double level, int comparison) {
    return toLevelImpl(src, dst, len, level, comparison);
}
StatusCode belowToValue(const float* src, float* dst, std::ptrdiff_t len, float level, float value) {
    return belowImpl(src, dst, len, level, value);
}
StatusCode belowToValue(const double* src, double* dst, std::ptrdiff_t len, double level, double value) {
    return belowImpl(src, dst, len, level, value);
}
StatusCode aboveToValue(const float* src, float* dst, std::ptrdiff_t len, float level, float value) {
    return aboveImpl(src, dst, len, level, value);
}
StatusCode aboveToValue(const double* src, double* dst, std::ptrdiff_t len, double level, double value) {
    return aboveImpl(src, dst, len, level, value);
}

}  // namespace platform::threshold
