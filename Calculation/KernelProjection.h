#pragma once

#include "Calculation/PatchGeometry.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/BatchImage.h"

// Regularises the per-patch kernels of one channel across the patch grid.
//
// Every element of every kernel is a sample point with three coordinates from
// the patch geometry (its support position turned by the patch's polar angle,
// the second as a magnitude, and the patch's distance from the image centre)
// and the kernel value. Every element of every kernel is then replaced by the
// kernel-regression estimate at its own coordinates, with bandwidths 0.3, 0.3
// and 150 and box half-widths of the standard deviations of the first two
// coordinates over all samples and, for the radius, the largest gap between
// neighbouring distinct radii (counting the gaps down to radius 0 and up to
// the largest patch radius). Each projected kernel is scaled to unit sum.
//
// A kernel whose sum is NaN or not positive is unusable: it gives no samples
// but still receives a projected kernel. A projected kernel whose sum is NaN
// or not positive comes back as zeros; when every kernel is unusable, every
// projected kernel is zeros.
//
// kernelArray: the kernels over the grid (gw x gh, patch (x, y) at y * gw + x),
// all of the first kernel's size kw x kh. It is emptied once the kernels were
// read. The geometry must hold as many elements as the kernels in all (only the
// totals are compared): ("Incorrect parameters", "geometry size is not equal
// to kernelArray size", 0) otherwise, before anything changes. Returns the
// projected kernels over the same grid, each kw x kh.
template <typename T>
BatchImage<T> projectKernels(ICalculationStepsDelegate<T>& bundle, BatchImage<T>& kernelArray,
                             const StepImages<T>& geometry);
