#include "Calculation/ShockFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "Calculation/EngineChecks.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

// The tile update is one fused loop per tile row: the one-sided and central
// differences, the upwind gradient magnitude, the shock quantity and the step
// are computed per pixel from the tile buffer and never stored as images.
// Every quantity is formed with the same operations, in the same order and
// precision, as the image-wide definitions:
//
//   backward/forward x   I(i, j) - I(i - 1, j),  I(i + 1, j) - I(i, j)   (y alike)
//   G                    sqrt(mx^2 + my^2), mx = minmod(backward x, forward x), my alike
//   Ix, Iy               (backward + forward) * 0.5
//   L1                   |Ix| + |Iy|
//   Ixx, Iyy             (I(i + 1, j) + I(i - 1, j)) - 2 I(i, j)         (y alike)
//   Ixy                  (Ix(i, j + 1) - Ix(i, j - 1)) * 0.5
//   U                    shockQuantity(Ix, Iy, Ixx, Iyy, Ixy, L1)
//   update               I + ((G * (1 / scale)) * -sgn(U)) * step
//
// minmod takes the sign of the product of its arguments in double precision;
// the sign mask and the L1 = 0 rule compare as in double precision.

namespace {

using Size = GeneralSize<unsigned int>;

// condition ? a : b, written with bit masks: the compiler turns plain
// conditionals on floating-point values into branches here, which would stop
// the tile loop from vectorising.
template <typename T>
inline T choose(bool condition, T a, T b) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>;
    const Bits mask = -static_cast<Bits>(static_cast<std::int32_t>(condition));
    return std::bit_cast<T>(static_cast<Bits>((std::bit_cast<Bits>(a) & mask) | (std::bit_cast<Bits>(b) & ~mask)));
}

// The smaller magnitude when a * b is not negative, else 0; |b| when the
// magnitudes are equal or not comparable. The product is that of double
// precision: for floats it is exact, so its sign is read from the operands.
template <typename T>
inline T minmod(T a, T b) {
    bool negative;
    if constexpr (std::is_same_v<T, float>)
        negative = ((a < 0.0f) & (b > 0.0f)) | ((a > 0.0f) & (b < 0.0f));
    else
        negative = a * b < 0.0;
    const T ma = std::abs(a);
    const T mb = std::abs(b);
    const T smaller = choose(ma < mb, ma, mb);
    return choose(negative, T(0), smaller);
}

template <typename T>
inline T shockQuantity(T ix, T iy, T ixx, T iyy, T ixy, T l1) {
    const T a = (ix * ix) * ixx;
    const T b = ((ixy * T(2.0)) * ix) * iy;
    const T c = (iy * iy) * iyy;
    const T numerator = (a + b) + c;
    const T denominator = (ix * ix + iy * iy) + T(1e-8);
    // Where both central differences vanish U is the second difference along
    // x, taken as ixx / 1 (exact): choosing the operands rather than the
    // quotient keeps the division out of any branch, so the loop vectorises.
    const bool flat = l1 == T(0);
    return choose(flat, ixx, numerator) / choose(flat, T(1), denominator);
}

// value * -sgn(mask): 0 for a mask of +0 or -0, negated for a positive mask,
// kept for a negative mask or one that is not a number.
template <typename T>
inline T applySign(T value, T mask) {
    // Widening a float to double changes no comparison, so both compare in T.
    const T flipped = choose(mask > T(0), -value, value);
    return choose(mask == T(0), T(0), flipped);
}

enum class TileMode {
    Quantity,   // the interior buffer receives U
    OwnSign,    // the interior buffer is updated with the sign of its own U
    GuideSign,  // the interior buffer is updated with the sign of a guide field
};

// One tile. `tile` has the interior at (2, 2) and row stride tw; `interior`
// and `guide` have row stride iw; only the extent (ew, eh) is computed, so no
// element outside the cut region and its apron is read. `scratch` holds two
// rows of at least ew elements.
//
// The square root of the gradient magnitude is taken in a second, short loop:
// with errno-setting math the compiler keeps std::sqrt under a branch, which
// would stop the main loop from vectorising.
template <typename T, TileMode mode>
inline DRAVIK_INLINE void updateTileRows(const T* tile, std::size_t tw, T* interior, const T* guide,
                                         std::size_t iw, std::size_t ew, std::size_t eh, T factor,
                                         T step, T* scratch) {
    const T half = T(0.5);
    T* __restrict squared = scratch;
    T* __restrict signs = scratch + ew;
    for (std::size_t j = 0; j < eh; ++j) {
        const T* __restrict up = tile + (j + 1) * tw + 2;
        const T* __restrict centre = tile + (j + 2) * tw + 2;
        const T* __restrict down = tile + (j + 3) * tw + 2;
        T* __restrict out = interior + j * iw;
        const T* __restrict sign = guide + j * iw;
#pragma omp simd
        for (std::size_t i = 0; i < ew; ++i) {
            const T c = centre[i];
            const T l = centre[i - 1];
            const T r = centre[i + 1];
            const T u = up[i];
            const T d = down[i];
            const T bx = c - l;
            const T fx = r - c;
            const T by = c - u;
            const T fy = d - c;
            T mask{};
            if constexpr (mode != TileMode::GuideSign) {
                const T ix = (bx + fx) * half;
                const T iy = (by + fy) * half;
                const T l1 = std::abs(ix) + std::abs(iy);
                const T twice = out[i] * T(2.0);
                const T ixx = (r + l) - twice;
                const T iyy = (d + u) - twice;
                const T ixUp = ((u - up[i - 1]) + (up[i + 1] - u)) * half;
                const T ixDown = ((d - down[i - 1]) + (down[i + 1] - d)) * half;
                const T ixy = (ixDown - ixUp) * half;
                mask = shockQuantity(ix, iy, ixx, iyy, ixy, l1);
            } else {
                mask = sign[i];
            }
            if constexpr (mode == TileMode::Quantity) {
                out[i] = mask;
            } else {
                const T mx = minmod(bx, fx);
                const T my = minmod(by, fy);
                squared[i] = mx * mx + my * my;
                signs[i] = mask;
            }
        }
        if constexpr (mode != TileMode::Quantity) {
            for (std::size_t i = 0; i < ew; ++i) squared[i] = std::sqrt(squared[i]);
#pragma omp simd
            for (std::size_t i = 0; i < ew; ++i) out[i] = out[i] + applySign(squared[i] * factor, signs[i]) * step;
        }
    }
}

// The tile update in the form of the library's vector level.
template <typename T, TileMode mode>
void updateTile(const T* tile, std::size_t tw, T* interior, const T* guide, std::size_t iw, std::size_t ew,
                std::size_t eh, T factor, T step, T* scratch) {
    platform::vectorized([](auto&&... arguments) DRAVIK_INLINE { updateTileRows<T, mode>(arguments...); }, tile, tw,
                         interior, guide, iw, ew, eh, factor, step, scratch);
}

// Tile buffers, scratch rows and walk state of one walk over an image.
template <typename T>
struct Walk {
    explicit Walk(const Size& patch) : tile(patch + 4u), interior(patch), scratch(Size(patch.first, 2u)) {}
    bool next(const RawImage<T>& source) {
        return ShockFilter<T>::extractTileWithApron(source, interior, tile, cursor, position, extent);
    }
    template <TileMode mode>
    void update(const T* guide, T factor, T step) {
        updateTile<T, mode>(tile.data(), tile.width(), interior.data(), guide, interior.width(), extent.first,
                            extent.second, factor, step, scratch.data());
    }
    RawImage<T> tile;
    RawImage<T> interior;
    RawImage<T> scratch;
    Size cursor{0, 0};
    Size position{0, 0};
    Size extent{0, 0};
};

// Copies rows [0, rows) of `from` (row stride fromStride) into `to` (row stride toStride).
template <typename T>
void copyBlock(const T* from, std::size_t fromStride, T* to, std::size_t toStride, std::size_t width,
               std::size_t rows) {
    for (std::size_t j = 0; j < rows; ++j) std::memcpy(to + j * toStride, from + j * fromStride, width * sizeof(T));
}

// Copies the extent of the walk's interior buffer into `output` at the walk's position.
template <typename T>
void storeInterior(RawImage<T>& output, const Walk<T>& walk) {
    const std::size_t ow = output.width();
    copyBlock(walk.interior.data(), walk.interior.width(),
              output.data() + walk.position.second * ow + walk.position.first, ow, walk.extent.first,
              walk.extent.second);
}

void checkParameters(int method, const Size& patch, int scale) {
    if (method != 0) refuse("Incorrect parameters", "Shock method not supported", 0);
    if (patch.first == 0 || patch.second == 0)
        refuse("Incorrect parameters", "shock: patch size must be non-zero", 0);
    // 1 / scale would be infinite and turn every still pixel into NaN.
    if (scale == 0) refuse("Incorrect parameters", "shock: scale must be non-zero", 0);
}

// The caller's patch, or the whole image when the patch is wider or taller.
Size workingPatch(const Size& patch, const Size& image) {
    return patch.first <= image.first && patch.second <= image.second ? patch : image;
}

template <typename T>
struct Factors {
    Factors(double step, int scale) : factor(static_cast<T>(1.0 / scale)), step(static_cast<T>(step)) {}
    T factor;
    T step;
};

// Team work units of one pixel of a tile update.
constexpr double tilePixelWork = 60.0;

// body(first, end): walks that start at tile row `first` (in pixels) and stop
// before pixel row `end`. Rows of tiles are shared by the thread team; every
// tile reads only the source and writes only its own part of the output, so
// the result does not depend on the team.
template <typename Body>
void forTileRows(const Size& image, const Size& patch, Body body) {
    const std::size_t tileRows = (static_cast<std::size_t>(image.second) + patch.second - 1) / patch.second;
    platform::parallelFor(tileRows, tilePixelWork * image.first * patch.second, [&](std::size_t r0, std::size_t r1) {
        const std::size_t end = std::min<std::size_t>(r1 * patch.second, image.second);
        body(static_cast<unsigned int>(r0 * patch.second), static_cast<unsigned int>(end));
    });
}

// One iteration of the single-image update of `source` into a new image.
template <typename T>
RawImage<T> ownSignIteration(const RawImage<T>& source, const Size& patch, const Factors<T>& f) {
    RawImage<T> output(source.getSize());
    forTileRows(source.getSize(), patch, [&](unsigned int first, unsigned int end) {
        Walk<T> walk(patch);
        walk.cursor = Size(0, first);
        while (walk.cursor.second < end && walk.next(source)) {
            walk.template update<TileMode::OwnSign>(nullptr, f.factor, f.step);
            storeInterior(output, walk);
        }
    });
    return output;
}

// U of every pixel of `guide`.
template <typename T>
RawImage<T> guideField(const RawImage<T>& guide, const Size& patch) {
    RawImage<T> field(guide.getSize());
    forTileRows(guide.getSize(), patch, [&](unsigned int first, unsigned int end) {
        Walk<T> walk(patch);
        walk.cursor = Size(0, first);
        while (walk.cursor.second < end && walk.next(guide)) {
            walk.template update<TileMode::Quantity>(nullptr, T(0), T(0));
            storeInterior(field, walk);
        }
    });
    return field;
}

// One iteration of `image` with the signs of the guide field (of the same size).
template <typename T>
RawImage<T> guideSignIteration(const RawImage<T>& image, const RawImage<T>& field, const Size& patch,
                               const Factors<T>& f) {
    RawImage<T> output(image.getSize());
    forTileRows(image.getSize(), patch, [&](unsigned int first, unsigned int end) {
        Walk<T> walk(patch);
        Walk<T> guide(patch);
        walk.cursor = guide.cursor = Size(0, first);
        while (walk.cursor.second < end && walk.next(image)) {
            // The guide field has the image's size and patch: both walks cut the same tile.
            guide.next(field);
            walk.template update<TileMode::GuideSign>(guide.interior.data(), f.factor, f.step);
            storeInterior(output, walk);
        }
    });
    return output;
}

}  // namespace

template <typename T>
bool ShockFilter<T>::extractTileWithApron(const RawImage<T>& source, RawImage<T>& interior, RawImage<T>& tile,
                                          Size& cursor, Size& position, Size& extent) {
    const std::size_t W = source.width();
    const std::size_t H = source.height();
    if (cursor.first >= W || cursor.second >= H) return false;

    const Size P = tile.getSize() - 4u;
    if (interior.width() < P.first || interior.height() < P.second)
        refuse("Incorrect parameters", "extractTileWithApron: interior buffer is smaller than the patch", 0);
    requirePlane(source, "extractTileWithApron", "source");
    requirePlane(interior, "extractTileWithApron", "interior buffer");
    requirePlane(tile, "extractTileWithApron", "tile buffer");
    const std::size_t tw = tile.width();

    Size newExtent = P;
    std::size_t cx = cursor.first;
    std::size_t cy = cursor.second;
    std::size_t ew = P.first;
    std::size_t eh = P.second;
    // Left and top: take the apron columns and rows that exist (none at the
    // image edge, one next to it, two elsewhere); the rest is replicated below.
    const std::size_t takeLeft = std::min<std::size_t>(cx, 2);
    const std::size_t takeTop = std::min<std::size_t>(cy, 2);
    cx -= takeLeft;
    cy -= takeTop;
    ew += takeLeft;
    eh += takeTop;
    const std::size_t ax = 2 - takeLeft;
    const std::size_t ay = 2 - takeTop;

    // Right and bottom: 0 = both apron lines from the image, 1 = one, 2 = none
    // and the interior cut at the image edge.
    auto farSide = [](std::size_t corner, std::size_t& length, std::size_t limit, unsigned int& extentMember,
                      unsigned int patchMember) {
        const std::size_t e = corner + length;
        if (e + 1 < limit) {
            length += 2;
            return 0;
        }
        if (e + 1 == limit) {
            length += 1;
            return 1;
        }
        const std::size_t cut = e - limit;
        length -= cut;
        extentMember = static_cast<unsigned int>(patchMember - cut);
        return 2;
    };
    const int rightMode = farSide(cx, ew, W, newExtent.first, P.first);
    const int bottomMode = farSide(cy, eh, H, newExtent.second, P.second);

    // The cut region and the interior.
    const T* src = source.data();
    T* t = tile.data();
    copyBlock(src + cy * W + cx, W, t + ay * tw + ax, tw, ew, eh);
    copyBlock(src + static_cast<std::size_t>(cursor.second) * W + cursor.first, W, interior.data(),
              interior.width(), newExtent.first, newExtent.second);

    // The missing apron: whole rows first, then whole columns, so that every
    // apron corner takes the nearest image corner pixel.
    const std::size_t th = tile.height();
    auto copyRow = [&](std::size_t from, std::size_t to) { std::memcpy(t + to * tw, t + from * tw, tw * sizeof(T)); };
    auto copyColumn = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = 0; j < th; ++j) t[j * tw + to] = t[j * tw + from];
    };
    for (std::size_t row = 0; row < ay; ++row) copyRow(ay, row);
    for (std::size_t column = 0; column < ax; ++column) copyColumn(ax, column);
    // Below and to the right, the mode is the number of apron lines the image
    // lacks; each is a copy of the line before it.
    const std::size_t lastRow = ay + eh - 1;
    for (int k = 0; k < bottomMode; ++k) copyRow(lastRow + k, lastRow + k + 1);
    const std::size_t lastColumn = ax + ew - 1;
    for (int k = 0; k < rightMode; ++k) copyColumn(lastColumn + k, lastColumn + k + 1);

    position = cursor;
    extent = newExtent;
    cursor.first += P.first;
    if (cursor.first >= W) {
        cursor.first = 0;
        cursor.second += P.second;
    }
    return true;
}

template <typename T>
RawImage<T> ShockFilter<T>::shock(RawImage<T>& source, int iterations, double step, int scale, int method,
                                  const Size& patch) {
    checkParameters(method, patch, scale);
    if (iterations >= 1) requirePlane(source, "shock");
    const Size P = workingPatch(patch, source.getSize());
    const Factors<T> f(step, scale);
    for (int it = 0; it < iterations; ++it) source = ownSignIteration(source, P, f);
    return source;
}

template <typename T>
std::deque<RawImage<T>> ShockFilter<T>::shock(std::deque<RawImage<T>>& images, int iterations, double step, int scale,
                                              int method, const Size& patch) {
    checkParameters(method, patch, scale);
    if (iterations >= 1) {
        if (images.size() < 2)
            refuse("Incorrect parameters", "shock: the image list must hold at least two images",
                   static_cast<unsigned int>(images.size()));
        for (const RawImage<T>& image : images) {
            if (image.getSize() != images[0].getSize())
                refuse("Incorrect parameters", "shock: all images of the list must have the same size", 0);
            requirePlane(image, "shock");
        }
    }
    const Factors<T> f(step, scale);
    for (int it = 0; it < iterations; ++it) {
        const Size P = workingPatch(patch, images[0].getSize());
        // The signs of this iteration come from the guide as it stands now.
        const RawImage<T> field = guideField(images[1], P);
        for (RawImage<T>& image : images) image = guideSignIteration(image, field, P, f);
    }
    return images;
}

template <typename T>
RawImage<T> ShockFilter<T>::shockMultiElement(RawImage<T>& image, int iterations, double step, int scale, int method,
                                              const Size& patch, IImageEngine<T>& channels) {
    checkParameters(method, patch, scale);
    const Size P = workingPatch(patch, image.getSize());
    const Factors<T> f(step, scale);
    for (int it = 0; it < iterations; ++it) {
        const RawImage<T> field = guideField(channels.getChannel(image, 1), P);
        for (unsigned int c = 0; c < image.getChannels(); ++c) {
            const RawImage<T> filtered = guideSignIteration(channels.getChannel(image, c), field, P, f);
            channels.setChannel(image, filtered, c);
        }
    }
    return image;
}

template <typename T>
RawImage<T> ShockFilter<T>::shockUpdate(const RawImage<T>& Ix, const RawImage<T>& Iy, const RawImage<T>& Ixx,
                                        const RawImage<T>& Iyy, const RawImage<T>& Ixy, const RawImage<T>& L1) {
    const Size P = Ix.getSize() - 2u;
    if (Iy.getSize() != Ix.getSize() || L1.getSize() != Ix.getSize() || Ixx.getSize() != P ||
        Iyy.getSize() != P || Ixy.getSize() != P)
        refuse("Size mismatch", "shockUpdate: derivative images must fit one tile", 0);
    for (const RawImage<T>* derivative : {&Ix, &Iy, &Ixx, &Iyy, &Ixy, &L1})
        requirePlane(*derivative, "shockUpdate", "derivative image");
    RawImage<T> U(P);
    const std::size_t rw = Ix.width();
    for (std::size_t j = 0; j < P.second; ++j) {
        const std::size_t ring = (j + 1) * rw + 1;
        const std::size_t inner = j * P.first;
        for (std::size_t i = 0; i < P.first; ++i) {
            U.data()[inner + i] = shockQuantity(Ix.data()[ring + i], Iy.data()[ring + i], Ixx.data()[inner + i],
                                                Iyy.data()[inner + i], Ixy.data()[inner + i], L1.data()[ring + i]);
        }
    }
    return U;
}

template <typename T>
void ShockFilter<T>::signMask(RawImage<T>& image, const RawImage<T>& mask) {
    if (image.getSize() != mask.getSize())
        refuse("Size mismatch", "signMask: source image and mask must be of the same size", 0);
    requirePlane(image, "signMask");
    requirePlane(mask, "signMask", "mask");
    T* v = image.data();
    const T* m = mask.data();
    const std::size_t n = image.planeSize();
    for (std::size_t i = 0; i < n; ++i) v[i] = applySign(v[i], m[i]);
}

template <typename T>
void ShockFilter<T>::removeZeros(RawImage<T>& image, const RawImage<T>& mask, const RawImage<T>& values) {
    if (image.getSize() != mask.getSize())
        refuse("Size mismatch", "removeZeros: source image and mask must be of the same size", 0);
    if (image.getSize() != values.getSize())
        refuse("Size mismatch", "removeZeros: source image and value matrix must be of the same size", 0);
    requirePlane(image, "removeZeros");
    requirePlane(mask, "removeZeros", "mask");
    requirePlane(values, "removeZeros", "value matrix");
    T* v = image.data();
    const T* m = mask.data();
    const T* x = values.data();
    const std::size_t n = image.planeSize();
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<double>(m[i]) == 0.0) v[i] = x[i];
}

#define DRAVIK_INSTANTIATE(T) template class ShockFilter<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
