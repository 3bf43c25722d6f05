#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

// Threshold primitives over contiguous vectors. Each returns StsNoErr, or
// StsNullPtrErr for a null pointer, StsSizeErr for a length below 1 and
// StsBadArgErr for an unknown comparison; nothing is written unless the status
// is StsNoErr. The destination may be the source (in place). Comparisons are
// plain IEEE comparisons: a NaN element is never beyond a level and is copied.
namespace platform::threshold {

enum Comparison : int {
    Less = 0,     // the elements below the level are replaced
    Greater = 1,  // the elements above the level are replaced
};

// dst[i] = level where src[i] is beyond the level on the chosen side, else src[i].
StatusCode toLevel(const float* src, float* dst, std::ptrdiff_t len, float level, int comparison);
StatusCode toLevel(const double* src, double* dst, std::ptrdiff_t len, double level, int comparison);

// dst[i] = value where src[i] < level, else src[i].
StatusCode belowToValue(const float* src, float* dst, std::ptrdiff_t len, float level, float value);
StatusCode belowToValue(const double* src, double* dst, std::ptrdiff_t len, double level, double value);

// dst[i] = value where src[i] > level, else src[i].
StatusCode aboveToValue(const float* src, float* dst, std::ptrdiff_t len, float level, float value);
StatusCode aboveToValue(const double* src, double* dst, std::ptrdiff_t len, double level, double value);

}  // namespace platform::threshold
