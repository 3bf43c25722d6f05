// The iterations of one pyramid level of the motion estimation: sharpen the
// latent image, predict its edges, fit the kernels, deconvolve a new latent
// image, then lower the filter strengths and edge thresholds.

#include "Calculation/BorderWeights.h"
#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

template <typename T>
KernelEstimate<T> CPUEstimationWorkflow<T>::runMotionIterations(const RawImage<T>& observation,
                                                                const BatchImage<T>& kernels,
                                                                const RawImage<T>& latentImage, int s, int n,
                                                                CalculationParameters<T>* params,
                                                                const SmartImage<T>& mask) {
    const Size kernelSize = kernels[0].getSize();
    const Size latentSize = latentImage.getSize();
    const Size grid = kernels.size;

    // The taper changes the level observation in place; the driver uses it for nothing else.
    RawImage<T> stepObservation = observation;
    if (params->prefilterInput) stepObservation = createBorderWeights<T>(delegate, stepObservation, kernelSize, 1);

    BatchImage<T> workingKernels = kernels;
    RawImage<T> workingLatent = latentImage;
    DenoiseParameters<T> filter = params->denoiseParameters;
    PredictionThresholds<T> thresholds = params->predictionThresholds;
    const int iterations = static_cast<int>(params->iterations);
    const T decay = params->decay;
    const int windowFunction = static_cast<int>(params->windowFunction);

    // Without an iteration (a count of 0, or 2^31 and more) the starting kernels
    // are handed back; those of a finer level are resampled and would no
    // longer sum to 1.
    if (iterations < 1) workingKernels = delegate->getImageEngine()->normalizeBatchToUnitSum(workingKernels);

    for (int i = 1; i <= iterations; ++i) {
        if (params->verbose) Logger(0) << "Iteration" << i << "/" << iterations;
        RawImage<T> denoised = prediction.denoise(workingLatent, filter);
        reportIteration(0, 0, 0, params);
        PredictionResult<T> predicted =
            prediction.predictMotion(denoised, stepObservation, kernelSize, thresholds, mask);
        denoised.clear();
        thresholds.usefulnessThresholds = predicted.usefulnessThresholds;
        thresholds.gradientThresholds = predicted.gradientThresholds;
        {
            Windows<T> windows(delegate, latentSize, grid, windowFunction, params->overlap);
            reportIteration(0, 0, 0, params);
            workingKernels = estimateMotionKernel(workingKernels, predicted, windows, params);
            requireUsableKernels(workingKernels, "estimateMotionBlur");
            reportIteration(0, 0, 0, params);
            workingLatent = estimateLatentImage(workingKernels, stepObservation, predicted, windows, params, mask);
        }
        decayIterationSettings(filter, thresholds, decay);
        predicted = PredictionResult<T>();
        reportIteration(i, s, n, params);
    }
    return KernelEstimate<T>(workingKernels, workingLatent);
}

#define DRAVIK_INSTANTIATE(T)                                                                              \
    template KernelEstimate<T> CPUEstimationWorkflow<T>::runMotionIterations(                              \
        const RawImage<T>&, const BatchImage<T>&, const RawImage<T>&, int, int, CalculationParameters<T>*, \
        const SmartImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
