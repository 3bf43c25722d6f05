#pragma once

#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Patch arithmetic of overlap-add processing: cutting an image into a grid of
// overlapping patches, adding a grid of patches back into one image, the window
// of one patch, the set of patch windows that add up to one over a grid, and
// the average of the images of a batch.
//
// Patch (x, y) of a grid has its origin at (x * offset.first, y * offset.second);
// grids travel as BatchImage in row-major order. Window functions: 0 ones,
// 1 Bartlett-Hann, 2 zeros. Slots in their fixed order; no virtual destructor,
// the engine lives and dies as a member of its bundle.
template <typename T>
class DRAVIK_VISIBLE IWindowsEngine {
public:
    // slot 0
    virtual BatchImage<T> chopImage(const RawImage<T>& image, const GeneralSize<unsigned int>& patchesCount,
                                    const GeneralSize<unsigned int>& patchSize,
                                    const GeneralSize<unsigned int>& offset) = 0;
    // slot 1
    virtual RawImage<T> mergePatches(const BatchImage<T>& patches, const GeneralSize<unsigned int>& offset) = 0;
    // slot 2
    virtual RawImage<T> createWindow(const int& windowFunction, const GeneralSize<unsigned int>& size) = 0;
    // slot 3
    virtual BatchImage<T> createPatchWindows(const int& windowFunction, const GeneralSize<unsigned int>& patchesCount,
                                             const GeneralSize<unsigned int>& patchSize,
                                             const GeneralSize<unsigned int>& offset) = 0;
    // slot 4
    virtual BatchImage<T> averageBatch(const BatchImage<T>& batch) = 0;
};
