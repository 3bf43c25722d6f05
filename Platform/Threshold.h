#pragma once

#include <cstddef>
#include <type_traits>

#include "Platform/PlatformStatus.h"

// Threshold primitives over contiguous vectors of float or double. Each returns StsNoErr, or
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
template <typename T>
StatusCode toLevel(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level, int comparison);

// dst[i] = value where src[i] < level, else src[i].
template <typename T>
StatusCode belowToValue(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level,
                        std::type_identity_t<T> value);

// dst[i] = value where src[i] > level, else src[i].
template <typename T>
StatusCode aboveToValue(const T* src, T* dst, std::ptrdiff_t len, std::type_identity_t<T> level,
                        std::type_identity_t<T> value);

}  // namespace platform::threshold
