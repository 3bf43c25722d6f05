// The failure frame of the host operations and the two motion operations.

#include "Calculation/CPUCalculationWorkflow.h"

#include "Calculation/CPUCalculationWorkflowFrame.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

template <typename T, typename P>
KernelEstimate<T> CPUCalculationWorkflow<T, P>::estimateMotionOfRegion(const IntImage<P>& image,
                                                                       CalculationParameters<T>* params,
                                                                       const char* operation) {
    // The saturation mask and the selection build operators of the kernel
    // size: the request's sizes are refused before either runs.
    estimation.checkRequestSizes(image.getSize(), params, operation);
    RawImage<T> grey;
    {
        const RawImage<T> prepared = prepareInput(image, *params);
        grey = convertToGrayscale(prepared, *params);
    }  // the prepared image goes here

    SmartImage<T> mask;
    switch (params->regionMode) {
        case 1:
            mask = computeSaturationMask(grey, *params);
            grey = selection.selectBestRegion(grey, params->kernelSize, mask);
            break;
        case 2:
            grey = selection.cutUserRegion(grey, params->kernelSize, params->regionOrigin, params->regionEnd);
            break;
        case 3:
            grey = selection.cutRegionAroundPoint(grey, params->kernelSize, params->regionCenter);
            break;
        default:
            break;  // the whole image
    }
    // The mask of the region replaces the one of the whole image.
    mask = SmartImage<T>();
    mask = computeSaturationMask(grey, *params);
    return estimation.estimateMotionBlur(grey, params, mask);
}  // the grey region and its mask go here

template <typename T, typename P>
Status CPUCalculationWorkflow<T, P>::deblurMotion(const IntImage<P>& image, CalculationParameters<T>* params,
                                                  IntImage<P>& output) {
    return workflowframe::run<T>(
        "Unknown error occurred",
        [&] {
            workflowframe::requireParameters(params, "deblurMotion");
            std::deque<BatchImage<T>> psfs;
            // Only the kernels are kept: the latent image of the estimate is
            // released before the final deconvolution needs the memory.
            psfs.push_back(estimateMotionOfRegion(image, params, "deblurMotion").kernels);
            // The host image itself is deconvolved, not the prepared one.
            output = finalDeconvolution(image, psfs, *params);
            if (params->verbose) Logger(1) << "Done";
        },
        [&] { workflowframe::fallbackImage(output); }, false);
}

template <typename T, typename P>
Status CPUCalculationWorkflow<T, P>::estimateMotion(const IntImage<P>& image, CalculationParameters<T>* params,
                                                    BatchImage<T>& kernels) {
    return workflowframe::run<T>(
        "Error in Motion Estimation",
        [&] {
            workflowframe::requireParameters(params, "estimateMotion");
            kernels = estimateMotionOfRegion(image, params, "estimateMotion").kernels;
            if (params->verbose) Logger(1) << "Performed Motion Estimation";
            workflowframe::purgePools<T>();
        },
        [&] { workflowframe::fallbackKernels(kernels, estimation, params, image.getSize()); }, true);
}

#define DRAVIK_INSTANTIATE(T, P)                                                                                \
    template KernelEstimate<T> CPUCalculationWorkflow<T, P>::estimateMotionOfRegion(                            \
        const IntImage<P>&, CalculationParameters<T>*, const char*);                                            \
    template Status CPUCalculationWorkflow<T, P>::deblurMotion(const IntImage<P>&, CalculationParameters<T>*,   \
                                                               IntImage<P>&);                                   \
    template Status CPUCalculationWorkflow<T, P>::estimateMotion(const IntImage<P>&, CalculationParameters<T>*, \
                                                                 BatchImage<T>&);
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
