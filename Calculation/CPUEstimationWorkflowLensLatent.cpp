// The latent-image step of the lens estimation: a regularised Fourier-domain
// deconvolution of one channel's observation on the overlap-add operator with
// one kernel per patch, with the predicted gradients as priors.

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::estimateLensLatentImage(const BatchImage<T>& kernels,
                                                              const RawImage<T>& observed,
                                                              const PredictionResult<T>& prediction,
                                                              IWindows<T>& windows, CalculationParameters<T>* params,
                                                              const SmartImage<T>& mask) {
    if (params->verbose) Logger(0) << "Performing latent image estimation step";
    const int shape = static_cast<int>(params->shape);
    const int windowFunction = static_cast<int>(params->windowFunction);
    OverlapAddMatrix<T> blur(delegate, kernels, shape, windowFunction, windows, progress, params->patchWeights,
                             params->usePatchWeights != 0);

    RawImage<T> data = observed;
    if (mask.maskPresent()) {
        // Only a mask that excludes some pixel changes the data.
        const bool excludes = [&] {
            const RawImage<T> excluded = delegate->getMaskEngine()->thresholdByValueCopy(mask.image(), T(0), 2);
            return delegate->getMathEngine()->sum(excluded) > T(0);
        }();
        if (excludes) {
            // As in the motion step, the product has the operator's size: an
            // observation of another size (the valid shape) is not blended.
            if (observed.getSize() == windows.getImageSize()) {
                data = blur.autocorrelationProduct(observed);
                // Its two products leave their PSF spectra and blocks in the
                // pools' free lists under sizes no longer registered, so the
                // deconvolution below would never reuse them; nothing runs
                // beside this step, so the pools are emptied before it.
                MemoryPool<T>::purge();
                MemoryPool<Complex<T>>::purge();
            } else
                Logger(1) << "WARNING in estimateLensLatentImage(): the saturation mask is not applied, the observed"
                          << "image is smaller than the latent image under the valid shape";
        }
    }
    return blur.regularizedDeconvolution(data, prediction.predictedGradientX, prediction.predictedGradientY,
                                         params->progress != 0, params->latentStepParameter1,
                                         params->latentStepParameter2, params->latentStepFlag != 0);
}

#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template RawImage<T> CPUEstimationWorkflow<T>::estimateLensLatentImage(                                            \
        const BatchImage<T>&, const RawImage<T>&, const PredictionResult<T>&, IWindows<T>&, CalculationParameters<T>*, \
        const SmartImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
