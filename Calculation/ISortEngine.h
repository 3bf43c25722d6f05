#pragma once

#include "Types/Visibility.h"
#include <vector>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Order statistics: sorting in place, distinct values, neighbour differences,
// maxima and the position of the maximum, largest magnitude, minmod.
// Inputs are read as a flat run of elements from the start of the pixel
// block: width * height elements, except `max`, which reads all channels.
//
// The operations are declared in their fixed slot order.
template <typename T>
class DRAVIK_VISIBLE ISortEngine {
public:
    // slot 0: order 1 = descending, any other value ascending; count 0 = all width * height elements.
    virtual void sort(RawImage<T>& image, int order, unsigned int count) = 0;
    // slot 1: one row of the distinct values in the order of first appearance.
    virtual RawImage<T> unique(const RawImage<T>& image) = 0;
    // slot 2: x[i + 1] - x[i] of a vector (height 1).
    virtual RawImage<T> diff(const RawImage<T>& vector) = 0;
    // slot 3: the largest of the images' maxAbs values and 0.
    virtual T maxAbs(const std::vector<RawImage<T>>& images) = 0;
    // slot 4: the signed value of the first element of largest magnitude.
    virtual T maxAbs(const RawImage<T>& image) = 0;
    // slot 5: largest of all width * height * channels elements.
    virtual T max(const RawImage<T>& image) = 0;
    // slot 6: largest of the first width * height elements.
    virtual T maxSingleChannel(const RawImage<T>& image) = 0;
    // slot 7: (x, y) of the first largest element.
    virtual GeneralSize<unsigned int> maxIndex(const RawImage<T>& image) = 0;
    // slot 8: element-wise minmod of a and b, a new one-channel image of a's size.
    virtual RawImage<T> minmod(const RawImage<T>& a, const RawImage<T>& b) = 0;
};
