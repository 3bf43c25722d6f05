/*
 * Declares the image operations for one element type T: channel access, colour and gamma
 * conversion, normalisation, dilation and conversion between single images and batches. Everything
 * overrides IImageEngine<T>, so callers can work through that interface. Results come back as a
 * return value, through a non-const reference argument, or both, so the signature matters before a
 * call. The YCbCr conversions use float whatever T is, while toSinglePrecision and
 * fromSinglePrecision bridge T and float.
 */
#pragma once

#include "Calculation/IImageEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The image engine of one precision. Holds only the pointer to the bundle that
// owns it; the math, sort, misc and patch engines are reached through it.
template <typename T>
class IPPImageEngine : public IImageEngine<T> {
public:
    // Stores the pointer unchecked; the bundle must outlive every use the engine makes of it.
    explicit IPPImageEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    RawImage<T> getChannel(const RawImage<T>& image, unsigned int k) override;
    void setChannel(RawImage<T>& image, const RawImage<T>& channel, unsigned int k) override;
    RawImage<float> RGBToYCbCr(const IntImage<unsigned int>& image, float& lumaScale, float& chromaScale) override;
    RawImage<float> RGBToYCbCr(const IntImage<unsigned short>& image, float& lumaScale, float& chromaScale) override;
    RawImage<float> RGBToYCbCr(const IntImage<unsigned char>& image, float& lumaScale, float& chromaScale) override;
    void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned int>& image) override;
    void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned short>& image) override;
    void YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned char>& image) override;
    RawImage<T> toGrayscale(const RawImage<T>& image) override;
    RawImage<T> averageChannels(const std::deque<RawImage<T>>& channels) override;
    RawImage<T> averageInterleavedChannels(const RawImage<T>& image) override;
    RawImage<T> toGrayscaleClipped(const RawImage<T>& image) override;
    RawImage<T> toRGB(const RawImage<T>& image) override;
    BatchImage<T> normalizeBatchToUnitSum(const BatchImage<T>& batch) override;
    void normalizeByMaxAbs(std::vector<RawImage<T>>& images) override;
    RawImage<T> normalizeToUnitSum(const RawImage<T>& image) override;
    RawImage<float> toSinglePrecision(const RawImage<T>& image) override;
    RawImage<T> fromSinglePrecision(const RawImage<float>& image) override;
    RawImage<T> dilate(const RawImage<T>& image, const RawImage<unsigned char>& mask) override;
    // A non-const image selects this void overload, so a caller who wants the returned copy must
    // pass a const reference.
    void dilate(RawImage<T>& image, const RawImage<unsigned char>& mask) override;
    RawImage<T> gammaCompress(RawImage<T>& image) override;
    RawImage<T> gammaCompressAllElements(RawImage<T>& image) override;
    RawImage<T> gammaDecompress(RawImage<T>& image) override;
    BatchImage<T> fold(const RawImage<T>& image) override;
    RawImage<T> unfold(const BatchImage<T>& batch) override;
    RawImage<T> Cubify(const BatchImage<T>& grid) override;
    BatchImage<T> UnCubify(const RawImage<T>& image, GeneralSize<unsigned int> arraySize) override;
    RawImage<T> maxChannels(const RawImage<T>& image) override;
    RawImage<T> mirror(const RawImage<T>& image, int mode) override;

private:
    // Not owned: destroying the engine leaves the bundle alone.
    ICalculationStepsDelegate<T>* delegate;
};

// Including files do not instantiate these two precisions themselves; they link against one
// explicit instantiation of each.
extern template class IPPImageEngine<float>;
extern template class IPPImageEngine<double>;
