#pragma once

#include "Calculation/IWindows.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"

// The patch grid of one lens iteration in a frame tied to the image centre.
// Each member is a batch over the patch grid (patch (x, y) at y * columns + x)
// of one-channel images of the kernel support: (2 * floor(kw / 2) + 1) columns
// by (2 * floor(kh / 2) + 1) rows, the kernel size itself for odd kernels.
//
// With X the support column offset (-hx at the left to +hx at the right), Y
// the row offset growing upwards (+hy in the top row), r the distance of the
// patch's middle pixel from the image centre and theta its polar angle
// (image rows grow downwards, so theta > 0 below the centre):
template <typename T>
struct StepImages {
    BatchImage<T> radius;    // r at every element
    BatchImage<T> rotatedX;  // X cos(theta) - Y sin(theta)
    BatchImage<T> rotatedY;  // |X sin(theta) + Y cos(theta)|
};

// The geometry of the windows' patch grid for kernels of kernelSize. The
// middle pixel of patch (x, y) lies at (x * step + floor(patch / 2)) in each
// direction; its centre is measured from (width / 2, height / 2). The float
// form computes the offsets, r and theta in float, the trigonometric functions
// in double rounded to float; the double form all in double.
template <typename T>
StepImages<T> computePatchGeometry(ICalculationStepsDelegate<T>& bundle, const GeneralSize<unsigned int>& kernelSize,
                                   const IWindows<T>& windows);
