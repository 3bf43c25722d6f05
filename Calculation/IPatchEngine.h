#pragma once

#include "Types/Visibility.h"
#include <vector>

#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Moves rectangular blocks between images: region and block copies, clones,
// clipped patch accumulation, row and column gathers, row replacement.
// Matrices are one-channel images: row y is a matrix row, width the column count.
//
// The operations are declared in their fixed slot order. Slots that share a
// name and a parameter list:
//   slot 0 copyRegion               - copies all channels
//   slot 1 copyRegionSingleChannel  - copies one channel (the first plane)
template <typename T>
class DRAVIK_VISIBLE IPatchEngine {
public:
    // slot 0: source and destination must have the same channel count.
    virtual void copyRegion(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                            const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                            const GeneralSize<unsigned int>& size) = 0;
    // slot 1
    virtual void copyRegionSingleChannel(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                                         const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                                         const GeneralSize<unsigned int>& size) = 0;
    // slot 2: the block at (x, y) of the source lands in the destination's top-left corner; nothing is checked.
    virtual void copyBlock(const RawImage<T>& source, const unsigned int& x, const unsigned int& y,
                           RawImage<T>& destination, unsigned int blockWidth, unsigned int blockHeight) = 0;
    // slot 3
    virtual RawImage<T> clone(const RawImage<T>& image) = 0;
    // slot 4
    virtual RawImage<T> cloneSingleChannel(const RawImage<T>& image) = 0;
    // slot 5: the patch's anchor lands on (x, y); clipped on all sides.
    virtual void addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y,
                                 const RawImage<T>& patch, const GeneralSize<unsigned int>& anchor) = 0;
    // slot 6: the patch's top-left corner lands on (x, y); clipped right and below.
    virtual void addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y,
                                 const RawImage<T>& patch) = 0;
    // slot 7: not provided, always throws.
    virtual void addPatchToImage(BatchImage<T>& images, const unsigned int& x, const unsigned int& y,
                                 const BatchImage<T>& patches) = 0;
    // slot 8: not provided, always throws.
    virtual BatchImage<T> cutImagePatchesAndMultiply(const RawImage<T>& image, const BatchImage<T>& windows,
                                                     const GeneralSize<unsigned int>& step) = 0;
    // slot 9: not provided, always throws.
    virtual BatchImage<T> cutImagePatchesAndPad(const BatchImage<T>& images, const GeneralSize<unsigned int>& size,
                                                const GeneralSize<unsigned int>& offset) = 0;
    // slot 10: not provided, always throws.
    virtual void multiplyAddPatchesToImage(RawImage<T>& image, const BatchImage<T>& patches,
                                           const BatchImage<T>& windows, const GeneralSize<unsigned int>& step) = 0;
    // slot 11: row k of the result is row rows[k] of the matrix.
    virtual RawImage<T> selectRows(const RawImage<T>& matrix, const std::vector<unsigned int>& rows) = 0;
    // slot 12: row `row` repeated `count` times.
    virtual RawImage<T> selectRows(const RawImage<T>& matrix, unsigned int row, int count) = 0;
    // slot 13: column k of the result is column columns[k] of the matrix.
    virtual RawImage<T> selectColumns(const RawImage<T>& matrix, const std::vector<unsigned int>& columns) = 0;
    // slot 14: overwrites row `row` of the matrix with a 1-high image of the matrix's width.
    virtual void insertRow(RawImage<T>& matrix, const RawImage<T>& rowImage, unsigned int row) = 0;
};
