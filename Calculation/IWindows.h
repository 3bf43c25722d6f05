#pragma once

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// A window set: the patch decomposition of one image for overlap-add, with the
// weighting window of every patch. Immutable once built, so its getters may be
// called from several threads at once. Slots in their fixed order; no virtual
// destructor, window sets are held by value.
//
// Slots that share a name:
//   slot 7 getWindow(index)     - the window of patch index, row-major
//   slot 8 getWindow(position)  - the window of the patch at (column, row)
template <typename T>
class IWindows {
public:
    // slot 0
    virtual GeneralSize<unsigned int> getImageSize() const = 0;
    // slot 1
    virtual GeneralSize<unsigned int> getPatchesCount() const = 0;
    // slot 2
    virtual GeneralSize<unsigned int> getOffset() const = 0;
    // slot 3
    virtual GeneralSize<unsigned int> getPowerOfTwoSize() const = 0;
    // slot 4
    virtual GeneralSize<unsigned int> getPatchSize() const = 0;
    // slot 5: the same value as getPatchesCount
    virtual GeneralSize<unsigned int> getGridSize() const = 0;
    // slot 6
    virtual int getWindowFunction() const = 0;
    // slot 7
    virtual RawImage<T> getWindow(const unsigned int& index) const = 0;
    // slot 8
    virtual RawImage<T> getWindow(const GeneralSize<unsigned int>& position) const = 0;
};
