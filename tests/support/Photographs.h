#pragma once

// Synthetic three-channel photographs for the workflow tests: a seeded scene,
// blurred with a known kernel (reflected borders), noise added, quantised to
// the host pixel type; the PSNR of a host image against the sharp scene; and
// the parameter record of a whole host request.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Types/IntImage.h"
#include "support/EstimationSupport.h"
#include "support/Oracles.h"

namespace photo {

// The channel gains of the photographs: a colour scene from one grey scene.
constexpr double channelGain[3] = {0.95, 1.0, 0.85};

struct Photograph {
    std::vector<oracle::Plane> truth;     // the sharp channels, in [0, 1]
    std::vector<oracle::Plane> observed;  // blurred, noisy, as the host image holds them
};

template <typename P>
constexpr double fullScale() {
    return static_cast<double>(std::numeric_limits<P>::max());
}

// The scene of `width` x `height` blurred by `kernel` with Gaussian noise of
// `sigma`; `observed` holds the quantised samples divided by the full scale.
template <typename P>
Photograph blurredPhotograph(int width, int height, const oracle::Plane& kernel, double sigma, std::uint64_t seed) {
    const oracle::Plane scene = oracle::syntheticScene(width, height, seed);
    Photograph photo;
    for (int c = 0; c < 3; ++c) {
        oracle::Plane t = scene;
        for (double& v : t.v) v *= channelGain[c];
        oracle::Plane b = oracle::blurReflect(t, kernel);
        oracle::addNoise(b, sigma, seed + 10 + c);
        for (double& v : b.v) v = std::round(std::clamp(v, 0.0, 1.0) * fullScale<P>()) / fullScale<P>();
        photo.truth.push_back(t);
        photo.observed.push_back(b);
    }
    return photo;
}

// The host image of three channel planes in [0, 1].
template <typename P>
IntImage<P> toHost(const std::vector<oracle::Plane>& channels) {
    const int w = channels[0].width, h = channels[0].height;
    std::vector<P> samples(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                samples[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<P>(std::round(channels[c].at(x, y) * fullScale<P>()));
    return IntImage<P>(samples.data(), GeneralSize<unsigned int>(w, h), 3, static_cast<unsigned int>(sizeof(P) * 8));
}

// Channel c of a host image divided by the full scale.
template <typename P>
oracle::Plane channelOf(const IntImage<P>& image, int c) {
    oracle::Plane p(static_cast<int>(image.width()), static_cast<int>(image.height()));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = image.data()[(static_cast<std::size_t>(y) * p.width + x) * image.getChannels() + c] /
                         fullScale<P>();
    return p;
}

// The PSNR of a host image against three truth channels, all channels
// together, `border` trimmed, at the best integer shift up to `maxShift`.
template <typename P>
double psnr(const IntImage<P>& image, const std::vector<oracle::Plane>& truth, int border, int maxShift = 0) {
    double best = std::numeric_limits<double>::infinity();
    for (int dy = -maxShift; dy <= maxShift; ++dy)
        for (int dx = -maxShift; dx <= maxShift; ++dx) {
            double sum = 0.0;
            for (int c = 0; c < 3; ++c) sum += oracle::mse(truth[c], channelOf(image, c), border, dx, dy);
            best = std::min(best, sum / 3.0);
        }
    return 10.0 * std::log10(1.0 / best);
}

inline double psnr(const std::vector<oracle::Plane>& image, const std::vector<oracle::Plane>& truth, int border) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += oracle::mse(truth[c], image[c], border);
    return 10.0 * std::log10(3.0 / sum);
}

// The settings of a whole host request: the motion estimation's tested ones,
// output at the pixel type's depth, and the regularised final deconvolution
// (the quickest of the three methods to set up). The photographs here are
// small (128 x 128, kernels up to 11 px): they are estimated with the light
// kernel regularisation and the usefulness map, because the stronger settings
// chosen for 31-px kernels on larger images over-smooth such small kernels.
template <typename T, typename P>
std::unique_ptr<CalculationParameters<T>> requestParameters(GeneralSize<unsigned int> kernelSize) {
    auto p = motionParameters<T>();
    p->predictionThresholds.useUsefulnessMap = 1;
    p->gradientWeight = T(0);
    p->kernelRegularization = T(1);
    p->latentStepParameter2 = T(0);
    p->bitsPerChannel = sizeof(P) * 8;
    p->progress = 1;
    p->saturationLevel = 2.0;
    p->channelMode = 4;
    p->kernelSize = kernelSize;
    p->psfGrid = GeneralSize<unsigned int>(1, 1);
    p->mergeTileKernels = 1;
    p->deconvolutionMethod = 0;
    p->deconvolutionWeight = T(0.01);
    p->regularizedDeconvolutionParameter = T(0.01);
    return p;
}

}  // namespace photo
