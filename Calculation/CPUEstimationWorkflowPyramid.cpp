// Size rules and level set-up of the coarse-to-fine estimation pyramid.

#include <cmath>
#include <type_traits>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Types/Instantiation.h"

namespace {

// Derives the sizes of each pyramid level from the full-resolution sizes, and prepares the mask
// and the starting latent image for a level. numberOfScales sets the depth; scaleParameters then
// shrinks the observed image and the kernel for one level and has calculateLatentSize derive the
// latent size from the two. initializeCleanImage works at full latent size first, through
// padToLatentSize, and only then resamples to the level. Shape 0 makes the latent image larger
// than the observed one, shape 1 keeps them equal, and every other shape is refused.
const char* const incorrectConfiguration = "Incorrect configuration parameters";

// Being noreturn, this can end the default branch of a switch in a function that must return a
// value.
[[noreturn]] void refuseShape() {
    refuse(incorrectConfiguration, "Cannot calculate size - incorrect shape passed", 0);
}

// scaleStep^exponent by repeated squaring, in T.
template <typename T>
T integerPower(T base, int exponent) {
    // Each set bit of the exponent multiplies in the matching square: 1.5^3 takes 1.5, then 2.25,
    // giving 3.375. An exponent of zero or below skips the loop and yields 1.
    T result = T(1);
    while (exponent > 0) {
        if (exponent & 1) result = result * base;
        base = base * base;
        exponent >>= 1;
    }
    return result;
}

}  // namespace

// With shape 0, 100 observed pixels and a kernel side of 9 need 108 latent pixels, since each
// observed pixel draws on a full kernel's width.
template <typename T>
GeneralSize<unsigned int> CPUEstimationWorkflow<T>::calculateLatentSize(const Size& observedSize,
                                                                        const Size& kernelSize,
                                                                        const CalculationParameters<T>* params) {
    switch (params->shape) {
    case 0:
        return (observedSize + kernelSize) - 1u;
    case 1:
        return observedSize;
    default:
        refuseShape();
    }
}

// The count is 1 + ceil(log(kernel / minimum) / log(scaleStep)) for the side that needs more
// levels. A kernel of 27 with minimum 9 and step 1.5 gives log 3 / log 1.5 = 2.71, rounded up to
// 3, hence 4 levels; a kernel equal to the minimum gives one.
template <typename T>
int CPUEstimationWorkflow<T>::numberOfScales(const Size& kernelSize, const CalculationParameters<T>* params) {
    // Each intermediate value is rounded to T before the next step; for float
    // this is what makes a ratio that is an exact power of the step come out
    // one level higher than in double (27 / 8 with step 1.5).
    const GeneralSize<T> kernel = kernelSize.template convert<T>();
    const GeneralSize<T> minimum = params->minKernelSize.template convert<T>();
    const GeneralSize<T> ratio = kernel / minimum;
    const T logStep = static_cast<T>(std::log(params->scaleStep));
    const T qx = static_cast<T>(static_cast<T>(std::log(ratio.first)) / logStep);
    const T qy = static_cast<T>(static_cast<T>(std::log(ratio.second)) / logStep);
    // A scaleStep of 1 has logarithm 0 and makes the quotient infinite or NaN. This has to be
    // caught before the conversion below, because turning such a value into an unsigned integer is
    // undefined.
    if (!std::isfinite(qx) || !std::isfinite(qy))
        refuse(incorrectConfiguration, "numberOfScales: the number of pyramid levels is not finite", 0);
    const GeneralSize<unsigned int> q = GeneralSize<T>(qx, qy).ceilToUnsigned();
    // Leaves room for the 1 added below: the largest accepted value, 0x7FFFFFFE, still gives a
    // count that fits an int.
    if (q.maxSide() >= 0x7FFFFFFFu)
        refuse(incorrectConfiguration, "numberOfScales: the number of pyramid levels is out of range", 0);
    return 1 + static_cast<int>(q.maxSide());
}

// Returns observed, kernel and latent size in that order. At s equal to n the factor is 1, so the
// sizes stay as they are, except that an even kernel side still grows by one.
template <typename T>
std::tuple<GeneralSize<unsigned int>, GeneralSize<unsigned int>, GeneralSize<unsigned int>>
CPUEstimationWorkflow<T>::scaleParameters(const Size& observedSize, const Size& kernelSize, int n, int s,
                                          const CalculationParameters<T>* params) {
    const T factor = integerPower<T>(params->scaleStep, n - s);
    const T inverse = static_cast<T>(1.0 / static_cast<double>(factor));
    // Rounding up keeps a side of at least one pixel from shrinking to zero on coarse levels.
    const Size observed = (observedSize * inverse).ceilToUnsigned();
    const Size k = (kernelSize * inverse).ceilToUnsigned();
    // Makes each side odd, so that the kernel has a centre pixel: 8 becomes 8 + 1 - 0 = 9, while 9
    // stays 9 + 1 - 1 = 9.
    const Size kernel{k.first + 1 - (k.first % 2), k.second + 1 - (k.second % 2)};
    // Computed from the rounded level sizes, after the kernel is made odd. Scaling the full latent
    // size instead could break the relation latent = observed + kernel - 1 that shape 0 relies on.
    const Size latent = calculateLatentSize(observed, kernel, params);
    return {observed, kernel, latent};
}

template <typename T>
SmartImage<T> CPUEstimationWorkflow<T>::scaleEstimationMask(const SmartImage<T>& mask, const Size& observedSize) {
    if (!mask.maskPresent()) return mask;
    RawImage<T> scaled = delegate->getResizeEngine()->resample(mask.image(), observedSize, ResampleLinear);
    // Linear resampling blends neighbouring mask values into fractions, so the scaled mask is
    // thresholded again, in place, before it is wrapped.
    delegate->getMaskEngine()->thresholdByValue(scaled, static_cast<T>(0.001), 5);
    return makeSmartImage(scaled).conjugate();
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::padToLatentSize(const RawImage<T>& image, const Size& latentSize,
                                                      const CalculationParameters<T>* params) {
    switch (params->shape) {
    case 0: {
        // Sizes are unsigned, so latentSize must not be smaller than the image on either side. For
        // a 9 x 5 kernel the extra is (8, 4), and the call below takes the second member first.
        const Size extra = latentSize - image.getSize();
        return delegate->getResizeEngine()->padImageReplicate(image, extra.second, extra.first, PadCentred);
    }
    case 1:
        return image;
    default:
        refuseShape();
    }
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::initializeCleanImage(const RawImage<T>& observed, const Size& latentSize,
                                                           const Size& levelLatentSize,
                                                           const CalculationParameters<T>* params) {
    // A supplied initial latent image takes precedence over the padded observation and is expected
    // at full latent size, not at the size of the level.
    const RawImage<T> start = params->initialLatentImage.isEmpty() ? padToLatentSize(observed, latentSize, params)
                                                                   : params->initialLatentImage;
    // Must precede the resampling, which would otherwise stretch an image of the wrong size to the
    // level unnoticed. It also covers shape 1, where padToLatentSize returns its input whatever
    // latentSize says.
    if (start.getSize() != latentSize)
        refuse(incorrectConfiguration, "Size mismatch when initializing clean image", 0);
    return delegate->getResizeEngine()->resample(start, levelLatentSize, ResampleLinear);
}

// The template bodies are visible only in this source file, so each member defined here needs an
// entry for callers elsewhere to link.
#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template GeneralSize<unsigned int> CPUEstimationWorkflow<T>::calculateLatentSize(const Size&, const Size&,         \
                                                                                     const CalculationParameters<T>*); \
    template int CPUEstimationWorkflow<T>::numberOfScales(const Size&, const CalculationParameters<T>*);               \
    template std::tuple<GeneralSize<unsigned int>, GeneralSize<unsigned int>, GeneralSize<unsigned int>>               \
    CPUEstimationWorkflow<T>::scaleParameters(const Size&, const Size&, int, int, const CalculationParameters<T>*);    \
    template SmartImage<T> CPUEstimationWorkflow<T>::scaleEstimationMask(const SmartImage<T>&, const Size&);           \
    template RawImage<T> CPUEstimationWorkflow<T>::padToLatentSize(const RawImage<T>&, const Size&,                    \
                                                                   const CalculationParameters<T>*);                   \
    template RawImage<T> CPUEstimationWorkflow<T>::initializeCleanImage(const RawImage<T>&, const Size&, const Size&,  \
                                                                        const CalculationParameters<T>*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
