/*
 * Copies, adds and selects rectangles of row-major images by pointer arithmetic on whole rows. The
 * public methods first check sizes and channels, then turn offsets into a start pointer and a row
 * stride, and pass these to the row helpers or straight to a BLAS copy or matrix add. Region
 * copies accept a source and destination that share memory, while block copies go directly to the
 * row helper and need separate blocks. Additions clip the patch to the image instead of refusing
 * it. The methods read no member state, so calls need no particular order.
 */
#include "Calculation/IPPPatchEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Calculation/EngineChecks.h"
#include "Platform/Blas.h"
#include "Platform/SmallMatrix.h"
#include "Platform/Threads.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// Work units of one element of a row copied or added: the loops are bound by
// memory, and a target page touched for the first time costs a page fault.
constexpr double rowElementWork = 4.0;

// Adds `rows` rows of `count` patch elements onto the image (image = patch + image).
// The rows are shared out over the parallel loops; each element is added alone.
template <typename T>
void addRows(T* image, std::size_t imageStride, const T* patch, std::size_t patchStride, std::size_t count,
             std::size_t rows) {
    // The second argument states the work of one row: 1000 elements count as 4000 units. Ranges of
    // rows may run at the same time, so imageStride must be at least count, or neighbouring rows
    // would write the same elements.
    platform::parallelFor(rows, rowElementWork * static_cast<double>(count), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            T* target = image + imageStride * r;
            // The image row is both the second operand and the output, so the sum replaces it in
            // place.
            platform::vec::add(static_cast<std::ptrdiff_t>(count), patch + patchStride * r, target, target);
        }
    });
}

// The rows are shared out over the parallel loops; the blocks must not overlap.
template <typename T>
void copyRows(const T* source, std::size_t sourceStride, T* target, std::size_t targetStride, std::size_t count,
              std::size_t rows) {
    // Strides count elements, not bytes, and may differ. With count 3, source stride 10 and target
    // stride 3, row 2 is read from element 20 on and written from element 6 on, which packs the
    // rows.
    platform::parallelFor(rows, rowElementWork * static_cast<double>(count), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r)
            platform::blas::copy(static_cast<std::ptrdiff_t>(count), source + sourceStride * r, 1,
                                 target + targetStride * r, 1);
    });
}

// Whether the blocks of two images share any element (the same image, a copy
// or a reshaped view of it).
template <typename T>
bool blocksOverlap(const RawImage<T>& a, const RawImage<T>& b) {
    // Addresses are compared as integers because ordering pointers into unrelated arrays has no
    // specified result in C++.
    const std::uintptr_t a0 = reinterpret_cast<std::uintptr_t>(a.data());
    const std::uintptr_t b0 = reinterpret_cast<std::uintptr_t>(b.data());
    const std::uintptr_t a1 = a0 + static_cast<std::size_t>(a.numberOfElements()) * sizeof(T);
    const std::uintptr_t b1 = b0 + static_cast<std::size_t>(b.numberOfElements()) * sizeof(T);
    // Both ranges are half-open, so blocks that merely touch do not overlap: bytes 1000 to 1016
    // and a block starting at 1016 give false.
    return a0 < b1 && b0 < a1;
}

// copyRows from one image's block into another's. When the blocks overlap,
// the rows pass through a temporary, so that no row is overwritten before it
// has been read, whichever way the regions lie.
template <typename T>
void copyRowsBetween(const RawImage<T>& sourceImage, const T* source, std::size_t sourceStride,
                     const RawImage<T>& targetImage, T* target, std::size_t targetStride, std::size_t count,
                     std::size_t rows) {
    // The test covers the whole images, not just the two regions. Two separate regions of one
    // image therefore also take the slower path below, which costs a temporary but gives the same
    // result.
    if (!blocksOverlap(sourceImage, targetImage)) {
        copyRows(source, sourceStride, target, targetStride, count, rows);
        return;
    }
    // The temporary is packed, with a row stride equal to count. Since count already includes the
    // channels, a region 5 pixels wide with 3 channels needs rows of 15 elements.
    const RawImage<T> staging(
        GeneralSize<unsigned int>(static_cast<unsigned int>(count), static_cast<unsigned int>(rows)));
    copyRows(source, sourceStride, staging.data(), count, count, rows);
    copyRows(staging.data(), count, target, targetStride, count, rows);
}

// Refuses a copy whose region reaches past the destination or the source.
template <typename T>
void requireRegions(const RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                    const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                    const GeneralSize<unsigned int>& size) {
    if (!regionInside(destinationOffset, size, destination.getSize()))
        refuse("Incorrect parameters",
               "copyRegion: patch must be smaller than destination starting from specified offset");
    if (!regionInside(sourceOffset, size, source.getSize()))
        refuse("Incorrect parameters", "copyRegion: patch is out of source bounds");
}

}  // namespace

template <typename T>
void IPPPatchEngine<T>::copyRegion(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                                   const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                                   const GeneralSize<unsigned int>& size) {
    // The checks come before any pointer is formed or element written, so a refused copy leaves
    // the destination as it was.
    requireRegions(destination, destinationOffset, source, sourceOffset, size);
    // Rows are copied with all their channels, so both images must interleave the same number.
    if (source.getChannels() != destination.getChannels())
        refuse("Incorrect parameters", "copyRegion: source and destination must have the same number of channels");

    // Sizes and offsets are in pixels, but the row helpers count elements, hence the factor c. For
    // 3 channels, a region of 10 by 4 in an image 100 wide becomes 4 rows of 30 elements with a
    // stride of 300.
    const std::size_t c = source.getChannels();
    const T* from = source.pixelPtr(sourceOffset);
    T* to = destination.pixelPtr(destinationOffset);
    copyRowsBetween(source, from, source.width() * c, destination, to, destination.width() * c, size.first * c,
                    size.second);
}

// For single planes a pixel is one element, so widths serve directly as strides and no channel
// factor is needed.
template <typename T>
void IPPPatchEngine<T>::copyRegionSingleChannel(RawImage<T>& destination,
                                                const GeneralSize<unsigned int>& destinationOffset,
                                                const RawImage<T>& source,
                                                const GeneralSize<unsigned int>& sourceOffset,
                                                const GeneralSize<unsigned int>& size) {
    requireRegions(destination, destinationOffset, source, sourceOffset, size);
    requirePlane(destination, "copyRegion", "destination");
    requirePlane(source, "copyRegion", "source");

    // The cast makes the product 64 bits wide on 64-bit platforms; 70000 times 70000 would already
    // wrap in 32 bits. In an image 100 wide, offset (5, 2) leads to element 205.
    const T* from = source.data() + static_cast<std::size_t>(source.width()) * sourceOffset.second + sourceOffset.first;
    T* to = destination.data() + static_cast<std::size_t>(destination.width()) * destinationOffset.second +
            destinationOffset.first;
    copyRowsBetween(source, from, source.width(), destination, to, destination.width(), size.first, size.second);
}

// Copies the block at (x, y) of the source into the top-left corner of the destination, whose
// other elements keep their values. Tile cutting depends on this: it passes a block already
// clipped at the image edges and leaves the rest of its scratch image alone.
template <typename T>
void IPPPatchEngine<T>::copyBlock(const RawImage<T>& source, const unsigned int& x, const unsigned int& y,
                                  RawImage<T>& destination, unsigned int blockWidth, unsigned int blockHeight) {
    const GeneralSize<unsigned int> block(blockWidth, blockHeight);
    if (!regionInside(GeneralSize<unsigned int>(0, 0), block, destination.getSize()))
        refuse("Incorrect parameters", "copyBlock: block must be smaller than destination");
    if (!regionInside(GeneralSize<unsigned int>(x, y), block, source.getSize()))
        refuse("Incorrect parameters", "copyBlock: block is out of source bounds");
    requirePlane(destination, "copyBlock", "destination");
    requirePlane(source, "copyBlock", "source");

    const T* from = source.data() + static_cast<std::size_t>(source.width()) * y + x;
    // No overlap test is made here, so source and destination must not share memory.
    copyRows(from, source.width(), destination.data(), destination.width(), blockWidth, blockHeight);
}

// The result has the same size and channel count, so a single linear copy over all elements is
// enough and no row strides are involved.
template <typename T>
RawImage<T> IPPPatchEngine<T>::clone(const RawImage<T>& image) {
    RawImage<T> result(image.getSize(), image.getChannels());
    platform::blas::copy(static_cast<std::ptrdiff_t>(image.numberOfElements()), image.data(), 1, result.data(), 1);
    return result;
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::cloneSingleChannel(const RawImage<T>& image) {
    // This check must come first: the result is created from the size alone and only one plane is
    // copied, so further channels would be dropped.
    requirePlane(image, "cloneSingleChannel");
    RawImage<T> result(image.getSize());
    platform::blas::copy(static_cast<std::ptrdiff_t>(image.planeSize()), image.data(), 1, result.data(), 1);
    return result;
}

// The anchor is the patch element that lands on (x, y). Parts of the patch beyond any of the four
// image edges are left out, and a patch wholly outside changes nothing.
template <typename T>
void IPPPatchEngine<T>::addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y,
                                        const RawImage<T>& patch, const GeneralSize<unsigned int>& anchor) {
    requirePlane(image, "addPatchToImage");
    requirePlane(patch, "addPatchToImage", "patch");
    // The patch's top-left corner, in signed 64 bits; a negative start skips patch elements.
    std::int64_t startX = std::int64_t(x) - anchor.first;
    std::int64_t startY = std::int64_t(y) - anchor.second;
    const std::int64_t skipX = startX < 0 ? -startX : 0;
    const std::int64_t skipY = startY < 0 ? -startY : 0;
    startX = std::max<std::int64_t>(startX, 0);
    startY = std::max<std::int64_t>(startY, 0);

    const std::int64_t imageWidth = image.width(), imageHeight = image.height();
    const std::int64_t patchWidth = patch.width(), patchHeight = patch.height();
    // A start equal to the image size passes this test, but then gives a width or height of 0 and
    // returns further down.
    if (startX > imageWidth || startY > imageHeight) return;
    if (skipX >= patchWidth || skipY >= patchHeight) return;  // the patch does not reach into the image

    // For an image 10 wide, a patch 5 wide and an anchor of 2, x = 1 gives start -1, so one column
    // is skipped and min(4, 10) = 4 are added at column 0. With x = 9 the start is 7 and min(5, 3)
    // = 3 columns are added.
    const std::int64_t width = std::min(patchWidth - skipX, imageWidth - startX);
    const std::int64_t height = std::min(patchHeight - skipY, imageHeight - startY);
    if (width <= 0 || height <= 0) return;

    // The clamps and early returns above make both offsets non-negative, which the casts to an
    // unsigned type rely on.
    T* to = image.data() + static_cast<std::size_t>(imageWidth * startY + startX);
    const T* from = patch.data() + static_cast<std::size_t>(patchWidth * skipY + skipX);
    addRows(to, static_cast<std::size_t>(imageWidth), from, static_cast<std::size_t>(patchWidth),
            static_cast<std::size_t>(width), static_cast<std::size_t>(height));
}

// Places the patch's top-left corner at (x, y), as an anchor of (0, 0) would, so only the right
// and bottom edges can clip it.
template <typename T>
void IPPPatchEngine<T>::addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y,
                                        const RawImage<T>& patch) {
    requirePlane(image, "addPatchToImage");
    requirePlane(patch, "addPatchToImage", "patch");
    // Guards the unsigned subtractions below. With width 10 and x = 12 the difference would wrap
    // to 4294967294 and the full patch width would be used; x = 10 gives width 0 and returns.
    if (x > image.width() || y > image.height()) return;
    const unsigned int width = std::min(patch.width(), image.width() - x);
    const unsigned int height = std::min(patch.height(), image.height() - y);
    if (width == 0 || height == 0) return;

    T* to = image.data() + static_cast<std::size_t>(image.width()) * y + x;
    addRows(to, image.width(), patch.data(), patch.width(), width, height);
}

// This batch overload and the three batch methods after it refuse every call without touching an
// argument. Those with a return type have no return statement, so they rely on refuse not coming
// back.
template <typename T>
void IPPPatchEngine<T>::addPatchToImage(BatchImage<T>&, const unsigned int&, const unsigned int&,
                                        const BatchImage<T>&) {
    refuse("Not implemented", "'addPatchToImage' is not implemented for BatchImage argument", 0);
}

template <typename T>
BatchImage<T> IPPPatchEngine<T>::cutImagePatchesAndMultiply(const RawImage<T>&, const BatchImage<T>&,
                                                            const GeneralSize<unsigned int>&) {
    refuse("Not implemented", "'cutImagePatchesAndMultiply' is not implemented for BatchImage argument", 0);
}

template <typename T>
BatchImage<T> IPPPatchEngine<T>::cutImagePatchesAndPad(const BatchImage<T>&, const GeneralSize<unsigned int>&,
                                                       const GeneralSize<unsigned int>&) {
    refuse("Not implemented", "'cutImagePatchesAndPad' is not implemented for BatchImage arguments", 0);
}

template <typename T>
void IPPPatchEngine<T>::multiplyAddPatchesToImage(RawImage<T>&, const BatchImage<T>&, const BatchImage<T>&,
                                                  const GeneralSize<unsigned int>&) {
    refuse("Not implemented", "'multiplyAddPatchesToImage' is not implemented for BatchImage arguments", 0);
}

// Row k of the result is row rows[k] of the matrix, in list order and with repeats allowed: {2, 0,
// 2} gives three rows, the first and last equal. An index is checked when its turn comes; a bad
// one discards the partly filled local result.
template <typename T>
RawImage<T> IPPPatchEngine<T>::selectRows(const RawImage<T>& matrix, const std::vector<unsigned int>& rows) {
    requirePlane(matrix, "selectRows", "matrix");
    const unsigned int width = matrix.width();
    RawImage<T> result(GeneralSize<unsigned int>(width, static_cast<unsigned int>(rows.size())));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] >= matrix.height()) refuse("Incorrect parameters", "selectRows: row out of bounds");
        platform::blas::copy(width, matrix.data() + static_cast<std::size_t>(width) * rows[k], 1,
                             result.data() + width * k, 1);
    }
    return result;
}

// Repeats one row: the source pointer stays fixed while the target moves on, so row 3 with count 4
// gives four equal rows.
template <typename T>
RawImage<T> IPPPatchEngine<T>::selectRows(const RawImage<T>& matrix, unsigned int row, int count) {
    // Must precede the cast to unsigned below, where -1 would turn into a height of 4294967295.
    if (count < 0) refuse("Incorrect parameters", "selectRows: count cannot be negative");
    if (count >= 1 && row >= matrix.height()) refuse("Incorrect parameters", "selectRows: row out of bounds");
    requirePlane(matrix, "selectRows", "matrix");
    const unsigned int width = matrix.width();
    RawImage<T> result(GeneralSize<unsigned int>(width, static_cast<unsigned int>(count)));
    const T* source = matrix.data() + static_cast<std::size_t>(width) * row;
    for (int k = 0; k < count; ++k)
        platform::blas::copy(width, source, 1, result.data() + static_cast<std::size_t>(width) * k, 1);
    return result;
}

// Column k of the result is column columns[k] of the matrix; order is free and repeats are
// allowed.
template <typename T>
RawImage<T> IPPPatchEngine<T>::selectColumns(const RawImage<T>& matrix, const std::vector<unsigned int>& columns) {
    requirePlane(matrix, "selectColumns", "matrix");
    const unsigned int width = static_cast<unsigned int>(columns.size());
    const unsigned int height = matrix.height();
    // The zeros requested here are required, because the loop adds to the result instead of
    // assigning. One effect of adding is that a negative zero in the matrix comes out as positive
    // zero.
    RawImage<T> result(GeneralSize<unsigned int>(width, height), 1, true);
    // Column k is added onto the zeros with row strides of each matrix's width.
    const std::ptrdiff_t resultStride = static_cast<std::ptrdiff_t>(width);
    const std::ptrdiff_t matrixStride = static_cast<std::ptrdiff_t>(matrix.width());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // Checked before the test for height 0, so a bad index is refused even when there is
        // nothing to copy.
        if (columns[k] >= matrix.width()) refuse("Incorrect parameters", "selectColumns: column out of bounds");
        if (height == 0) continue;
        T* column = result.data() + k;
        // The result's row stride is the number of selected columns. With 3 columns and height 2,
        // column 1 is written to elements 1 and 4.
        platform::matrix::add(column, resultStride, matrix.data() + columns[k], matrixStride, column, resultStride,
                              height);
    }
    return result;
}

// Overwrites one matrix row in place. The checks all precede the copy, so a refused call leaves
// the matrix unchanged, and a matrix of height 0 is refused for any row.
template <typename T>
void IPPPatchEngine<T>::insertRow(RawImage<T>& matrix, const RawImage<T>& rowImage, unsigned int row) {
    if (rowImage.height() != 1) refuse("Incorrect parameters", "insertRow: rowImage image must be a horizontal vector");
    if (rowImage.width() != matrix.width())
        refuse("Incorrect parameters", "insertRow: image and rowImage width must be the same");
    if (row >= matrix.height()) refuse("Incorrect parameters", "insertRow: row out of bounds");
    requirePlane(matrix, "insertRow", "matrix");
    requirePlane(rowImage, "insertRow", "rowImage");
    platform::blas::copy(matrix.width(), rowImage.data(), 1, matrix.data() + static_cast<std::size_t>(matrix.width()) * row,
                         1);
}

// The member definitions live in this source file, so other translation units can link only
// against the precisions instantiated here.
#define DRAVIK_INSTANTIATE(T) template class IPPPatchEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
