#pragma once

#include <cstddef>
#include <type_traits>

namespace platform {

// A view of a two-dimensional block of elements, the one way images cross into
// the platform layer: `width` elements per row, `height` rows, and row y
// beginning `stride` elements (never bytes) after row y - 1. The view owns
// nothing. A routine that takes a plane checks it: a null `data` is
// StsNullPtrErr, a `stride` below `width` (or not positive) StsStepErr.
template <typename T>
struct Plane {
    T* data = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    std::ptrdiff_t stride = 0;

    T* row(std::ptrdiff_t y) const { return data + y * stride; }
    // A writable view reads as a read-only one.
    operator Plane<const T>() const { return {data, width, height, stride}; }
};

// A contiguous width x height block (stride = width).
template <typename T>
Plane<T> densePlane(T* data, unsigned int width, unsigned int height) {
    return {data, width, height, static_cast<std::ptrdiff_t>(width)};
}

// The read-only plane of a routine whose element type T is deduced from its
// other arguments, so that a writable plane may be passed for it.
template <typename T>
using SourcePlane = std::type_identity_t<Plane<const T>>;

// True when the stride of `plane` reaches past its rows.
template <typename T>
bool strideFits(const Plane<T>& plane) {
    return plane.stride > 0 && plane.stride >= static_cast<std::ptrdiff_t>(plane.width);
}

}  // namespace platform
