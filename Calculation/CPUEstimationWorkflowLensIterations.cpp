// The iterations of one pyramid level of the lens estimation, for all colour
// channels: sharpen the latent images, then per channel predict its edges, fit
// one kernel per patch, regularise the kernels over the patch grid and
// deconvolve a new latent image; then lower the filter strengths and edge
// thresholds.

#include "Calculation/BorderWeights.h"
#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"

namespace {

// The overlap-add products of the prediction and the latent-image step leave
// their patch-sized blocks in the memory pools' free lists, where nothing of
// a later step (another channel, or a level of other patch sizes) reuses
// most of them. Nothing runs concurrently with these steps, so the pools are
// emptied after each one; blocks that images still hold stay valid.
template <typename T>
void releasePooledBlocks() {
    MemoryPool<T>::purge();
    MemoryPool<Complex<T>>::purge();
}

}  // namespace

template <typename T>
std::deque<KernelEstimate<T>> CPUEstimationWorkflow<T>::runLensIterations(
    const std::deque<RawImage<T>>& observed, const std::deque<BatchImage<T>>& kernels,
    std::deque<RawImage<T>> latentImages, int s, int n, CalculationParameters<T>& params,
    const SmartImageList<T>& masks) {
    const Size kernelSize = kernels[0][0].getSize();
    const Size latentSize = latentImages[0].getSize();
    const Size grid = kernels[0].size;
    const std::size_t C = observed.size();

    // The taper changes the level images in place; the driver uses them for nothing else.
    std::deque<RawImage<T>> stepObserved;
    for (const RawImage<T>& image : observed) {
        RawImage<T> step = image;
        if (params.prefilterInput) step = createBorderWeights<T>(delegate, step, kernelSize, 1);
        stepObserved.push_back(step);
    }

    std::deque<BatchImage<T>> workingKernels = kernels;
    std::deque<RawImage<T>> workingLatent = std::move(latentImages);
    DenoiseParameters<T> filter = params.denoiseParameters;
    PredictionThresholds<T> thresholds = params.predictionThresholds;
    const int iterations = static_cast<int>(params.iterations);
    const T decay = params.decay;
    const int windowFunction = static_cast<int>(params.windowFunction);

    // Without an iteration the starting grids are handed back, normalised as
    // the iterations would leave them (a finer level's are resampled).
    if (iterations < 1)
        for (BatchImage<T>& grid : workingKernels) grid = delegate->getImageEngine()->normalizeBatchToUnitSum(grid);

    for (int i = 1; i <= iterations; ++i) {
        if (params.verbose) Logger(0) << "Iteration" << i << "/" << iterations;
        {
            Windows<T> windows(delegate, latentSize, grid, windowFunction, params.overlap);
            const StepImages<T> geometry = computePatchGeometry(kernelSize, windows);
            reportIteration(0, 0, 0, &params);

            // Measured once per parameter block; a map already there is kept.
            if (params.patchWeights.getSize() == Size(0, 0)) {
                if (params.usePatchWeights) {
                    RawImage<T> measured = measurePatches(stepObserved, kernelSize, windows, masks);
                    // Every patch would be skipped, and every kernel left zero.
                    if (delegate->getSortEngine()->max(measured) <= T(0))
                        refuse("Calculation error", "estimateLensBlur: no patch of the image has usable edges: "
                                                    "every patch weight is 0");
                    params.patchWeights = measured;
                } else
                    params.patchWeights = RawImage<T>(params.psfGrid, T(1));
            }

            std::deque<RawImage<T>> denoised = prediction.denoiseChannels(workingLatent, filter);
            for (RawImage<T>& latent : workingLatent) latent = RawImage<T>();
            reportIteration(0, 0, 0, &params);

            for (std::size_t c = 0; c < C; ++c) {
                if (params.verbose)
                    Logger(0) << "channel" << static_cast<unsigned int>(c + 1) << "/" << static_cast<unsigned int>(C);
                SmartImage<T> mask;
                if (masks.flag) mask = makeSmartImage(masks.images[c]).conjugate();
                RawImage<T> latent = denoised.front();
                denoised.pop_front();
                PredictionResult<T> predicted =
                    prediction.predictLens(latent, stepObserved[c], kernelSize, windows, thresholds, mask, &params);
                latent.clear();
                releasePooledBlocks<T>();
                thresholds.usefulnessThresholds = predicted.usefulnessThresholds;
                thresholds.gradientThresholds = predicted.gradientThresholds;
                reportIteration(0, 0, 0, &params);
                workingKernels[c] = estimateLensKernels(workingKernels[c], predicted, windows, &params);
                // Only the kernel step reads the observed gradients.
                predicted.observedGradientX = RawImage<T>();
                predicted.observedGradientY = RawImage<T>();
                reportIteration(0, 0, 0, &params);
                workingKernels[c] = projectKernels(workingKernels[c], geometry);
                requireUsableKernels(workingKernels[c], "estimateLensBlur");
                reportIteration(0, 0, 0, &params);
                workingLatent[c] =
                    estimateLensLatentImage(workingKernels[c], stepObserved[c], predicted, windows, &params, mask);
                releasePooledBlocks<T>();
            }
        }
        decayIterationSettings(filter, thresholds, decay);
        reportIteration(i, s, n, &params);
    }

    std::deque<KernelEstimate<T>> estimates;
    for (std::size_t c = 0; c < C; ++c) estimates.emplace_back(workingKernels[c], workingLatent[c]);
    return estimates;
}

#define DRAVIK_INSTANTIATE(T)                                                                                \
    template std::deque<KernelEstimate<T>> CPUEstimationWorkflow<T>::runLensIterations(                      \
        const std::deque<RawImage<T>>&, const std::deque<BatchImage<T>>&, std::deque<RawImage<T>>, int, int, \
        CalculationParameters<T>&, const SmartImageList<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
