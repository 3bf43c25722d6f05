#pragma once

#include "Types/RawImage.h"

// A smooth model of a camera that clips bright values, answering for one
// reference image p. Slots in their fixed order; calculators are used by value,
// so the interface has no virtual destructor.
template <typename T>
class ICameraResponseCalculator {
public:
    // slot 0: g f'(p) element by element, written into g's pixels; the result
    // shares them.
    virtual RawImage<T> applyDerivative(RawImage<T> g) = 0;
    // slot 1: f(p) as a new image.
    virtual RawImage<T> applyResponse() = 0;

protected:
    ~ICameraResponseCalculator() = default;
};
