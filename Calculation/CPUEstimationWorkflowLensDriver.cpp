// The entry of the lens estimation: the channel split, the coarse-to-fine
// pyramid shared by all channels, the first level's kernel grids and latent
// images, the level masks, and the three PSF grids of the result.

#include <cstddef>
#include <string>
#include <utility>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Platform/Fft.h"
#include "Types/Instantiation.h"

namespace {

// Transforms of more elements than this run in the split form during a lens estimation.
constexpr unsigned long long lensSplitAbove = 1024ull * 1024ull;

}  // namespace

// Runs before the estimation splits or releases a plane. The image test comes first because the
// later tests compute with its size and channel count.
template <typename T>
void CPUEstimationWorkflow<T>::checkLensParameters(const RawImage<T>& input, const CalculationParameters<T>& params,
                                                   const SmartImageList<T>& masks) {
    if (input.getSize().isEmpty() || input.getChannels() == 0 || !input.holdsPlane())
        refuse("Incorrect parameters", "estimateLensBlur: input image cannot be empty");
    checkRequestSizes(input.getSize(), &params, "estimateLensBlur");
    const unsigned int channels = input.getChannels();
    // Mode 3 returns one grid per channel and the result has three slots, so a fourth channel
    // would have nowhere to go.
    if (params.channelMode == 3 && channels > 3)
        refuse("Incorrect parameters", "estimateLensBlur: channel mode 3 takes at most three channels");
    // The count is required even when the list's flag is unset. With the flag set, the iterations
    // index the list by channel number; surplus masks pass.
    if (masks.images.size() < channels)
        refuse("Incorrect parameters", "estimateLensBlur: the mask list must hold one mask per channel");
    checkLensPatches(input.getSize(), params, "estimateLensBlur");
    // Supplied initial kernels decide the grid, and psfGrid counts only without them.
    // checkLensPatches picks its grid by the same rule, so both must change together.
    const Size grid = params.initialKernels.isEmpty() ? params.psfGrid : params.initialKernels.size;
    const RawImage<T>& weights = params.patchWeights;
    // A 0x0 map means none was given, and the iterations then create one. Otherwise only the
    // number of values is compared, not the shape: a 4x3 grid needs 12 values. The cast makes the
    // product run in size_t.
    if (weights.getSize() != Size(0, 0) &&
        (weights.planeSize() != static_cast<std::size_t>(grid.first) * grid.second || !weights.holdsPlane()))
        refuse("Incorrect configuration parameters",
               "estimateLensBlur: the patch weight map must hold one value per patch of the grid");
}

template <typename T>
void CPUEstimationWorkflow<T>::checkLensPatches(const Size& imageSize, const CalculationParameters<T>& params,
                                                const char* operation) {
    const std::string name(operation);
    const Size grid = params.initialKernels.isEmpty() ? params.psfGrid : params.initialKernels.size;
    // An empty grid has to be refused before it reaches computePatchSize.
    if (grid.isEmpty()) refuse("Incorrect parameters", name + ": psfGrid must not be empty");
    // The patches of the finest level, as its iterations lay them over the latent image.
    const Size latent = calculateLatentSize(imageSize, params.kernelSize, &params);
    // Patch size depends on the latent size, the grid and the overlap, so a finer grid or a larger
    // kernel can each make the test below fail.
    const Size patch = Windows<T>::computePatchSize(latent, grid, params.overlap);
    if (!params.kernelSize.isNotGreaterThan(patch))
        refuse("Incorrect configuration parameters", name + ": the patches of " + sizeText(patch) +
                                                         " are smaller than the kernel of " +
                                                         sizeText(params.kernelSize));
}

template <typename T>
std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::estimateLensBlur(const RawImage<T>& input,
                                                                     CalculationParameters<T>& params,
                                                                     const SmartImageList<T>& masks) {
    // Copies share the caller's planes, which the caller keeps.
    RawImage<T> shared = input;
    SmartImageList<T> sharedMasks = masks;
    // The moving overload empties what it is given. Here that drops just these local handles, so
    // the caller's planes stay in memory throughout, and its early releases gain nothing for them.
    return estimateLensBlur(std::move(shared), params, std::move(sharedMasks));
}

// Consumes the input and the mask images: both are emptied on the way, so the caller must not read
// them afterwards. The parameter block is also written: an empty patch weight map is filled during
// the first iteration and stays there, so a second call with the same block uses that map again.
template <typename T>
std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::estimateLensBlur(RawImage<T>&& input,
                                                                     CalculationParameters<T>& params,
                                                                     SmartImageList<T>&& masks) {
    checkLensParameters(input, params, masks);
    // The patch runs of the finer levels have fewer workers than threads (the
    // memory budget of large tiles): their transforms of more than a million
    // elements share their passes out over the threads the workers leave.
    const platform::fft::SplitAbove split(lensSplitAbove);
    // Taken before the input is emptied below, since every level derives its sizes from it.
    const Size inputSize = input.getSize();
    const Size kernelSize = params.kernelSize;
    const Size latentSize = calculateLatentSize(inputSize, kernelSize, &params);

    const unsigned int C = input.getChannels();
    IImageEngine<T>* image = delegate->getImageEngine();
    std::deque<RawImage<T>> channels;
    for (unsigned int c = 0; c < C; ++c) channels.push_back(image->getChannel(input, c));
    // From here on only the per-channel images are read.
    input = RawImage<T>();

    if (params.verbose) Logger(0) << "Building image pyramid";
    const int n = numberOfScales(kernelSize, &params);
    if (params.verbose) Logger(0) << n << "scales";

    // Level 1 copies these C empty placeholders and then replaces them with its initial grids and
    // latent images.
    std::deque<KernelEstimate<T>> estimates(C);
    IResizeEngine<T>* resize = delegate->getResizeEngine();
    for (int s = 1; s <= n; ++s) {
        std::deque<BatchImage<T>> kernels;
        std::deque<RawImage<T>> latents;
        for (KernelEstimate<T>& estimate : estimates) {
            kernels.push_back(estimate.kernels);
            latents.push_back(estimate.latentImage);
        }
        // Drops the second set of handles, so the previous level's latent images can be freed once
        // the resampled ones replace them.
        estimates.clear();

        // Sizes follow from the full sizes and the level number, not from the previous level's
        // result.
        const auto [levelObserved, levelKernel, levelLatent] = scaleParameters(inputSize, kernelSize, n, s, &params);
        if (params.verbose)
            Logger(0) << "Scale" << s << "with sf=" << levelKernel.first << "x" << levelKernel.second
                      << "csf=" << params.psfGrid.first << "x" << params.psfGrid.second << "and sy="
                      << levelObserved.first << "x" << levelObserved.second;
        // Each level resamples the original channels rather than the previous level's images, so
        // interpolation blur does not build up from level to level.
        const std::deque<RawImage<T>> observed = resize->resample(channels, levelObserved, ResampleLinear);
        SmartImageList<T> levelMasks = scaleEstimationMasks(masks, levelObserved);
        // The last level has its own list by now, so the incoming images are no longer needed.
        if (s == n) masks.images.clear();
        if (s == 1 && params.verbose) Logger(0) << "Initialization";

        if (s == 1) {
            kernels = initializeLensKernels(levelKernel, &params, static_cast<int>(C));
            latents = initializeLensCleanImage(channels, latentSize, levelLatent, &params);
        } else {
            // Later levels start from the previous level's kernels and latent images, brought to
            // the new sizes. Interpolation can change a kernel's sum, so unit sum must not be
            // assumed here.
            kernels = resize->resample(kernels, levelKernel, ResampleLinear);
            latents = resize->resample(latents, levelLatent, ResampleLinear);
        }
        // The last level has read the channels for the last time: their planes
        // go before the iterations, which need room for their own. The first
        // latent images are handed over, so the loop frees each one as soon
        // as it has been filtered.
        if (s == n) channels.clear();
        // The call copies the filter strengths and edge thresholds from params and decays its
        // copies, so every level starts again from the configured values. The patch weights are
        // the exception: they are stored in params at level 1 and reused by the finer levels.
        estimates = runLensIterations(observed, kernels, std::move(latents), s, n, params, std::move(levelMasks));
    }

    std::deque<BatchImage<T>> grids(3);
    // In mode 3 slot c holds channel c's kernels; with two channels the third slot stays a default
    // grid. In other modes all three slots repeat the first channel's kernels, although every
    // channel was iterated.
    if (params.channelMode == 3) {
        for (std::size_t c = 0; c < estimates.size() && c < 3; ++c) grids[c] = estimates[c].kernels;
    } else if (!estimates.empty()) {
        for (BatchImage<T>& grid : grids) grid = estimates[0].kernels;
    }
    return grids;
}

template <typename T>
SmartImageList<T> CPUEstimationWorkflow<T>::scaleEstimationMasks(const SmartImageList<T>& masks, const Size& size) {
    SmartImageList<T> scaled = masks;
    // Without the flag the images keep their original size, which the channel steps never notice
    // because they then receive an absent mask.
    if (!scaled.flag) return scaled;
    for (RawImage<T>& mask : scaled.images) {
        // Linear interpolation leaves fractions along the border of a 0/1 mask, so the threshold
        // has to follow the resampling. LevelMasks later packs a mask into bytes only if every
        // value is exactly 0 or 1.
        mask = delegate->getResizeEngine()->resample(mask, size, ResampleLinear);
        delegate->getMaskEngine()->thresholdByValue(mask, static_cast<T>(0.001), 5);
    }
    return scaled;
}

template <typename T>
std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::initializeLensKernels(const Size& kernelSize,
                                                                          const CalculationParameters<T>* params,
                                                                          int channels) {
    // Built once and handed to every channel, so all channels start from equal kernels and differ
    // only through their own iterations.
    const BatchImage<T> grid = initializeKernel(kernelSize, params);
    std::deque<BatchImage<T>> grids;
    for (int c = 0; c < channels; ++c) grids.push_back(grid);
    return grids;
}

template <typename T>
std::deque<RawImage<T>> CPUEstimationWorkflow<T>::initializeLensCleanImage(const std::deque<RawImage<T>>& channels,
                                                                           const Size& latentSize,
                                                                           const Size& levelLatentSize,
                                                                           const CalculationParameters<T>* params) {
    std::deque<RawImage<T>> latents;
    // Keeps the channel order: the same index selects a channel's latent image, kernels, observed
    // image and mask throughout the iterations.
    for (const RawImage<T>& channel : channels)
        latents.push_back(initializeCleanImage(channel, latentSize, levelLatentSize, params));
    return latents;
}

// Both estimateLensBlur overloads need their own entry, because instantiating one does not
// instantiate the other for callers in other sources.
#define DRAVIK_INSTANTIATE(T)                                                                                         \
    template void CPUEstimationWorkflow<T>::checkLensParameters(const RawImage<T>&, const CalculationParameters<T>&,  \
                                                                const SmartImageList<T>&);                            \
    template void CPUEstimationWorkflow<T>::checkLensPatches(const Size&, const CalculationParameters<T>&,             \
                                                             const char*);                                             \
    template std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::estimateLensBlur(                                    \
        const RawImage<T>&, CalculationParameters<T>&, const SmartImageList<T>&);                                     \
    template std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::estimateLensBlur(                                    \
        RawImage<T>&&, CalculationParameters<T>&, SmartImageList<T>&&);                                               \
    template SmartImageList<T> CPUEstimationWorkflow<T>::scaleEstimationMasks(const SmartImageList<T>&, const Size&); \
    template std::deque<BatchImage<T>> CPUEstimationWorkflow<T>::initializeLensKernels(                               \
        const Size&, const CalculationParameters<T>*, int);                                                           \
    template std::deque<RawImage<T>> CPUEstimationWorkflow<T>::initializeLensCleanImage(                              \
        const std::deque<RawImage<T>>&, const Size&, const Size&, const CalculationParameters<T>*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
