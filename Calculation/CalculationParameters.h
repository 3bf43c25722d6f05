#pragma once

#include <cstddef>
#include <type_traits>

#include "Calculation/DenoiseParameters.h"
#include "Calculation/PredictionThresholds.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// The host's parameter record of one workflow operation (T = float or double;
// the host pixel type does not change it). The host allocates and fills it and
// passes a pointer to every operation; the record is input and output at once:
//   - the final deconvolution stores, when spatiallyVarying is set, the size of
//     the first given kernel in kernelSize and the grid of the first PSF batch
//     in psfGrid;
//   - the lens operation swaps the members of psfGrid for portrait images;
//   - the motion estimation stores the tile grid of each pyramid level in
//     psfGrid, the lens estimation the measured weights in patchWeights.
// Written fields keep their values when an operation fails part-way. The system
// never constructs, copies or destroys the record as a whole and keeps no
// pointer to it beyond one operation; the embedded images and vectors belong to
// the host.
//
// Switch fields are bytes: 0 is off, every other value (2, 255, ...) is on.
// Reserved stretches are neither read nor written. Padding is left to the
// compiler: the natural alignment of each field gives exactly the gaps of the
// host layout.
//
// Layout. The host interface defines one 32-bit layout per precision, equal for
// both up to iterations (byte 136); from there on fields of type T are 4 or 8
// bytes wide and aligned. The scalar prefix, verbose to decay, keeps those byte
// offsets here as well (checked below). Past it they cannot be kept on this
// platform: the embedded BatchImage, RawImage and vectors are larger than their
// 24-, 40- and 12-byte 32-bit forms, so every later field moves; field order
// and types still follow the host layout.
template <typename T>
struct CalculationParameters {
    unsigned char verbose;                      //   0: step lines of the workflows and the estimation
    unsigned char progress;                     //   1: progress reports and cancel polls
    unsigned char reserved2[10];                //   2
    unsigned int bitsPerChannel;                //  12: bits per output channel; output scale 2^n - 1
    unsigned char reserved16;                   //  16
    unsigned char linearize;                    //  17: input is sRGB: decode on input, encode on output
    unsigned char correctSaturation;            //  18: saturation step of the final deconvolution
    unsigned char reserved19;                   //  19
    unsigned int regionMode;                    //  20: 0 whole, 1 automatic, 2 rectangle, 3 point; others as 0
    GeneralSize<unsigned int> regionOrigin;     //  24: top-left corner of the user rectangle
    GeneralSize<unsigned int> regionEnd;        //  32: one past the rectangle's last column and row
    GeneralSize<unsigned int> regionCenter;     //  40: the user point
    double saturationLevel;                     //  48: saturated at and above this (1.0 = full scale)
    unsigned char usePatchWeights;              //  56: lens estimation measures and uses patch weights
    unsigned char reserved57[7];                //  57
    GeneralSize<unsigned int> previewOffset;    //  64: offset of the region to restore
    GeneralSize<unsigned int> previewSize;      //  72: its size; an invalid region means the whole image
    unsigned char denoise;                      //  80: denoise the output of the final deconvolution
    float denoiseStrength;                      //  84: single precision in both layouts
    GeneralSize<unsigned int> kernelSize;       //  88: blur size in pixels
    GeneralSize<unsigned int> psfGrid;          //  96: PSF or tile grid (columns, rows)
    unsigned char spatiallyVarying;             // 104: the given PSFs vary over the image
    unsigned int windowFunction;                // 108: window function of the overlap-add patches
    double overlap;                             // 112: overlap of neighbouring patches, in [0, 1)
    unsigned int shape;                         // 120: forward-model shape: 0 valid, 1 same, 2 full
    unsigned char mergeTileKernels;             // 124: merge the motion tile kernels into one
    GeneralSize<unsigned int> minKernelSize;    // 128: kernel size at the coarsest pyramid level
    unsigned int iterations;                    // 136: iterations per pyramid level
    T scaleStep;                                // 140 / 144: size ratio of neighbouring levels
    T decay;                                    // 144 / 152: per-iteration factor of thresholds and strengths
    // ---- from here on the offsets differ from the 32-bit host layout ----
    BatchImage<T> initialKernels;               // initial kernels; empty: uniform kernels
    RawImage<T> initialLatentImage;             // initial latent image; empty: from the photograph
    unsigned char reserved212[sizeof(T) == 4 ? 84 : 96];
    DenoiseParameters<T> denoiseParameters;     // pre-filter of the prediction step
    unsigned int channelMode;                   // 0-2 one channel, 3 every channel, 4 grey, others unchanged
    T gradientWeight;                           // gradient term of the kernel step, used when above 0
    T kernelRegularization;                     // regularisation weight of the kernel step
    unsigned char reserved352;
    unsigned char centerKernels;                // re-centre the kernels after each kernel step
    unsigned char reserved354[6];
    unsigned char prefilterInput;               // taper the borders of each level's observation
    unsigned char reserved364[4];
    T fastDeconvolutionParameter;               // parameter of deconvolution method 1
    T latentStepParameter1;                     // weight of the latent-image step's gradient terms
    T latentStepParameter2;                     // constant of the latent-image step's denominator
    T deconvolutionWeight;                      // regularisation weight of the final deconvolution
    T regularizedDeconvolutionParameter;        // parameter of deconvolution method 0
    T reserved388[2];
    unsigned int lucyRichardsonIterations;      // iterations of deconvolution method 2
    unsigned char weightIsSlider;               // deconvolutionWeight is a slider value, mapped per method
    unsigned char reserved401;
    unsigned char latentStepFlag;               // gradient prior of the latent-image step
    unsigned int deconvolutionMethod;           // 0 regularised, 1 fast, 2 Lucy-Richardson; others fail
    PredictionThresholds<T> predictionThresholds;  // thresholds of the edge prediction (only read)
    RawImage<T> patchWeights;                   // one weight per lens patch (read and written by the estimation)
    unsigned char deconvolveHookArgument;       // handed to the bundle's third hook by the deconvolution operation
};

namespace detail {
// Byte offsets of the scalar prefix in the host layout of precision T.
template <typename T>
constexpr bool parameterPrefixIsHostLayout() {
    using C = CalculationParameters<T>;
    constexpr bool d = sizeof(T) == 8;
    return offsetof(C, verbose) == 0 && offsetof(C, progress) == 1 && offsetof(C, bitsPerChannel) == 12 &&
           offsetof(C, linearize) == 17 && offsetof(C, correctSaturation) == 18 && offsetof(C, regionMode) == 20 &&
           offsetof(C, regionOrigin) == 24 && offsetof(C, regionEnd) == 32 && offsetof(C, regionCenter) == 40 &&
           offsetof(C, saturationLevel) == 48 && offsetof(C, usePatchWeights) == 56 &&
           offsetof(C, previewOffset) == 64 && offsetof(C, previewSize) == 72 && offsetof(C, denoise) == 80 &&
           offsetof(C, denoiseStrength) == 84 && offsetof(C, kernelSize) == 88 && offsetof(C, psfGrid) == 96 &&
           offsetof(C, spatiallyVarying) == 104 && offsetof(C, windowFunction) == 108 &&
           offsetof(C, overlap) == 112 && offsetof(C, shape) == 120 && offsetof(C, mergeTileKernels) == 124 &&
           offsetof(C, minKernelSize) == 128 && offsetof(C, iterations) == 136 &&
           offsetof(C, scaleStep) == (d ? 144 : 140) && offsetof(C, decay) == (d ? 152 : 144);
}
}  // namespace detail

// offsetof on a record that embeds images is conditionally supported; g++
// gives the plain member offset of a class without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(detail::parameterPrefixIsHostLayout<float>(),
              "CalculationParameters<float>: the scalar prefix must keep the host's byte offsets");
static_assert(detail::parameterPrefixIsHostLayout<double>(),
              "CalculationParameters<double>: the scalar prefix must keep the host's byte offsets");
#pragma GCC diagnostic pop
