// The patch weight map of the lens estimation: every patch is measured by the
// usable, coherent edge structure inside it, and in every mirror group of four
// patches only the best-measured one (or the tied best) takes part.

#include <cstddef>
#include <utility>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Types/Instantiation.h"

namespace {

// The image engine's channel average takes one image or at least three; a
// two-channel list is reduced here to the mean of its two images, formed in
// double and rounded once. Masks of 0 and 1 then average to exactly 1 only
// where both are 1, as with three.
template <typename T>
RawImage<T> meanOfChannels(IImageEngine<T>* image, const std::deque<RawImage<T>>& list) {
    if (list.size() != 2) return image->averageChannels(list);
    const RawImage<T>& a = list[0];
    const RawImage<T>& b = list[1];
    const std::size_t n = a.planeSize();
    if (a.numberOfElements() < n || b.numberOfElements() < n)
        refuse("Incorrect parameters", "measurePatches: every image must hold the first image's pixel count", 0);
    RawImage<T> result(a.getSize());
    const T* pa = a.data();
    const T* pb = b.data();
    T* dst = result.data();
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<T>((static_cast<double>(pa[i]) + static_cast<double>(pb[i])) / 2.0);
    return result;
}

}  // namespace

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::measurePatches(const std::deque<RawImage<T>>& observed, const Size& kernelSize,
                                                     const IWindows<T>& windows, const SmartImageList<T>& masks) {
    IImageEngine<T>* image = delegate->getImageEngine();
    const RawImage<T> grey = meanOfChannels(image, observed);
    // The masks are 0 or 1 per pixel, so their average is exactly 1 only
    // where every channel may be used.
    const RawImage<T> mask = meanOfChannels(image, masks.images);
    return measurePatchEnergy(grey, kernelSize, windows, mask);
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::measurePatchEnergy(const RawImage<T>& grey, const Size& kernelSize,
                                                         const IWindows<T>& windows, const RawImage<T>& mask) {
    const RawImage<T> gx = derivatives.computeDerivative(grey, 0);
    const RawImage<T> gy = derivatives.computeDerivative(grey, 1);

    // The box operator: sums over the kernel-sized neighbourhood of every pixel.
    Windows<T> boxWindows(delegate, gx.getSize(), Size(1, 1), 0, 0.0);
    const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddMatrix<T> boxOperator(delegate, ones, 1, 0, boxWindows, progress, RawImage<T>(), false);
    const RawImage<T> usefulness = prediction.gradientMagnitude(gx, gy, boxOperator);

    // Usable pixels: exactly 1 after resampling. Resampling keeps constants
    // exact, so a mask of ones stays all usable at every level.
    RawImage<T> usable = delegate->getResizeEngine()->resample(mask, grey.getSize(), ResampleCubic);
    delegate->getMaskEngine()->thresholdByValue(usable, T(1), 2);

    const Size grid = windows.getPatchesCount();
    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    IMathEngine<T>* math = delegate->getMathEngine();
    auto patchEnergy = [math](const RawImage<T>& a, const RawImage<T>& b) -> CroppingTileProducer<T> {
        return [math, &a, &b](const Size&, TileCropper<T> crop) -> RawImage<T> {
            RawImage<T> tileA = crop(a);
            const RawImage<T> tileB = crop(b);
            math->multiply(tileA, tileB);
            return RawImage<T>(Size(1, 1), math->sum(tileA));
        };
    };
    auto storeScalarPut = [grid](RawImage<T>& target) -> TileConsumer<T> {
        return [grid, &target](const RawImage<T>& value, const Size& position) {
            target.data()[position.linearIndex(grid)] = value.data()[0];
        };
    };

    RawImage<T> usefulnessSums(grid, T(0));
    const CroppingTileProducer<T> patchEnergyJob = patchEnergy(usefulness, usable);
    delegate->getParallelEngine()->runParallel(patchEnergyJob, storeScalarPut(usefulnessSums), grid, patch, step);

    const RawImage<T> edges = delegate->getFilterEngine()->sobelEdgeWeights(grey, T(0));
    RawImage<T> edgeCounts(grid, T(0));
    const CroppingTileProducer<T> patchEnergyJob2 = patchEnergy(edges, usable);
    delegate->getParallelEngine()->runParallel(patchEnergyJob2, storeScalarPut(edgeCounts), grid, patch, step);

    const RawImage<T> measures = (SmartImage<T>(usefulnessSums) * SmartImage<T>(edgeCounts)).image();
    return combinePatchMeasures(measures);
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::combinePatchMeasures(const RawImage<T>& measures) {
    IImageEngine<T>* image = delegate->getImageEngine();
    IMathEngine<T>* math = delegate->getMathEngine();
    IMaskEngine<T>* mask = delegate->getMaskEngine();

    // Element (i, j) of every quadrant holds one member of the mirror group of patch (i, j).
    const BatchImage<T> quadrants = image->fold(measures);
    const RawImage<T> cube = image->Cubify(quadrants);
    const RawImage<T> largest = image->maxChannels(cube);
    const RawImage<T> negatedLargest = math->multiply(largest, T(-1));

    RawImage<T> weights(largest.getSize(), 4u, true);
    for (unsigned int c = 0; c < 4; ++c) {
        RawImage<T> channel = image->getChannel(cube, c);
        RawImage<T> best = math->add(std::as_const(channel), negatedLargest);
        mask->thresholdByValue(best, T(0), 2);
        mask->thresholdByValue(channel, T(0), 2);
        // A measure of 0 never takes part, even as its group's largest.
        T* b = best.data();
        const T* zero = channel.data();
        for (std::size_t e = 0; e < best.planeSize(); ++e)
            if (zero[e] == T(1)) b[e] = T(0);
        image->setChannel(weights, best, c);
    }
    return image->unfold(image->UnCubify(weights, Size(2, 2)));
}

#define DRAVIK_INSTANTIATE(T)                                                                                    \
    template RawImage<T> CPUEstimationWorkflow<T>::measurePatches(const std::deque<RawImage<T>>&, const Size&,   \
                                                                  const IWindows<T>&, const SmartImageList<T>&); \
    template RawImage<T> CPUEstimationWorkflow<T>::measurePatchEnergy(const RawImage<T>&, const Size&,           \
                                                                      const IWindows<T>&, const RawImage<T>&);   \
    template RawImage<T> CPUEstimationWorkflow<T>::combinePatchMeasures(const RawImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
