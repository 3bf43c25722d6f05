// The latent-image step of the motion estimation: a regularised Fourier-domain
// deconvolution of the level's observation with the first kernel of the batch,
// on a one-kernel overlap-add operator, with the predicted gradients as priors.

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/OverlapAddConst.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::estimateLatentImage(const BatchImage<T>& kernels, const RawImage<T>& observed,
                                                          const PredictionResult<T>& prediction, IWindows<T>& windows,
                                                          CalculationParameters<T>* params,
                                                          const SmartImage<T>& mask) {
    if (params->verbose) Logger(0) << "Performing latent image estimation step";
    const int shape = static_cast<int>(params->shape);
    const int windowFunction = static_cast<int>(params->windowFunction);
    OverlapAddConst<T> blur(delegate, kernels, shape, windowFunction, windows, progress, params->patchWeights,
                            params->usePatchWeights != 0);

    RawImage<T> data = observed;
    if (mask.maskPresent()) {
        // The blend with the operator's own product compares the observation
        // with an image of the operator's size; an observation of another size
        // (the valid shape, whose latent image is larger) cannot be blended.
        if (observed.getSize() == windows.getImageSize())
            data = blur.autocorrelationProduct(observed);
        else
            Logger(1) << "WARNING in estimateLatentImage(): the saturation mask is not applied, the observed image is"
                      << "smaller than the latent image under the valid shape";
    }
    return blur.regularizedDeconvolution(data, prediction.predictedGradientX, prediction.predictedGradientY,
                                         params->progress != 0, params->latentStepParameter1,
                                         params->latentStepParameter2, params->latentStepFlag != 0);
}

#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template RawImage<T> CPUEstimationWorkflow<T>::estimateLatentImage(                                                \
        const BatchImage<T>&, const RawImage<T>&, const PredictionResult<T>&, IWindows<T>&, CalculationParameters<T>*, \
        const SmartImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
