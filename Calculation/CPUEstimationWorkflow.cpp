// Progress of the estimation and the kernels of its first pyramid level.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ProgressReports.h"
#include "Types/Instantiation.h"

template <typename T>
void CPUEstimationWorkflow<T>::reportIteration(int iteration, int level, int levels,
                                               const CalculationParameters<T>* params) {
    // The progress switch is handed on as a flag, not tested here, but params is read in any case
    // and must not be null.
    progressreports::reportIterations(progress, params->progress != 0, static_cast<unsigned int>(iteration),
                                      static_cast<unsigned int>(level), params->iterations,
                                      static_cast<unsigned int>(levels));
}

namespace {

// value * factor, formed in double and rounded once to T.
template <typename T>
T decayed(T value, T factor) {
    // The product of two floats is exact in double, which leaves the cast as the only rounding.
    return static_cast<T>(static_cast<double>(value) * static_cast<double>(factor));
}

}  // namespace

template <typename T>
void CPUEstimationWorkflow<T>::decayIterationSettings(DenoiseParameters<T>& filter,
                                                      PredictionThresholds<T>& thresholds, T decay) {
    filter.bilateralRangeSigma = decayed(filter.bilateralRangeSigma, decay);
    filter.shockStep = decayed(filter.shockStep, decay);
    for (T& t : thresholds.usefulnessThresholds) t = decayed(t, decay);
    for (T& t : thresholds.gradientThresholds) t = decayed(t, decay);
}

// Initial kernels take precedence, and their own grid shapes the result; psfGrid counts only when
// there are none. params must not be null.
template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::initializeKernel(const Size& kernelSize,
                                                         const CalculationParameters<T>* params) {
    if (kernelSize.isEmpty())
        refuse("Incorrect parameters", "initializeKernel: kernel size must not be empty");
    const BatchImage<T>& initial = params->initialKernels;
    if (!initial.isEmpty()) {
        // The cell count is formed in 64 bits, because a grid of 65536 x 65536 would wrap to 0 in
        // 32.
        if (initial.images.size() != static_cast<std::uint64_t>(initial.size.first) * initial.size.second)
            refuse("Incorrect parameters", "initializeKernel: the initial kernels must hold one kernel per cell of "
                                           "their grid");
        return delegate->getResizeEngine()->resample(initial, kernelSize, ResampleLinear);
    }
    // Float form: the area converted to float, its inverse formed in double.
    const T area = static_cast<T>(kernelSize.area());
    // Each element gets the reciprocal of the area, so a 3 x 3 kernel holds nine values of 1/9 and
    // sums to 1 up to rounding.
    const T value = static_cast<T>(1.0 / static_cast<double>(area));
    return BatchImage<T>(params->psfGrid, RawImage<T>(kernelSize, value));
}

// Stops at the first kernel whose sum is 0. A batch without kernels passes, while a kernel without
// elements is refused, since its sum stays 0.
template <typename T>
void CPUEstimationWorkflow<T>::requireUsableKernels(const BatchImage<T>& kernels, const char* operation) {
    for (const RawImage<T>& kernel : kernels.images) {
        double sum = 0.0;
        for (std::size_t i = 0; i < kernel.planeSize(); ++i) sum += static_cast<double>(kernel.data()[i]);
        // The comparison is exact: a tiny but non-zero sum passes, whereas elements that cancel,
        // such as 1 and -1, are refused like a kernel of zeros.
        if (sum == 0.0)
            refuse("Calculation error", std::string(operation) + ": an estimated kernel is zero: where it was "
                                                                "estimated the image has no usable edges or a "
                                                                "patch weight of 0");
    }
}

#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template void CPUEstimationWorkflow<T>::reportIteration(int, int, int, const CalculationParameters<T>*);        \
    template void CPUEstimationWorkflow<T>::decayIterationSettings(DenoiseParameters<T>&, PredictionThresholds<T>&, \
                                                                   T);                                              \
    template BatchImage<T> CPUEstimationWorkflow<T>::initializeKernel(const Size&,                                  \
                                                                      const CalculationParameters<T>*);             \
    template void CPUEstimationWorkflow<T>::requireUsableKernels(const BatchImage<T>&, const char*);
// Emits the members listed above for each precision; a member newly defined here needs its own
// line there to be usable from other source files.
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
