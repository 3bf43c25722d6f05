#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Types/Instantiation.h"

// Both masks count the saturated samples under a kernel-sized window with an
// overlap-add operator whose every patch kernel is a block of ones (a sum, not
// a mean): the patch windows add up to one, so the product is the shape-1 box
// sum. The count carries the Fourier products' rounding noise, far below 1;
// it is compared with 1 - saturationLevel, so a level of 1 or more leaves a
// pixel usable only where that noise is negative.
namespace {

constexpr int thresholdBelow = 0;     // 1 where the sample is below the level
constexpr int thresholdAtOrAbove = 4;  // 1 where the sample is at or above the level
constexpr int sameShape = 1;

}  // namespace

template <typename T, typename P>
SmartImage<T> CPUCalculationWorkflow<T, P>::computeSaturationMask(const RawImage<T>& image,
                                                                  const CalculationParameters<T>& params) {
    const double level = params.saturationLevel;
    const T largest = delegate->getSortEngine()->maxSingleChannel(image);
    if (!(static_cast<double>(largest) >= level)) return SmartImage<T>();

    IMaskEngine<T>* mask = delegate->getMaskEngine();
    const RawImage<T> saturated = mask->thresholdByValueCopy(image, static_cast<T>(level), thresholdAtOrAbove);
    const GeneralSize<unsigned int> grid =
        computeTileGrid<T>(image.getSize(), params.kernelSize, static_cast<T>(params.overlap));
    const BatchImage<T> kernels(grid, RawImage<T>(params.kernelSize, T(1)));
    const int windowFunction = static_cast<int>(params.windowFunction);
    Windows<T> windows(delegate, image.getSize(), grid, windowFunction, params.overlap);
    OverlapAddConst<T> boxSum(delegate, kernels, sameShape, windowFunction, windows, progress, RawImage<T>(), false);
    RawImage<T> count = boxSum.mtimes(saturated);
    mask->thresholdByValue(count, static_cast<T>(1.0 - level), thresholdBelow);
    return SmartImage<T>(count).conjugate();
}

template <typename T, typename P>
SmartImageList<T> CPUCalculationWorkflow<T, P>::computeSaturationMasks(const RawImage<T>& image,
                                                                       const CalculationParameters<T>& params) {
    SmartImageList<T> result;
    result.flag = false;
    const double level = params.saturationLevel;
    const unsigned int channels = image.getChannels();
    const T largest = delegate->getSortEngine()->max(image);
    if (!(static_cast<double>(largest) >= level)) {
        for (unsigned int c = 0; c < channels; ++c) result.images.push_back(RawImage<T>(image.getSize(), T(1)));
        return result;
    }
    result.flag = true;

    const BatchImage<T> kernels(params.psfGrid, RawImage<T>(params.kernelSize, T(1)));
    const int windowFunction = static_cast<int>(params.windowFunction);
    Windows<T> windows(delegate, image.getSize(), params.psfGrid, windowFunction, params.overlap);
    OverlapAddConst<T> boxSum(delegate, kernels, sameShape, windowFunction, windows, progress, RawImage<T>(), false);

    IMaskEngine<T>* mask = delegate->getMaskEngine();
    for (unsigned int c = 0; c < channels; ++c) {
        const RawImage<T> channel = delegate->getImageEngine()->getChannel(image, c);
        RawImage<T> saturated = mask->thresholdByValueCopy(channel, static_cast<T>(level), thresholdAtOrAbove);
        // A channel without saturated samples keeps its zeros: no product.
        if (static_cast<double>(delegate->getMathEngine()->sum(saturated)) > 0.0) saturated = boxSum.mtimes(saturated);
        mask->thresholdByValue(saturated, static_cast<T>(1.0 - level), thresholdBelow);
        result.images.push_back(saturated);
    }
    return result;
}

#define DRAVIK_INSTANTIATE(T, P)                                                                                 \
    template SmartImage<T> CPUCalculationWorkflow<T, P>::computeSaturationMask(const RawImage<T>&,               \
                                                                               const CalculationParameters<T>&); \
    template SmartImageList<T> CPUCalculationWorkflow<T, P>::computeSaturationMasks(const RawImage<T>&,          \
                                                                                    const CalculationParameters<T>&);
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
