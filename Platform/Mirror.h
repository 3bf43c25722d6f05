#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

namespace platform {

// Writes the `length` elements (float or double) of src into dst in reverse order:
// dst[i] = src[length - 1 - i]. src and dst may be the same vector (the
// elements are then exchanged in place); other overlaps are not supported.
// Fails with StsNullPtrErr (src or dst missing) or StsSizeErr (length below 1),
// writing nothing.
template <typename T>
StatusCode flip(const T* src, T* dst, std::size_t length);

}  // namespace platform
