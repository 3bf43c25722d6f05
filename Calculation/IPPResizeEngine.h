/*
 * Declares the resize engine, whose methods take const images and return their results by value.
 * The resample overloads step down from a queue of batches to a batch to one image, and the image
 * and image-queue forms hand the pixels to the private resampleCore.
 */
#pragma once

#include "Calculation/IResizeEngine.h"

// Padding, cutting and resampling on the platform copy and resize layer.
// Holds no state: calls may run on many threads at once.
template <typename T>
class IPPResizeEngine : public IResizeEngine<T> {
public:
    // size is a minimum for the result, and offset is the position of the source inside it.
    RawImage<T> padImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                         const GeneralSize<unsigned int>& offset) override;
    // rows and columns are the amounts to add, not the target size.
    RawImage<T> padImageReplicate(const RawImage<T>& source, const unsigned int& rows, const unsigned int& columns,
                                  const unsigned int& placement) override;
    std::deque<BatchImage<T>> resample(const std::deque<BatchImage<T>>& batches,
                                       const GeneralSize<unsigned int>& size, const int& mode) override;
    BatchImage<T> resample(const BatchImage<T>& batch, const GeneralSize<unsigned int>& size,
                           const int& mode) override;
    std::deque<RawImage<T>> resample(const std::deque<RawImage<T>>& images, const GeneralSize<unsigned int>& size,
                                     const int& mode) override;
    RawImage<T> resample(const RawImage<T>& image, const GeneralSize<unsigned int>& size, const int& mode) override;
    RawImage<T> cutImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                         const GeneralSize<unsigned int>& offset) override;
    // Two plain integers select this vector form; a pair of GeneralSize values selects the region
    // form above.
    RawImage<T> cutImage(const RawImage<T>& vector, const unsigned int& count, const unsigned int& start) override;
    RawImage<T> cutImageSingleChannel(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                      const GeneralSize<unsigned int>& offset) override;

private:
    // Resizes one tightly packed one-channel buffer of `sourceSize` into `target` of `targetSize`.
    static void resampleCore(const T* source, const GeneralSize<unsigned int>& sourceSize,
                             const GeneralSize<unsigned int>& targetSize, int interpolation, T* target);
};

// Including files do not instantiate these two themselves but link against the instantiation in
// the source file.
extern template class IPPResizeEngine<float>;
extern template class IPPResizeEngine<double>;
