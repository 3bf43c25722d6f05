#pragma once

#include <deque>

#include "Calculation/IImageEngine.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Shock filter: sharpens edges by iteration. In every iteration each pixel
// moves by step / scale times its upwind gradient magnitude G, against the
// sign of the second derivative U of the image along its gradient direction:
//
//     I' = I - step * (1 / scale) * sgn(U) * G
//
// The filter runs tile by tile: every tile is cut from the iteration's input
// with a two-pixel apron (replicated where the image ends), updated, and its
// interior written into a fresh output image. Temporaries are therefore no
// larger than one tile, and the result does not depend on the patch size.
//
// Three forms: one single-channel image; a list of single-channel images that
// take their signs from the image at index 1; an image with several elements
// per pixel whose elements take their signs from element 1.
template <typename T>
class ShockFilter {
public:
    using Size = GeneralSize<unsigned int>;

    // One single-channel image. After every iteration `source` is assigned the
    // iteration's output; the block passed in is only read. Returns a copy of
    // `source` (with iterations <= 0, the caller's own block).
    static RawImage<T> shock(RawImage<T>& source, int iterations, double step, int scale, int method,
                             const Size& patch);

    // A list of at least two single-channel images of one size; the signs of
    // every image come from the image at index 1. Every list element is
    // replaced once per iteration; returns a copy of the list.
    static std::deque<RawImage<T>> shock(std::deque<RawImage<T>>& images, int iterations, double step, int scale,
                                         int method, const Size& patch);

    // An image with several elements per pixel; the signs of every element
    // come from element 1. Channels are taken out and written back with the
    // image engine, into the image's own pixel block. Returns a copy of `image`.
    static RawImage<T> shockMultiElement(RawImage<T>& image, int iterations, double step, int scale, int method,
                                         const Size& patch, IImageEngine<T>& channels);

    // Cuts the next tile of a walk over `source`: the interior at `cursor`
    // (the tile buffer's size less 4 in each member) with a two-pixel apron
    // into `tile`, and the interior alone into `interior`. Sets `position`
    // and `extent` (the part of the interior inside the image), advances the
    // cursor row by row, and returns false, changing nothing, when the walk is over.
    static bool extractTileWithApron(const RawImage<T>& source, RawImage<T>& interior, RawImage<T>& tile,
                                     Size& cursor, Size& position, Size& extent);

    // The shock quantity U = (Ix^2 Ixx + 2 Ixy Ix Iy + Iy^2 Iyy) / (Ix^2 + Iy^2 + 1e-8),
    // Ixx where L1 is 0. Ix, Iy and L1 have a one-pixel ring around the
    // interior (size P + 2); Ixx, Iyy, Ixy and the result have size P.
    static RawImage<T> shockUpdate(const RawImage<T>& Ix, const RawImage<T>& Iy, const RawImage<T>& Ixx,
                                   const RawImage<T>& Iyy, const RawImage<T>& Ixy, const RawImage<T>& L1);

    // image *= -sgn(mask) in place: 0 where the mask is +0 or -0, negated where
    // it is positive, kept where it is negative or not a number.
    static void signMask(RawImage<T>& image, const RawImage<T>& mask);

    // image = values wherever mask is 0 (a NaN mask element is not 0), in place.
    static void removeZeros(RawImage<T>& image, const RawImage<T>& mask, const RawImage<T>& values);
};
