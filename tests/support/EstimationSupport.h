#pragma once

// Set-up shared by the motion estimation tests and benchmark: one engine
// bundle per precision, installed as the SmartImage engines as the workflow
// factory does, parameter records that start from zeros, and the non-blind
// restoration against which a blind estimate is judged; the median PSF match
// of a lens estimate.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "Calculation/BorderWeights.h"
#include "Calculation/CalculationParameters.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/PredictionResult.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "host/Parameters.h"
#include "Bundle.h"
#include "Oracles.h"

// The median over all channels and patches of the best normalised cross
// correlation (shifts up to 2) between an estimated PSF grid and the truth.
template <typename T>
double medianNcc(const std::deque<BatchImage<T>>& grids, const std::vector<std::vector<oracle::Plane>>& truth) {
    std::vector<double> nccs;
    for (std::size_t c = 0; c < truth.size(); ++c)
        for (std::size_t i = 0; i < truth[c].size(); ++i)
            nccs.push_back(oracle::maxNcc(oracle::toPlane(grids[c].images[i]), truth[c][i], 2));
    std::sort(nccs.begin(), nccs.end());
    return nccs[nccs.size() / 2];
}

// The blur estimation as dravik sends it (host/Parameters.h), under which the
// motion estimation is held to its quality targets, with three differences:
// the kernel size and iterations are pinned at 31 and 7 (the tests' scenes and
// thresholds were made for them, whatever the host's defaults become); the
// tiles have no window and no overlap (windowFunction 0, overlap 0, where the
// host uses Bartlett-Hann patches overlapping by half), the choice under
// which the motion tests' and benchmark's thresholds were measured; and the
// record's other fields stay zero (among them mergeTileKernels and
// channelMode, which the host sets per command).
template <typename T>
std::unique_ptr<CalculationParameters<T>> motionParameters() {
    auto p = std::make_unique<CalculationParameters<T>>();  // every field zero or empty
    setEstimationSettings(*p, 31, 31, 7);
    p->windowFunction = 0;
    p->overlap = 0.0;
    return p;
}

// Non-blind restoration of `blurred` with `kernel` by the fast method (weight
// lambda, exponent alpha) on a one-patch operator of shape same, the channel
// prepared as the final deconvolution prepares one (padForDeconvolution), cut
// back afterwards.
template <typename T>
oracle::Plane restoreFast(ICalculationStepsDelegate<T>* bundle, const oracle::Plane& blurred,
                          const oracle::Plane& kernel, double lambda, double alpha) {
    using Size = GeneralSize<unsigned int>;
    const Size margin = deconvolutionMargin(Size(kernel.width, kernel.height), false);
    const RawImage<T> observed = padForDeconvolution<T>(bundle, oracle::toImage<T>(blurred), margin);
    Windows<T> windows(bundle, observed.getSize(), Size(1, 1), 0, 0.0);
    OverlapAddConst<T> blur(bundle, BatchImage<T>(Size(1, 1), oracle::toImage<T>(kernel)), 1, 0, windows, nullptr,
                            RawImage<T>(), false);
    const RawImage<T> restored = blur.fastDeconvolution(observed, false, static_cast<T>(lambda), static_cast<T>(alpha));
    return oracle::crop(oracle::toPlane(restored), static_cast<int>(margin.first), static_cast<int>(margin.second),
                        blurred.width, blurred.height);
}

// The prediction of a 16 x 8 frame of two 8 x 8 tiles for the kernel-step
// tables: a predicted x-gradient spike at the top-left corner of each tile, and
// observed x-gradients that hold the 3 x 3 blocks `tile0` and `tile1` (row
// major) there, so that each tile's kernel is its block. The y-gradients are 0.
template <typename T>
PredictionResult<T> twoTilePrediction(const std::vector<double>& tile0, const std::vector<double>& tile1) {
    oracle::Plane px(16, 8), py(16, 8), bx(16, 8), by(16, 8);
    px.at(0, 0) = 1;
    px.at(8, 0) = 1;
    for (int i = 0; i < 9; ++i) {
        bx.at(i % 3, i / 3) = tile0[i];
        bx.at(8 + i % 3, i / 3) = tile1[i];
    }
    return PredictionResult<T>(oracle::toImage<T>(px), oracle::toImage<T>(py), oracle::toImage<T>(bx),
                               oracle::toImage<T>(by), {}, {});
}
