#include "Calculation/IPPWindowsEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/SmartImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// One sample of the one-dimensional Bartlett-Hann window of length N:
// t = n / (N - 1) - 0.5, w = 0.62 - 0.48 |t| + 0.38 cos(2 pi t). N = 1 gives
// 0 / 0 and so NaN, as the formula does.
//
// Double: every step in double precision. Float: n and N - 1 are taken as
// floats, t is formed in double and stored as a float, 0.62 and 0.48 enter as
// float constants and 0.38 as a double constant, and the sum is formed in
// double and stored as a float; the end samples so come out at about 1.0e-08
// instead of 0.
template <typename T>
T bartlettHann(unsigned int n, unsigned int length);

template <>
double bartlettHann<double>(unsigned int n, unsigned int length) {
    const double t = static_cast<double>(n) / static_cast<double>(length - 1) - 0.5;
    return 0.62 - 0.48 * std::fabs(t) + 0.38 * std::cos(2.0 * std::numbers::pi * t);
}

template <>
float bartlettHann<float>(unsigned int n, unsigned int length) {
    const float nf = static_cast<float>(n);
    const float last = static_cast<float>(length - 1);
    const float t = static_cast<float>(static_cast<double>(nf) / static_cast<double>(last) - 0.5);
    const double td = static_cast<double>(t);
    const double sum = static_cast<double>(0.62f) - static_cast<double>(0.48f) * std::fabs(td) +
                       0.38 * std::cos(2.0 * std::numbers::pi * td);
    return static_cast<float>(sum);
}

template <typename T>
std::vector<T> bartlettHannAxis(unsigned int length) {
    std::vector<T> axis(length);
    for (unsigned int n = 0; n < length; ++n) axis[n] = bartlettHann<T>(n, length);
    return axis;
}

// The two-dimensional Bartlett-Hann window: the outer product of the two axes,
// divided by its largest element, every element below machine epsilon raised
// to epsilon.
template <typename T>
void fillBartlettHann(RawImage<T>& window) {
    const unsigned int width = window.width();
    const unsigned int height = window.height();
    const std::size_t count = window.planeSize();
    if (count == 0) return;

    const std::vector<T> columns = bartlettHannAxis<T>(width);
    const std::vector<T> rows = bartlettHannAxis<T>(height);
    T* out = window.data();
    for (unsigned int y = 0; y < height; ++y) {
        const double wy = static_cast<double>(rows[y]);
        T* row = out + static_cast<std::size_t>(width) * y;
        for (unsigned int x = 0; x < width; ++x) row[x] = static_cast<T>(static_cast<double>(columns[x]) * wy);
    }

    // Row-major scan from element 0 that takes an element only when it is
    // strictly greater: a NaN at the start stays the maximum.
    T largest = out[0];
    for (std::size_t i = 1; i < count; ++i)
        if (out[i] > largest) largest = out[i];

    const double m = static_cast<double>(largest);
    const T epsilon = std::numeric_limits<T>::epsilon();
    for (std::size_t i = 0; i < count; ++i) {
        T v = static_cast<T>(static_cast<double>(out[i]) / m);
        if (v < epsilon) v = epsilon;
        out[i] = v;
    }
}

}  // namespace

template <typename T>
BatchImage<T> IPPWindowsEngine<T>::chopImage(const RawImage<T>& image, const Size& patchesCount,
                                             const Size& patchSize, const Size& offset) {
    if (image.isEmpty()) refuse("Incorrect parameter", "chopImage: Source image cannot be empty", 0);
    if (patchesCount.isEmpty()) refuse("Incorrect parameter", "chopImage: Patches count cannot be zero", 0);
    if (patchSize.isEmpty()) refuse("Incorrect parameter", "chopImage: Patch size cannot be zero", 0);
    if (offset.isEmpty()) refuse("Incorrect parameter", "chopImage: Offset cannot be zero", 0);

    // The size the grid covers: patchSize + (count - 1) * offset. An offset
    // larger than the patch makes the subtraction throw. The products are
    // formed in 64 bits so that a huge grid cannot wrap into a small extent.
    const Size tail = patchSize - offset;
    const std::uint64_t extentWidth = static_cast<std::uint64_t>(offset.first) * patchesCount.first + tail.first;
    const std::uint64_t extentHeight = static_cast<std::uint64_t>(offset.second) * patchesCount.second + tail.second;
    if (extentWidth > std::numeric_limits<unsigned int>::max() ||
        extentHeight > std::numeric_limits<unsigned int>::max())
        refuse("Incorrect parameter", "chopImage: Patch grid is too large", 0);
    const Size extent(static_cast<unsigned int>(extentWidth), static_cast<unsigned int>(extentHeight));
    // The batch is allocated one patch at a time: one that a 32-bit host could
    // not hold is refused, as an oversized image is, before the first patch.
    const std::uint64_t cells = static_cast<std::uint64_t>(patchesCount.first) * patchesCount.second;
    if (!batchFitsAddressSpace<T>(cells, patchSize)) detail::failAllocation();

    // An image short of the extent in either member is padded with zeros to the
    // larger of the two in each member, so that every block lies inside.
    RawImage<T> working = image;
    if (image.width() < extent.first || image.height() < extent.second) {
        const Size padded(std::max(image.width(), extent.first), std::max(image.height(), extent.second));
        working = delegate->getResizeEngine()->padImage(image, padded, Size(0, 0));
    }

    IPatchEngine<T>* patchEngine = delegate->getPatchEngine();
    std::vector<RawImage<T>> patches;
    patches.reserve(static_cast<std::size_t>(patchesCount.first) * patchesCount.second);
    for (unsigned int y = 0; y < patchesCount.second; ++y) {
        for (unsigned int x = 0; x < patchesCount.first; ++x) {
            RawImage<T> patch(patchSize);
            patchEngine->copyBlock(working, x * offset.first, y * offset.second, patch, patchSize.first,
                                   patchSize.second);
            patches.push_back(patch);
        }
    }
    return BatchImage<T>(patchesCount, std::move(patches));
}

template <typename T>
RawImage<T> IPPWindowsEngine<T>::mergePatches(const BatchImage<T>& patches, const Size& offset) {
    // A grid with a zero member makes the subtraction throw.
    const Size steps = patches.size - Size(1, 1);
    if (patches.images.empty()) refuse("Incorrect parameters", "mergePatches: Patches batch cannot be empty", 0);

    // The size is formed in 64 bits, so that a huge offset cannot wrap into a small result.
    const Size first = patches.images[0].getSize();
    const std::uint64_t width = first.first + static_cast<std::uint64_t>(steps.first) * offset.first;
    const std::uint64_t height = first.second + static_cast<std::uint64_t>(steps.second) * offset.second;
    if (width > std::numeric_limits<unsigned int>::max() || height > std::numeric_limits<unsigned int>::max())
        refuse("Incorrect parameters", "mergePatches: Patch grid is too large", 0);
    RawImage<T> result(Size(static_cast<unsigned int>(width), static_cast<unsigned int>(height)), T(0));

    IPatchEngine<T>* patchEngine = delegate->getPatchEngine();
    for (auto it = patches.begin(); it != patches.end(); ++it) {
        // Origins at or beyond the result's edge add nothing; skipping them
        // also keeps the position products from wrapping in 32 bits.
        const std::uint64_t x = static_cast<std::uint64_t>(it.x) * offset.first;
        const std::uint64_t y = static_cast<std::uint64_t>(it.y) * offset.second;
        if (x >= result.width() || y >= result.height()) continue;
        patchEngine->addPatchToImage(result, static_cast<unsigned int>(x), static_cast<unsigned int>(y), *it);
    }
    return result;
}

template <typename T>
RawImage<T> IPPWindowsEngine<T>::createWindow(const int& windowFunction, const Size& size) {
    switch (windowFunction) {
        case 0:
            return RawImage<T>(size, T(1));
        case 1: {
            RawImage<T> window(size);
            fillBartlettHann(window);
            return window;
        }
        case 2:
            return RawImage<T>(size, T(0));
        default:
            refuse("Unknown windowFunction", "", 0);
    }
}

template <typename T>
BatchImage<T> IPPWindowsEngine<T>::createPatchWindows(const int& windowFunction, const Size& patchesCount,
                                                      const Size& patchSize, const Size& offset) {
    // Nine windows (first, inner, last column and row) cover every grid of at
    // least 3 x 3 patches; a smaller grid gets one window per patch. The batch
    // of window copies is made before the grid meets any other check, so an
    // impossible grid is refused first (a patch without pixels counts as one).
    const Size grid = (patchesCount.first >= 3 && patchesCount.second >= 3) ? Size(3, 3) : patchesCount;
    const Size counted(std::max(patchSize.first, 1u), std::max(patchSize.second, 1u));
    if (!batchFitsAddressSpace<T>(static_cast<std::uint64_t>(grid.first) * grid.second, counted))
        refuse("Incorrect parameters", "createPatchWindows: Patch grid is too large");

    const RawImage<T> window = this->createWindow(windowFunction, patchSize);
    const BatchImage<T> copies(grid, window);
    const RawImage<T> sum = this->mergePatches(copies, offset);
    BatchImage<T> norms = this->chopImage(sum, grid, patchSize, offset);

    // Each window is the window function divided by the overlap-added sum
    // around its patch, written over the norm in place.
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(window.planeSize());
    for (RawImage<T>& norm : norms.images) platform::vec::div(count, window.data(), norm.data(), norm.data());
    return norms;
}

template <typename T>
BatchImage<T> IPPWindowsEngine<T>::averageBatch(const BatchImage<T>& batch) {
    const std::size_t cells = static_cast<std::size_t>(batch.size.first) * batch.size.second;
    if (cells == 0) refuse("Incorrect parameters", "averageBatch: Batch cannot be empty", 0);
    requireBatchCells(batch, "averageBatch");

    // The sum accumulates in a fresh copy of image 0, never in the batch's own
    // blocks: cells that share one block would otherwise be summed into themselves.
    const RawImage<T>& first = batch.images[0];
    SmartImage<T> sum(RawImage<T>(first.data(), first.getSize(), first.getChannels()));
    for (std::size_t i = 1; i < cells; ++i) sum += SmartImage<T>(batch.images[i]);
    sum *= static_cast<T>(1.0 / static_cast<double>(cells));

    // Every cell shares the one result block.
    return BatchImage<T>(batch.size, sum.image());
}

#define DRAVIK_INSTANTIATE(T) template class IPPWindowsEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
