#pragma once

#include "Types/Visibility.h"
#include <deque>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// The filter and denoising engine of one precision (T = float or double).
//
// Operations in slot order. Slots 8 and 10 take the same parameter list, so the
// second cannot be a C++ overload of the first:
//   slot 8  shock             one single-channel image
//   slot 10 shockMultiElement one image with several elements per pixel
// (slot 9, the list form, keeps the name `shock`: its parameter list differs).
//
// Every operation returns its result by value and reports failures by throwing
// `Status`. Linear filters are convolutions with pixels outside the source
// counted as 0.
template <typename T>
class DRAVIK_VISIBLE IFilterEngine {
public:
    // 0: convolution of every row with a one-row kernel, anchor floor(K / 2).
    virtual RawImage<T> rowFilter(const RawImage<T>& src, const RawImage<T>& kernel) = 0;
    // 1: convolution of every column with a one-column kernel, anchor floor(K / 2).
    virtual RawImage<T> columnFilter(const RawImage<T>& src, const RawImage<T>& kernel) = 0;
    // 2: sum over a box of kernelSize (not normalised).
    virtual RawImage<T> lowpassFilter(const RawImage<T>& src, const GeneralSize<unsigned int>& kernelSize) = 0;
    // 3: thresholded squared Sobel gradient magnitude.
    virtual RawImage<T> sobelEdgeWeights(const RawImage<T>& src, T edgeThreshold) = 0;
    // 4: square Gaussian blur into a new image.
    virtual RawImage<T> gaussianFilter2D(const RawImage<T>& src, unsigned int kernelSize, T sigma) = 0;
    // 5: square Gaussian blur written into the source's pixel block.
    virtual RawImage<T> gaussianFilter2DInPlace(RawImage<T>& src, unsigned int kernelSize, T sigma) = 0;
    // 6: smoothed five-tap derivative along x (any direction but 3) or y (3).
    virtual RawImage<T> derivativeFilter(const RawImage<T>& src, int direction) = 0;
    // 7: edge-preserving bilateral smoothing.
    virtual RawImage<T> bilateralFilter(const RawImage<T>& src, int radius, T spatialSigma, T rangeSigma) = 0;
    // 8: shock filter of one single-channel image; the source is reassigned the result.
    virtual RawImage<T> shock(RawImage<T>& src, int iterations, double step, int scale, int method,
                              const GeneralSize<unsigned int>& patch) = 0;
    // 9: shock filter of a list of images, signs taken from the image at index 1.
    virtual std::deque<RawImage<T>> shock(std::deque<RawImage<T>>& images, int iterations, double step, int scale,
                                          int method, const GeneralSize<unsigned int>& patch) = 0;
    // 10: shock filter of every element of multi-element pixels, signs taken from element 1.
    virtual RawImage<T> shockMultiElement(RawImage<T>& image, int iterations, double step, int scale, int method,
                                          const GeneralSize<unsigned int>& patch) = 0;
    // 11: non-local means denoising of a YCbCr working image (single precision in both engines).
    virtual RawImage<float> denoising(const RawImage<float>& src, int radius, float intensity, float luma,
                                      float lumaScale, float chroma, float chromaScale) = 0;
};
