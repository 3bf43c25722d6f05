#pragma once

#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Small image operations: centroid, circular shifts, conversion to complex,
// fills and row medians. Images are read as one channel of width x height.
// A shift's two members are read as signed 32-bit values (two's complement).
template <typename T>
class DRAVIK_VISIBLE IMiscEngine {
public:
    // 1-based intensity centroid (x, y); the centre of the top-left pixel is (1, 1).
    virtual GeneralSize<T> centroid(const RawImage<T>& image, bool binarize) = 0;                           // slot 0
    virtual BatchImage<T> circShift(const BatchImage<T>& batch, const GeneralSize<unsigned int>& shift) = 0;  // slot 1
    virtual RawImage<T> circShift(const RawImage<T>& image, const GeneralSize<unsigned int>& shift) = 0;      // slot 2
    virtual RawImage<Complex<T>> toComplex(const RawImage<T>& image) = 0;                                  // slot 3
    virtual void fill(T* data, int count, T value) = 0;                                                     // slot 4
    virtual RawImage<T> createFilled(const GeneralSize<unsigned int>& size, T value) = 0;                   // slot 5
    virtual RawImage<T> rowMedians(const RawImage<T>& image) = 0;                                          // slot 6
};
