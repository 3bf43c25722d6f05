#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

namespace platform {

// Writes the `length` elements of src into dst in reverse order:
// dst[i] = src[length - 1 - i]. src and dst may be the same vector (the
// elements are then exchanged in place); other overlaps are not supported.
// Fails with StsNullPtrErr (src or dst missing) or StsSizeErr (length below 1),
// writing nothing.
StatusCode flip(const float* src, float* dst, std::size_t length);
StatusCode flip(const double* src, double* dst, std::size_t length);

}  // namespace platform
