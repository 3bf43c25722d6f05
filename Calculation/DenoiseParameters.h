#pragma once

#include <cstddef>

#include "Types/GeneralSize.h"

// Settings of the estimation's pre-filter (denoiser and shock filter), embedded
// by value in CalculationParameters<T>. The estimation copies the whole record
// when a pyramid level starts and decays only its copy; the host's values stay.
//
// The record holds scalars only, so both layouts of the 32-bit host interface
// hold on this platform too: 44 bytes for T = float, 72 for T = double, with
// the gaps that the alignment of T leaves in the double form (checked below).
template <typename T>
struct DenoiseParameters {
    unsigned int denoiseKind;             // 1 bilateral filter, 2 Gaussian filter; other values are refused
    unsigned int gaussKernel;             // Gaussian kernel size
    T gaussSigma;                         // Gaussian standard deviation
    unsigned int bilateralRadius;         // bilateral filter radius
    T bilateralSpatialSigma;              // bilateral spatial standard deviation
    T bilateralRangeSigma;                // bilateral range standard deviation; decays per iteration
    unsigned int shockIterations;         // shock-filter iterations
    T shockStep;                          // shock-filter step; decays per iteration
    GeneralSize<unsigned int> shockPatch; // shock-filter patch size
    unsigned int reserved;                // copied with the record, never read
};

namespace detail {
template <typename T, std::size_t kind, std::size_t kernel, std::size_t sigma, std::size_t radius,
          std::size_t spatial, std::size_t range, std::size_t shockIterations, std::size_t shockStep,
          std::size_t patch, std::size_t reserved, std::size_t bytes>
constexpr bool denoiseLayoutIs() {
    using D = DenoiseParameters<T>;
    return offsetof(D, denoiseKind) == kind && offsetof(D, gaussKernel) == kernel && offsetof(D, gaussSigma) == sigma &&
           offsetof(D, bilateralRadius) == radius && offsetof(D, bilateralSpatialSigma) == spatial &&
           offsetof(D, bilateralRangeSigma) == range && offsetof(D, shockIterations) == shockIterations &&
           offsetof(D, shockStep) == shockStep && offsetof(D, shockPatch) == patch &&
           offsetof(D, reserved) == reserved && sizeof(D) == bytes;
}
}  // namespace detail

static_assert(detail::denoiseLayoutIs<float, 0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 44>(),
              "DenoiseParameters<float> must keep the host's 44-byte layout");
static_assert(detail::denoiseLayoutIs<double, 0, 4, 8, 16, 24, 32, 40, 48, 56, 64, 72>(),
              "DenoiseParameters<double> must keep the host's 72-byte layout");
