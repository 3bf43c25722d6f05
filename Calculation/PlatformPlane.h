#pragma once

#include <cstddef>

#include "Platform/Plane.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Working images as the planes that the platform routines take: one channel
// of width x height elements, rows `width` elements apart.

// The whole image (its first channel).
template <typename T>
platform::Plane<T> planeOf(const RawImage<T>& image) {
    return platform::densePlane(image.data(), image.width(), image.height());
}

// The part of `size` of the image that begins at `origin`.
template <typename T>
platform::Plane<T> planeAt(const RawImage<T>& image, const GeneralSize<unsigned int>& origin,
                           const GeneralSize<unsigned int>& size) {
    return {image.pixelPtr(origin), size.first, size.second, static_cast<std::ptrdiff_t>(image.width())};
}
