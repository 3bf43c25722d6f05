#pragma once

// Helpers of the lens-estimation tests: one engine bundle per precision for the
// whole test program, installed as the SmartImage engines, and the patch
// geometry of an image split into a grid of patches without overlap.

#include "Calculation/PatchGeometry.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "Bundle.h"

namespace lenstest {

// Windows of ones over the grid, overlap 0.
template <typename T>
StepImages<T> geometry(const GeneralSize<unsigned int>& image, const GeneralSize<unsigned int>& grid,
                       const GeneralSize<unsigned int>& kernel) {
    const int windowFunction = 0;
    const Windows<T> windows(installedBundle<T>(), image, grid, windowFunction, 0.0);
    return computePatchGeometry<T>(*installedBundle<T>(), kernel, windows);
}

}  // namespace lenstest
