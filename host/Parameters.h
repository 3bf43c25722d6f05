#pragma once

#include "Calculation/CalculationParameters.h"
#include "CommandLine.h"

// The parameter record that dravik hands to every operation: the settings
// of the command line, and the host's fixed choices for the fields that a
// user does not set.

// The host's fixed choices.
struct HostChoices {
    static constexpr unsigned int windowFunction = 1;  // Bartlett-Hann patches
    static constexpr double overlap = 0.5;
    // The estimation's forward model: the same-size shape with the border taper.
    static constexpr unsigned int shape = 1;
    static constexpr bool prefilterInput = true;
    static constexpr unsigned int minKernelSize = 5;
    static constexpr double scaleStep = 1.5;
    static constexpr double decay = 0.9;
    static constexpr double kernelRegularization = 10.0;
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

// Fills a value-initialised record for `settings` and a photograph of `bits`
// bits per channel.
template <typename T>
void fillParameters(CalculationParameters<T>& p, const Settings& settings, unsigned int bits) {
    using Size = GeneralSize<unsigned int>;
    p.verbose = settings.verbose ? 1 : 0;
    p.progress = 1;
    p.bitsPerChannel = bits;
    p.linearize = settings.linearize ? 1 : 0;
    p.correctSaturation = saturationOf(settings) ? 1 : 0;
    p.saturationLevel = settings.saturationLevel;

    p.regionMode = static_cast<unsigned int>(settings.region);
    const Rectangle& r = settings.regionRectangle;
    p.regionOrigin = Size(r.x, r.y);
    p.regionEnd = Size(r.x + r.width, r.y + r.height);
    p.regionCenter = Size(settings.regionX, settings.regionY);

    if (settings.previewGiven) {
        p.previewOffset = Size(settings.preview.x, settings.preview.y);
        p.previewSize = Size(settings.preview.width, settings.preview.height);
    }
    p.denoise = settings.denoise ? 1 : 0;
    p.denoiseStrength = settings.denoiseStrength;

    p.kernelSize = Size(settings.kernelWidth, settings.kernelHeight);
    p.psfGrid = settings.command == Command::EstimateLens ? Size(settings.gridColumns, settings.gridRows) : Size(1, 1);
    p.spatiallyVarying = 0;
    p.windowFunction = HostChoices::windowFunction;
    p.overlap = HostChoices::overlap;

    p.shape = HostChoices::shape;
    // Motion: one kernel for the whole region; lens: a PSF of its own per patch of the grid.
    p.mergeTileKernels = settings.command == Command::EstimateLens ? 0 : 1;
    p.minKernelSize = Size(std::min(HostChoices::minKernelSize, settings.kernelWidth),
                           std::min(HostChoices::minKernelSize, settings.kernelHeight));
    p.iterations = settings.iterations;
    p.scaleStep = static_cast<T>(HostChoices::scaleStep);
    p.decay = static_cast<T>(HostChoices::decay);

    DenoiseParameters<T>& d = p.denoiseParameters;
    d.denoiseKind = 1;
    d.gaussKernel = HostChoices::gaussKernel;
    d.gaussSigma = static_cast<T>(HostChoices::gaussSigma);
    d.bilateralRadius = HostChoices::bilateralRadius;
    d.bilateralSpatialSigma = static_cast<T>(HostChoices::bilateralSpatialSigma);
    d.bilateralRangeSigma = static_cast<T>(HostChoices::bilateralRangeSigma);
    d.shockIterations = HostChoices::shockIterations;
    d.shockStep = static_cast<T>(HostChoices::shockStep);
    d.shockPatch = Size(HostChoices::shockPatch, HostChoices::shockPatch);

    // Motion: the grey image; lens: one PSF grid per colour channel.
    p.channelMode = settings.command == Command::EstimateLens ? 3 : 4;
    p.gradientWeight = static_cast<T>(HostChoices::gradientWeight);
    p.kernelRegularization = static_cast<T>(HostChoices::kernelRegularization);
    p.centerKernels = 1;
    p.prefilterInput = HostChoices::prefilterInput ? 1 : 0;
    p.latentStepParameter1 = static_cast<T>(HostChoices::latentStepParameter1);
    p.latentStepParameter2 = static_cast<T>(HostChoices::latentStepParameter2);
    p.latentStepFlag = 1;
    p.predictionThresholds.useUsefulnessMap = HostChoices::usefulnessMap ? 1 : 0;

    p.deconvolutionMethod = static_cast<unsigned int>(settings.method);
    p.deconvolutionWeight = static_cast<T>(weightOf(settings));
    p.weightIsSlider = 1;
    p.lucyRichardsonIterations = settings.lucyRichardsonIterations;
    p.fastDeconvolutionParameter = static_cast<T>(HostChoices::fastDeconvolutionParameter);
    p.regularizedDeconvolutionParameter = static_cast<T>(HostChoices::regularizedDeconvolutionParameter);
    p.deconvolveHookArgument = 0;
}
