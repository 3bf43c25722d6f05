#pragma once

#include "Types/RawImage.h"

// Non-local means denoising of a YCbCr working image (three interleaved
// single-precision elements per pixel: Y, Cb, Cr).
//
// Every pixel becomes the weighted mean of the pixels of a 15 x 15 search
// window around it; the weight of a partner is 2^-(d h), d being the distance
// of the (2r + 1) x (2r + 1) patches around the pixel and its partner, summed
// over the three components with Y differences divided by lumaScale and Cb/Cr
// differences by chromaScale. Y is the weighted mean; Cb and Cr are blended
// with the source by `chroma`.
//
// The image is single precision in both engine precisions; T only selects the
// engine the class serves.
template <typename T>
class NonLocalMeans {
public:
    static RawImage<float> denoise(const RawImage<float>& src, int radius, float intensity, float luma,
                                   float lumaScale, float chroma, float chromaScale);

    // 2^-(distance * h) approximated through the exponent bits of a float:
    // 2^-n * (1 - f / 2) for n + f = distance * h in [0, 126], 0 above 126.
    static float patchWeight(float distance, float h);
};
