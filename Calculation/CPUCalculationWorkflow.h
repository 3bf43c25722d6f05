#pragma once

#include <deque>

#include "Calculation/CalculationParameters.h"
#include "Calculation/ImageAdapter.h"
#include "Calculation/SmartImageList.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/BatchImage.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// The calculation workflow of one working precision T (float, double) and one
// host pixel type P (unsigned char, unsigned short, unsigned int). It holds
// the engine bundle and the host's progress interface (neither owned; the
// progress interface may be null) and keeps no state between calls.
//
// The steps below run on the caller's thread, throw Status and catch nothing;
// their member definitions live in one source file per step
// (CPUCalculationWorkflow<Step>.cpp).
template <typename T, typename P>
class CPUCalculationWorkflow {
public:
    CPUCalculationWorkflow(ICalculationStepsDelegate<T>* delegate, IProgressDelegate* progress)
        : delegate(delegate), progress(progress) {}

    // ---- input preparation and saturation masks ---------------------------------

    // The host image in the working scale, sRGB-decoded when `linearize` is set
    // (three-channel images only), then reduced by `channelMode`: 0, 1, 2 that
    // channel; 4 the grey image; any other value every channel.
    RawImage<T> prepareInput(const IntImage<P>& image, const CalculationParameters<T>& params);

    // One grey channel: a one-channel image passes through (sharing its block),
    // a three-channel image is weighted 0.29893601 R + 0.58704305 G + 0.11402091 B.
    RawImage<T> convertToGrayscale(const RawImage<T>& image, const CalculationParameters<T>& params);

    // The estimation mask of a one-channel image. When its largest sample
    // reaches `saturationLevel` the result's presence flag (maskPresent()) is
    // set and its image holds 1 where no sample at or above the level lies in
    // the kernel-sized window placed on the pixel (as a shape-1 kernel), else 0.
    // Otherwise the flag is clear and the image empty.
    SmartImage<T> computeSaturationMask(const RawImage<T>& image, const CalculationParameters<T>& params);

    // The lens form: one mask per channel of `image` on the window grid
    // `psfGrid`; all ones with the flag clear when no sample of any channel
    // reaches the level.
    SmartImageList<T> computeSaturationMasks(const RawImage<T>& image, const CalculationParameters<T>& params);

private:
    ICalculationStepsDelegate<T>* delegate;
    IProgressDelegate* progress;
    ImageAdapter<T, P> adapter;
};

// The six instantiations, for the step files: X(T, P) for every pair.
#define DRAVIK_FOR_EACH_WORKFLOW(X)                                                                              \
    X(float, unsigned char) X(float, unsigned short) X(float, unsigned int) X(double, unsigned char)             \
    X(double, unsigned short) X(double, unsigned int)
