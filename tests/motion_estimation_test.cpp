// The motion estimation from its entry: settings refused before any work, the
// pyramid's records and tile grids, progress polls and cancellation, and blind
// recovery of a known camera-shake kernel in both precisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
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

std::vector<std::string> texts(const std::vector<CapturedRecord>& records) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : records) out.push_back(r.text);
    return out;
}

template <typename T>
class MotionEstimationTest : public ::testing::Test {
protected:
    MotionEstimationTest() : bundle(installedBundle<T>()), params(motionParameters<T>()) {
        logging::setSinks(&sink, nullptr);
    }
    ~MotionEstimationTest() override { logging::setSinks(nullptr, nullptr); }

    // A 1100 x 40 scene, kernel 9, minimum 5, step 2: level 1 is 550 x 20 with
    // a 5 x 5 kernel on one tile, level 2 the full image with a 9 x 9 kernel on
    // two tiles (a tile side of at most 1024 holds half the width).
    void useTwoLevelWideScene(unsigned int iterations) {
        Plane scene = oracle::blurReflect(oracle::syntheticScene(1100, 40, 5, 40), oracle::gaussianKernel(5, 1, 1));
        observed = oracle::toImage<T>(scene);
        params->kernelSize = Size(9, 9);
        params->minKernelSize = Size(5, 5);
        params->scaleStep = T(2);
        params->iterations = iterations;
    }

    ICalculationStepsDelegate<T>* bundle;
    std::unique_ptr<CalculationParameters<T>> params;
    RawImage<T> observed;
    CaptureSink sink;
    RecordingProgress host;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MotionEstimationTest, Precisions);

// Every refused setting is refused before any work: no record, no progress
// call, the tile grid in the parameter block untouched.
TYPED_TEST(MotionEstimationTest, RefusesSettingsBeforeAnyWork) {
    using T = TypeParam;
    using Params = CalculationParameters<T>;
    const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
    const std::string configuration = "Incorrect configuration parameters";
    const std::string weights = "estimateMotionBlur: kernelRegularization and latentStepParameter2 "
                                "must be finite and not negative";
    const std::string step = "estimateMotionBlur: scaleStep must be positive, finite and not 1";
    const std::string tooLong = "estimateMotionBlur: scaleStep is too close to 1: the pyramid would have more "
                                "than 1000 levels";
    struct Case {
        std::string name;
        std::function<void(Params&)> change;
        RawImage<T> observed;
        SmartImage<T> mask;
        std::string title, message;
    };
    const RawImage<T> image(Size(40, 30), T(0.5));
    const auto plain = [](Params&) {};
    const std::vector<Case> cases = {
        {"empty observation", plain, RawImage<T>(), SmartImage<T>(), "Incorrect parameters",
         "estimateMotionBlur: observed image cannot be empty"},
        {"mask of another size", plain, image, makeSmartImage(RawImage<T>(Size(30, 30), T(1))).conjugate(),
         "Incorrect parameters", "estimateMotionBlur: mask must have the size of the observed image"},
        {"negative overlap", [](Params& p) { p.overlap = -0.1; }, image, {}, configuration,
         "estimateMotionBlur: overlap must lie in [0, 1)"},
        {"overlap 1", [](Params& p) { p.overlap = 1.0; }, image, {}, configuration,
         "estimateMotionBlur: overlap must lie in [0, 1)"},
        {"NaN overlap", [](Params& p) { p.overlap = std::nan(""); }, image, {}, configuration,
         "estimateMotionBlur: overlap must lie in [0, 1)"},
        {"kernel width 0", [](Params& p) { p.kernelSize = Size(0, 9); }, image, {}, configuration,
         "estimateMotionBlur: kernel sizes must not be empty"},
        {"minimum height 0", [](Params& p) { p.minKernelSize = Size(5, 0); }, image, {}, configuration,
         "estimateMotionBlur: kernel sizes must not be empty"},
        {"step 1", [](Params& p) { p.scaleStep = 1; }, image, {}, configuration, step},
        {"step 0", [](Params& p) { p.scaleStep = 0; }, image, {}, configuration, step},
        {"negative step", [](Params& p) { p.scaleStep = -2; }, image, {}, configuration, step},
        {"infinite step", [inf](Params& p) { p.scaleStep = inf; }, image, {}, configuration, step},
        {"NaN step", [nan](Params& p) { p.scaleStep = nan; }, image, {}, configuration, step},
        // Kernel 9 from 5: 1 + ln(9/5) / ln(1 + 1e-7) is about 5.9e6 levels, and
        // 1 + ln 1.8 / ln 1.0005 about 1177.
        {"step just above 1", [](Params& p) { p.scaleStep = T(1.0000001); }, image, {}, configuration, tooLong},
        {"step 1.0005", [](Params& p) { p.scaleStep = T(1.0005); }, image, {}, configuration, tooLong},
        {"negative kernel regularisation", [](Params& p) { p.kernelRegularization = -1; }, image, {}, configuration,
         weights},
        {"infinite gradient weight", [inf](Params& p) { p.gradientWeight = inf; }, image, {}, configuration,
         "estimateMotionBlur: gradientWeight cannot be infinite"},
        {"infinite latent constant", [inf](Params& p) { p.latentStepParameter2 = inf; }, image, {}, configuration,
         weights},
        {"weight map of another area", [](Params& p) {
             p.usePatchWeights = 1;
             p.patchWeights = RawImage<T>(Size(2, 1), T(1));
         }, image, {}, configuration, "patchWeights: the weight map must hold one value per tile of the grid"},
        {"full shape", [](Params& p) { p.shape = 2; }, image, {}, configuration,
         "Cannot calculate size - incorrect shape passed"},
        {"kernel below the minimum", [](Params& p) { p.minKernelSize = Size(41, 41); }, image, {}, "Size overflow",
         "Size cannot be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->params = motionParameters<T>();
        this->params->kernelSize = Size(9, 9);
        this->params->progress = 1;
        this->params->verbose = 1;
        this->params->psfGrid = Size(7, 7);
        c.change(*this->params);
        this->host.calls.clear();
        this->sink.take();
        CPUEstimationWorkflow<T> workflow(this->bundle, &this->host);
        expectStatus([&] { workflow.estimateMotionBlur(c.observed, this->params.get(), c.mask); }, c.title,
                     c.message);
        EXPECT_TRUE(this->host.calls.empty());
        EXPECT_TRUE(this->sink.take().empty());
        EXPECT_EQ(this->params->psfGrid, Size(7, 7));
    }
}

// Settings the estimation runs, refusal-free: pyramids of tens and hundreds of
// levels (kernel 9 from 5 at step 1.07: 10 levels; kernel 31 from 5 at step
// 1.005: 367), and a gradient weight of 0, below 0 or NaN (no gradient term).
TYPED_TEST(MotionEstimationTest, SensibleSettingsAreAccepted) {
    using T = TypeParam;
    using Params = CalculationParameters<T>;
    const std::vector<std::pair<const char*, std::function<void(Params&)>>> cases = {
        {"step 1.07", [](Params& p) { p.scaleStep = T(1.07); }},
        {"step 1.005, kernel 31", [](Params& p) {
             p.scaleStep = T(1.005);
             p.kernelSize = Size(31, 31);
         }},
        {"gradient weight 0", [](Params& p) { p.gradientWeight = T(0); }},
        {"gradient weight -1", [](Params& p) { p.gradientWeight = T(-1); }},
        {"gradient weight NaN", [](Params& p) { p.gradientWeight = std::numeric_limits<T>::quiet_NaN(); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto params = motionParameters<T>();
        params->kernelSize = Size(9, 9);
        change(*params);
        EXPECT_NO_THROW(CPUEstimationWorkflow<T>::checkEstimationSettings(params.get(), "estimateMotionBlur"));
    }
}

// A photograph with a NaN pixel never gives a success: without iterations the
// latent image is not finite, with them a step refuses the kernel it made.
TYPED_TEST(MotionEstimationTest, ANonFiniteResultIsAnError) {
    using T = TypeParam;
    Plane scene = oracle::syntheticScene(48, 40, 3);
    scene.at(20, 20) = std::numeric_limits<double>::quiet_NaN();
    this->params->kernelSize = Size(5, 5);
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    for (unsigned int iterations : {0u, 1u}) {
        SCOPED_TRACE(iterations);
        this->params->iterations = iterations;
        const Status s = thrownStatus(
            [&] { workflow.estimateMotionBlur(oracle::toImage<T>(scene), this->params.get(), SmartImage<T>()); });
        EXPECT_TRUE(s.isError);
        if (iterations == 0)
            expectStatus(s, "Calculation error", "estimateMotionBlur: the estimated latent image is not finite");
    }
    // Without iterations the host's initial kernels are the result: one NaN
    // among them is refused, the finite latent image notwithstanding.
    RawImage<T> kernel(Size(5, 5), T(0.04));
    kernel.data()[7] = std::numeric_limits<T>::quiet_NaN();
    this->params->initialKernels = BatchImage<T>(Size(1, 1), kernel);
    this->params->minKernelSize = Size(5, 5);
    this->params->iterations = 0;
    const RawImage<T> clean = oracle::toImage<T>(oracle::syntheticScene(48, 40, 3));
    expectStatus([&] { workflow.estimateMotionBlur(clean, this->params.get(), SmartImage<T>()); }, "Calculation error",
                 "estimateMotionBlur: the estimated kernels are not finite");
}

// With a saturation mask present the latent-image step deconvolves the
// observation blended with its blur around full-scale pixels: the same as the
// step without a mask on the blend computed directly, (1 - M) x + M (k * x),
// M the full-scale mask spread by the kernel's normalised autocorrelation and
// clipped at 1.
TYPED_TEST(MotionEstimationTest, LatentStepWithAMaskDeconvolvesTheBlend) {
    using T = TypeParam;
    const int width = 64, height = 48;
    oracle::Random rng(61);
    Plane x(width, height);
    for (double& v : x.v) v = rng.uniform(0.0, 0.9);
    for (const auto& [px, py] : {std::pair{20, 15}, std::pair{21, 15}, std::pair{44, 30}}) x.at(px, py) = 1.0;
    const Plane k = oracle::randomWalkKernel(5, 62);
    Plane mask(width, height);
    for (std::size_t i = 0; i < x.v.size(); ++i) mask.v[i] = x.v[i] >= 1.0 ? 1.0 : 0.0;
    const Plane spread = oracle::convolve(mask, oracle::normalisedAutocorrelation(k), 1);
    const Plane blurred = oracle::convolve(x, k, 1);
    Plane blend = x;
    for (std::size_t i = 0; i < x.v.size(); ++i) {
        const double m = std::min(1.0, spread.v[i]);
        blend.v[i] = (1.0 - m) * x.v[i] + m * blurred.v[i];
    }

    this->params->shape = 1;
    this->params->windowFunction = 0;
    this->params->latentStepParameter1 = T(0);
    this->params->latentStepParameter2 = T(0.05);
    const RawImage<T> zero(Size(width, height), T(0));
    const PredictionResult<T> prediction(zero, zero, zero, zero, {}, {});
    const BatchImage<T> kernels(Size(1, 1), oracle::toImage<T>(k));
    const SmartImage<T> present = makeSmartImage(RawImage<T>(Size(width, height), T(1))).conjugate();
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    Windows<T> windows(this->bundle, Size(width, height), Size(1, 1), 0, 0.0);
    const auto step = [&](const Plane& observed, const SmartImage<T>& mask) {
        return oracle::toPlane(workflow.estimateLatentImage(kernels, oracle::toImage<T>(observed), prediction, windows,
                                                            this->params.get(), mask));
    };
    const Plane got = step(x, present);
    const Plane expected = step(blend, SmartImage<T>());
    const Plane unblended = step(x, SmartImage<T>());
    double error = 0.0, change = 0.0;
    for (std::size_t i = 0; i < got.v.size(); ++i) {
        error = std::max(error, std::fabs(got.v[i] - expected.v[i]));
        change = std::max(change, std::fabs(got.v[i] - unblended.v[i]));
    }
    EXPECT_LT(error, (std::is_same_v<T, float> ? 1e-4 : 1e-10));
    EXPECT_GT(change, 0.05);
}

// Under the valid shape the observation is smaller than the latent image and
// cannot be blended: every latent step of the estimation says so, once; under
// the same shape no step does.
TYPED_TEST(MotionEstimationTest, ValidShapeSkipsTheBlendWithAWarning) {
    using T = TypeParam;
    const std::string warning = "WARNING in estimateLatentImage(): the saturation mask is not applied, the observed "
                                "image is smaller than the latent image under the valid shape";
    this->useTwoLevelWideScene(1);  // two levels, one iteration each
    const SmartImage<T> present = makeSmartImage(RawImage<T>(this->observed.getSize(), T(1))).conjugate();
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    for (const unsigned int shape : {0u, 1u}) {
        SCOPED_TRACE(shape);
        this->params->shape = shape;
        this->sink.take();
        workflow.estimateMotionBlur(this->observed, this->params.get(), present);
        std::size_t warnings = 0;
        for (const CapturedRecord& r : this->sink.take())
            warnings += r.level == 1 && r.text.find(warning) != std::string::npos;
        EXPECT_EQ(warnings, shape == 0 ? 2u : 0u);
    }
}

// The records of the driver and the loop, the tile grid of each level in the
// parameter block and in the result, and the sizes of the result.
TYPED_TEST(MotionEstimationTest, TwoLevelsWithAGrowingTileGrid) {
    using T = TypeParam;
    this->useTwoLevelWideScene(1);
    this->params->verbose = 1;
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    const KernelEstimate<T> estimate = workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>());
    const std::vector<std::string> expected = {
        "Building image pyramid ",
        "2 scales ",
        "Scale 1 with sf= 5 x 5 csf= 1 x 1 and sy= 550 x 20 ",
        "Initialization ",
        "Iteration 1 / 1 ",
        "Performing motion blur estimation step ",
        "Performing latent image estimation step ",
        "Scale 2 with sf= 9 x 9 csf= 2 x 1 and sy= 1100 x 40 ",
        "Iteration 1 / 1 ",
        "Performing motion blur estimation step ",
        "Performing latent image estimation step ",
    };
    EXPECT_EQ(texts(this->sink.take()), expected);
    EXPECT_EQ(this->params->psfGrid, Size(2, 1));
    EXPECT_EQ(estimate.kernels.size, Size(2, 1));
    ASSERT_EQ(estimate.kernels.images.size(), 2u);
    for (const RawImage<T>& k : estimate.kernels.images) {
        EXPECT_EQ(k.getSize(), Size(9, 9));
        EXPECT_NEAR(oracle::toPlane(k).sum(), 1.0, 1e-5);
    }
    EXPECT_EQ(estimate.latentImage.getSize(), Size(1100, 40));

    // Quiet: only the kernel step's own record, once per iteration.
    this->params->verbose = 0;
    workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>());
    const std::vector<std::string> quiet(2, "Performing motion blur estimation step ");
    EXPECT_EQ(texts(this->sink.take()), quiet);
}

// The valid shape: the latent image is the observation grown by the kernel,
// and the latent step deconvolves the smaller observation with priors of the
// latent size.
TYPED_TEST(MotionEstimationTest, ValidShapeRunsOnTheLargerLatentImage) {
    using T = TypeParam;
    const Plane scene = oracle::blurReflect(oracle::syntheticScene(48, 40, 3), oracle::gaussianKernel(5, 1, 1));
    this->params->shape = 0;
    this->params->kernelSize = Size(7, 5);
    this->params->iterations = 1;
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    const KernelEstimate<T> estimate =
        workflow.estimateMotionBlur(oracle::toImage<T>(scene), this->params.get(), SmartImage<T>());
    EXPECT_EQ(estimate.latentImage.getSize(), Size(54, 44));
    ASSERT_EQ(estimate.kernels.images.size(), 1u);
    EXPECT_EQ(estimate.kernels[0].getSize(), Size(7, 5));
    EXPECT_NEAR(oracle::toPlane(estimate.kernels[0]).sum(), 1.0, 1e-5);
}

// Without iterations the result is the starting point of the last level: the
// uniform 5 x 5 kernel resampled to 9 x 9 for both tiles, scaled to unit sum,
// and the resampled first latent image; nothing is polled.
TYPED_TEST(MotionEstimationTest, NoIterations) {
    using T = TypeParam;
    this->useTwoLevelWideScene(0);
    this->params->progress = 1;
    CPUEstimationWorkflow<T> workflow(this->bundle, &this->host);
    const KernelEstimate<T> estimate = workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>());
    EXPECT_TRUE(this->host.calls.empty());
    ASSERT_EQ(estimate.kernels.images.size(), 2u);
    // The coarse level's uniform 5 x 5 kernel, resampled to 9 x 9 (values of
    // 1/25, sum 3.24), comes back scaled to unit sum: 1/81 everywhere.
    for (const RawImage<T>& k : estimate.kernels.images) {
        ASSERT_EQ(k.getSize(), Size(9, 9));
        for (T v : elements(k)) EXPECT_NEAR(static_cast<double>(v), 1.0 / 81.0, 1e-6);
    }
    // The latent image went down to 550 x 20 and back: a smooth copy of the scene.
    ASSERT_EQ(estimate.latentImage.getSize(), Size(1100, 40));
    const Plane scene = oracle::toPlane(this->observed), latent = oracle::toPlane(estimate.latentImage);
    EXPECT_GT(oracle::psnr(latent, scene, 1.0, 4), 20.0);
}

// Per iteration: three polls of the loop (0, 0, N, 0), the latent step's
// operator poll (0, 0, 0, 0), then the report (i, s, N, n).
TYPED_TEST(MotionEstimationTest, PollsAndReportsInOrder) {
    using T = TypeParam;
    this->useTwoLevelWideScene(2);
    this->params->progress = 1;
    CPUEstimationWorkflow<T> workflow(this->bundle, &this->host);
    workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>());
    std::vector<RecordingProgress::Call> expected;
    for (unsigned int s = 1; s <= 2; ++s)
        for (unsigned int i = 1; i <= 2; ++i) {
            for (int poll = 0; poll < 3; ++poll) expected.push_back({0, 0, 2, 0});
            expected.push_back({0, 0, 0, 0});
            expected.push_back({i, s, 2, 2});
        }
    EXPECT_EQ(this->host.calls, expected);
    EXPECT_EQ(this->host.progressCalls(), 0u);

    // Switched off, the host hears nothing.
    this->host.calls.clear();
    this->params->progress = 0;
    workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>());
    EXPECT_TRUE(this->host.calls.empty());
}

// A cancel at any poll or report ends the call at once with the cancel Status;
// the parameter block keeps the grid of the level that was running.
TYPED_TEST(MotionEstimationTest, CancelAtEveryPoll) {
    using T = TypeParam;
    struct Case {
        int call;  // 0-based index of the call that cancels
        Size grid;
    };
    // Calls 0-4 are level 1's iteration, 5-9 level 2's.
    std::vector<Case> cases;
    for (int call = 0; call < 10; ++call) cases.push_back({call, call < 5 ? Size(1, 1) : Size(2, 1)});
    this->useTwoLevelWideScene(1);
    this->params->progress = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        this->host.calls.clear();
        this->host.cancelAt = c.call;
        this->params->psfGrid = Size(7, 7);
        CPUEstimationWorkflow<T> workflow(this->bundle, &this->host);
        const Status s = thrownStatus(
            [&] { workflow.estimateMotionBlur(this->observed, this->params.get(), SmartImage<T>()); });
        EXPECT_TRUE(s.isCancelled);
        EXPECT_FALSE(s.isError);
        EXPECT_EQ(s.title, "Processing was cancelled by user");
        EXPECT_EQ(this->host.calls.size(), static_cast<std::size_t>(c.call + 1));
        EXPECT_EQ(this->params->psfGrid, c.grid);
    }
}

// Blind recovery of a random-walk kernel from a synthetic photograph with 1%
// noise: the kernel is found up to a shift, and restoring with it costs at
// most three times the error of restoring with the true kernel.
TYPED_TEST(MotionEstimationTest, RecoversAKnownCameraShake) {
    using T = TypeParam;
    const bool single = std::is_same_v<T, float>;
    const int side = single ? 17 : 21;
    const Plane sharp = oracle::syntheticScene(320, 240, single ? 11 : 12);
    const Plane truth = oracle::randomWalkKernel(side, single ? 51 : 53);
    Plane blurred = oracle::blurReflect(sharp, truth);
    oracle::addNoise(blurred, 0.01, 7);

    this->params->kernelSize = Size(side + 4, side + 4);
    CPUEstimationWorkflow<T> workflow(this->bundle, nullptr);
    const KernelEstimate<T> estimate =
        workflow.estimateMotionBlur(oracle::toImage<T>(blurred), this->params.get(), SmartImage<T>());
    ASSERT_EQ(estimate.kernels.images.size(), 1u);
    const Plane found = oracle::toPlane(estimate.kernels[0]);
    const double similarity = oracle::maxNcc(found, truth, 4);
    EXPECT_GE(similarity, 0.8);

    const auto error = [&](const Plane& kernel) {
        const Plane restored = restoreFast<T>(this->bundle, blurred, kernel, 1000.0, 0.8);
        double best = std::numeric_limits<double>::infinity();
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) best = std::min(best, oracle::mse(sharp, restored, 15, dx, dy));
        return best;
    };
    EXPECT_LE(error(found) / error(truth), 3.0) << "kernel similarity " << similarity;
}

}  // namespace
