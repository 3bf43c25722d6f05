#pragma once

#include <cstddef>

// Studio-range YCbCr conversions of interleaved three-channel pixels.
//
// P is unsigned char, unsigned short or unsigned int; s = 2^(bits - 8) is the
// scale of its range (1, 256, 2^24) and M its largest value. Every value is
// computed in double precision, in the order written, and rounded once:
//
//     Y  = 0.257 R + 0.504 G + 0.098 B + 16 s
//     Cb = -0.148 R - 0.291 G + 0.439 B + 128 s
//     Cr = 0.439 R - 0.368 G - 0.071 B + 128 s         (each rounded to float)
//
//     t = (Y - 16 s) 1.164
//     R = t + (Cr - 128 s) 1.596
//     G = t - (Cr - 128 s) 0.813 - (Cb - 128 s) 0.392
//     B = t + (Cb - 128 s) 2.017                        (each rounded to float,
//         then clamped to [0, M] in double, NaN giving M, and truncated)
//
// The AVX2 form runs four or eight pixels side by side with the same
// operations per lane, so both vector forms give the same bits. Each call converts `pixels`
// pixels on the calling thread; callers share ranges out over threads.
namespace platform {

template <typename P>
void rgbToYCbCr(const P* src, float* dst, std::size_t pixels);

template <typename P>
void yCbCrToRgb(const float* src, P* dst, std::size_t pixels);

}  // namespace platform
