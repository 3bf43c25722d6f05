/*
 * Restores a blurred three-channel image with known kernels, one channel at a time.
 * finalDeconvolution has its arguments checked, fixes the margin, the patch grid and the windows
 * that the channels share, then runs a producer and a consumer for each channel. The producer
 * pads, deconvolves and cuts back to the input size; the consumer encodes the channel and stores
 * it in the result. Denoising, if wanted, follows on the complete image because it mixes the
 * channels. The check and the calculation both map the weight through deconvolutionWeight, so the
 * value tested is the value used.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "Calculation/BorderWeights.h"
#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"

namespace {

using Size = GeneralSize<unsigned int>;

constexpr unsigned int methodRegularized = 0;
constexpr unsigned int methodFast = 1;
// The weight check compares with `<=` against this constant, so it must stay the largest of the
// method numbers.
constexpr unsigned int methodLucyRichardson = 2;
constexpr int sameShape = 1;

// Puts the operation's name before the message; the code carries the offending count or value
// where a caller passes one.
[[noreturn]] void refuseArgument(const char* message, unsigned int code = 0) {
    ::refuse("Incorrect parameters", std::string("finalDeconvolution: ") + message, code);
}

// The checks that need no work: the input, the PSF list against the patch
// grid, the overlap, the output depth, the weight and the denoising strength.
template <typename T, typename P>
void checkArguments(const IntImage<P>& input, const std::deque<BatchImage<T>>& psfs,
                    const CalculationParameters<T>& params) {
    if (input.getChannels() != 3) refuseArgument("input image must have three channels", input.getChannels());
    if (psfs.size() != 1 && psfs.size() != input.getChannels())
        refuseArgument("the PSF list must hold one entry or one per channel", static_cast<unsigned int>(psfs.size()));
    // Must come before the checks below, which read images[0] of the entries without testing for
    // it.
    for (const BatchImage<T>& entry : psfs)
        if (entry.images.empty() || entry.size.isEmpty()) refuseArgument("every PSF entry must hold kernels");
    const Size kernelSize = psfs[0].images[0].getSize();
    if (kernelSize.isEmpty()) refuseArgument("kernels cannot be empty");
    requireKernelWithinImage(kernelSize, input.getSize(), "finalDeconvolution");
    for (const BatchImage<T>& entry : psfs) {
        // With the switch set, each cell can have its own kernel, so the whole grid is checked.
        // With it clear only the first kernel of an entry is used, and the others are not looked
        // at.
        if (params.spatiallyVarying) {
            if (entry.size != psfs[0].size) refuseArgument("every PSF grid must match the patch grid");
            requireBatchCells(entry, "finalDeconvolution");
            for (const RawImage<T>& kernel : entry.images)
                if (kernel.getSize() != kernelSize) refuseArgument("every kernel must have the size of the first");
        } else if (entry.images[0].getSize() != kernelSize) {
            refuseArgument("every kernel must have the size of the first");
        }
    }
    checkOverlap(params.overlap, "finalDeconvolution");
    // The output scale is 2^bitsPerChannel - 1 in 64-bit arithmetic (0 gives a
    // black result); a shift of 64 or more is not defined.
    if (params.bitsPerChannel >= 64) refuseArgument("bitsPerChannel must lie below 64", params.bitsPerChannel);
    if (params.deconvolutionMethod <= methodLucyRichardson) {
        // The mapped weight is tested, not the raw slider value, because a finite slider can still
        // overflow: in single precision a slider of 40 for the regularised method gives 10^40,
        // which is infinite.
        const T weight = deconvolutionWeight<T>(params.deconvolutionMethod, params.deconvolutionWeight,
                                                params.weightIsSlider != 0);
        // Lucy-Richardson and the regularised method define a weight of 0 or
        // below (no gradient term); the fast method divides by it.
        if (!std::isfinite(weight)) refuseArgument("the deconvolution weight must be finite");
        // A large slider can also underflow: 100 gives 10^(1.75 - 50), which is 0 in single
        // precision and is refused here.
        if (params.deconvolutionMethod == methodFast && !(weight > T(0)))
            refuseArgument("the fast method's weight must be positive");
    }
    if (params.denoise && !std::isfinite(params.denoiseStrength)) refuseArgument("the denoising strength must be finite");
}

}  // namespace

void denoiseLevel(unsigned int pixelCount, float strength, unsigned int& level, float& intensity) {
    // An image of 6000 x 4000 has 24000000 pixels and gets level 2; exactly 25165824 pixels still
    // gets level 2.
    level = pixelCount < 12582912u ? 1u : pixelCount <= 25165824u ? 2u : 3u;
    intensity = strength;
    if (strength > 20.0f) {
        // A strength of 30 gives the exponent 2 and the intensity 400. Just above 20 the exponent
        // is close to 1, so the intensity starts from 20 without a jump.
        const float exponent = static_cast<float>((static_cast<double>(strength) - 20.0) / 10.0 + 1.0);
        intensity = std::pow(20.0f, exponent);
    }
}

template <typename T>
T deconvolutionWeight(unsigned int method, T weight, bool isSlider) {
    if (!isSlider) return weight;
    const double w = static_cast<double>(weight);
    // The two branches hold the same formulas and differ only in rounding, so a change to one
    // formula belongs in both.
    if constexpr (std::is_same_v<T, float>) {
        switch (method) {
            case methodLucyRichardson:
                return std::pow(5.0f, static_cast<float>(w + 1.5));
            case methodFast:
                // This weight falls as the slider rises, unlike the other two: 1.5 gives 2 * 10^1
                // = 20, and 3.5 gives 2 * 10^0 = 2.
                return static_cast<float>(2.0 * static_cast<double>(std::pow(10.0f, static_cast<float>(1.75 - 0.5 * w))));
            case methodRegularized:
                return std::pow(10.0f, weight);
            default:
                return weight;
        }
    } else {
        switch (method) {
            case methodLucyRichardson:
                return std::pow(5.0, w + 1.5);
            case methodFast:
                return 2.0 * std::pow(10.0, 1.75 - 0.5 * w);
            case methodRegularized:
                return std::pow(10.0, w);
            default:
                return weight;
        }
    }
}

#define DRAVIK_INSTANTIATE(T) template T deconvolutionWeight<T>(unsigned int, T, bool);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

template <typename T, typename P>
IntImage<P> CPUCalculationWorkflow<T, P>::finalDeconvolution(const IntImage<P>& input,
                                                             const std::deque<BatchImage<T>>& psfs,
                                                             CalculationParameters<T>& params) {
    // The record learns the first kernel's size and grid before anything can fail.
    const bool varying = params.spatiallyVarying != 0;
    // The list has not been checked yet, hence the tests for emptiness. The caller's record keeps
    // the new values even when the check below refuses the request.
    if (varying && !psfs.empty() && !psfs[0].images.empty()) {
        params.kernelSize = psfs[0].images[0].getSize();
        params.psfGrid = psfs[0].size;
    }
    checkArguments(input, psfs, params);
    const Size kernelSize = params.kernelSize;

    const Size inputSize = input.getSize();
    // The same margin pads each channel and later gives the offset of the cut, so the two must
    // agree. An input 1000 wide with one kernel of 21 gets a margin of 42 and is deconvolved at
    // 1084; with a grid of kernels the margin is 21 and the width 1042.
    const Size margin = deconvolutionMargin(kernelSize, varying);
    const Size paddedSize = inputSize + margin * 2;
    const Size grid = varying ? params.psfGrid
                              : computeTileGrid<T>(paddedSize, kernelSize, static_cast<T>(params.overlap));
    Logger(1) << "Final non-blind image deconvolution";

    const int windowFunction = static_cast<int>(params.windowFunction);
    // Built once for the padded size and the grid, and passed to the operator of each channel.
    Windows<T> windows(delegate, paddedSize, grid, windowFunction, params.overlap);
    IntImage<P> result(inputSize, input.getChannels(), static_cast<unsigned int>(sizeof(P) * 8), false);
    // The 64-bit one matters for deep output: 32 bits give 4294967295, where a shift of a 32-bit
    // one would be undefined. A depth of 8 gives 255.
    const T scale = static_cast<T>((std::uint64_t(1) << params.bitsPerChannel) - 1);
    const unsigned int method = params.deconvolutionMethod;
    const bool reportProgress = params.progress != 0;
    const T weight = deconvolutionWeight<T>(method, params.deconvolutionWeight, params.weightIsSlider != 0);

    MemoryPool<T>::purge();

    // Both lambdas capture locals by reference, so they must not outlive this call. The run below
    // is as wide as the channel count and one high, so position.first is the channel.
    TileProducer<T> deconvolveChannel = [&](const Size& position) -> RawImage<T> {
        const unsigned int c = position.first;
        // One entry serves every channel with its kernel at (0, 0) in every
        // patch; a list of one per channel gives channel c its own entry.
        const bool oneEntry = psfs.size() == 1;
        // Indexing a one-entry list with c would run past its end from the second channel on.
        const BatchImage<T>& entry = oneEntry ? psfs[0] : psfs[c];
        const BatchImage<T> kernels = varying && !oneEntry ? entry : BatchImage<T>(grid, entry.images[0]);
        std::unique_ptr<IOverlapAddMatrix<T>> op;
        // The switch alone picks the operator: a request with the switch set and a one-entry list
        // still takes the matrix form, although its patches then share one kernel. The operator is
        // built anew for each channel because the kernels may differ.
        if (varying)
            op.reset(new OverlapAddMatrix<T>(delegate, kernels, sameShape, windowFunction, windows, progress,
                                             RawImage<T>(), false));
        else
            op.reset(new OverlapAddConst<T>(delegate, kernels, sameShape, windowFunction, windows, progress,
                                            RawImage<T>(), false));
        progressreports::reportProgress(progress, reportProgress, c, input.getChannels());
        // Decoding here and the gamma compression in storeChannel hang on the same flag; changing
        // only one would leave the output in the wrong tone scale.
        RawImage<T> padded = padForDeconvolution<T>(delegate, adapter.getChannel(input, c, params.linearize != 0), margin);
        // The largest pixel is looked for only when saturation is to be corrected.
        if (params.correctSaturation &&
            static_cast<double>(delegate->getSortEngine()->max(padded)) >= params.saturationLevel)
            padded = op->autocorrelationProduct(padded);

        RawImage<T> restored;
        switch (method) {
            case methodLucyRichardson:
                restored = op->lucyRichardsonDeconvolution(padded, reportProgress, weight, params.lucyRichardsonIterations);
                break;
            case methodFast:
                restored = op->fastDeconvolution(padded, reportProgress, weight, params.fastDeconvolutionParameter);
                break;
            case methodRegularized:
                restored = op->regularizedDeconvolution(padded, RawImage<T>(), RawImage<T>(), reportProgress, weight,
                                                        params.regularizedDeconvolutionParameter, false);
                break;
            default:
                refuse("Incorrect parameters", "finalDeconvolution: Unknown deconvolution method", method);
        }
        // Takes away the padding with its faded border, so only the input's own area goes on.
        return delegate->getResizeEngine()->cutImage(restored, inputSize, margin);
    };

    // Each channel result goes into the output image as soon as it is made,
    // so that only one channel in the working scale is held at a time.
    TileConsumer<T> storeChannel = [&](const RawImage<T>& channelResult, const Size& position) {
        RawImage<T> restored = channelResult;
        // Deconvolution can overshoot below zero. Clamping comes first so that neither the gamma
        // step nor the conversion to unsigned pixels meets a negative sample.
        delegate->getMaskEngine()->clampNegative(restored);
        if (params.linearize) delegate->getImageEngine()->gammaCompress(restored);
        adapter.setChannel(result, adapter.toIntImage(restored, scale), position.first);
    };

    // The channels run one after another, which lets them share the windows, the adapter and the
    // result without locking.
    delegate->getParallelEngine()->runSequential(deconvolveChannel, storeChannel, Size(input.getChannels(), 1));

    if (params.denoise) {
        float lumaScale = 0.0f;
        float chromaScale = 0.0f;
        // Needs all three channels stored in the result. The two scales are filled in here and
        // handed on to the filter, which works in single precision whatever T is.
        const RawImage<float> ycc = delegate->getImageEngine()->RGBToYCbCr(result, lumaScale, chromaScale);
        unsigned int level = 1;
        float intensity = 0.0f;
        denoiseLevel(inputSize.area(), params.denoiseStrength, level, intensity);
        Logger(1) << "Denoising started with intensity =" << intensity;
        const RawImage<float> denoised = delegate->getFilterEngine()->denoising(
            ycc, static_cast<int>(level), intensity, 1.0f, lumaScale, 0.5f, chromaScale);
        Logger(1) << "Denoising finished";
        delegate->getImageEngine()->YCbCrToRGB(denoised, result);
    }

    MemoryPool<T>::purge();
    MemoryPool<Complex<T>>::purge();
    return result;
}

#define DRAVIK_INSTANTIATE(T, P)                                           \
    template IntImage<P> CPUCalculationWorkflow<T, P>::finalDeconvolution( \
        const IntImage<P>&, const std::deque<BatchImage<T>>&, CalculationParameters<T>&);
// Only this member is instantiated, since the other steps of the class have their bodies in source
// files of their own.
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
