/*
 * Builds 0/1 masks by comparison, gathers or strips elements by value, and replaces elements
 * beyond a level. Masks, selection and stripping are plain loops here, while clamping and level
 * thresholds go to the platform primitives, whose status is turned into an error. Bad arguments
 * are refused before any element is written. The batch thresholds hand each grid cell to the
 * single-image threshold through the parallel engine's sequential runner, so the meaning of mode
 * is decided in one place for them.
 */
#include "Calculation/IPPMaskEngine.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IParallelEngine.h"
#include "Logging/Logger.h"
#include "Platform/Threshold.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// Shared by every platform call in this file, so a clamp that fails reports the same text as a
// threshold that fails.
constexpr const char* thresholdTitle = "Error occurred when thresholding matrix";
constexpr const char* thresholdMessage = "Threshold returned an error";

// The comparison of a thresholdByValue mode; a NaN element fails every
// comparison but inequality.
template <typename T>
void writeMask(const T* source, T* destination, std::size_t n, T value, int mode) {
    // The switch sits outside the loops so the mode is tested once per call. Source and
    // destination may be the same array, because each element is read before its own slot is
    // written and no other slot is touched.
    switch (mode) {
    case 0:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] < value ? T(1) : T(0);
        break;
    case 1:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] <= value ? T(1) : T(0);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] == value ? T(1) : T(0);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] != value ? T(1) : T(0);
        break;
    case 4:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] >= value ? T(1) : T(0);
        break;
    // Reached with mode 5 only, since both callers refuse anything outside 0 to 5. A new mode
    // needs its own case and a wider check in the callers.
    default:
        for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] > value ? T(1) : T(0);
        break;
    }
}

// The cast makes a negative mode show up as a large number: -1 is reported as 4294967295.
[[noreturn]] void refuseMode(int mode) {
    refuse("Incorrect parameters", "thresholdByValue: unknown comparison mode", static_cast<unsigned int>(mode));
}

}  // namespace

// Replaces elements below zero by zero in the caller's image, then returns that image by value.
// Only the first width * height elements are covered; clampNegativeAllElements also covers the
// further channels.
template <typename T>
RawImage<T> IPPMaskEngine<T>::clampNegative(RawImage<T>& image) {
    requirePlane(image, "clampNegative");
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(image.planeSize());
    requirePlatformSuccess(platform::threshold::toLevel(image.data(), image.data(), n, T(0), platform::threshold::Less),
                           thresholdTitle, thresholdMessage);
    return image;
}

template <typename T>
RawImage<T> IPPMaskEngine<T>::clampNegativeAllElements(RawImage<T>& image) {
    // For a 4 x 3 image with 3 channels this is 36 elements, where clampNegative stops at 12.
    // Widening before the multiplication keeps a large product from wrapping in 32 bits.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(image.planeSize()) * image.getChannels();
    requirePlatformSuccess(platform::threshold::toLevel(image.data(), image.data(), n, T(0), platform::threshold::Less),
                           thresholdTitle, thresholdMessage);
    return image;
}

// Overwrites the image with its own mask: with value 2 and mode 4, the elements 1, 2, 3 become 0,
// 1, 1. The original values are lost, so use thresholdByValueCopy when they are still needed.
template <typename T>
RawImage<T> IPPMaskEngine<T>::thresholdByValue(RawImage<T>& image, T value, int mode) {
    // In place the modes are 0, 1, 2, 4 and 5; inequality (3) exists only for a new mask.
    if (mode < 0 || mode > 5 || mode == 3) refuseMode(mode);
    requirePlane(image, "thresholdByValue");
    writeMask(image.data(), image.data(), image.planeSize(), value, mode);
    return image;
}

template <typename T>
RawImage<T> IPPMaskEngine<T>::thresholdByValueCopy(const RawImage<T>& image, T value, int mode) {
    // Inequality is accepted here. Errors carry the name thresholdByValue for both variants.
    if (mode < 0 || mode > 5) refuseMode(mode);
    requirePlane(image, "thresholdByValue");
    RawImage<T> mask(image.getSize());
    writeMask(image.data(), mask.data(), image.planeSize(), value, mode);
    return mask;
}

// Gathers the elements whose mask entry equals value, in storage order. The result keeps the full
// element count as its width and count tells how many lead it; the rest stay zero. For image 5, 6,
// 7 and mask 1, 0, 1 with value 1, the result is 5, 7, 0 and count is 2.
template <typename T>
RawImage<T> IPPMaskEngine<T>::select(const RawImage<T>& image, const RawImage<T>& mask, T value,
                                     unsigned int& count) {
    if (image.getSize() != mask.getSize())
        refuse("Incorrect parameters", "select: arguments must have the same size", 0);
    requirePlane(image, "select");
    requirePlane(mask, "select", "mask");
    count = 0;
    const std::size_t n = image.planeSize();
    // Sized for the case where every element is selected, so the loop needs no bounds check. The
    // zero fill defines the tail beyond count.
    RawImage<T> result(GeneralSize<unsigned int>{static_cast<unsigned int>(n), 1u}, T(0));
    const T* source = image.data();
    const T* selector = mask.data();
    T* out = result.data();
    unsigned int selected = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (selector[i] == value) out[selected++] = source[i];
    count = selected;
    return result;
}

// Removes every element equal to value and closes the gaps in each row. Rows 1, 0, 2 and 0, 3, 4
// stripped of 0 give a 2-wide image with rows 1, 2 and 3, 4.
template <typename T>
RawImage<T> IPPMaskEngine<T>::stripElements(const RawImage<T>& image, T value) {
    // NaN compares unequal even to itself, so an ordinary comparison would strip nothing when
    // value is NaN.
    const bool nanValue = std::isnan(static_cast<double>(value));
    const unsigned int w = image.width();
    const unsigned int h = image.height();
    // No rows: nothing to strip and no first row to decide on.
    if (h == 0) return RawImage<T>(GeneralSize<unsigned int>{1u, 0u});
    requirePlane(image, "stripElements");

    // The element stays unless it is the value (for a NaN value: unless it is NaN).
    auto remains = [nanValue, value](T e) { return nanValue ? !std::isnan(static_cast<double>(e)) : !(e == value); };

    const T* source = image.data();
    // A first pass only counts, because the result's width must be known and agreed by all rows
    // before it is allocated.
    std::vector<unsigned int> rowCounts(h, 0u);
    for (unsigned int y = 0; y < h; ++y) {
        const T* row = source + static_cast<std::size_t>(y) * w;
        unsigned int kept = 0;
        for (unsigned int x = 0; x < w; ++x)
            if (remains(row[x])) ++kept;
        rowCounts[y] = kept;
    }

    // The first row alone decides this, before the rows are compared with each other. The height
    // is kept, so callers still get one element per row.
    if (rowCounts[0] == 0) {
        Logger(1) << "WARNING in stripElements(): All values stripped, returning 0 matrix of width = 1";
        return RawImage<T>(GeneralSize<unsigned int>{1u, h}, T(0));
    }
    // The result is a rectangle, so rows that keep different numbers of elements have no valid
    // width.
    for (unsigned int r = 1; r < h; ++r)
        if (rowCounts[r] != rowCounts[0])
            refuse("Incorrect parameters", "stripElements: each row should have the same number of <number>", 0);

    RawImage<T> result(GeneralSize<unsigned int>{rowCounts[0], h});
    T* out = result.data();
    const std::size_t total = image.planeSize();
    std::size_t next = 0;
    // One flat pass is enough: with equal counts per row, each output row starts exactly where the
    // previous one ends.
    for (std::size_t i = 0; i < total; ++i)
        if (remains(source[i])) out[next++] = source[i];
    return result;
}

template <typename T>
BatchImage<T> IPPMaskEngine<T>::threshold(const BatchImage<T>& images, T level, int mode, T value) {
    requireBatchCells(images, "threshold");
    const GeneralSize<unsigned int> grid = images.size;
    // Filled by cell index, so the slots must exist before the run.
    std::vector<RawImage<T>> results(static_cast<std::size_t>(grid.first) * grid.second);

    TileProducer<T> thresholdItem = [this, &images, level, mode, value](const GeneralSize<unsigned int>& position) {
        const RawImage<T> item = images.at(position);
        RawImage<T> destination(item.getSize());
        this->threshold(item, destination, level, mode, value);
        return destination;
    };
    // Cells are stored row by row: in a 3 x 2 grid, position (1, 1) goes to index 3 * 1 + 1 = 4.
    TileConsumer<T> storeItem = [&results, &images](const RawImage<T>& item, const GeneralSize<unsigned int>& position) {
        results[static_cast<std::size_t>(images.size.first) * position.second + position.first] = item;
    };
    // Both lambdas refer to locals, and results is moved from on the next line, so the run has to
    // be complete when this call returns.
    delegate->getParallelEngine()->runSequential(thresholdItem, storeItem, grid);
    return BatchImage<T>(grid, std::move(results));
}

template <typename T>
void IPPMaskEngine<T>::threshold(BatchImage<T>& images, T level, int mode, T value) {
    requireBatchCells(images, "threshold");
    // Source and destination are the same item here, so the primitive works in place.
    TileProducer<T> thresholdItem = [this, &images, level, mode, value](const GeneralSize<unsigned int>& position) {
        RawImage<T> item = images.at(position);
        this->threshold(item, item, level, mode, value);
        return item;
    };
    TileConsumer<T> ignore = [](const RawImage<T>&, const GeneralSize<unsigned int>&) {};
    delegate->getParallelEngine()->runSequential(thresholdItem, ignore, images.size);
}

// Replaces elements beyond level by value: below it for mode 1, above it for any other mode.
// Unknown modes are not refused, unlike in thresholdByValue. With level 5, value 9 and mode 0, the
// elements 3, 7 become 3, 9.
template <typename T>
void IPPMaskEngine<T>::threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode, T value) {
    if (source.getSize() != destination.getSize())
        refuse("Incorrect parameters", "threshold: arguments must have the same size", 0);
    requirePlane(source, "threshold", "source");
    requirePlane(destination, "threshold", "destination");
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(source.planeSize());
    const platform::StatusCode status =
        mode == 1 ? platform::threshold::belowToValue(source.data(), destination.data(), n, level, value)
                  : platform::threshold::aboveToValue(source.data(), destination.data(), n, level, value);
    requirePlatformSuccess(status, thresholdTitle, thresholdMessage);
}

// Without a value, the replaced elements take the level itself: with level 5 and mode 0, the
// elements 3, 7 become 3, 5.
template <typename T>
void IPPMaskEngine<T>::threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode) {
    if (source.getSize() != destination.getSize())
        refuse("Incorrect parameters", "threshold: arguments must have the same size", 0);
    requirePlane(source, "threshold", "source");
    requirePlane(destination, "threshold", "destination");
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(source.planeSize());
    const int comparison = mode == 1 ? platform::threshold::Less : platform::threshold::Greater;
    requirePlatformSuccess(platform::threshold::toLevel(source.data(), destination.data(), n, level, comparison),
                           thresholdTitle, thresholdMessage);
}

template <typename T>
bool IPPMaskEngine<T>::isNaN(T value) {
    return std::isnan(static_cast<double>(value));
}

#define DRAVIK_INSTANTIATE(T) template class IPPMaskEngine<T>;
// The member bodies live in this source file, so the precisions the header declares extern have to
// be instantiated here.
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
