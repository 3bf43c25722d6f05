#include "Platform/Colour.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "Platform/VectorLevel.h"

// The vector types of the colour loops live only inside always-inlined
// helpers, so the compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace platform {
namespace {

// Scale s = 2^(bits - 8) and largest value M of a pixel type.
template <typename P>
struct Range {
    static_assert(std::is_same_v<P, unsigned char> || std::is_same_v<P, unsigned short> ||
                  std::is_same_v<P, unsigned int>);
    static constexpr double scale = sizeof(P) == 1 ? 1.0 : sizeof(P) == 2 ? 256.0 : 16777216.0;
    static constexpr double top = static_cast<double>(std::numeric_limits<P>::max());
};

// ---- one pixel ---------------------------------------------------------------------

template <typename P>
inline void forwardPixel(const P* src, float* dst) {
    constexpr double s = Range<P>::scale;
    const double r = static_cast<double>(src[0]);
    const double g = static_cast<double>(src[1]);
    const double b = static_cast<double>(src[2]);
    const double y = 0.257 * r + 0.504 * g + 0.098 * b + 16.0 * s;
    const double cb = -0.148 * r - 0.291 * g + 0.439 * b + 128.0 * s;
    const double cr = 0.439 * r - 0.368 * g - 0.071 * b + 128.0 * s;
    dst[0] = static_cast<float>(y);
    dst[1] = static_cast<float>(cb);
    dst[2] = static_cast<float>(cr);
}

// Clamps a single-precision value to [0, M] in double precision (NaN gives M,
// -0 and below give 0) and truncates it toward zero into the pixel type.
template <typename P>
inline P toPixel(float value) {
    const double v = value;
    constexpr double top = Range<P>::top;
    const double clipped = v < top ? v : top;
    return static_cast<P>(clipped > 0.0 ? clipped : 0.0);
}

template <typename P>
inline void inversePixel(const float* src, P* dst) {
    constexpr double s = Range<P>::scale;
    const double y = src[0];
    const double cb = src[1];
    const double cr = src[2];
    const double t = (y - 16.0 * s) * 1.164;
    const double r = t + (cr - 128.0 * s) * 1.596;
    const double g = t - (cr - 128.0 * s) * 0.813 - (cb - 128.0 * s) * 0.392;
    const double b = t + (cb - 128.0 * s) * 2.017;
    dst[0] = toPixel<P>(static_cast<float>(r));
    dst[1] = toPixel<P>(static_cast<float>(g));
    dst[2] = toPixel<P>(static_cast<float>(b));
}

template <typename P>
void forwardPixels(const P* src, float* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) forwardPixel(src + 3 * i, dst + 3 * i);
}

template <typename P>
void inversePixels(const float* src, P* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) inversePixel(src + 3 * i, dst + 3 * i);
}

// ---- eight pixels in AVX2 ----------------------------------------------------------
//
// Eight interleaved pixels are three vectors a, b, c of eight 32-bit values
// (elements 0-7, 8-15, 16-23); channel k of pixel p is element 3p + k. Two
// blends gather channel 0 of the pixels 0 3 6 1 4 7 2 5 into lanes 0-7, and
// channels 1 and 2 of the same pixels after a rotation by one and two lanes.
// The pixels stay in that order until interleaving, the inverse, undoes it.

typedef double Lanes4 __attribute__((vector_size(32)));

struct Three {
    __m256 v0, v1, v2;
};

DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Three deinterleave(__m256 a, __m256 b, __m256 c) {
    const __m256 x0 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);
    const __m256 x1 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);
    const __m256 x2 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);
    return {x0, _mm256_permutevar8x32_ps(x1, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0)),
            _mm256_permutevar8x32_ps(x2, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 0, 1))};
}

DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Three interleave(__m256 x, __m256 y, __m256 z) {
    const __m256 ys = _mm256_permutevar8x32_ps(y, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    const __m256 zs = _mm256_permutevar8x32_ps(z, _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5));
    return {_mm256_blend_ps(_mm256_blend_ps(x, ys, 0x92), zs, 0x24),
            _mm256_blend_ps(_mm256_blend_ps(x, ys, 0x24), zs, 0x49),
            _mm256_blend_ps(_mm256_blend_ps(x, ys, 0x49), zs, 0x92)};
}

DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 splat(double value) { return Lanes4{value, value, value, value}; }

// Eight pixels of P as three vectors of 32-bit integers (interleaved, as stored).
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline __m256 loadEight(const unsigned char* p) {
    return _mm256_castsi256_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline __m256 loadEight(const unsigned short* p) {
    return _mm256_castsi256_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline __m256 loadEight(const unsigned int* p) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}

// Four unsigned 32-bit integers, exactly in double.
template <typename P>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 widenInteger(const float* p) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (std::is_same_v<P, unsigned int>) {
        // The value less 2^31 is a signed integer; adding 2^31 back is exact.
        const __m128i shifted = _mm_xor_si128(v, _mm_set1_epi32(static_cast<int>(0x80000000u)));
        return _mm256_cvtepi32_pd(shifted) + splat(2147483648.0);
    } else {
        return _mm256_cvtepi32_pd(v);
    }
}

DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 widenFloat(__m256 v, int h) {
    return _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1));
}

// Eight single-precision values clamped to [0, M] and truncated, as 32-bit
// integers. For 8 and 16 bits M is a float, so the clamp of the double value
// is the clamp of the float: min gives its second operand M for NaN, max
// turns -0 and below into 0. Each of 32 bits is clamped in double, where the
// truncated integer t is read from the low bits of t + 2^52.
template <typename P>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline __m256 toPixels(__m256 v) {
    if constexpr (std::is_same_v<P, unsigned int>) {
        __m128 half[2];
        for (int h = 0; h < 2; ++h) {
            const Lanes4 clipped = _mm256_max_pd(_mm256_min_pd(widenFloat(v, h), splat(Range<P>::top)), splat(0.0));
            const Lanes4 biased = _mm256_round_pd(clipped, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC) + splat(4503599627370496.0);
            const __m256 bits = _mm256_permutevar8x32_ps(_mm256_castpd_ps(biased), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
            half[h] = _mm256_castps256_ps128(bits);
        }
        return _mm256_set_m128(half[1], half[0]);
    } else {
        const __m256 clipped = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(static_cast<float>(Range<P>::top))),
                                             _mm256_setzero_ps());
        return _mm256_castsi256_ps(_mm256_cvttps_epi32(clipped));
    }
}

// Stores 24 interleaved 32-bit integers as pixels of P.
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void storePixels(const Three& v, unsigned char* p) {
    const __m256i o0 = _mm256_castps_si256(v.v0), o1 = _mm256_castps_si256(v.v1), o2 = _mm256_castps_si256(v.v2);
    // Per 128-bit lane: four bytes each of o0, o1, o2, o2, the low lane from
    // elements 0-3, the high one from 4-7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(o0, o1), _mm256_packus_epi32(o2, o2));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(ordered));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(ordered, 1));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void storePixels(const Three& v, unsigned short* p) {
    const __m256i o0 = _mm256_castps_si256(v.v0), o1 = _mm256_castps_si256(v.v1), o2 = _mm256_castps_si256(v.v2);
    const __m256i first = _mm256_permute4x64_epi64(_mm256_packus_epi32(o0, o1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16),
                     _mm_packus_epi32(_mm256_castsi256_si128(o2), _mm256_extracti128_si256(o2, 1)));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void storePixels(const Three& v, unsigned int* p) {
    _mm256_storeu_ps(reinterpret_cast<float*>(p), v.v0);
    _mm256_storeu_ps(reinterpret_cast<float*>(p + 8), v.v1);
    _mm256_storeu_ps(reinterpret_cast<float*>(p + 16), v.v2);
}

// Blocks of up to blockPixels pixels (a multiple of eight) run in three
// passes over small planar buffers: the channels are separated, then
// converted four pixels at a time, then interleaved again. Each pass is a
// short chain of steps, so the processor overlaps many pixels of it, which a
// single pass over eight pixels, one long chain, does not allow.
constexpr int blockPixels = 128;

// The pixels of the next block when `left` remain: a multiple of eight, 0 at the end.
inline int blockLength(std::size_t left) {
    return static_cast<int>(std::min<std::size_t>(blockPixels, left & ~std::size_t(7)));
}

struct Planes {
    alignas(32) float c[3][blockPixels];

    // Pixels j .. j + 7 of the three planes.
    DRAVIK_TARGET_AVX2 DRAVIK_INLINE void put(int j, const Three& v) {
        _mm256_store_ps(c[0] + j, v.v0);
        _mm256_store_ps(c[1] + j, v.v1);
        _mm256_store_ps(c[2] + j, v.v2);
    }
    DRAVIK_TARGET_AVX2 DRAVIK_INLINE Three get(int j) const {
        return {_mm256_load_ps(c[0] + j), _mm256_load_ps(c[1] + j), _mm256_load_ps(c[2] + j)};
    }
};

template <typename P>
DRAVIK_TARGET_AVX2 void forwardPixelsAvx2(const P* src, float* dst, std::size_t pixels) {
    constexpr double s = Range<P>::scale;
    Planes rgb, ycc;  // rgb holds 32-bit integers
    std::size_t i = 0;
    for (int n = blockLength(pixels); n > 0; n = blockLength(pixels - i)) {
        const P* in = src + 3 * i;
        float* out = dst + 3 * i;
        for (int j = 0; j < n; j += 8)
            rgb.put(j, deinterleave(loadEight(in + 3 * j), loadEight(in + 3 * j + 8), loadEight(in + 3 * j + 16)));
        for (int j = 0; j < n; j += 4) {
            const Lanes4 r = widenInteger<P>(rgb.c[0] + j);
            const Lanes4 g = widenInteger<P>(rgb.c[1] + j);
            const Lanes4 b = widenInteger<P>(rgb.c[2] + j);
            const Lanes4 y = splat(0.257) * r + splat(0.504) * g + splat(0.098) * b + splat(16.0 * s);
            const Lanes4 cb = splat(-0.148) * r - splat(0.291) * g + splat(0.439) * b + splat(128.0 * s);
            const Lanes4 cr = splat(0.439) * r - splat(0.368) * g - splat(0.071) * b + splat(128.0 * s);
            _mm_store_ps(ycc.c[0] + j, _mm256_cvtpd_ps(y));
            _mm_store_ps(ycc.c[1] + j, _mm256_cvtpd_ps(cb));
            _mm_store_ps(ycc.c[2] + j, _mm256_cvtpd_ps(cr));
        }
        for (int j = 0; j < n; j += 8) {
            const Three planes = ycc.get(j);
            const Three v = interleave(planes.v0, planes.v1, planes.v2);
            _mm256_storeu_ps(out + 3 * j, v.v0);
            _mm256_storeu_ps(out + 3 * j + 8, v.v1);
            _mm256_storeu_ps(out + 3 * j + 16, v.v2);
        }
        i += static_cast<std::size_t>(n);
    }
    for (; i < pixels; ++i) forwardPixel(src + 3 * i, dst + 3 * i);
}

template <typename P>
DRAVIK_TARGET_AVX2 void inversePixelsAvx2(const float* src, P* dst, std::size_t pixels) {
    constexpr double s = Range<P>::scale;
    Planes ycc, rgb;
    std::size_t i = 0;
    for (int n = blockLength(pixels); n > 0; n = blockLength(pixels - i)) {
        const float* in = src + 3 * i;
        P* out = dst + 3 * i;
        for (int j = 0; j < n; j += 8)
            ycc.put(j, deinterleave(_mm256_loadu_ps(in + 3 * j), _mm256_loadu_ps(in + 3 * j + 8),
                                    _mm256_loadu_ps(in + 3 * j + 16)));
        for (int j = 0; j < n; j += 4) {
            const Lanes4 y = _mm256_cvtps_pd(_mm_load_ps(ycc.c[0] + j));
            const Lanes4 cb = _mm256_cvtps_pd(_mm_load_ps(ycc.c[1] + j));
            const Lanes4 cr = _mm256_cvtps_pd(_mm_load_ps(ycc.c[2] + j));
            const Lanes4 t = (y - splat(16.0 * s)) * splat(1.164);
            const Lanes4 r = t + (cr - splat(128.0 * s)) * splat(1.596);
            const Lanes4 g = t - (cr - splat(128.0 * s)) * splat(0.813) - (cb - splat(128.0 * s)) * splat(0.392);
            const Lanes4 b = t + (cb - splat(128.0 * s)) * splat(2.017);
            _mm_store_ps(rgb.c[0] + j, _mm256_cvtpd_ps(r));
            _mm_store_ps(rgb.c[1] + j, _mm256_cvtpd_ps(g));
            _mm_store_ps(rgb.c[2] + j, _mm256_cvtpd_ps(b));
        }
        for (int j = 0; j < n; j += 8) {
            const Three planes = rgb.get(j);
            storePixels(interleave(toPixels<P>(planes.v0), toPixels<P>(planes.v1), toPixels<P>(planes.v2)), out + 3 * j);
        }
        i += static_cast<std::size_t>(n);
    }
    for (; i < pixels; ++i) inversePixel(src + 3 * i, dst + 3 * i);
}

}  // namespace

template <typename P>
void rgbToYCbCr(const P* src, float* dst, std::size_t pixels) {
    if (useAvx2())
        forwardPixelsAvx2(src, dst, pixels);
    else
        forwardPixels(src, dst, pixels);
}

template <typename P>
void yCbCrToRgb(const float* src, P* dst, std::size_t pixels) {
    if (useAvx2())
        inversePixelsAvx2(src, dst, pixels);
    else
        inversePixels(src, dst, pixels);
}

#define DRAVIK_INSTANTIATE(P)                                                  \
    template void rgbToYCbCr<P>(const P*, float*, std::size_t); \
    template void yCbCrToRgb<P>(const float*, P*, std::size_t);
DRAVIK_INSTANTIATE(unsigned char)
DRAVIK_INSTANTIATE(unsigned short)
DRAVIK_INSTANTIATE(unsigned int)
#undef DRAVIK_INSTANTIATE

}  // namespace platform
