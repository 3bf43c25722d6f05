#pragma once

#include "Types/Visibility.h"
#include <deque>
#include <vector>

#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"

// Image engine: channels, colour spaces, grey images, normalisation, precision
// conversion, dilation, sRGB curves, quadrant folds, cube layouts and mirror.
// The operations are declared in their fixed slot order; hosts call the engine
// through this table, so the order must not change.
//
// Slots that share a name and a parameter list:
//   slot 20 gammaCompress              - encodes the first width * height elements
//   slot 21 gammaCompressAllElements   - encodes all width * height * channels elements
//
// YCbCr working images are RawImage<float> in both precisions: three
// interleaved elements per pixel (Y, Cb, Cr) on the numeric scale of the host
// pixel type.
template <typename T>
class DRAVIK_VISIBLE IImageEngine {
public:
    // slot 0
    virtual RawImage<T> getChannel(const RawImage<T>& image, unsigned int k) = 0;
    // slot 1: writes the channel image into element k of every pixel, in place.
    virtual void setChannel(RawImage<T>& image, const RawImage<T>& channel, unsigned int k) = 0;
    // slots 2-4
    virtual RawImage<float> RGBToYCbCr(const IntImage<unsigned int>& image, float& lumaScale, float& chromaScale) = 0;
    virtual RawImage<float> RGBToYCbCr(const IntImage<unsigned short>& image, float& lumaScale, float& chromaScale) = 0;
    virtual RawImage<float> RGBToYCbCr(const IntImage<unsigned char>& image, float& lumaScale, float& chromaScale) = 0;
    // slots 5-7: write into the existing pixel block of image.
    virtual void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned int>& image) = 0;
    virtual void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned short>& image) = 0;
    virtual void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned char>& image) = 0;
    // slot 8
    virtual RawImage<T> toGrayscale(const RawImage<T>& image) = 0;
    // slot 9
    virtual RawImage<T> averageChannels(const std::deque<RawImage<T>>& channels) = 0;
    // slot 10
    virtual RawImage<T> averageInterleavedChannels(const RawImage<T>& image) = 0;
    // slot 11
    virtual RawImage<T> toGrayscaleClipped(const RawImage<T>& image) = 0;
    // slot 12
    virtual RawImage<T> toRGB(const RawImage<T>& image) = 0;
    // slot 13
    virtual BatchImage<T> normalizeBatchToUnitSum(const BatchImage<T>& batch) = 0;
    // slot 14: every image of the vector is replaced.
    virtual void normalizeByMaxAbs(std::vector<RawImage<T>>& images) = 0;
    // slot 15
    virtual RawImage<T> normalizeToUnitSum(const RawImage<T>& image) = 0;
    // slot 16
    virtual RawImage<float> toSinglePrecision(const RawImage<T>& image) = 0;
    // slot 17
    virtual RawImage<T> fromSinglePrecision(const RawImage<float>& image) = 0;
    // slot 18
    virtual RawImage<T> dilate(const RawImage<T>& image, const RawImage<unsigned char>& mask) = 0;
    // slot 19: the image holds the dilation afterwards.
    virtual void dilate(RawImage<T>& image, const RawImage<unsigned char>& mask) = 0;
    // slot 20: in place over the first width * height elements; the result shares the block.
    virtual RawImage<T> gammaCompress(RawImage<T>& image) = 0;
    // slot 21: in place over all elements; the result shares the block.
    virtual RawImage<T> gammaCompressAllElements(RawImage<T>& image) = 0;
    // slot 22: in place over a three-channel image; the result shares the block.
    virtual RawImage<T> gammaDecompress(RawImage<T>& image) = 0;
    // slot 23
    virtual BatchImage<T> fold(const RawImage<T>& image) = 0;
    // slot 24
    virtual RawImage<T> unfold(const BatchImage<T>& batch) = 0;
    // slot 25
    virtual RawImage<T> Cubify(const BatchImage<T>& grid) = 0;
    // slot 26
    virtual BatchImage<T> UnCubify(const RawImage<T>& image, GeneralSize<unsigned int> arraySize) = 0;
    // slot 27
    virtual RawImage<T> maxChannels(const RawImage<T>& image) = 0;
    // slot 28
    virtual RawImage<T> mirror(const RawImage<T>& image, int mode) = 0;
};
