// The iterations of one pyramid level of the lens estimation, for all colour
// channels: sharpen the latent images, then per channel predict its edges, fit
// one kernel per patch, regularise the kernels over the patch grid and
// deconvolve a new latent image; then lower the filter strengths and edge
// thresholds.

#include <cstddef>
#include <utility>
#include <vector>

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

// The level's masks while its iterations run. A mask of 0s and 1s only is
// kept as one byte per pixel and widened back, the same values, for the steps
// of its own channel: a 24-megapixel level holds a quarter of three masks and
// one float mask instead of three. A mask with any other value stays as it is.
template <typename T>
class LevelMasks {
public:
    explicit LevelMasks(SmartImageList<T>&& list) : masks(std::move(list)) {
        if (!masks.flag) return;
        bytes.resize(masks.images.size());
        for (std::size_t c = 0; c < masks.images.size(); ++c) {
            const RawImage<T>& mask = masks.images[c];
            if (!mask.holdsPlane()) continue;
            const std::size_t n = mask.planeSize();
            const T* m = mask.data();
            RawImage<unsigned char> narrow(mask.getSize());
            unsigned char* b = narrow.data();
            bool binary = true;
            for (std::size_t i = 0; i < n && binary; ++i) {
                binary = m[i] == T(0) || m[i] == T(1);
                b[i] = m[i] == T(1) ? 1 : 0;
            }
            if (!binary) continue;
            bytes[c] = narrow;
            masks.images[c] = RawImage<T>();
        }
    }

    // Channel c's mask as the steps take it: conjugated (present) when the flag is set, else absent.
    SmartImage<T> channel(std::size_t c) const {
        if (!masks.flag) return SmartImage<T>();
        return makeSmartImage(image(c)).conjugate();
    }

    // Every mask as a list, for the patch measure.
    SmartImageList<T> list() const {
        SmartImageList<T> all;
        all.flag = masks.flag;
        for (std::size_t c = 0; c < masks.images.size(); ++c) all.images.push_back(image(c));
        return all;
    }

private:
    RawImage<T> image(std::size_t c) const {
        if (c >= bytes.size() || bytes[c].isEmpty()) return masks.images[c];
        const RawImage<unsigned char>& narrow = bytes[c];
        RawImage<T> wide(narrow.getSize());
        const unsigned char* b = narrow.data();
        T* w = wide.data();
        for (std::size_t i = 0; i < wide.planeSize(); ++i) w[i] = b[i] != 0 ? T(1) : T(0);
        return wide;
    }

    SmartImageList<T> masks;
    std::vector<RawImage<unsigned char>> bytes;
};

}  // namespace

template <typename T>
std::deque<KernelEstimate<T>> CPUEstimationWorkflow<T>::runLensIterations(
    const std::deque<RawImage<T>>& observed, const std::deque<BatchImage<T>>& kernels,
    std::deque<RawImage<T>> latentImages, int s, int n, CalculationParameters<T>& params,
    const SmartImageList<T>& masks) {
    // Copies share the caller's planes, which the caller keeps.
    SmartImageList<T> shared = masks;
    return runLensIterations(observed, kernels, std::move(latentImages), s, n, params, std::move(shared));
}

template <typename T>
std::deque<KernelEstimate<T>> CPUEstimationWorkflow<T>::runLensIterations(
    const std::deque<RawImage<T>>& observed, const std::deque<BatchImage<T>>& kernels,
    std::deque<RawImage<T>> latentImages, int s, int n, CalculationParameters<T>& params,
    SmartImageList<T>&& handedMasks) {
    const LevelMasks<T> masks(std::move(handedMasks));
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
                    RawImage<T> measured = measurePatches(stepObserved, kernelSize, windows, masks.list());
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
                const SmartImage<T> mask = masks.channel(c);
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
        CalculationParameters<T>&, const SmartImageList<T>&);                                              \
    template std::deque<KernelEstimate<T>> CPUEstimationWorkflow<T>::runLensIterations(                      \
        const std::deque<RawImage<T>>&, const std::deque<BatchImage<T>>&, std::deque<RawImage<T>>, int, int, \
        CalculationParameters<T>&, SmartImageList<T>&&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
