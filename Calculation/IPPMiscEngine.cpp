/*
 * Computes centroids, circular shifts, row medians, complex conversion and constant fills, mostly
 * by combining other engines reached through the delegate. The centroid chains threshold,
 * normalization and matrix products; the shifts are built from rectangular region copies; the
 * medians sort one row at a time. The batch shift applies the single-image shift to each grid cell
 * through the parallel engine's sequential run. Size checks come before the arithmetic that
 * depends on them, since a zero side would break the modulo and the median indices.
 */
#include "Calculation/IPPMiscEngine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/ISortEngine.h"
#include "Platform/Signal.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// A one-row image holding first, first + 1, ..., last.
template <typename T>
RawImage<T> indexRamp(unsigned int first, unsigned int last) {
    // An inverted range gives an empty ramp instead of a wrapped count: 1..4 has 4 elements, 1..0
    // has none.
    const unsigned int count = last >= first ? last - first + 1 : 0;
    RawImage<T> ramp(GeneralSize<unsigned int>{count, 1u});
    T* out = ramp.data();
    for (unsigned int i = 0; i < count; ++i) out[i] = static_cast<T>(first + i);
    return ramp;
}

// A shift member read as a signed 32-bit value and reduced into [0, length).
std::int64_t reduceShift(unsigned int member, unsigned int length) {
    // Negative shifts arrive as large unsigned values: 4294967295 reads as -1, and with length 5
    // the remainder -1 becomes 4. The length must not be 0, which circShift ensures beforehand.
    const std::int64_t shift = static_cast<std::int32_t>(member);
    std::int64_t reduced = shift % static_cast<std::int64_t>(length);
    if (reduced < 0) reduced += length;
    return reduced;
}

}  // namespace

// Returns the centre as {column, row}, counted from 1: with all the weight at x = 2, y = 0 the
// result is {3, 1}.
template <typename T>
GeneralSize<T> IPPMiscEngine<T>::centroid(const RawImage<T>& image, bool binarize) {
    // With binarize, the elements above 0 count as 1; the others keep their value.
    RawImage<T> working = image;
    if (binarize) {
        // The threshold writes to a separate mask, so the caller's image keeps its values.
        RawImage<T> mask(image.getSize());
        delegate->getMaskEngine()->threshold(image, mask, T(0), 0, T(1));
        working = mask;
    }
    // The weighted sums below are coordinates only because the elements of p add up to 1.
    const RawImage<T> p = delegate->getImageEngine()->normalizeToUnitSum(working);

    IMathEngine<T>* math = delegate->getMathEngine();
    const unsigned int w = image.width();
    const unsigned int h = image.height();
    // cy = sum of (y + 1) p(x, y): the ramp 1..H times p, summed.
    const T cy = math->sum(math->matrixMultiply(indexRamp<T>(1, h), p));
    // cx = sum of (x + 1) p(x, y): the ramp 1..W times p transposed, summed.
    const T cx = math->sum(math->matrixMultiplyTransposed(indexRamp<T>(1, w), p));
    return GeneralSize<T>{cx, cy};
}

template <typename T>
BatchImage<T> IPPMiscEngine<T>::circShift(const BatchImage<T>& batch, const GeneralSize<unsigned int>& shift) {
    requireBatchCells(batch, "circShift");
    const GeneralSize<unsigned int> grid = batch.size;
    const std::size_t cells = static_cast<std::size_t>(grid.first) * grid.second;

    std::vector<RawImage<T>> shifted(cells);
    const GeneralSize<unsigned int> by = shift;
    // Both callbacks hold references to the batch or to local storage, so they are usable only
    // until this call returns.
    TileProducer<T> shiftItem = [this, &batch, by](const GeneralSize<unsigned int>& position) {
        return this->circShift(batch.at(position), by);
    };
    TileConsumer<T> storeItem = [&shifted, grid](const RawImage<T>& item, const GeneralSize<unsigned int>& position) {
        // Cells are stored row by row: in a grid 3 wide, position (1, 1) goes to index 4.
        shifted[static_cast<std::size_t>(grid.first) * position.second + position.first] = item;
    };
    delegate->getParallelEngine()->runSequential(shiftItem, storeItem, grid);
    return BatchImage<T>(grid, std::move(shifted));
}

// Positive shifts move content right and down, and what leaves one edge enters at the opposite
// one. The two axes are shifted in separate passes.
template <typename T>
RawImage<T> IPPMiscEngine<T>::circShift(const RawImage<T>& image, const GeneralSize<unsigned int>& shift) {
    const unsigned int w = image.width();
    const unsigned int h = image.height();
    // Must precede reduceShift, which divides by the side length.
    if (w == 0 || h == 0) refuse("Incorrect parameters", "circShift: image must not be empty", 0);
    requirePlane(image, "circShift");

    const unsigned int sx = static_cast<unsigned int>(reduceShift(shift.first, w));
    const unsigned int sy = static_cast<unsigned int>(reduceShift(shift.second, h));
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    const GeneralSize<unsigned int> size{w, h};

    // Columns: source columns [0, w - sx) go to [sx, w), columns [w - sx, w) to [0, sx).
    RawImage<T> columns(size);
    // With w = 5 and sx = 2, columns 0..2 land on 2..4 and columns 3..4 on 0..1. With sx = 0 the
    // first copy covers the full width and the second has width 0.
    patch->copyRegionSingleChannel(columns, {sx, 0}, image, {0, 0}, {w - sx, h});
    patch->copyRegionSingleChannel(columns, {0, 0}, image, {w - sx, 0}, {sx, h});

    // Rows: rows [0, h - sy) go to [sy, h), rows [h - sy, h) to [0, sy).
    RawImage<T> result(size);
    // Reads from the intermediate image, so the row pass carries the column shift along.
    patch->copyRegionSingleChannel(result, {0, sy}, columns, {0, 0}, {w, h - sy});
    patch->copyRegionSingleChannel(result, {0, 0}, columns, {0, h - sy}, {w, sy});
    return result;
}

template <typename T>
RawImage<Complex<T>> IPPMiscEngine<T>::toComplex(const RawImage<T>& image) {
    // Checked first because the loop reads planeSize elements through the raw pointer.
    requirePlane(image, "toComplex");
    RawImage<Complex<T>> result(image.getSize());
    const T* source = image.data();
    Complex<T>* out = result.data();
    const std::size_t n = image.planeSize();
    for (std::size_t i = 0; i < n; ++i) out[i] = Complex<T>{source[i], T(0)};
    return result;
}

// The caller must provide room for at least count elements at data.
template <typename T>
void IPPMiscEngine<T>::fill(T* data, int count, T value) {
    // A count of 0 or below fills nothing; the fill's status is not examined.
    if (count <= 0) return;
    platform::signal::fill(value, data, count);
}

template <typename T>
RawImage<T> IPPMiscEngine<T>::createFilled(const GeneralSize<unsigned int>& size, T value) {
    RawImage<T> result(size);
    platform::signal::fill(value, result.data(), static_cast<std::ptrdiff_t>(result.planeSize()));
    return result;
}

// Returns an image one column wide with one median per input row; an image with no rows gives an
// empty column.
template <typename T>
RawImage<T> IPPMiscEngine<T>::rowMedians(const RawImage<T>& image) {
    const unsigned int w = image.width();
    const unsigned int h = image.height();
    // With width 0 the index w / 2 - 1 would wrap around.
    if (w == 0) refuse("Incorrect parameters", "rowMedians: image width must be at least 1", 0);
    requirePlane(image, "rowMedians");

    IPatchEngine<T>* patch = delegate->getPatchEngine();
    ISortEngine<T>* sorter = delegate->getSortEngine();
    RawImage<T> result(GeneralSize<unsigned int>{1u, h});
    T* out = result.data();
    for (unsigned int y = 0; y < h; ++y) {
        RawImage<T> row = patch->selectRows(image, y, 1);
        sorter->sort(row, 1, 0);  // decreasing, all elements
        const T* sorted = row.data();
        if (w % 2 == 1) {
            // For w = 5 this is index 2, with two elements on either side.
            out[y] = sorted[(w - 1) / 2];
        } else {
            // For w = 4 the middle pair is at indices 1 and 2, so 9, 5, 2, 1 gives 3.5. Adding in
            // double keeps two large float values from overflowing.
            const double mean = (static_cast<double>(sorted[w / 2 - 1]) + static_cast<double>(sorted[w / 2])) / 2.0;
            out[y] = static_cast<T>(mean);
        }
    }
    return result;
}

// Supplies the member definitions that the header's extern template declarations leave to this
// source file.
#define DRAVIK_INSTANTIATE(T) template class IPPMiscEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
