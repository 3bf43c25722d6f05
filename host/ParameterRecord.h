#pragma once

#include "CommandLine.h"
#include "Parameters.h"

// The parameter record that dravik hands to every operation.

// Fills a value-initialised record for `settings` and a photograph of `bits`
// bits per channel: the settings of the command line, and the host's fixed
// choices for the fields that a user does not set.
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
    p.spatiallyVarying = 0;

    setEstimationSettings(p, settings.kernelWidth, settings.kernelHeight, iterationsOf(settings));
    if (settings.command == Command::EstimateLens) {
        setLensSettings(p, settings.gridColumns, settings.gridRows);
    } else {
        // Motion: one kernel for the whole region, estimated on the grey image.
        p.psfGrid = Size(1, 1);
        p.mergeTileKernels = 1;
        p.channelMode = 4;
    }

    p.deconvolutionMethod = static_cast<unsigned int>(settings.method);
    p.deconvolutionWeight = static_cast<T>(weightOf(settings));
    p.weightIsSlider = 1;
    p.lucyRichardsonIterations = settings.lucyRichardsonIterations;
    p.fastDeconvolutionParameter = static_cast<T>(HostChoices::fastDeconvolutionParameter);
    p.regularizedDeconvolutionParameter = static_cast<T>(HostChoices::regularizedDeconvolutionParameter);
    p.deconvolveHookArgument = 0;
}
