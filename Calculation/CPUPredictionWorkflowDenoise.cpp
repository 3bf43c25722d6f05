// The pre-filter of the edge prediction: bilateral or Gaussian smoothing, the
// shock filter and the clamp of negative values.

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/ISortEngine.h"
#include "Types/Instantiation.h"

namespace {

// Smooths an image, sharpens its edges with the shock filter and clamps negative values to zero,
// for one image or for a list of channels. denoise and denoiseChannels are the entry points: each
// checks the kind, hands the smoothing to the bilateral or the Gaussian branch, and applies the
// other two steps to what comes back. The list branches call the single-image ones for each
// channel. Smoothing has to come first, since the shock filter would otherwise sharpen noise into
// edges.
enum DenoiseKind : unsigned int { Bilateral = 1, Gaussian = 2 };

// Called before the branch is chosen, because the callers treat every kind that is not Bilateral
// as Gaussian: without this check a kind of 3 would be smoothed as Gaussian.
void requireKnownKind(unsigned int kind) {
    if (kind != Bilateral && kind != Gaussian) refuse("Unknown denoiseKind", "", kind);
}

}  // namespace

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::denoise(const RawImage<T>& image, const DenoiseParameters<T>& settings) {
    requireKnownKind(settings.denoiseKind);
    RawImage<T> result = settings.denoiseKind == Bilateral
                             ? denoiseBilateral(image, settings.bilateralRadius, settings.bilateralSpatialSigma,
                                                settings.bilateralRangeSigma)
                             : denoiseGaussian(image, settings.gaussKernel, settings.gaussSigma);
    // Changes result in place, as does the clamp after it, so a smoothing branch must return an
    // image that does not share its pixels with the caller's.
    delegate->getFilterEngine()->shock(result, static_cast<int>(settings.shockIterations),
                                       static_cast<double>(settings.shockStep), 1, 0, settings.shockPatch);
    // Comes last so that values the shock filter leaves below zero are caught too. It is also the
    // only clamp on the Gaussian path, which does not clamp its input.
    delegate->getMaskEngine()->threshold(result, result, T(0), 1);
    return result;
}

// Scaling to a peak of 1 makes rangeSigma relative to the brightness of the image: with a peak of
// 200, a rangeSigma of 0.1 corresponds to a difference of 20 in the original values.
template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::denoiseBilateral(const RawImage<T>& image, unsigned int radius,
                                                       T spatialSigma, T rangeSigma) {
    // Checked first because the copy below reads the pixels directly through data().
    requirePlane(image, "denoiseBilateral");
    IMathEngine<T>* math = delegate->getMathEngine();
    // A copy of its own, so that the in-place steps leave the caller's image alone.
    RawImage<T> result(image.data(), image.getSize());
    // Clamping before the peak is measured keeps a strong negative value from setting the scale:
    // with values from -300 to 200, maxAbs would otherwise give 300 instead of 200.
    delegate->getMaskEngine()->threshold(result, result, T(0), 1);
    const T scale = delegate->getSortEngine()->maxAbs(result);
    // An image without a positive value has no maximum to scale by: it is
    // filtered as it stands (and stays all zeros).
    const bool scaled = scale > T(0);
    if (scaled) math->multiply(result, static_cast<T>(1.0 / static_cast<double>(scale)));
    result = delegate->getFilterEngine()->bilateralFilter(result, static_cast<int>(radius), spatialSigma, rangeSigma);
    // Undoes the scaling under the same flag, so the shock filter and the caller see the original
    // value range.
    if (scaled) math->multiply(result, scale);
    return result;
}

// Needs no scaling to a peak of 1: Gaussian smoothing is linear, so scaling before and back after
// would change nothing but rounding.
template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::denoiseGaussian(const RawImage<T>& image, unsigned int kernelSize, T sigma) {
    return delegate->getFilterEngine()->gaussianFilter2D(image, kernelSize, sigma);
}

template <typename T>
std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseChannels(const std::deque<RawImage<T>>& images,
                                                                  const DenoiseParameters<T>& settings) {
    requireKnownKind(settings.denoiseKind);
    std::deque<RawImage<T>> results =
        settings.denoiseKind == Bilateral
            ? denoiseBilateralChannels(images, settings.bilateralRadius, settings.bilateralSpatialSigma,
                                       settings.bilateralRangeSigma)
            : denoiseGaussianChannels(images, settings.gaussKernel, settings.gaussSigma);
    IFilterEngine<T>* filter = delegate->getFilterEngine();
    const int iterations = static_cast<int>(settings.shockIterations);
    const double step = static_cast<double>(settings.shockStep);
    // A single channel is filtered in place by the image overload, while the list overload returns
    // a new list that replaces results. An empty list also takes the second path.
    if (results.size() == 1)
        filter->shock(results[0], iterations, step, 1, 0, settings.shockPatch);
    else
        results = filter->shock(results, iterations, step, 1, 0, settings.shockPatch);
    IMaskEngine<T>* mask = delegate->getMaskEngine();
    // Iterates by reference, since the clamp has to write into the images held by the list that is
    // returned.
    for (RawImage<T>& result : results) mask->threshold(result, result, T(0), 1);
    return results;
}

// Every channel is scaled by its own peak, not a common one. With a rangeSigma of 0.1, channels
// peaking at 50 and 200 are smoothed with range widths of 5 and 20 in their original values.
template <typename T>
std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseBilateralChannels(const std::deque<RawImage<T>>& images,
                                                                           unsigned int radius, T spatialSigma,
                                                                           T rangeSigma) {
    std::deque<RawImage<T>> results;
    for (const RawImage<T>& image : images) results.push_back(denoiseBilateral(image, radius, spatialSigma, rangeSigma));
    return results;
}

// Results keep the order of the input, so entry i belongs to channel i, and an empty list gives an
// empty list.
template <typename T>
std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseGaussianChannels(const std::deque<RawImage<T>>& images,
                                                                          unsigned int kernelSize, T sigma) {
    std::deque<RawImage<T>> results;
    for (const RawImage<T>& image : images) results.push_back(denoiseGaussian(image, kernelSize, sigma));
    return results;
}

// Signatures here must match the definitions above exactly; a changed parameter has to be changed
// in both places and in the class.
#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template RawImage<T> CPUPredictionWorkflow<T>::denoise(const RawImage<T>&, const DenoiseParameters<T>&);           \
    template RawImage<T> CPUPredictionWorkflow<T>::denoiseBilateral(const RawImage<T>&, unsigned int, T, T);           \
    template RawImage<T> CPUPredictionWorkflow<T>::denoiseGaussian(const RawImage<T>&, unsigned int, T);               \
    template std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseChannels(const std::deque<RawImage<T>>&,         \
                                                                               const DenoiseParameters<T>&);           \
    template std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseBilateralChannels(                               \
        const std::deque<RawImage<T>>&, unsigned int, T, T);                                                           \
    template std::deque<RawImage<T>> CPUPredictionWorkflow<T>::denoiseGaussianChannels(const std::deque<RawImage<T>>&, \
                                                                                       unsigned int, T);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
