// The lens estimation driver: refusals before any work, the channel modes of
// the result, the first kernels, the level masks, and the estimation end to end
// on a photograph blurred by a radially varying PSF field.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/IResizeEngine.h"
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

// The lens estimation as dravik sends it (host/Parameters.h) for `grid` and a
// kernel of `kernel`, but with two pyramid levels (coarsest kernel `kernel` -
// 4) of three iterations, where the host starts from 5 x 5 with seven
// iterations per level: that keeps the end-to-end case within seconds.
template <typename T>
std::unique_ptr<CalculationParameters<T>> lensParameters(const Size& grid, unsigned int kernel) {
    auto p = std::make_unique<CalculationParameters<T>>();
    setEstimationSettings(*p, kernel, kernel, 3);
    setLensSettings(*p, grid.first, grid.second);
    p->minKernelSize = Size(kernel - 4, kernel - 4);
    return p;
}

// A photograph of `channels` interleaved channels, channel c a scene of its own
// blurred by channel c's radial PSF field through the overlap-add operator.
template <typename T>
struct BlurredPhotograph {
    RawImage<T> input;
    std::vector<std::vector<Plane>> truth;  // per channel, per patch (row-major)
    SmartImageList<T> masks;                // ones, flag clear
};

template <typename T>
BlurredPhotograph<T> blurredPhotograph(int width, int height, const Size& grid, int kernel, unsigned int channels) {
    ICalculationStepsDelegate<T>* bundle = installedBundle<T>();
    BlurredPhotograph<T> photo;
    photo.input = RawImage<T>(Size(width, height), channels);
    for (unsigned int c = 0; c < channels; ++c) {
        const Plane scene = oracle::syntheticScene(width, height, 7 + c);
        photo.truth.push_back(oracle::radialPsfField(grid.first, grid.second, kernel, width, height, c));
        std::vector<RawImage<T>> psfs;
        for (const Plane& p : photo.truth.back()) psfs.push_back(oracle::toImage<T>(p));
        Windows<T> windows(bundle, Size(width, height), grid, 1, 0.5);
        OverlapAddMatrix<T> blur(bundle, BatchImage<T>(grid, psfs), 1, 1, windows, nullptr, RawImage<T>(), false);
        const RawImage<T> blurred = blur.mtimes(oracle::toImage<T>(scene));
        for (std::size_t i = 0; i < blurred.planeSize(); ++i) photo.input.data()[i * channels + c] = blurred.data()[i];
        photo.masks.images.push_back(RawImage<T>(Size(width, height), T(1)));
    }
    return photo;
}

template <typename T>
class LensEstimationTest : public ::testing::Test {
protected:
    LensEstimationTest() : bundle(installedBundle<T>()), estimation(bundle, &host) {}

    // A small, fast configuration: 48 x 40, three channels, 2 x 2 grid, one
    // level of one iteration.
    void smallCase(unsigned int channels = 3) {
        photo = blurredPhotograph<T>(48, 40, Size(2, 2), 5, channels);
        params = lensParameters<T>(Size(2, 2), 5);
        params->minKernelSize = Size(5, 5);
        params->iterations = 1;
    }

    ICalculationStepsDelegate<T>* bundle;
    RecordingProgress host;
    CPUEstimationWorkflow<T> estimation;
    BlurredPhotograph<T> photo;
    std::unique_ptr<CalculationParameters<T>> params;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LensEstimationTest, Precisions);

// A 480 x 320 photograph, three channels, a 4 x 2 grid of radially growing,
// per-channel PSFs: the estimated grids match the true ones (the uniform
// first kernels reach a median of about 0.33), with and without patch weights.
TYPED_TEST(LensEstimationTest, RecoversARadialPsfFieldPerChannel) {
    using T = TypeParam;
    const Size grid(4, 2);
    const BlurredPhotograph<T> photo = blurredPhotograph<T>(480, 320, grid, 15, 3);
    // Patch weights on in both precisions; off in double only, to keep the run short.
    for (unsigned char use : {1, 0}) {
        if (use == 0 && sizeof(T) == 4) continue;
        SCOPED_TRACE(use ? "patch weights on" : "patch weights off");
        auto params = lensParameters<T>(grid, 15);
        params->usePatchWeights = use;
        const std::deque<BatchImage<T>> grids = this->estimation.estimateLensBlur(photo.input, *params, photo.masks);
        ASSERT_EQ(grids.size(), 3u);
        for (const BatchImage<T>& g : grids) {
            ASSERT_EQ(g.size, grid);
            ASSERT_EQ(g.images.size(), grid.area());
            for (const RawImage<T>& k : g.images) {
                EXPECT_EQ(k.getSize(), Size(15, 15));
                EXPECT_NEAR(oracle::toPlane(k).sum(), 1.0, 1e-4);
            }
        }
        EXPECT_GE(medianNcc(grids, photo.truth), 0.8);
        // The map stays in the parameter block: measured 0/1 weights with the
        // switch on (one or more per mirror group), ones with it off.
        ASSERT_EQ(params->patchWeights.getSize(), grid);
        const Plane w = oracle::toPlane(params->patchWeights);
        for (double v : w.v) EXPECT_TRUE(v == 0.0 || v == 1.0);
        if (use) {
            EXPECT_GE(w.at(0, 0) + w.at(3, 0) + w.at(0, 1) + w.at(3, 1), 1.0);
            EXPECT_GE(w.at(1, 0) + w.at(2, 0) + w.at(1, 1) + w.at(2, 1), 1.0);
        } else {
            EXPECT_EQ(w.sum(), 8.0);
        }
    }
}

TYPED_TEST(LensEstimationTest, ChannelModesFillTheThreeGrids) {
    using T = TypeParam;
    struct Case {
        std::string name;
        unsigned int channels, mode;
        int filled;       // grids holding an estimate
        bool allChannel0;  // every filled grid is channel 0's
    };
    const std::vector<Case> cases = {
        {"three channels, mode 3", 3, 3, 3, false},
        {"three channels, mode 0", 3, 0, 3, true},
        {"three channels, mode 4", 3, 4, 3, true},
        {"one channel, mode 3", 1, 3, 1, true},
        {"one channel, mode 4", 1, 4, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->smallCase(c.channels);
        this->params->channelMode = c.mode;
        const std::deque<BatchImage<T>> grids =
            this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks);
        ASSERT_EQ(grids.size(), 3u);
        for (int g = 0; g < 3; ++g) {
            if (g >= c.filled) {
                EXPECT_EQ(grids[g].size, Size(0, 0));
                EXPECT_TRUE(grids[g].images.empty());
                EXPECT_EQ(grids[g].index, -1);
                continue;
            }
            ASSERT_EQ(grids[g].size, Size(2, 2));
            if (g > 0) {
                EXPECT_EQ(grids[g].images[0].sharesBlockWith(grids[0].images[0]), c.allChannel0);
            }
        }
    }
}

// Refused before any work: nothing is written and the host hears nothing.
TYPED_TEST(LensEstimationTest, RefusalsBeforeAnyWork) {
    using T = TypeParam;
    struct Case {
        std::string name;
        std::function<void(CalculationParameters<T>&, RawImage<T>&, SmartImageList<T>&)> change;
        std::string title, message;
    };
    const std::string incorrect = "Incorrect parameters", configuration = "Incorrect configuration parameters";
    const std::vector<Case> cases = {
        {"empty input", [](auto&, RawImage<T>& in, auto&) { in = RawImage<T>(); }, incorrect,
         "estimateLensBlur: input image cannot be empty"},
        {"mask list shorter than the channels", [](auto&, auto&, SmartImageList<T>& m) { m.images.pop_back(); },
         incorrect, "estimateLensBlur: the mask list must hold one mask per channel"},
        {"four channels under mode 3",
         [](auto&, RawImage<T>& in, SmartImageList<T>& m) {
             in = RawImage<T>(in.getSize(), 4u, true);
             m.images.push_back(m.images[0]);
         },
         incorrect, "estimateLensBlur: channel mode 3 takes at most three channels"},
        {"empty grid", [](CalculationParameters<T>& p, auto&, auto&) { p.psfGrid = Size(0, 2); }, incorrect,
         "estimateLensBlur: psfGrid must not be empty"},
        {"weight map of another area",
         [](CalculationParameters<T>& p, auto&, auto&) { p.patchWeights = RawImage<T>(Size(3, 1), T(1)); },
         configuration, "estimateLensBlur: the patch weight map must hold one value per patch of the grid"},
        {"weight map of another area, switch clear",
         [](CalculationParameters<T>& p, auto&, auto&) {
             p.usePatchWeights = 0;
             p.patchWeights = RawImage<T>(Size(2, 3), T(1));
         },
         configuration, "estimateLensBlur: the patch weight map must hold one value per patch of the grid"},
        {"overlap 1", [](CalculationParameters<T>& p, auto&, auto&) { p.overlap = 1.0; }, configuration,
         "estimateLensBlur: overlap must lie in [0, 1)"},
        {"scale step 1", [](CalculationParameters<T>& p, auto&, auto&) { p.scaleStep = T(1); }, configuration,
         "estimateLensBlur: scaleStep must be positive, finite and not 1"},
        {"scale step just above 1",
         [](CalculationParameters<T>& p, auto&, auto&) {
             p.kernelSize = Size(9, 9);  // from 5: about 5.9e6 levels
             p.scaleStep = T(1.0000001);
         },
         configuration,
         "estimateLensBlur: scaleStep is too close to 1: the pyramid would have more than 1000 levels"},
        {"initial latent image of the level size",
         [](CalculationParameters<T>& p, auto&, auto&) { p.initialLatentImage = RawImage<T>(Size(24, 20), T(0)); },
         configuration, "Size mismatch when initializing clean image"},
        {"shape full", [](CalculationParameters<T>& p, auto&, auto&) { p.shape = 2; }, configuration,
         "Cannot calculate size - incorrect shape passed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->smallCase();
        this->params->usePatchWeights = 1;
        this->params->progress = 1;
        RawImage<T> input = this->photo.input;
        SmartImageList<T> masks = this->photo.masks;
        c.change(*this->params, input, masks);
        const RawImage<T> weightsBefore = this->params->patchWeights;
        this->host.calls.clear();
        expectStatus(thrownStatus([&] { this->estimation.estimateLensBlur(input, *this->params, masks); }), c.title,
                     c.message);
        EXPECT_TRUE(this->host.calls.empty());
        EXPECT_EQ(this->params->patchWeights.getSize(), weightsBefore.getSize());
    }
}

// An odd grid cannot be folded into mirror groups: the measured map fails
// ("Fold") and nothing is stored; with the switch clear the map is ones.
TYPED_TEST(LensEstimationTest, OddGridsAndThePatchWeightSwitch) {
    using T = TypeParam;
    this->smallCase();
    this->params->psfGrid = Size(3, 3);
    this->params->usePatchWeights = 1;
    expectStatus(thrownStatus([&] {
                     this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks);
                 }),
                 "Fold", "Image has to be even sized");
    EXPECT_EQ(this->params->patchWeights.getSize(), Size(0, 0));

    this->params->usePatchWeights = 0;
    const std::deque<BatchImage<T>> grids =
        this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks);
    EXPECT_EQ(grids[0].size, Size(3, 3));
    ASSERT_EQ(this->params->patchWeights.getSize(), Size(3, 3));
    for (double v : oracle::toPlane(this->params->patchWeights).v) EXPECT_EQ(v, 1.0);
}

// The host's initial kernels keep their own grid; a cancel request stops the
// call with the cancel status and leaves the map the loop wrote.
TYPED_TEST(LensEstimationTest, InitialKernelsAndCancellation) {
    using T = TypeParam;
    this->smallCase();
    this->params->initialKernels = BatchImage<T>(Size(4, 2), RawImage<T>(Size(3, 3), T(1) / T(9)));
    const std::deque<BatchImage<T>> grids =
        this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks);
    for (const BatchImage<T>& g : grids) {
        EXPECT_EQ(g.size, Size(4, 2));
        EXPECT_EQ(g.images[0].getSize(), Size(5, 5));
    }

    this->smallCase();
    this->params->progress = 1;
    this->params->usePatchWeights = 1;
    this->host.cancelAt = 3;
    const Status s =
        thrownStatus([&] { this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks); });
    EXPECT_TRUE(s.isCancelled);
    EXPECT_FALSE(s.isError);
    EXPECT_EQ(this->host.calls.size(), 4u);
    EXPECT_EQ(this->params->patchWeights.getSize(), Size(2, 2));
}

// The driver's own log lines with verbose set, in order; none with it clear
// (the kernel step's record is written either way).
TYPED_TEST(LensEstimationTest, DriverLog) {
    this->smallCase(1);
    CaptureSink sink;
    logging::setSinks(&sink, nullptr);
    for (unsigned char verbose : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(verbose));
        this->params->verbose = verbose;
        this->estimation.estimateLensBlur(this->photo.input, *this->params, this->photo.masks);
        std::vector<std::string> lines;
        for (const CapturedRecord& r : sink.take())
            if (r.text != "Performing motion blur estimation step ") lines.push_back(r.text);
        if (verbose) {
            ASSERT_GE(lines.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                      (std::vector<std::string>{"Building image pyramid ", "1 scales ",
                                                "Scale 1 with sf= 5 x 5 csf= 2 x 2 and sy= 48 x 40 ",
                                                "Initialization "}));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    logging::setSinks(nullptr, nullptr);
}

TYPED_TEST(LensEstimationTest, FirstKernelGrids) {
    using T = TypeParam;
    auto params = std::make_unique<CalculationParameters<T>>();
    params->psfGrid = Size(3, 2);
    for (int channels : {3, 1, 0, -1}) {
        SCOPED_TRACE(channels);
        const std::deque<BatchImage<T>> grids =
            this->estimation.initializeLensKernels(Size(5, 3), params.get(), channels);
        ASSERT_EQ(grids.size(), static_cast<std::size_t>(std::max(channels, 0)));
        for (const BatchImage<T>& g : grids) {
            EXPECT_EQ(g.size, Size(3, 2));
            ASSERT_EQ(g.images.size(), 6u);
            EXPECT_TRUE(g.images[5].sharesBlockWith(grids[0].images[0]));
            for (T v : elements(g.images[0])) EXPECT_EQ(v, static_cast<T>(1.0 / 15.0));
        }
    }
}

// Level masks: 0/1 after linear resampling when the flag is set (a value equal
// to the level 0.001 counts as saturated, one above it as usable); the list as
// it is when the flag is clear.
TYPED_TEST(LensEstimationTest, LevelMasks) {
    using T = TypeParam;
    const T level = static_cast<T>(0.001);
    const T above = std::nextafter(level, T(1));
    SmartImageList<T> masks;
    masks.flag = true;
    masks.images = {RawImage<T>(Size(40, 30), level), RawImage<T>(Size(40, 30), above)};
    const SmartImageList<T> scaled = this->estimation.scaleEstimationMasks(masks, Size(17, 13));
    ASSERT_TRUE(scaled.flag);
    ASSERT_EQ(scaled.images.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(scaled.images[i].getSize(), Size(17, 13));
        for (T v : elements(scaled.images[i])) EXPECT_EQ(v, i == 0 ? T(0) : T(1));
    }
    EXPECT_EQ(masks.images[0].getSize(), Size(40, 30));

    masks.flag = false;
    const SmartImageList<T> kept = this->estimation.scaleEstimationMasks(masks, Size(17, 13));
    EXPECT_FALSE(kept.flag);
    ASSERT_EQ(kept.images.size(), 2u);
    EXPECT_TRUE(kept.images[0].sharesBlockWith(masks.images[0]));
    EXPECT_EQ(kept.images[1].getSize(), Size(40, 30));
}

// Which pixels the patch weight map counts as usable must not hinge on the last
// bit of the resampler: masks of ones stay exactly 1 at every level of the
// end-to-end pyramid, through the level masks (linear, flag set) and through
// the weight map's own cubic resampling of the full-size masks (flag clear).
TYPED_TEST(LensEstimationTest, MasksOfOnesStayExactAtEveryLevel) {
    using T = TypeParam;
    auto params = lensParameters<T>(Size(4, 2), 15);
    const Size input(480, 320);
    const int n = this->estimation.numberOfScales(params->kernelSize, params.get());
    ASSERT_GE(n, 2);
    IResizeEngine<T>* resize = this->bundle->getResizeEngine();
    SmartImageList<T> masks;
    masks.images = {RawImage<T>(input, T(1))};
    for (int s = 1; s <= n; ++s) {
        SCOPED_TRACE(s);
        const Size observed =
            std::get<0>(this->estimation.scaleParameters(input, params->kernelSize, n, s, params.get()));
        masks.flag = true;
        const RawImage<T> level = this->estimation.scaleEstimationMasks(masks, observed).images[0];
        const std::vector<RawImage<T>> images = {level, resize->resample(level, observed, ResampleCubic),
                                                 resize->resample(masks.images[0], observed, ResampleCubic)};
        for (const RawImage<T>& image : images) {
            EXPECT_EQ(image.getSize(), observed);
            for (T v : elements(image)) ASSERT_EQ(v, T(1));
        }
    }
}

}  // namespace
