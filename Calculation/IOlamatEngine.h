#pragma once

#include "Calculation/IWindows.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// The patch products of a PSF-array overlap-add operator, computed cell by cell
// in the Fourier domain on the workers of the tile-parallel engine. The engine
// is a member of the engine bundle and is never deleted through this interface.
// Slots in their fixed order.
template <typename T>
class DRAVIK_VISIBLE IOlamatEngine {
public:
    // slot 0: the overlap-add of every cell's windowed tile of `source`
    // convolved with the cell's PSF; block origins are shifted by
    // `outputOffset` and the sum is cut to `outputSize`.
    virtual RawImage<T> multiplyPatches(const RawImage<T>& source, const GeneralSize<unsigned int>& outputSize,
                                        const GeneralSize<unsigned int>& outputOffset,
                                        const GeneralSize<unsigned int>& psfSize, const BatchImage<T>& psfArray,
                                        IWindows<T>& windows, const RawImage<T>& weights, bool skipZeroWeight,
                                        unsigned int cacheId) = 0;
    // slot 1: the transpose of slot 0: every cell's tile of a forward-shaped
    // `source`, correlated with the cell's PSF and windowed, added back at
    // `imageSize`.
    virtual RawImage<T> multiplyPatchesTransposed(const RawImage<T>& source,
                                                  const GeneralSize<unsigned int>& imageSize,
                                                  const GeneralSize<unsigned int>& psfSize,
                                                  const BatchImage<T>& psfArray, IWindows<T>& windows,
                                                  const RawImage<T>& weights, bool skipZeroWeight, int shape,
                                                  const GeneralSize<unsigned int>& offset, unsigned int cacheId) = 0;
    // slots 2 to 4 do nothing.
    virtual void emptySlot2(const BatchImage<T>& psfArray, IWindows<T>& windows,
                            const GeneralSize<unsigned int>& workingSize, const GeneralSize<unsigned int>& offset) = 0;
    virtual void emptySlot3(const BatchImage<T>& batch, unsigned int value) = 0;
    virtual void emptySlot4() = 0;
};
