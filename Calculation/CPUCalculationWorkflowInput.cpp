/*
 * Turns the host's integer image into the floating-point image the calculation works on: adapter
 * conversion first, then optional inverse gamma, then the channel choice. The decoder needs all
 * three channels, so decoding has to precede the step that may reduce the image to one plane.
 */
#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/IImageEngine.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

template <typename T, typename P>
RawImage<T> CPUCalculationWorkflow<T, P>::prepareInput(const IntImage<P>& image, const CalculationParameters<T>& params) {
    RawImage<T> raw = adapter.toRawImage(image);
    if (params.verbose && params.linearize) Logger(1) << "Linearize input image via inverse gamma compression";
    // The decoder works in place on raw and refuses anything but three channels.
    const RawImage<T> prepared = params.linearize ? delegate->getImageEngine()->gammaDecompress(raw) : raw;
    // Modes 0 to 2 double as the channel index, so mode 1 returns plane 1 alone. Mode 3 and
    // unlisted values fall to the default and keep every channel.
    switch (params.channelMode) {
        case 0:
        case 1:
        case 2:
            return delegate->getImageEngine()->getChannel(prepared, params.channelMode);
        case 4:
            return convertToGrayscale(prepared, params);
        default:
            return prepared;
    }
}

template <typename T, typename P>
RawImage<T> CPUCalculationWorkflow<T, P>::convertToGrayscale(const RawImage<T>& image,
                                                             const CalculationParameters<T>& params) {
    if (params.verbose) Logger(1) << "Convert image to grayscale for kernel estimation";
    // A one-channel image is already grey and goes back unchanged, so the engine's conversion runs
    // only on images with several channels.
    if (image.getChannels() == 1) return image;
    return delegate->getImageEngine()->toGrayscale(image);
}

#define DRAVIK_INSTANTIATE(T, P)                                                                      \
    template RawImage<T> CPUCalculationWorkflow<T, P>::prepareInput(const IntImage<P>&,               \
                                                                    const CalculationParameters<T>&); \
    template RawImage<T> CPUCalculationWorkflow<T, P>::convertToGrayscale(const RawImage<T>&,         \
                                                                          const CalculationParameters<T>&);
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
