#pragma once

// Helpers shared by the tests of the operator's deconvolution methods: the
// installed bundle of one precision, operators over one PSF or a PSF grid, and
// a progress interface that records its polls and may cancel.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "Calculation/OverlapAddConst.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/SmartImage.h"
#include "support/Bundle.h"
#include "support/Oracles.h"
#include "support/Progress.h"

namespace deconvolution_test {

using Size = GeneralSize<unsigned int>;

struct OperatorSetup {
    Size imageSize;
    Size grid{1, 1};
    int shape = 1;
    int windowFunction = 0;
    double overlap = 0.0;
    IProgressDelegate* progress = nullptr;
    RawImage<double> weights;  // converted to T
    bool skipZeroWeight = false;
    bool constant = false;  // an OverlapAddConst
};

// An operator whose every cell holds the PSFs of `psfs` (one for every cell,
// or one per cell in row-major order).
template <typename T>
std::unique_ptr<OverlapAddMatrix<T>> makeOperator(const std::vector<oracle::Plane>& psfs, const OperatorSetup& s) {
    std::vector<RawImage<T>> images;
    const std::size_t cells = static_cast<std::size_t>(s.grid.first) * s.grid.second;
    if (psfs.size() == 1) {
        images.assign(cells, oracle::toImage<T>(psfs.front()));
    } else {
        for (const oracle::Plane& p : psfs) images.push_back(oracle::toImage<T>(p));
    }
    const BatchImage<T> array(s.grid, images);
    Windows<T> windows(installedBundle<T>(), s.imageSize, s.grid, s.windowFunction, s.overlap);
    RawImage<T> weights;
    if (!s.weights.isEmpty()) {
        weights = RawImage<T>(s.weights.getSize());
        for (std::size_t i = 0; i < s.weights.planeSize(); ++i) weights.data()[i] = static_cast<T>(s.weights.data()[i]);
    }
    if (s.constant)
        return std::make_unique<OverlapAddConst<T>>(installedBundle<T>(), array, s.shape, s.windowFunction, windows,
                                                    s.progress, weights, s.skipZeroWeight);
    return std::make_unique<OverlapAddMatrix<T>>(installedBundle<T>(), array, s.shape, s.windowFunction, windows, s.progress,
                                                 weights, s.skipZeroWeight);
}

// A plane of the values (row by row).
inline oracle::Plane planeOf(int width, int height, const std::vector<double>& values) {
    oracle::Plane p(width, height);
    p.v = values;
    return p;
}

// The largest absolute difference of two sample lists (infinite when their
// lengths differ). A transform size that recurs may move from an estimated to
// a measured plan, so results of separate calls agree to rounding, not bit for
// bit: they are compared with this and a tolerance.
template <typename T>
double maxAbsDifference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    return d;
}

// A tolerance for the rounding differences between separate calls on values of order 1.
template <typename T>
constexpr double callRounding() {
    return std::is_same_v<T, float> ? 2e-5 : 1e-10;
}

// The seeded test scene blurred (reflected borders) by `psf`, with Gaussian noise.
struct BlurredScene {
    oracle::Plane truth, observed;
};
inline BlurredScene blurredScene(int side, const oracle::Plane& psf, double noise, std::uint64_t seed) {
    BlurredScene s;
    s.truth = oracle::syntheticScene(side, side, seed);
    s.observed = oracle::blurReflect(s.truth, psf);
    oracle::addNoise(s.observed, noise, seed + 1);
    return s;
}

// The PSNR gain in dB (16-pixel border) of a deconvolution method on the seeded
// 512 x 512 scene blurred by a 15 x 11 random-walk PSF with 0.5 % noise.
// deconvolve(op, observed) runs the method on an operator of that PSF on 2 x 2
// Bartlett-Hann patches with overlap 0.25 (an OverlapAddConst when constant).
template <typename T, typename Deconvolve>
double psnrGainOnBlurredScene(bool constant, Deconvolve deconvolve) {
    const oracle::Plane psf = oracle::randomWalkKernel(15, 11, 10.0);
    const BlurredScene scene = blurredScene(512, psf, 0.005, 3);
    OperatorSetup s;
    s.imageSize = Size(512, 512);
    s.grid = Size(2, 2);
    s.windowFunction = 1;
    s.overlap = 0.25;
    s.constant = constant;
    auto op = makeOperator<T>({psf}, s);
    const RawImage<T> result = deconvolve(*op, oracle::toImage<T>(scene.observed));
    const double before = oracle::psnr(scene.observed, scene.truth, 1.0, 16);
    const double after = oracle::psnr(oracle::toPlane(result), scene.truth, 1.0, 16);
    return after - before;
}

}  // namespace deconvolution_test
