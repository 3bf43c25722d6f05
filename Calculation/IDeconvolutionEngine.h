#pragma once

#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Update steps of the Lucy-Richardson iteration. Both work on one-channel
// images of equal size and change the caller's images through the references.
// Slots in their fixed order; no virtual destructor.
template <typename T>
class DRAVIK_VISIBLE IDeconvolutionEngine {
public:
    // slot 0: estimate := max(0, estimate + factor * (estimate - previous));
    // previous := the estimate as it was on entry.
    virtual void momentumStep(RawImage<T>& previous, RawImage<T>& estimate, T factor) = 0;
    // slot 1: term := 1 + factor * term; estimate := estimate / term.
    virtual void applyRegularization(RawImage<T>& term, RawImage<T>& estimate, T factor) = 0;
};
