/*
 * Builds the windows of one image's patch grid and looks up the window of a patch by index or grid
 * position. The constructor refuses bad sizes first, then derives the patch size, from it the
 * step, and from both the windows, so these steps must keep their order. Lookups only read what it
 * stored.
 */
#include "Calculation/Windows.h"

#include "Calculation/EngineChecks.h"
#include "Calculation/IWindowsEngine.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// The smallest power of two that is at least `side` (1 for 0 and 1).
unsigned int powerOfTwoAtLeast(unsigned int side) {
    const unsigned int halvings = GeneralSize<double>(static_cast<double>(side), 0.0).log2Ceil().first;
    // A shift by 32 would be undefined, so a side above 2^31 gets 2^31, the largest power an
    // unsigned int holds.
    return halvings < 32 ? (1u << halvings) : 0x80000000u;
}

}  // namespace

template <typename T>
Windows<T>::Windows(ICalculationStepsDelegate<T>* delegate, const Size& imageSize, const Size& patchesCount,
                    const int& windowFunction, double overlap)
    : imageSize(imageSize), patchesCount(patchesCount), windowFunction(windowFunction) {
    if (patchesCount.isEmpty()) refuse("Incorrect parameters", "Windows: Patches count cannot be zero", 0);
    if (imageSize.isEmpty()) refuse("Incorrect parameters", "Windows: Image size cannot be zero", 0);
    // Patches without a pixel of their own: a grid far larger than the image
    // would make every per-patch product hold a result for each of them.
    requireGridWithinImage(patchesCount, imageSize, "Windows", "patch grid");

    patchSize = computePatchSize(imageSize, patchesCount, overlap);
    // Neighbouring patches share floor(patchSize * overlap) pixels.
    offset = stepForOverlap(patchSize, overlap);
    windows = delegate->getWindowsEngine()->createPatchWindows(windowFunction, patchesCount, patchSize, offset);
    powerOfTwoSize = Size(powerOfTwoAtLeast(patchSize.first), powerOfTwoAtLeast(patchSize.second));
}

template <typename T>
GeneralSize<unsigned int> Windows<T>::computePatchSize(const Size& imageSize, const Size& patchesCount,
                                                       double overlap) {
    // Callers can reach this static method without the constructor's checks.
    if (patchesCount.isEmpty())
        refuse("Incorrect parameters", "computePatchSize: Patches count cannot be zero", 0);
    // The grid's extent in patch sizes: 4 patches at overlap 0.5 cover 4 * 0.5 + 0.5 = 2.5, so 100
    // pixels need patches of 40.
    const GeneralSize<double> covered = patchesCount.convert<double>() * (1.0 - overlap) + overlap;
    const GeneralSize<double> quotient = imageSize.convert<double>() / covered;
    return quotient.ceilToUnsigned();
}

template <typename T>
RawImage<T> Windows<T>::getWindow(const unsigned int& index) const {
    // Indices run row by row: in a grid 4 wide, index 6 is column 2, row 1. An index past the end
    // gives a row that the overload refuses.
    const Size position(index % patchesCount.first, index / patchesCount.first);
    return this->getWindow(position);
}

template <typename T>
RawImage<T> Windows<T>::getWindow(const Size& position) const {
    const unsigned int x = position.first;
    const unsigned int y = position.second;
    if (x >= patchesCount.first || y >= patchesCount.second)
        refuse("Incorrect parameter", "Windows: Index out of bounds", 0);

    if (patchesCount.first >= 3 && patchesCount.second >= 3) {
        // Nine windows: class 0 the first column (row), 1 an inner one, 2 the last.
        const unsigned int column = x == 0 ? 0u : (x == patchesCount.first - 1 ? 2u : 1u);
        const unsigned int row = y == 0 ? 0u : (y == patchesCount.second - 1 ? 2u : 1u);
        // In a 5 by 4 grid, position (4, 2) has column class 2 and row class 1, hence image 5.
        return windows.images[3 * row + column];
    }
    // With fewer than three columns or rows each cell has its own image, stored row by row.
    return windows.images[static_cast<std::size_t>(y) * patchesCount.first + x];
}

#define DRAVIK_INSTANTIATE(T) template class Windows<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
