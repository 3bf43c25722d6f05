#pragma once

#include "Types/BatchImage.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Thresholds, 0/1 masks, selection and element stripping.
//
// Slots that share one name and one parameter list, told apart by name:
//   slot 0 clampNegative            - first width x height elements
//   slot 1 clampNegativeAllElements - all width x height x channels elements
//   slot 2 thresholdByValue         - writes the mask into the image's own block
//   slot 3 thresholdByValueCopy     - returns the mask as a new image
// Slots 6 and 7 are overloads told apart by the constness of the batch: the
// const batch gives new images, the non-const batch is changed in place.
template <typename T>
class DRAVIK_VISIBLE IMaskEngine {
public:
    virtual RawImage<T> clampNegative(RawImage<T>& image) = 0;                             // slot 0
    virtual RawImage<T> clampNegativeAllElements(RawImage<T>& image) = 0;                  // slot 1
    virtual RawImage<T> thresholdByValue(RawImage<T>& image, T value, int mode) = 0;       // slot 2
    virtual RawImage<T> thresholdByValueCopy(const RawImage<T>& image, T value, int mode) = 0;  // slot 3
    virtual RawImage<T> select(const RawImage<T>& image, const RawImage<T>& mask, T value,
                               unsigned int& count) = 0;                                   // slot 4
    virtual RawImage<T> stripElements(const RawImage<T>& image, T value) = 0;              // slot 5
    virtual BatchImage<T> threshold(const BatchImage<T>& images, T level, int mode, T value) = 0;  // slot 6
    virtual void threshold(BatchImage<T>& images, T level, int mode, T value) = 0;                 // slot 7
    virtual void threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode,
                           T value) = 0;                                                   // slot 8
    virtual void threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode) = 0;  // slot 9
    virtual bool isNaN(T value) = 0;                                                       // slot 10
};
