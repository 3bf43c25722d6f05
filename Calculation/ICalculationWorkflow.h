#pragma once

#include "Types/Visibility.h"
#include <deque>

#include "Calculation/CalculationParameters.h"
#include "Types/BatchImage.h"
#include "Types/IntImage.h"
#include "Types/Status.h"

// The host's calculation workflow of one working precision T (float, double)
// and one host pixel type P (unsigned char, unsigned short, unsigned int), as
// createWorkflow hands it out. The host deletes it through the destructor.
//
// Every operation returns its Status by value and throws nothing. The host
// image is only read; the parameter record is read and, for the fields its
// header lists, written. The out-argument is assigned once, with the result
// or, after a failure, with a fallback that the host can release as usual.
template <typename T, typename P>
class DRAVIK_VISIBLE ICalculationWorkflow {
public:
    // Estimates a motion kernel on the photograph and deconvolves the
    // photograph with it.
    virtual Status deblurMotion(const IntImage<P>& image, CalculationParameters<T>* params,
                                IntImage<P>& output) = 0;
    // Estimates the motion kernels only (one, or one per tile).
    virtual Status estimateMotion(const IntImage<P>& image, CalculationParameters<T>* params,
                                  BatchImage<T>& kernels) = 0;
    // Estimates one grid of lens PSFs per colour channel.
    virtual Status estimateLens(const IntImage<P>& image, CalculationParameters<T>* params,
                                std::deque<BatchImage<T>>& psfs) = 0;
    // Deconvolves the photograph with the given PSFs, over the whole image or
    // over the preview region that the record names.
    virtual Status deconvolve(const IntImage<P>& image, const std::deque<BatchImage<T>>& psfs,
                              CalculationParameters<T>* params, IntImage<P>& output) = 0;
    virtual ~ICalculationWorkflow() = default;
};
