// The steps of the lens estimation: the patch weight map, the lens edge
// prediction, the lens kernel and latent-image steps, and the bookkeeping of
// the lens iteration loop, in both precisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "support/EstimationSupport.h"
#include "support/LogCapture.h"
#include "support/Oracles.h"
#include "support/Progress.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

template <typename T>
RawImage<T> imageOf(const std::vector<double>& values, const Size& size) {
    RawImage<T> image(size, 1u);
    for (std::size_t i = 0; i < values.size(); ++i) image.data()[i] = static_cast<T>(values[i]);
    return image;
}

template <typename T>
std::vector<double> valuesOf(const RawImage<T>& image) {
    std::vector<double> out;
    for (T v : elements(image)) out.push_back(static_cast<double>(v));
    return out;
}

template <typename T>
class LensStepsTest : public ::testing::Test {
protected:
    LensStepsTest()
        : bundle(installedBundle<T>()),
          estimation(bundle, &host),
          params(std::make_unique<CalculationParameters<T>>()) {}

    ICalculationStepsDelegate<T>* bundle;
    RecordingProgress host;
    CPUEstimationWorkflow<T> estimation;
    std::unique_ptr<CalculationParameters<T>> params;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LensStepsTest, Precisions);

// ---- patch weight map ---------------------------------------------------------------

// Per mirror group of four patches, 1 for every member whose measure is the
// group's largest and not 0. Groups of a 4 x 2 grid: {(0,0), (3,0), (0,1),
// (3,1)} and {(1,0), (2,0), (1,1), (2,1)}; of a 2 x 4 grid: rows {0, 3} and {1, 2}.
TYPED_TEST(LensStepsTest, CombinePatchMeasuresTable) {
    using T = TypeParam;
    struct Case {
        std::string name;
        Size grid;
        std::vector<double> measures, weights;
    };
    const std::vector<Case> cases = {
        {"2x2", {2, 2}, {3, 5, 5, 1}, {0, 1, 1, 0}},
        {"4x2", {4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 1, 1}},
        {"2x4", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 1, 0, 1}},
        {"all-zero group", {2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"zero group beside a measured one", {4, 2}, {0, 1, 2, 0, 0, 3, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0}},
        {"ties all win", {2, 2}, {4, 4, 1, 4}, {1, 1, 0, 1}},
        {"fractions", {2, 2}, {0.25, 0.125, 0.5, 0.375}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawImage<T> weights = this->estimation.combinePatchMeasures(imageOf<T>(c.measures, c.grid));
        EXPECT_EQ(weights.getSize(), c.grid);
        EXPECT_EQ(valuesOf(weights), c.weights);
    }
    for (const Size odd : {Size(3, 3), Size(3, 2), Size(2, 1), Size(1, 1)}) {
        SCOPED_TRACE(::testing::Message() << odd.first << "x" << odd.second);
        expectStatus(thrownStatus([&] { this->estimation.combinePatchMeasures(RawImage<T>(odd, T(1))); }), "Fold",
                     "Image has to be even sized");
    }
}

// A 64 x 64 grey image with edges only in patch (1, 1) of a 2 x 2 grid: that
// patch alone is measured. Masked out (wholly, in one channel's mask, whatever
// the flag says) it measures 0 like the others, so the group gets no weight.
TYPED_TEST(LensStepsTest, PatchWeightsFollowUsableEdges) {
    using T = TypeParam;
    Plane grey(64, 64, 0.5);
    for (int y = 36; y < 60; ++y)
        for (int x = 36; x < 60; ++x) grey.at(x, y) = (x < 44 || y > 52) ? 0.9 : 0.2;
    const RawImage<T> channel = oracle::toImage<T>(grey);
    Windows<T> windows(this->bundle, Size(64, 64), Size(2, 2), 0, 0.0);
    const Size kernel(5, 5);

    SmartImageList<T> masks;
    masks.images = {RawImage<T>(Size(64, 64), T(1)), RawImage<T>(Size(64, 64), T(1)), RawImage<T>(Size(64, 64), T(1))};
    const std::deque<RawImage<T>> three = {channel, channel, channel};
    EXPECT_EQ(valuesOf(this->estimation.measurePatches(three, kernel, windows, masks)),
              (std::vector<double>{0, 0, 0, 1}));

    // One channel's mask covers patch (1, 1); the flag stays clear.
    Plane covered(64, 64, 1.0);
    for (int y = 32; y < 64; ++y)
        for (int x = 32; x < 64; ++x) covered.at(x, y) = 0.0;
    masks.images[1] = oracle::toImage<T>(covered);
    EXPECT_EQ(valuesOf(this->estimation.measurePatches(three, kernel, windows, masks)),
              (std::vector<double>{0, 0, 0, 0}));

    // One channel and one mask: the grey image is the channel, the mask that mask.
    SmartImageList<T> one;
    one.images = {oracle::toImage<T>(covered)};
    EXPECT_EQ(valuesOf(this->estimation.measurePatches({channel}, kernel, windows, one)),
              (std::vector<double>{0, 0, 0, 0}));
    one.images = {RawImage<T>(Size(64, 64), T(1))};
    EXPECT_EQ(valuesOf(this->estimation.measurePatches({channel}, kernel, windows, one)),
              (std::vector<double>{0, 0, 0, 1}));

    // Two channels and two masks: the grey image and the mask are their direct means.
    Plane ramp(64, 64, 0.0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ramp.at(x, y) = 0.25 + 0.002 * x + 0.001 * y;
    Plane meanGrey(64, 64, 0.0), meanMask(64, 64, 0.0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            meanGrey.at(x, y) = (grey.at(x, y) + ramp.at(x, y)) / 2;
            meanMask.at(x, y) = (1.0 + covered.at(x, y)) / 2;
        }
    SmartImageList<T> two;
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "one mask covers patch (1, 1)" : "masks of ones");
        two.images = {RawImage<T>(Size(64, 64), T(1)),
                      masked ? oracle::toImage<T>(covered) : RawImage<T>(Size(64, 64), T(1))};
        const RawImage<T> mask = masked ? oracle::toImage<T>(meanMask) : RawImage<T>(Size(64, 64), T(1));
        const RawImage<T> measured =
            this->estimation.measurePatches({channel, oracle::toImage<T>(ramp)}, kernel, windows, two);
        EXPECT_EQ(valuesOf(measured), (std::vector<double>{0, 0, 0, masked ? 0.0 : 1.0}));
        EXPECT_EQ(valuesOf(measured), valuesOf(this->estimation.measurePatchEnergy(oracle::toImage<T>(meanGrey),
                                                                                    kernel, windows, mask)));
    }
}

// ---- lens edge prediction -------------------------------------------------------------

// Two-tap difference c (p(x + 1) - p(x)) along x (dx = 1) or y, zero beyond the plane.
Plane difference(const Plane& p, bool alongX) {
    const double c = 0.70710678118654752;
    Plane out(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.at(x, y) = c * ((alongX ? p.get(x + 1, y) : p.get(x, y + 1)) - p.at(x, y));
    return out;
}

// Thresholds that pass every pixel: every accumulator is the sum over the
// tiles of the differences of the windowed tile, placed at the tile's origin
// (the observed ones shifted back by the pad), computed here directly.
TYPED_TEST(LensStepsTest, PredictLensAccumulatesEveryTile) {
    using T = TypeParam;
    struct Case {
        std::string name;
        unsigned int shape;
        Size grid;
        int windowFunction;
        double overlap;
        unsigned char merge, twoThresholds;
        bool masked;
    };
    const std::vector<Case> cases = {
        {"valid, 3x2 Bartlett-Hann half overlap, one threshold", 0, {3, 2}, 1, 0.5, 0, 0, false},
        {"valid, 3x2 Bartlett-Hann half overlap, two thresholds, mask", 0, {3, 2}, 1, 0.5, 0, 1, true},
        {"same, 3x3 ones, overlap 0.25, two thresholds", 1, {3, 3}, 0, 0.25, 0, 1, false},
        {"merged kernels: one unwindowed tile of the observed size", 0, {3, 2}, 1, 0.5, 1, 0, false},
    };
    const int kernel = 7, ow = 50, oh = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int pad = c.shape == 0 ? kernel / 2 : 0;
        const int pw = ow + 2 * pad, ph = oh + 2 * pad;
        oracle::Random rng(5);
        Plane predicted(pw, ph), observed(ow, oh), mask(ow, oh, 1.0);
        for (double& v : predicted.v) v = rng.uniform(0, 1);
        for (double& v : observed.v) v = rng.uniform(0, 1);
        for (int x = 0; x < 10; ++x) mask.at(x, 3) = 0.0;
        Windows<T> windows(this->bundle, Size(pw, ph), c.grid, c.windowFunction, c.overlap);
        this->params->mergeTileKernels = c.merge;

        const unsigned int tiles = c.merge ? 1u : c.grid.area();
        PredictionThresholds<T> thresholds;
        thresholds.useUsefulnessMap = c.twoThresholds;
        thresholds.gradientThresholds.assign(tiles, T(-1));
        if (c.twoThresholds) thresholds.usefulnessThresholds.assign(tiles, T(-1));
        SmartImage<T> maskImage;
        if (c.masked) maskImage = makeSmartImage(oracle::toImage<T>(mask)).conjugate();
        CPUPredictionWorkflow<T> prediction(this->bundle, nullptr);
        const PredictionResult<T> result =
            prediction.predictLens(oracle::toImage<T>(predicted), oracle::toImage<T>(observed), Size(kernel, kernel),
                                   windows, thresholds, maskImage, this->params.get());

        // The observed image padded with replicated borders to the predicted size.
        Plane observedPadded(pw, ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                observedPadded.at(x, y) =
                    observed.at(std::clamp(x - pad, 0, ow - 1), std::clamp(y - pad, 0, oh - 1));
        Plane px(pw, ph), py(pw, ph), ox(ow, oh), oy(ow, oh);
        const Size grid = c.merge ? Size(1, 1) : windows.getPatchesCount();
        const Size tile = c.merge ? Size(ow, oh) : windows.getPatchSize();
        const Size step = c.merge ? tile : windows.getOffset();
        for (unsigned int j = 0; j < grid.second; ++j)
            for (unsigned int i = 0; i < grid.first; ++i) {
                const int x0 = static_cast<int>(i * step.first), y0 = static_cast<int>(j * step.second);
                Plane window(tile.first, tile.second, 1.0);
                if (!c.merge) window = oracle::toPlane(windows.getWindow(Size(i, j)));
                Plane p = oracle::crop(predicted, x0, y0, tile.first, tile.second);
                Plane o = oracle::crop(observedPadded, x0, y0, tile.first, tile.second);
                for (std::size_t e = 0; e < p.v.size(); ++e) {
                    p.v[e] *= window.v[e];
                    o.v[e] *= window.v[e];
                }
                const Plane dpx = difference(p, true), dpy = difference(p, false);
                const Plane dox = difference(o, true), doy = difference(o, false);
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x) {
                        if (px.inside(x0 + x, y0 + y)) {
                            px.at(x0 + x, y0 + y) += dpx.at(x, y);
                            py.at(x0 + x, y0 + y) += dpy.at(x, y);
                        }
                        if (ox.inside(x0 + x - pad, y0 + y - pad)) {
                            ox.at(x0 + x - pad, y0 + y - pad) += dox.at(x, y);
                            oy.at(x0 + x - pad, y0 + y - pad) += doy.at(x, y);
                        }
                    }
            }
        const double tolerance = sizeof(T) == 4 ? 1e-5 : 1e-12;
        const std::vector<std::pair<const RawImage<T>*, const Plane*>> pairs = {
            {&result.predictedGradientX, &px}, {&result.predictedGradientY, &py},
            {&result.observedGradientX, &ox}, {&result.observedGradientY, &oy}};
        for (std::size_t a = 0; a < pairs.size(); ++a) {
            SCOPED_TRACE(a);
            const Plane got = oracle::toPlane(*pairs[a].first);
            ASSERT_EQ(got.width, pairs[a].second->width);
            ASSERT_EQ(got.height, pairs[a].second->height);
            double worst = 0.0;
            for (std::size_t e = 0; e < got.v.size(); ++e)
                worst = std::max(worst, std::fabs(got.v[e] - pairs[a].second->v[e]));
            EXPECT_LT(worst, tolerance);
        }
        // One entry per tile; the given thresholds come back, and the
        // usefulness entries stay 0 with one threshold.
        EXPECT_EQ(result.gradientThresholds, std::vector<T>(tiles, T(-1)));
        EXPECT_EQ(result.usefulnessThresholds, std::vector<T>(tiles, c.twoThresholds ? T(-1) : T(0)));
    }
}

// Thresholds computed per tile when the vectors are empty or too short: one
// entry per patch, and an all-zero patch gets 0.
TYPED_TEST(LensStepsTest, PredictLensComputesOneThresholdPairPerPatch) {
    using T = TypeParam;
    Plane predicted = oracle::syntheticScene(60, 40, 3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x) predicted.at(x, y) = 0.0;  // patches (0, *) of a 2 x 2 grid
    Windows<T> windows(this->bundle, Size(60, 40), Size(2, 2), 0, 0.0);
    CPUPredictionWorkflow<T> prediction(this->bundle, nullptr);
    for (std::size_t given : {0u, 3u}) {
        SCOPED_TRACE(given);
        PredictionThresholds<T> thresholds;
        thresholds.useUsefulnessMap = 1;
        thresholds.usefulnessThresholds.assign(given, T(5));
        thresholds.gradientThresholds.assign(given, T(5));
        const PredictionResult<T> result =
            prediction.predictLens(oracle::toImage<T>(predicted), oracle::toImage<T>(predicted), Size(5, 5), windows,
                                   thresholds, SmartImage<T>(), this->params.get());
        ASSERT_EQ(result.gradientThresholds.size(), 4u);
        ASSERT_EQ(result.usefulnessThresholds.size(), 4u);
        for (std::size_t i : {0u, 2u}) {
            EXPECT_EQ(result.gradientThresholds[i], T(0));
            EXPECT_EQ(result.usefulnessThresholds[i], T(0));
        }
        for (std::size_t i : {1u, 3u}) {
            EXPECT_GT(result.gradientThresholds[i], T(0));
            EXPECT_NE(result.gradientThresholds[i], T(5));
        }
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 29; ++x) ASSERT_EQ(result.predictedGradientX.data()[y * 60 + x], T(0));
    }
    // A predicted image larger in one member and smaller in the other.
    expectStatus(thrownStatus([&] {
                     prediction.predictLens(RawImage<T>(Size(60, 30), T(0)), RawImage<T>(Size(50, 40), T(0)),
                                            Size(5, 5), windows, PredictionThresholds<T>(), SmartImage<T>(),
                                            this->params.get());
                 }),
                 "Size overflow", "Size cannot be negative");
}

// ---- lens kernel step -----------------------------------------------------------------

// With one patch the lens step is the motion step: the same solve, the same
// threshold (its own maximum is the maximum over all tiles) and post-processing.
TYPED_TEST(LensStepsTest, OnePatchLensKernelStepIsTheMotionStep) {
    using T = TypeParam;
    oracle::Random rng(9);
    struct Case {
        unsigned int shape;
        T gradientWeight;
        unsigned char center;
    };
    for (const Case& c : {Case{0, T(0), 0}, Case{1, T(0.5), 1}}) {
        SCOPED_TRACE(c.shape);
        const int latent = 64, k = 9, observedSide = c.shape == 0 ? latent - k + 1 : latent;
        Plane px(latent, latent), py(latent, latent), bx(observedSide, observedSide), by(observedSide, observedSide);
        for (Plane* p : {&px, &py, &bx, &by})
            for (double& v : p->v) v = rng.normal();
        const PredictionResult<T> prediction(oracle::toImage<T>(px), oracle::toImage<T>(py), oracle::toImage<T>(bx),
                                             oracle::toImage<T>(by), {}, {});
        this->params->shape = c.shape;
        this->params->gradientWeight = c.gradientWeight;
        this->params->kernelRegularization = T(0.1);
        this->params->centerKernels = c.center;
        Windows<T> windows(this->bundle, Size(latent, latent), Size(1, 1), 0, 0.0);
        const BatchImage<T> start(Size(1, 1), RawImage<T>(Size(k, k), T(1)));
        const BatchImage<T> lens = this->estimation.estimateLensKernels(start, prediction, windows, this->params.get());
        const BatchImage<T> motion =
            this->estimation.estimateMotionKernel(start, prediction, windows, this->params.get());
        ASSERT_EQ(lens.size, Size(1, 1));
        // Equal up to rounding: separate calls may run their transforms on other plans.
        const std::vector<double> a = valuesOf(lens.images[0]), b = valuesOf(motion.images[0]);
        ASSERT_EQ(a.size(), b.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            worst = std::max(worst, std::fabs(a[i] - b[i]));
            EXPECT_EQ(a[i] == 0.0, b[i] == 0.0) << i;
        }
        EXPECT_LT(worst, sizeof(T) == 4 ? 1e-6 : 1e-14);
    }
}

// Predicted x gradients that are a unit impulse at every patch origin, the
// full shape and no regularisation: the raw kernel of a patch is the top-left
// 3 x 3 block of its observed tile over (1 + epsilon). Each patch is then
// thresholded at a twentieth of its own maximum.
TYPED_TEST(LensStepsTest, LensKernelsAreThresholdedPatchByPatch) {
    using T = TypeParam;
    using Block = std::vector<double>;
    struct Case {
        std::string name;
        Block tile0, tile1;
        unsigned char usePatchWeights, merge;
        std::vector<double> weights;
        Block expected0, expected1;
    };
    const Block zero(9, 0.0);
    const std::vector<Case> cases = {
        {"a weak patch keeps its shape", {1, 0.5, 0, 0, 0, 0, 0, 0, 0.04}, {0.04, 0.01, 0.001, 0, 0, 0, 0, 0, 0},
         0, 0, {}, {1 / 1.5, 0.5 / 1.5, 0, 0, 0, 0, 0, 0, 0}, {0.8, 0.2, 0, 0, 0, 0, 0, 0, 0}},
        {"a skipped patch stays zero", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0, 0}, 1, 0, {1, 0},
         {1, 0, 0, 0, 0, 0, 0, 0, 0}, zero},
        {"merged patches are equal", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 1, {},
         {0.5, 0, 0, 0, 0, 0, 0, 0, 0.5}, {0.5, 0, 0, 0, 0, 0, 0, 0, 0.5}},
    };
    CaptureSink sink;
    logging::setSinks(&sink, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->params->shape = 2;
        this->params->mergeTileKernels = c.merge;
        this->params->usePatchWeights = c.usePatchWeights;
        this->params->patchWeights = c.weights.empty() ? RawImage<T>() : imageOf<T>(c.weights, Size(2, 1));
        const PredictionResult<T> prediction = twoTilePrediction<T>(c.tile0, c.tile1);
        Windows<T> windows(this->bundle, Size(16, 8), Size(2, 1), 0, 0.0);
        const BatchImage<T> start(Size(2, 1), RawImage<T>(Size(3, 3), T(1)));
        sink.take();
        const BatchImage<T> result =
            this->estimation.estimateLensKernels(start, prediction, windows, this->params.get());
        ASSERT_EQ(result.size, Size(2, 1));
        for (int t = 0; t < 2; ++t) {
            const Block& want = t == 0 ? c.expected0 : c.expected1;
            const std::vector<double> got = valuesOf(result.images[t]);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "patch " << t << " element " << i;
        }
        const std::vector<CapturedRecord> records = sink.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, "Performing motion blur estimation step ");
    }
    logging::setSinks(nullptr, nullptr);

    this->params->shape = 3;
    this->params->usePatchWeights = 0;
    const RawImage<T> g(Size(16, 8), T(0));
    Windows<T> windows(this->bundle, Size(16, 8), Size(2, 1), 0, 0.0);
    expectStatus(thrownStatus([&] {
                     this->estimation.estimateLensKernels(BatchImage<T>(Size(2, 1), RawImage<T>(Size(3, 3), T(1))),
                                                          PredictionResult<T>(g, g, g, g, {}, {}), windows,
                                                          this->params.get());
                 }),
                 "Incorrect parameters", "shape2paddingOffset: unknown shape");
}

// ---- lens latent-image step -------------------------------------------------------------

// The mask enters only with its flag set and some pixel excluded (then the
// observation is blended with its blurred form near its clipped samples); the
// result never holds a negative value.
TYPED_TEST(LensStepsTest, LatentStepUsesAMaskOnlyWhenItExcludesAPixel) {
    using T = TypeParam;
    const Size size(48, 32), grid(2, 1);
    const Plane scene = oracle::syntheticScene(48, 32, 4);
    std::vector<RawImage<T>> psfs = {oracle::toImage<T>(oracle::gaussianKernel(5, 0.8, 0.8)),
                                     oracle::toImage<T>(oracle::gaussianKernel(5, 1.6, 0.6, 0.7))};
    const BatchImage<T> kernels(grid, psfs);
    Windows<T> windows(this->bundle, size, grid, 1, 0.5);
    OverlapAddMatrix<T> blur(this->bundle, kernels, 1, 1, windows, nullptr, RawImage<T>(), false);
    // A clipped block: the blend changes only what lies near samples at 1.
    RawImage<T> observed = blur.mtimes(oracle::toImage<T>(scene));
    for (int y = 10; y < 14; ++y)
        for (int x = 20; x < 26; ++x) observed.data()[y * 48 + x] = T(1);
    const RawImage<T> zeros(size, T(0));
    const PredictionResult<T> prediction(zeros, zeros, zeros, zeros, {}, {});
    this->params->shape = 1;
    this->params->windowFunction = 1;
    this->params->latentStepParameter1 = T(0.01);

    auto run = [&](const SmartImage<T>& mask) {
        return oracle::toPlane(
            this->estimation.estimateLensLatentImage(kernels, observed, prediction, windows, this->params.get(), mask));
    };
    // Overlapping blocks may be added in any order: equal up to rounding.
    auto difference = [](const Plane& a, const Plane& b) {
        double worst = 0.0;
        for (std::size_t i = 0; i < a.v.size(); ++i) worst = std::max(worst, std::fabs(a.v[i] - b.v[i]));
        return worst;
    };
    const double rounding = sizeof(T) == 4 ? 1e-5 : 1e-12;
    const Plane plain = run(SmartImage<T>());
    for (double v : plain.v) EXPECT_GE(v, 0.0);
    // Flag set, no pixel excluded: the observation enters unchanged.
    EXPECT_LT(difference(run(makeSmartImage(RawImage<T>(size, T(1))).conjugate()), plain), rounding);
    // Flag clear: the image is not looked at.
    EXPECT_LT(difference(run(makeSmartImage(RawImage<T>(size, T(0)))), plain), rounding);
    // Flag set with an excluded pixel: the blended observation enters.
    RawImage<T> mask(size, T(1));
    mask.data()[100] = T(0);
    const Plane masked = run(makeSmartImage(mask).conjugate());
    EXPECT_GT(difference(masked, plain), 1e-3);
    for (double v : masked.v) EXPECT_GE(v, 0.0);

    // The valid shape: the observation is smaller than the latent image and
    // cannot be blended; the step says so and deconvolves it unchanged.
    this->params->shape = 0;
    const RawImage<T> smaller = oracle::toImage<T>(oracle::crop(oracle::toPlane(observed), 2, 2, 44, 28));
    CaptureSink sink;
    logging::setSinks(&sink, nullptr);
    const auto runValid = [&](const SmartImage<T>& m) {
        return oracle::toPlane(
            this->estimation.estimateLensLatentImage(kernels, smaller, prediction, windows, this->params.get(), m));
    };
    const Plane validPlain = runValid(SmartImage<T>());
    EXPECT_TRUE(sink.take().empty());
    EXPECT_LT(difference(runValid(makeSmartImage(mask).conjugate()), validPlain), rounding);
    const std::vector<CapturedRecord> records = sink.take();
    logging::setSinks(nullptr, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_NE(records[0].text.find("WARNING in estimateLensLatentImage(): the saturation mask is not applied, the "
                                   "observed image is smaller than the latent image under the valid shape"),
              std::string::npos)
        << records[0].text;
}

// ---- lens iteration loop ------------------------------------------------------------------

template <typename T>
struct LoopInputs {
    std::deque<RawImage<T>> observed;
    std::deque<BatchImage<T>> kernels;
    std::deque<RawImage<T>> latents;
    SmartImageList<T> masks;
};

// Three 48 x 40 channels (the second a copy of the first times `scale`), a
// 2 x 2 grid of uniform 5 x 5 kernels, the observations as first latent images.
template <typename T>
LoopInputs<T> loopInputs(double scale = 1.0, unsigned int channels = 3) {
    LoopInputs<T> in;
    for (unsigned int c = 0; c < channels; ++c) {
        Plane p = oracle::syntheticScene(48, 40, c == 1 ? 0 : c);
        if (c == 1)
            for (double& v : p.v) v *= scale;
        const Plane blurred = oracle::blurReflect(p, oracle::gaussianKernel(5, 1.0, 1.0));
        in.observed.push_back(oracle::toImage<T>(blurred));
        in.latents.push_back(oracle::toImage<T>(blurred));
        in.kernels.push_back(BatchImage<T>(Size(2, 2), RawImage<T>(Size(5, 5), T(0.04))));
        in.masks.images.push_back(RawImage<T>(Size(48, 40), T(1)));
    }
    return in;
}

// The lens estimation as dravik sends it (host/Parameters.h) for a 5 x 5
// kernel on a 2 x 2 grid, without the border taper of the observations: the
// loop tapers the images it is given in place, so a second call on the same
// inputs would taper them twice, and two calls of one iteration would no
// longer equal one call of two (the decay check below).
template <typename T>
void loopSettings(CalculationParameters<T>& p) {
    p = CalculationParameters<T>{};
    setEstimationSettings(p, 5, 5, HostChoices::lensIterations);
    setLensSettings(p, 2, 2);
    p.prefilterInput = 0;
}

double maxDifference(const RawImage<double>& a, const RawImage<double>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.planeSize(); ++i) worst = std::max(worst, std::fabs(a.data()[i] - b.data()[i]));
    return worst;
}

// Progress: per iteration over C channels, 2 + 3C polls of the loop (zero
// counters and the iteration count), C polls of the latent steps' operator
// (four zeros) and one report; nothing with the switch clear. Log: one
// "Iteration" line and C "channel" lines per iteration.
TYPED_TEST(LensStepsTest, LoopProgressAndLog) {
    using T = TypeParam;
    LoopInputs<T> in = loopInputs<T>();
    loopSettings(*this->params);
    this->params->iterations = 2;
    this->params->progress = 1;
    this->params->verbose = 1;
    CaptureSink sink;
    logging::setSinks(&sink, nullptr);
    const std::deque<KernelEstimate<T>> estimates =
        this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 2, 3, *this->params, in.masks);
    std::vector<std::string> own;
    for (const CapturedRecord& r : sink.take())
        if (r.text.rfind("Iteration", 0) == 0 || r.text.rfind("channel", 0) == 0) own.push_back(r.text);
    logging::setSinks(nullptr, nullptr);
    EXPECT_EQ(own, (std::vector<std::string>{"Iteration 1 / 2 ", "channel 1 / 3 ", "channel 2 / 3 ", "channel 3 / 3 ",
                                             "Iteration 2 / 2 ", "channel 1 / 3 ", "channel 2 / 3 ",
                                             "channel 3 / 3 "}));
    ASSERT_EQ(estimates.size(), 3u);
    ASSERT_EQ(this->host.calls.size(), 2u * 15u);
    for (unsigned int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        int loopPolls = 0, operatorPolls = 0;
        for (std::size_t k = (i - 1) * 15; k < i * 15 - 1; ++k) {
            const auto& call = this->host.calls[k];
            ASSERT_EQ(call.iteration + call.level + call.levels, 0u);
            (call.iterationsPerLevel == 2 ? loopPolls : operatorPolls)++;
        }
        EXPECT_EQ(loopPolls, 11);
        EXPECT_EQ(operatorPolls, 3);
        const auto& report = this->host.calls[i * 15 - 1];
        EXPECT_EQ(report.iteration, i);
        EXPECT_EQ(report.level, 2u);
        EXPECT_EQ(report.iterationsPerLevel, 2u);
        EXPECT_EQ(report.levels, 3u);
    }

    this->host.calls.clear();
    this->params->progress = 0;
    this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks);
    EXPECT_TRUE(this->host.calls.empty());
}

// The weight map: written once, while it is empty; ones of psfGrid with the
// switch clear; a map already there is kept. No iteration: the latent images
// come back, the kernels scaled to unit sum (a finer level's resampled ones
// do not sum to 1), nothing is called and the map is not touched.
TYPED_TEST(LensStepsTest, LoopPatchWeightMap) {
    using T = TypeParam;
    LoopInputs<T> in = loopInputs<T>();
    loopSettings(*this->params);
    this->params->iterations = 0;
    this->params->progress = 1;
    this->params->usePatchWeights = 1;
    const std::deque<BatchImage<T>> sumTwo(3, BatchImage<T>(Size(2, 2), RawImage<T>(Size(5, 5), T(0.08))));
    const std::deque<KernelEstimate<T>> none =
        this->estimation.runLensIterations(in.observed, sumTwo, in.latents, 1, 1, *this->params, in.masks);
    ASSERT_EQ(none.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(none[c].latentImage.sharesBlockWith(in.latents[c]));
        EXPECT_EQ(none[c].kernels.size, Size(2, 2));
        ASSERT_EQ(none[c].kernels.images.size(), 4u);
        for (const RawImage<T>& k : none[c].kernels.images) {
            EXPECT_EQ(k.getSize(), Size(5, 5));
            for (T v : elements(k)) EXPECT_NEAR(static_cast<double>(v), 0.04, 1e-6);
        }
    }
    EXPECT_TRUE(this->host.calls.empty());
    EXPECT_EQ(this->params->patchWeights.getSize(), Size(0, 0));

    this->params->iterations = 2;
    this->params->progress = 0;
    this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks);
    const RawImage<T> measured = this->params->patchWeights;
    ASSERT_EQ(measured.getSize(), Size(2, 2));
    EXPECT_EQ(valuesOf(measured),
              valuesOf(this->estimation.measurePatches(
                  in.observed, Size(5, 5), Windows<T>(this->bundle, Size(48, 40), Size(2, 2), 1, 0.5), in.masks)));
    // A second call with the same block keeps the map, with the switch on or off.
    for (unsigned char use : {1, 0}) {
        this->params->usePatchWeights = use;
        this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks);
        EXPECT_TRUE(this->params->patchWeights.sharesBlockWith(measured));
    }
    this->params->patchWeights = RawImage<T>();
    this->params->usePatchWeights = 0;
    this->params->psfGrid = Size(2, 2);
    this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks);
    EXPECT_EQ(valuesOf(this->params->patchWeights), (std::vector<double>{1, 1, 1, 1}));
}

// Compared in double only: the loop's course is the same in both precisions.
class LensLoopTest : public LensStepsTest<double> {};

// The second channel predicts with the thresholds that the first channel's
// prediction returned: with two equal channels it ends where the channel ends
// alone; after a channel of a hundredth of the contrast it does not.
TEST_F(LensLoopTest, LoopSharesThresholdsAcrossChannels) {
    using T = double;
    loopSettings(*this->params);
    this->params->iterations = 1;
    auto secondKernel = [&](double firstScale) {
        LoopInputs<T> in = loopInputs<T>(1.0, 2);
        if (firstScale != 1.0) {
            Plane p = oracle::toPlane(in.observed[0]);
            for (double& v : p.v) v *= firstScale;
            in.observed[0] = oracle::toImage<T>(p);
            in.latents[0] = oracle::toImage<T>(p);
        }
        return this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks)[1]
            .kernels[0];
    };
    LoopInputs<T> alone = loopInputs<T>(1.0, 2);
    alone.observed.pop_front();
    alone.latents.pop_front();
    alone.kernels.pop_front();
    alone.masks.images.pop_front();
    const RawImage<T> own = this->estimation
                                .runLensIterations(alone.observed, alone.kernels, alone.latents, 1, 1, *this->params,
                                                   alone.masks)[0]
                                .kernels[0];
    // Channel 0 of loopInputs is scene 0 as well: two equal channels.
    EXPECT_LT(maxDifference(secondKernel(1.0), own), 1e-9);
    EXPECT_GT(maxDifference(secondKernel(0.01), own), 1e-3);
}

// Decay: iteration 2 of a level runs with the thresholds and filter strengths
// of iteration 1 times the decay, and the parameter block is not changed, so
// two iterations equal one iteration followed by one more from decayed settings.
TEST_F(LensLoopTest, LoopDecaysWithinTheLevelOnly) {
    using T = double;
    loopSettings(*this->params);
    this->params->decay = 0.5;
    this->params->predictionThresholds.usefulnessThresholds.assign(4, 0.3);
    this->params->predictionThresholds.gradientThresholds.assign(4, 0.05);
    const CalculationParameters<T> before = *this->params;

    LoopInputs<T> in = loopInputs<T>(1.0, 1);
    this->params->iterations = 2;
    const KernelEstimate<T> two =
        this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks)[0];
    EXPECT_EQ(this->params->predictionThresholds.gradientThresholds, before.predictionThresholds.gradientThresholds);
    EXPECT_EQ(this->params->denoiseParameters.bilateralRangeSigma, before.denoiseParameters.bilateralRangeSigma);
    EXPECT_EQ(this->params->denoiseParameters.shockStep, before.denoiseParameters.shockStep);

    this->params->iterations = 1;
    const KernelEstimate<T> first =
        this->estimation.runLensIterations(in.observed, in.kernels, in.latents, 1, 1, *this->params, in.masks)[0];
    auto stepFrom = [&](double decay) {
        CalculationParameters<T> next = *this->params;
        for (double& t : next.predictionThresholds.usefulnessThresholds) t *= decay;
        for (double& t : next.predictionThresholds.gradientThresholds) t *= decay;
        next.denoiseParameters.bilateralRangeSigma *= decay;
        next.denoiseParameters.shockStep *= decay;
        return this->estimation.runLensIterations(in.observed, {first.kernels}, {first.latentImage}, 1, 1, next,
                                                  in.masks)[0];
    };
    const KernelEstimate<T> decayed = stepFrom(0.5);
    const KernelEstimate<T> undecayed = stepFrom(1.0);
    EXPECT_LT(maxDifference(two.latentImage, decayed.latentImage), 1e-9);
    EXPECT_LT(maxDifference(two.kernels[0], decayed.kernels[0]), 1e-9);
    EXPECT_GT(maxDifference(two.latentImage, undecayed.latentImage), 1e-4);
}

}  // namespace
