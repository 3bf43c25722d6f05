/*
 * Exercises regularizedDeconvolution in float and double: its values against stored reference
 * numbers, the arguments it refuses, its progress polling, its handling of patch weights and its
 * gain on a blurred scene. The tests that build their own operator fill an OperatorSetup, pass it
 * with the PSF to makeOperator, and call the solve on the result. The call takes the image, two
 * gradient priors, the progress switch, the weight, the parameter and the switch for the prior
 * solve, in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/IFourierEngine.h"
#include "support/DeconvolutionSupport.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using namespace deconvolution_test;
using oracle::Plane;

template <typename T>
class RegularizedDeconvolutionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
// Runs every TYPED_TEST below once per precision; the empty fixture class only carries the type,
// which the tests read as TypeParam.
TYPED_TEST_SUITE(RegularizedDeconvolutionTest, Precisions);

template <typename T>
RawImage<T> imageFrom(const std::vector<double>& values, const Size& size) {
    // Values stay in double until this last step, so both precisions start from the same numbers
    // and differ only by the rounding to T.
    return oracle::toImage<T>(planeOf(static_cast<int>(size.first), static_cast<int>(size.second), values));
}

// One patch covering the image with the all-ones window: the result is the
// regularised inverse filter of the whole image at transform size N + M - 1
// (NumPy reference, tools/deconvolution_fixtures.py).
TYPED_TEST(RegularizedDeconvolutionTest, MatchesTheInverseFilterOnOnePatch) {
    using T = TypeParam;
    const auto fixture = readFixture("regularized_deconvolution.txt");
    const std::vector<double>& sz = fixture.at("sizes");
    // Three width and height pairs in a row: image, PSF, transform.
    const Size n(sz[0], sz[1]), m(sz[2], sz[3]), b(sz[4], sz[5]);
    // The reference values hold for one transform size only, so another choice by the engine must
    // stop the test here instead of showing up as wrong pixels. The sum is taken per axis: a 20 x
    // 16 image with a 5 x 5 PSF would ask for at least 24 x 20.
    ASSERT_EQ(installedBundle<T>()->getFourierEngine()->optimalFFTSize(n + m - 1u), b);
    const Plane psf = planeOf(m.first, m.second, fixture.at("psf"));
    const RawImage<T> image = imageFrom<T>(fixture.at("image"), n);
    const RawImage<T> priorX = imageFrom<T>(fixture.at("priorX"), n);
    const RawImage<T> priorY = imageFrom<T>(fixture.at("priorY"), n);
    // An absolute bound per pixel, wider for float because its rounding errors build up through
    // the transforms.
    const double tolerance = std::is_same_v<T, float> ? 2e-4 : 1e-9;

    // Cases must be numbered from 0 without gaps, since the first missing setup entry ends the
    // loop: with case0, case1 and case3 present, only two would run.
    for (int i = 0; fixture.count("case" + std::to_string(i) + ".setup"); ++i) {
        const std::vector<double>& setup = fixture.at("case" + std::to_string(i) + ".setup");
        const std::vector<double>& expected = fixture.at("case" + std::to_string(i) + ".result");
        SCOPED_TRACE(::testing::Message() << "shape " << setup[0] << " weight " << setup[1] << " parameter "
                                          << setup[2] << " prior " << setup[3]);
        OperatorSetup s;
        s.imageSize = n;
        s.shape = static_cast<int>(setup[0]);
        auto op = makeOperator<T>({psf}, s);
        const RawImage<T> result = op->regularizedDeconvolution(image, priorX, priorY, false, T(setup[1]),
                                                                T(setup[2]), setup[3] != 0);
        // Must come before the pixel loop, which indexes the result by the fixture's length and
        // would read past the end of a smaller image.
        ASSERT_EQ(result.getSize(), n);
        ASSERT_EQ(result.getChannels(), 1u);
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_NEAR(result.data()[k], expected[k], tolerance) << k;
    }
}

TYPED_TEST(RegularizedDeconvolutionTest, RefusesWhatWouldGiveNoNumbers) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const Size n(20, 16);
    OperatorSetup s;
    s.imageSize = n;
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    auto op = makeOperator<T>({psf}, s);
    const RawImage<T> image(n, T(0.5));
    const RawImage<T> none;
    struct Case {
        T weight, parameter;
        bool prior;
        RawImage<T> priorX;
        std::string message;
    };
    const std::string parameters = "regularizedDeconvolution: weight or parameter must be greater than 0";
    // The rows also pin the order of the checks. The third asks for the prior solve with empty
    // priors, yet expects the message about weight and parameter, so that check comes first. A NaN
    // weight with parameter 0 counts as not greater than 0, while a NaN parameter beside the valid
    // weight 0.1 gets its own message. The last prior is one row short, 20 x 15 against 20 x 16.
    const std::vector<Case> cases = {
        {T(0), T(0), false, none, parameters},
        {T(-1), T(0), false, none, parameters},
        {T(0), T(-0.5), true, none, parameters},
        {nan, T(0), false, none, parameters},
        {T(0.1), nan, false, none, "regularizedDeconvolution: parameter must be a number"},
        {T(0.1), T(0.01), true, none, "regularizedDeconvolution: gradient priors must have the operator's image size"},
        {T(0.1), T(0.01), true, RawImage<T>(Size(20, 15), T(0)),
         "regularizedDeconvolution: gradient priors must have the operator's image size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Declared before the operator that is given its address, so it is destroyed after it.
        RecordingProgress progress;
        OperatorSetup ps = s;
        ps.progress = &progress;
        auto polled = makeOperator<T>({psf}, ps);
        // The image doubles as the second prior because it has the right size, which leaves priorX
        // alone to decide the size check.
        expectStatus([&] { polled->regularizedDeconvolution(image, c.priorX, image, true, c.weight, c.parameter, c.prior); },
                     "Incorrect parameters", c.message);
        // The progress switch was on, so zero calls show that the arguments are refused before the
        // first poll.
        EXPECT_EQ(progress.calls.size(), 0u);
    }
    // The priors are not read by the plain solve, so they may be absent there.
    EXPECT_NO_THROW(op->regularizedDeconvolution(image, none, none, false, T(0), T(0.01), true));

    // A PSF that sums to 0 cancels the data term at frequency 0.
    const Plane zeroSum = planeOf(3, 1, {1.0, 0.0, -1.0});
    // The elements add up to 1 + 0 - 1 = 0. Weight and parameter are valid in the call below, so
    // only the PSF can cause the refusal.
    auto flat = makeOperator<T>({zeroSum}, s);
    expectStatus([&] { flat->regularizedDeconvolution(image, none, none, false, T(0.1), T(0.01), false); },
                 "Incorrect parameters", "regularizedDeconvolution: PSF elements must not sum to 0");
    const RawImage<T> twoChannels(n, 2u, true);
    expectStatus([&] { op->regularizedDeconvolution(twoChannels, none, none, false, T(0.1), T(0.01), false); },
                 "Incorrect parameters", "regularizedDeconvolution: image must have one channel");
}

TYPED_TEST(RegularizedDeconvolutionTest, PollsOnceBeforeThePatchesAndHonoursTheCancelFlag) {
    using T = TypeParam;
    const Size n(30, 24);
    const RawImage<T> image(n, T(0.5));
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    // Of the four combinations only one may cancel: switch on and cancelAt 1. With the switch off,
    // the same cancel request must go unnoticed.
    for (const bool progressSwitch : {false, true}) {
        for (const unsigned int cancelAt : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "switch " << progressSwitch << " cancel at " << cancelAt);
            RecordingProgress progress;
            // The recorder's own index starts at 0: 1 becomes 0, the first poll, and 0 becomes -1,
            // which matches none. The cast comes first to keep the subtraction signed.
            progress.cancelAt = static_cast<int>(cancelAt) - 1;  // counted from 1, 0 never
            OperatorSetup s;
            s.imageSize = n;
            s.grid = Size(2, 2);
            s.windowFunction = 1;
            s.overlap = 0.25;
            s.progress = &progress;
            auto op = makeOperator<T>({psf}, s);
            if (progressSwitch && cancelAt == 1) {
                const Status st = thrownStatus([&] {
                    op->regularizedDeconvolution(image, RawImage<T>(), RawImage<T>(), true, T(0.01), T(0.01), false);
                });
                // A cancel arrives as a thrown status too, told apart from a failure by these two
                // flags.
                EXPECT_TRUE(st.isCancelled);
                EXPECT_FALSE(st.isError);
                EXPECT_EQ(st.title, "Processing was cancelled by user");
            } else {
                EXPECT_NO_THROW(op->regularizedDeconvolution(image, RawImage<T>(), RawImage<T>(), progressSwitch,
                                                             T(0.01), T(0.01), false));
            }
            // The grid has 2 x 2 patches, so a poll per patch would give four calls instead of
            // one.
            EXPECT_EQ(progress.calls.size(), progressSwitch ? 1u : 0u);
            EXPECT_EQ(progress.nonZeroPolls(), 0u);
            EXPECT_EQ(progress.badFlags, 0u);
        }
    }
    // Without a progress interface the switch changes nothing.
    OperatorSetup s;
    s.imageSize = n;
    auto op = makeOperator<T>({psf}, s);
    EXPECT_NO_THROW(op->regularizedDeconvolution(image, RawImage<T>(), RawImage<T>(), true, T(0.01), T(0.01), false));
}

// Patch weights: with the skip switch a zero-weight patch contributes nothing
// to the prior solve; the plain solve never reads the weights.
TYPED_TEST(RegularizedDeconvolutionTest, ZeroWeightPatchesAreSkippedOnlyByThePriorSolve) {
    using T = TypeParam;
    const Size n(40, 20);
    const Plane truth = oracle::syntheticScene(40, 20, 7);
    const Plane psf = oracle::gaussianKernel(5, 1.2, 0.8, 0.3);
    const RawImage<T> image = oracle::toImage<T>(oracle::convolve(truth, psf, 1));
    const RawImage<T> gx(n, T(0.01)), gy(n, T(-0.02));
    OperatorSetup s;
    s.imageSize = n;
    s.grid = Size(2, 1);
    s.overlap = 0.25;  // all-ones windows: patch 23, step 18
    auto plain = makeOperator<T>({psf}, s);
    // Both reference runs use the operator without weights; the setup is changed only afterwards,
    // for the second operator.
    const std::vector<T> unweightedPrior = elements(plain->regularizedDeconvolution(image, gx, gy, false, T(0.02), T(0.001), true));
    const std::vector<T> unweightedPlain = elements(plain->regularizedDeconvolution(image, gx, gy, false, T(0.02), T(0.001), false));

    s.skipZeroWeight = true;
    // One weight per patch of the 2 x 1 grid: the left patch keeps 0, the right one gets 0.5.
    s.weights = RawImage<double>(Size(2, 1), 0.0);
    s.weights.data()[1] = 0.5;  // a weight other than 0 does not scale its patch
    auto weighted = makeOperator<T>({psf}, s);
    // Compared over the whole image, including the columns under the zero-weight patch.
    EXPECT_LE(maxAbsDifference(elements(weighted->regularizedDeconvolution(image, gx, gy, false, T(0.02), T(0.001), false)),
                               unweightedPlain),
              callRounding<T>());
    const std::vector<T> prior = elements(weighted->regularizedDeconvolution(image, gx, gy, false, T(0.02), T(0.001), true));
    // The left patch covers columns 0 to 22 and the right one starts at 18. Columns 18 to 22 get
    // no check, because the unweighted run mixes both patches there and is no reference for the
    // right patch alone.
    const unsigned int step = 18, patch = 23;
    for (unsigned int y = 0; y < n.second; ++y)
        for (unsigned int x = 0; x < n.first; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * n.first + x;
            if (x < step) {
                // Compared exactly, as no computed value may reach these pixels.
                ASSERT_EQ(prior[i], T(0)) << x << "," << y;  // covered by the skipped patch only
            } else if (x >= patch) {
                // Had the weight 0.5 scaled the patch, the values would be half the reference.
                ASSERT_NEAR(prior[i], unweightedPrior[i], callRounding<T>()) << x << "," << y;  // by the kept patch only
            }
        }
}

// A synthetic photograph blurred by a known PSF with 0.5 % noise: the method
// raises the PSNR by a margin measured once (5.6 dB, 24.5 to 30.1 dB) and pinned.
TYPED_TEST(RegularizedDeconvolutionTest, RaisesThePsnrOfABlurredScene) {
    using T = TypeParam;
    const double gain = psnrGainOnBlurredScene<T>(true, [](OverlapAddMatrix<T>& op, const RawImage<T>& observed) {
        return op.regularizedDeconvolution(observed, RawImage<T>(), RawImage<T>(), false, T(0.01), T(0.01), false);
    });
    // The measured gain is 30.1 - 24.5 = 5.6 dB, so the bound leaves 0.6 dB of slack.
    EXPECT_GT(gain, 5.0);
}

}  // namespace
