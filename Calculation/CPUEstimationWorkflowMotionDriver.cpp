// The entry of the motion estimation: the coarse-to-fine pyramid, the tile
// grid of every level and the hand-over of kernels and latent image from one
// level to the next.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/TileGrid.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

namespace {

const char* const incorrectConfiguration = "Incorrect configuration parameters";

// The longest pyramid accepted: far beyond any sensible setting, short of the
// millions of levels a scale step just above 1 would give.
constexpr int maxPyramidLevels = 1000;

template <typename T>
bool finiteAndNotNegative(T value) {
    return std::isfinite(value) && value >= T(0);
}

template <typename T>
bool allFinite(const RawImage<T>& image) {
    const T* p = image.data();
    const std::size_t count = image.planeSize();
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

// The overlap as the tiling rule of precision T receives it.
template <typename T>
T tilingOverlap(double overlap) {
    return static_cast<T>(overlap);
}

}  // namespace

template <typename T>
void CPUEstimationWorkflow<T>::checkMotionParameters(const RawImage<T>& observed,
                                                     const CalculationParameters<T>* params,
                                                     const SmartImage<T>& mask) {
    if (observed.getSize().isEmpty() || !observed.holdsPlane())
        refuse("Incorrect parameters", "estimateMotionBlur: observed image cannot be empty", 0);
    if (mask.maskPresent() && mask.getSize() != observed.getSize())
        refuse("Incorrect parameters", "estimateMotionBlur: mask must have the size of the observed image", 0);
    checkRequestSizes(observed.getSize(), params, "estimateMotionBlur");
}

template <typename T>
void CPUEstimationWorkflow<T>::checkRequestSizes(const Size& imageSize, const CalculationParameters<T>* params,
                                                 const char* operation) {
    checkEstimationSettings(params, operation);
    requireKernelWithinImage(params->kernelSize, imageSize, operation, incorrectConfiguration);
    checkKernelGrids(imageSize, params, operation);
    // The taper of every level's observation needs the level's kernel inside
    // it; the coarse levels round their kernels up to odd sides, so a kernel
    // that fits the image can still outgrow a small level.
    if (!params->prefilterInput) return;
    const int n = numberOfScales(params->kernelSize, params);
    for (int s = 1; s <= n; ++s) {
        const auto [observed, kernel, latent] = scaleParameters(imageSize, params->kernelSize, n, s, params);
        if (!kernel.isNotGreaterThan(observed))
            refuse(incorrectConfiguration, std::string(operation) + ": at pyramid level " + std::to_string(s) +
                                               " of " + std::to_string(n) + " the kernel of " + sizeText(kernel) +
                                               " is larger than the image of " + sizeText(observed));
    }
}

template <typename T>
void CPUEstimationWorkflow<T>::checkKernelGrids(const Size& imageSize, const CalculationParameters<T>* params,
                                                const char* operation) {
    requireGridWithinImage(params->psfGrid, imageSize, operation, "psfGrid", incorrectConfiguration);
    const BatchImage<T>& initial = params->initialKernels;
    if (initial.isEmpty()) return;
    requireGridWithinImage(initial.size, imageSize, operation, "grid of the initial kernels", incorrectConfiguration);
    if (initial.images.size() != static_cast<std::uint64_t>(initial.size.first) * initial.size.second)
        refuse(incorrectConfiguration,
               std::string(operation) + ": the initial kernels must hold one kernel per cell of their grid");
}

template <typename T>
void CPUEstimationWorkflow<T>::checkEstimationSettings(const CalculationParameters<T>* params,
                                                       const char* operation) {
    const std::string name(operation);
    if (!(params->overlap >= 0.0 && params->overlap < 1.0))
        refuse(incorrectConfiguration, name + ": overlap must lie in [0, 1)");
    if (params->kernelSize.isEmpty() || params->minKernelSize.isEmpty())
        refuse(incorrectConfiguration, name + ": kernel sizes must not be empty");
    const T step = params->scaleStep;
    if (!std::isfinite(step) || step <= T(0) || step == T(1))
        refuse(incorrectConfiguration, name + ": scaleStep must be positive, finite and not 1");
    // A step just above (or below) 1 makes the pyramid arbitrarily long: 1 + 1e-7
    // gives millions of levels, each a full estimation, and the call would seem
    // to hang. A pyramid of more than maxPyramidLevels levels is refused here,
    // before the level sizes are built; every step a person would choose stays
    // far below (kernel 31 from 5: step 1.5 gives 6 levels, step 1.07 gives 28,
    // step 1.01 gives 185). A negative count (kernel below the minimum with a
    // step above 1) is left to the level count itself.
    const double logStep = std::log(static_cast<double>(step));
    const double qx = std::log(double(params->kernelSize.first) / params->minKernelSize.first) / logStep;
    const double qy = std::log(double(params->kernelSize.second) / params->minKernelSize.second) / logStep;
    if (std::max(qx, qy) + 1.0 > double(maxPyramidLevels))
        refuse(incorrectConfiguration, name + ": scaleStep is too close to 1: the pyramid would have more than " +
                                           std::to_string(maxPyramidLevels) + " levels");
    if (!finiteAndNotNegative(params->kernelRegularization) || !finiteAndNotNegative(params->latentStepParameter2))
        refuse(incorrectConfiguration, name + ": kernelRegularization and latentStepParameter2 "
                                              "must be finite and not negative");
    // A gradient weight of 0 or below, or NaN, means no gradient term; an
    // infinite one would turn every kernel into NaN.
    if (std::isinf(params->gradientWeight) && params->gradientWeight > T(0))
        refuse(incorrectConfiguration, name + ": gradientWeight cannot be infinite");
}

template <typename T>
KernelEstimate<T> CPUEstimationWorkflow<T>::estimateMotionBlur(const RawImage<T>& observed,
                                                               CalculationParameters<T>* params,
                                                               const SmartImage<T>& mask) {
    checkMotionParameters(observed, params, mask);
    const Size observedSize = observed.getSize();
    const Size kernelSize = params->kernelSize;
    const Size latentSize = calculateLatentSize(observedSize, kernelSize, params);
    const T overlap = tilingOverlap<T>(params->overlap);
    const int n = numberOfScales(kernelSize, params);

    // Every level's sizes and tile grid before any work, so that a weight map
    // that does not fit a level is refused up front.
    std::vector<std::tuple<Size, Size, Size>> levels;
    std::vector<Size> grids;
    for (int s = 1; s <= n; ++s) {
        levels.push_back(scaleParameters(observedSize, kernelSize, n, s, params));
        grids.push_back(computeTileGrid<T>(std::get<2>(levels.back()), std::get<1>(levels.back()), overlap));
        checkPatchWeights(grids.back(), params);
    }

    if (params->verbose) Logger(0) << "Building image pyramid";
    if (params->verbose) Logger(0) << n << "scales";

    KernelEstimate<T> estimate;
    IResizeEngine<T>* resize = delegate->getResizeEngine();
    for (int s = 1; s <= n; ++s) {
        const BatchImage<T> previousKernels = estimate.kernels;
        const RawImage<T> previousLatent = estimate.latentImage;
        const auto& [levelObserved, levelKernel, levelLatent] = levels[static_cast<std::size_t>(s - 1)];
        params->psfGrid = grids[static_cast<std::size_t>(s - 1)];
        if (params->verbose)
            Logger(0) << "Scale" << s << "with sf=" << levelKernel.first << "x" << levelKernel.second
                      << "csf=" << params->psfGrid.first << "x" << params->psfGrid.second << "and sy="
                      << levelObserved.first << "x" << levelObserved.second;
        RawImage<T> observation = resize->resample(observed, levelObserved, ResampleLinear);
        const SmartImage<T> levelMask = scaleEstimationMask(mask, levelObserved);
        if (s == 1 && params->verbose) Logger(0) << "Initialization";

        BatchImage<T> kernels;
        RawImage<T> latent;
        if (s == 1) {
            kernels = initializeKernel(levelKernel, params);
            latent = initializeCleanImage(observed, latentSize, levelLatent, params);
        } else {
            const RawImage<T> carried = resize->resample(previousKernels[0], levelKernel, ResampleLinear);
            kernels = BatchImage<T>(params->psfGrid, carried);
            latent = resize->resample(previousLatent, levelLatent, ResampleLinear);
        }
        estimate = runMotionIterations(observation, kernels, latent, s, n, params, levelMask);
    }

    for (const RawImage<T>& kernel : estimate.kernels.images)
        if (!allFinite(kernel))
            refuse("Calculation error", "estimateMotionBlur: the estimated kernels are not finite", 0);
    if (!allFinite(estimate.latentImage))
        refuse("Calculation error", "estimateMotionBlur: the estimated latent image is not finite", 0);
    return estimate;
}

#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template void CPUEstimationWorkflow<T>::checkMotionParameters(const RawImage<T>&, const CalculationParameters<T>*, \
                                                                  const SmartImage<T>&);                               \
    template void CPUEstimationWorkflow<T>::checkEstimationSettings(const CalculationParameters<T>*, const char*);     \
    template void CPUEstimationWorkflow<T>::checkRequestSizes(const Size&, const CalculationParameters<T>*,            \
                                                              const char*);                                            \
    template void CPUEstimationWorkflow<T>::checkKernelGrids(const Size&, const CalculationParameters<T>*,             \
                                                             const char*);                                             \
    template KernelEstimate<T> CPUEstimationWorkflow<T>::estimateMotionBlur(                                           \
        const RawImage<T>&, CalculationParameters<T>*, const SmartImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
