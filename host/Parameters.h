#pragma once

#include <algorithm>

#include "Calculation/CalculationParameters.h"

// The settings that dravik sends to the engine, declared once: those that a
// user chooses (the default, the range that the command line accepts, the
// help text of the option) and the host's fixed choices. The command line,
// the parameter record of every operation (host/ParameterRecord.h), the tests
// that run the engine as dravik does and the benchmarks take them from here.

// A setting that the user chooses. In the help text "{range}" stands for
// "LOW to HIGH".
template <typename V>
struct UserSetting {
    V value;  // the default
    V low;
    V high;
    const char* help;
};

// Where the motion blur is estimated.
enum class RegionMode { Whole = 0, Automatic = 1, Rectangle = 2, Point = 3 };

// The final deconvolution methods, numbered as the engine numbers them.
enum class Method { Regularized = 0, Fast = 1, LucyRichardson = 2 };

struct HostChoices {
    // ---- Chosen by the user: the blur estimation
    static constexpr UserSetting<unsigned int> kernelSize{31, 3, 255, "size of the blur kernel in pixels (odd, {range})"};
    // Iterations per pyramid level: 14 for the motion blur, 7 for lens PSFs.
    // 14 instead of 7 gains 1.4 dB on the protocol of bench/host_quality_bench.py
    // and 0.2 dB on its second set, and a 24-megapixel deblur takes about as
    // long (the estimation works on a small region); 17 and 20 gain more on
    // the protocol but leave a case of the second set 3 to 5 dB below its input.
    static constexpr UserSetting<unsigned int> iterations{14, 1, 1000, "estimation iterations per pyramid level ({range})"};
    static constexpr unsigned int lensIterations = 7;
    static constexpr RegionMode region = RegionMode::Automatic;
    // The lens PSF grid, for a landscape image.
    static constexpr UserSetting<unsigned int> gridColumns{3, 1, 32,
                                                           "lens PSF grid, columns x rows of a landscape image ({range} each)"};
    static constexpr UserSetting<unsigned int> gridRows{2, 1, 32, nullptr};

    // ---- Chosen by the user: the final deconvolution
    static constexpr Method method = Method::Fast;
    // The weight slider, mapped per method by the engine. Its default depends
    // on the method: fast -1.9 (a weight of 2 * 10^(1.75 + 0.95), about 1000),
    // regularized -2 (10^-2), lucy-richardson -2 (5^-0.5, about 0.45). The
    // Lucy-Richardson regulariser divides every update by 1 + weight Q, Q the
    // divergence of the gradient signs / 255: at 5^1.5 (slider 0) that factor
    // flattens the image within a few of the 30 iterations, and the result
    // scores below the blurred input; from 0.1 to 1 it gains most on the
    // deconvolution quality benchmark.
    static constexpr UserSetting<double> weight{-1.9, -10.0, 10.0,
                                                "regularisation weight as a slider value from {range}; larger is "
                                                "smoother for regularized, sharper for fast and lucy-richardson"};
    static constexpr double regularizedWeight = -2.0;
    static constexpr double lucyRichardsonWeight = -2.0;
    static constexpr UserSetting<unsigned int> lucyRichardsonIterations{30, 1, 10000,
                                                                        "iterations of lucy-richardson ({range})"};
    static constexpr bool denoise = false;
    static constexpr UserSetting<double> denoiseStrength{10.0, 0.0, 40.0,
                                                         "denoising strength ({range}; above 20 it grows fast)"};

    // ---- Chosen by the user: both
    // Samples at and above the level count as clipped.
    static constexpr UserSetting<double> saturationLevel{
        0.98, 0.5, 1.0,
        "samples at and above L ({range} of full scale) count as clipped: the estimation leaves their "
        "neighbourhood out, and --saturation acts on a photograph that reaches L"};
    static constexpr bool linearize = false;  // decode sRGB on input, encode on output
    static constexpr bool doublePrecision = false;

    // ---- Fixed
    static constexpr unsigned int windowFunction = 1;  // Bartlett-Hann patches
    static constexpr double overlap = 0.5;
    // The estimation's forward model: the same-size shape with the border taper.
    static constexpr unsigned int shape = 1;
    static constexpr bool prefilterInput = true;
    static constexpr unsigned int minKernelSize = 5;
    static constexpr double scaleStep = 1.5;
    static constexpr double decay = 0.9;
    // The kernel step's regularisation: 3 for one motion kernel (with 14
    // iterations it gains 0.4 dB on the protocol and 0.2 dB on the second set
    // against 10; 1 and 5 gain less), 10 for a lens PSF grid.
    static constexpr double kernelRegularization = 3.0;
    static constexpr double lensKernelRegularization = 10.0;
    static constexpr double gradientWeight = 20.0;
    static constexpr double latentStepParameter1 = 0.01;
    static constexpr double latentStepParameter2 = 0.05;
    // The estimation's pre-filter: a bilateral filter, then a shock filter.
    static constexpr unsigned int bilateralRadius = 3;
    static constexpr double bilateralSpatialSigma = 2.0;
    static constexpr double bilateralRangeSigma = 0.5;
    static constexpr unsigned int gaussKernel = 5;
    static constexpr double gaussSigma = 1.0;
    static constexpr unsigned int shockIterations = 1;
    static constexpr double shockStep = 1.0;
    static constexpr unsigned int shockPatch = 512;
    // The prediction with one gradient threshold, not the usefulness map.
    static constexpr bool usefulnessMap = false;
    static constexpr double fastDeconvolutionParameter = 0.8;  // the exponent of the |u|^alpha prior
    static constexpr double regularizedDeconvolutionParameter = 0.0;
};

// The record's fields of the blur estimation as dravik sends them: the kernel
// of kernelWidth x kernelHeight, `iterations` per pyramid level, and the fixed
// pyramid, pre-filter, prediction, kernel and latent steps. The patch window
// and overlap, which the final deconvolution reads too, are among them.
template <typename T>
void setEstimationSettings(CalculationParameters<T>& p, unsigned int kernelWidth = HostChoices::kernelSize.value,
                           unsigned int kernelHeight = HostChoices::kernelSize.value,
                           unsigned int iterations = HostChoices::iterations.value) {
    using Size = GeneralSize<unsigned int>;
    using H = HostChoices;
    p.kernelSize = Size(kernelWidth, kernelHeight);
    p.minKernelSize = Size(std::min(H::minKernelSize, kernelWidth), std::min(H::minKernelSize, kernelHeight));
    p.iterations = iterations;
    p.scaleStep = static_cast<T>(H::scaleStep);
    p.decay = static_cast<T>(H::decay);
    p.shape = H::shape;
    p.prefilterInput = H::prefilterInput ? 1 : 0;
    p.centerKernels = 1;
    p.windowFunction = H::windowFunction;
    p.overlap = H::overlap;

    DenoiseParameters<T>& d = p.denoiseParameters;
    d.denoiseKind = 1;
    d.gaussKernel = H::gaussKernel;
    d.gaussSigma = static_cast<T>(H::gaussSigma);
    d.bilateralRadius = H::bilateralRadius;
    d.bilateralSpatialSigma = static_cast<T>(H::bilateralSpatialSigma);
    d.bilateralRangeSigma = static_cast<T>(H::bilateralRangeSigma);
    d.shockIterations = H::shockIterations;
    d.shockStep = static_cast<T>(H::shockStep);
    d.shockPatch = Size(H::shockPatch, H::shockPatch);

    p.predictionThresholds.useUsefulnessMap = H::usefulnessMap ? 1 : 0;
    p.gradientWeight = static_cast<T>(H::gradientWeight);
    p.kernelRegularization = static_cast<T>(H::kernelRegularization);
    p.latentStepParameter1 = static_cast<T>(H::latentStepParameter1);
    p.latentStepParameter2 = static_cast<T>(H::latentStepParameter2);
    p.latentStepFlag = 1;
}

// What estimate-lens adds: a PSF of its own for each patch of the
// gridColumns x gridRows grid, one grid per colour channel.
template <typename T>
void setLensSettings(CalculationParameters<T>& p, unsigned int gridColumns = HostChoices::gridColumns.value,
                     unsigned int gridRows = HostChoices::gridRows.value) {
    p.psfGrid = GeneralSize<unsigned int>(gridColumns, gridRows);
    p.kernelRegularization = static_cast<T>(HostChoices::lensKernelRegularization);
    p.mergeTileKernels = 0;
    p.channelMode = 3;
}
