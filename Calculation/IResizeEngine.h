#pragma once

#include "Types/Visibility.h"
#include <deque>

#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Placement codes of padImageReplicate: where the source sits in the result.
// Any value above 6 acts like PadCentred.
enum PadPlacement : unsigned int {
    PadCentred = 0,       // rows/2 above, columns/2 left; an odd one goes below / right
    PadTopLeft = 1,
    PadTopLeftAlt = 2,
    PadBottomRight = 3,
    PadBottomRightAlt = 4,
    PadBottomLeft = 5,
    PadTopRight = 6,
};

// Interpolation modes of resample.
enum ResampleMode : int {
    ResampleCubic = 0,
    ResampleLinear = 1,
};

// Padding, cutting and resampling of working images. Every result is a new
// image returned by value; the sources are never changed.
//
// The operations are declared in their fixed slot order. Slots that share a
// name and a parameter list:
//   slot 6 cutImage               - cuts all channels
//   slot 8 cutImageSingleChannel  - cuts the first plane only, one-channel result
template <typename T>
class DRAVIK_VISIBLE IResizeEngine {
public:
    // slot 0: one channel, zeros around the source placed at `offset`.
    virtual RawImage<T> padImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                 const GeneralSize<unsigned int>& offset) = 0;
    // slot 1: one channel, `rows` higher and `columns` wider, borders replicated.
    virtual RawImage<T> padImageReplicate(const RawImage<T>& source, const unsigned int& rows,
                                          const unsigned int& columns, const unsigned int& placement) = 0;
    // slot 2: mode 0 = cubic, 1 = linear.
    virtual std::deque<BatchImage<T>> resample(const std::deque<BatchImage<T>>& batches,
                                               const GeneralSize<unsigned int>& size, const int& mode) = 0;
    // slot 3
    virtual BatchImage<T> resample(const BatchImage<T>& batch, const GeneralSize<unsigned int>& size,
                                   const int& mode) = 0;
    // slot 4
    virtual std::deque<RawImage<T>> resample(const std::deque<RawImage<T>>& images,
                                             const GeneralSize<unsigned int>& size, const int& mode) = 0;
    // slot 5: one-channel result of exactly `size`.
    virtual RawImage<T> resample(const RawImage<T>& image, const GeneralSize<unsigned int>& size,
                                 const int& mode) = 0;
    // slot 6: the region of `size` at `offset`, all channels.
    virtual RawImage<T> cutImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                 const GeneralSize<unsigned int>& offset) = 0;
    // slot 7: `count` elements of a row (height 1) or column vector from `start`, always one row.
    virtual RawImage<T> cutImage(const RawImage<T>& vector, const unsigned int& count, const unsigned int& start) = 0;
    // slot 8: as slot 6 over the first plane, one-channel result.
    virtual RawImage<T> cutImageSingleChannel(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                              const GeneralSize<unsigned int>& offset) = 0;
};
