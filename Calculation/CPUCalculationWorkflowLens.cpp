// The lens estimation operation.

#include <utility>

#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/CPUCalculationWorkflowFrame.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

template <typename T, typename P>
Status CPUCalculationWorkflow<T, P>::estimateLens(const IntImage<P>& image, CalculationParameters<T>* params,
                                                  std::deque<BatchImage<T>>& psfs) {
    return workflowframe::run<T>(
        "Error in Lens Estimation",
        [&] {
            workflowframe::requireParameters(params, "estimateLens");
            // The grid is given for a landscape image; a portrait one turns it.
            if (image.height() > image.width()) std::swap(params->psfGrid.first, params->psfGrid.second);
            // The masks build operators of the kernel size over the patch
            // grid: the request's sizes are refused before they run.
            const Size even(image.width() - image.width() % 2, image.height() - image.height() % 2);
            estimation.checkRequestSizes(even, params, "estimateLens");
            estimation.checkLensPatches(even, *params, "estimateLens");
            std::deque<BatchImage<T>> result;
            {
                RawImage<T> prepared;
                if (image.getSize().anyOdd()) {
                    Logger(1) << "Will cut off one pixel to make image even sized";
                    prepared = prepareInput(adapter.cutImage(image, even, Size(0, 0)), *params);
                } else {
                    prepared = prepareInput(image, *params);
                }  // the cut copy goes here
                SmartImageList<T> masks = computeSaturationMasks(prepared, *params);
                // Handed over, so that the estimation frees them as soon as it is done with them.
                result = estimation.estimateLensBlur(std::move(prepared), *params, std::move(masks));
            }
            psfs = std::move(result);
            if (params->verbose) Logger(1) << "Performed Lens Estimation";
            workflowframe::purgePools<T>();
        },
        [&] { workflowframe::fallbackLensKernels(psfs, estimation, params, image.getSize()); }, true);
}

#define DRAVIK_INSTANTIATE(T, P)                                                                              \
    template Status CPUCalculationWorkflow<T, P>::estimateLens(const IntImage<P>&, CalculationParameters<T>*, \
                                                               std::deque<BatchImage<T>>&);
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
