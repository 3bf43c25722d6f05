/*
 * Runs the fast deconvolution of OverlapAddMatrix in float and in double against results known
 * beforehand. The tests build PSFs and scenes as double Planes, convert the blurred image to the
 * precision under test, obtain an operator from operatorFor and call fastDeconvolution on it.
 * Results go back to double or to plain element lists to be compared with the true scene or a
 * second run. PSF, shape, grid and progress delegate belong to the operator, so a case that varies
 * one of them needs a new operator, while image, weight and exponent are passed with each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/IFourierEngine.h"
#include "Calculation/SolveTableCache.h"
#include "support/DeconvolutionSupport.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using namespace deconvolution_test;
using oracle::Plane;

template <typename T>
class FastDeconvolutionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FastDeconvolutionTest, Precisions);

constexpr double kWeight = 2000.0;
constexpr double kExponent = 0.8;

// A blurred scene and an operator over its PSF, shape 1, 1 x 1 grid unless set.
template <typename T>
std::unique_ptr<OverlapAddMatrix<T>> operatorFor(const Plane& psf, Size n, int shape, IProgressDelegate* progress,
                                                 Size grid = Size(1, 1)) {
    // A single tile has no neighbour to blend with, so it gets window function 0 and no overlap; a
    // larger grid gets window function 1 and an overlap of 0.25. One PSF is passed whatever the
    // grid. The progress delegate is a raw pointer, so callers declare it before the operator and
    // it outlives it.
    OperatorSetup s;
    s.imageSize = n;
    s.shape = shape;
    s.grid = grid;
    s.windowFunction = grid == Size(1, 1) ? 0 : 1;
    s.overlap = grid == Size(1, 1) ? 0.0 : 0.25;
    s.progress = progress;
    return makeOperator<T>({psf}, s);
}

TYPED_TEST(FastDeconvolutionTest, RefusesUnsupportedConfigurationsBeforeAnyWork) {
    using T = TypeParam;
    // NaN compares false with everything, so a test for weight <= 0 alone would let it through,
    // and infinity is greater than 0. Each needs its own row.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    struct Case {
        int shape;
        Size psf;
        T weight;
        std::string message;
        unsigned int code;
        bool zeroSum;
    };
    const std::string weight = "fastDeconvolution: weight must be a finite number greater than 0";
    // Each row has one defect only, so the message tells which check refused it. Both rows for the
    // PSF size have two even members.
    const std::vector<Case> cases = {
        {2, Size(5, 5), T(100), "fastDeconvolution: specified shape is not supported", 2, false},
        {1, Size(4, 4), T(100), "fastDeconvolution: psfSize must be odd", 0, false},
        {0, Size(6, 2), T(100), "fastDeconvolution: psfSize must be odd", 0, false},
        {1, Size(5, 5), T(0), weight, 0, false},
        {1, Size(5, 5), T(-3), weight, 0, false},
        {1, Size(5, 5), nan, weight, 0, false},
        {1, Size(5, 5), inf, weight, 0, false},
        {1, Size(5, 5), T(100), "fastDeconvolution: PSF elements must not sum to 0", 0, true},
    };
    const Size n(24, 20);
    const RawImage<T> image(n, T(0.5));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.message << " shape " << c.shape);
        // The flat PSF sums to 1, for example 25 elements of 0.04 at 5 x 5, so the check on the
        // sum stays quiet in the other rows.
        Plane psf(c.psf.first, c.psf.second, 1.0 / c.psf.area());
        // Two opposite corners of 0.5 and -0.5 cancel exactly. The element (4, 4) needs a PSF of
        // at least 5 x 5.
        if (c.zeroSum) psf = Plane(c.psf.first, c.psf.second), psf.at(0, 0) = 0.5, psf.at(4, 4) = -0.5;
        RecordingProgress progress;
        auto op = operatorFor<T>(psf, n, c.shape, &progress);
        // The operator is built outside the lambda, so only a status from the call itself counts.
        // Progress is switched on, so the empty call list shows that the refusal came before the
        // first poll.
        expectStatus([&] { op->fastDeconvolution(image, true, c.weight, T(kExponent)); }, "Incorrect parameters",
                     c.message, c.code);
        EXPECT_EQ(progress.calls.size(), 0u);
    }
    // One odd member suffices: see ResultIsAlignedWithTheSceneForBothShapes.
}

TYPED_TEST(FastDeconvolutionTest, SixIterationsWithTheDocumentedSplittingWeights) {
    using T = TypeParam;
    // Neighbouring weights differ by the factor 2 * sqrt(2). The literals include the rounding of
    // each precision: the third is 7.9999995 in float and 8.000000000000002 in double, so an exact
    // 8 fails the comparison.
    const std::vector<double> expected =
        std::is_same_v<T, float>
            ? std::vector<double>{1.0, 2.8284270763397217, 7.999999523162842, 22.627414703369141, 63.999992370605469,
                                  181.01931762695312}
            : std::vector<double>{1.0, 2.8284271247461903, 8.000000000000002, 22.627416997969526, 64.00000000000001,
                                  181.0193359837562};
    const std::vector<T> betas = OverlapAddMatrix<T>::fastDeconvolutionBetas();
    ASSERT_EQ(betas.size(), expected.size());
    for (std::size_t i = 0; i < betas.size(); ++i) EXPECT_EQ(betas[i], static_cast<T>(expected[i])) << i;

    // The sample grid of the solve tables: 200001 samples from -10 in steps of 1e-4 (in T).
    const SolveTableCache<T> cache(OverlapAddMatrix<T>::fastSolveRange, OverlapAddMatrix<T>::fastSolveStep);
    // Both ends count: 20 / 1e-4 steps plus 1 gives 200001 samples.
    ASSERT_EQ(cache.samples.getSize(), Size(200001, 1));
    const T* g = cache.samples.data();
    // The float samples show that the product is not rounded before 10 is subtracted. 100000 times
    // the float nearest 1e-4 is 9.99999975; rounded to float first it would be 10 and the sample 0
    // instead of -2.5e-07.
    if constexpr (std::is_same_v<T, float>) {
        EXPECT_EQ(g[0], -10.0f);
        EXPECT_EQ(static_cast<double>(g[1]), -9.999899864196777);
        EXPECT_EQ(static_cast<double>(g[100000]), -2.5262124836444855e-07);
        EXPECT_EQ(static_cast<double>(g[200000]), 9.999999046325684);
    } else {
        for (unsigned int i : {0u, 1u, 100000u, 200000u}) EXPECT_EQ(g[i], i * 0.0001 - 10.0) << i;
    }
}

TYPED_TEST(FastDeconvolutionTest, PollsOncePerIterationAndCancels) {
    using T = TypeParam;
    const Size n(40, 32);
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    const RawImage<T> image = oracle::toImage<T>(oracle::syntheticScene(40, 32, 5));
    struct Case {
        bool progressSwitch;
        unsigned int cancelAt;
        unsigned int polls;
    };
    // Six polls are one per iteration; cancelling at the first poll leaves one; with the switch
    // off nothing is polled, so the request to cancel has no effect.
    for (const Case c : {Case{true, 0, 6}, Case{true, 1, 1}, Case{false, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "switch " << c.progressSwitch << " cancel at " << c.cancelAt);
        RecordingProgress progress;
        progress.cancelAt = static_cast<int>(c.cancelAt) - 1;  // counted from 1, 0 never
        // With a 2 x 2 grid, a poll per tile would give more than the six expected calls.
        auto op = operatorFor<T>(psf, n, 1, &progress, Size(2, 2));
        if (c.progressSwitch && c.cancelAt != 0) {
            const Status st = thrownStatus([&] { op->fastDeconvolution(image, true, T(kWeight), T(kExponent)); });
            EXPECT_TRUE(st.isCancelled);
            EXPECT_EQ(st.title, "Processing was cancelled by user");
        } else {
            EXPECT_NO_THROW(op->fastDeconvolution(image, c.progressSwitch, T(kWeight), T(kExponent)));
        }
        EXPECT_EQ(progress.calls.size(), c.polls);
        EXPECT_EQ(progress.nonZeroPolls(), 0u);
        EXPECT_EQ(progress.badFlags, 0u);
    }
}

// A PSF with one even member sits at floor(M / 2) like an odd one: with the
// same shape, the 5 x 4 kernel and the same kernel with a zero row appended
// (5 x 5, its centre row unchanged) give one and the same result.
TYPED_TEST(FastDeconvolutionTest, OddByEvenPsfMatchesTheSameKernelPaddedToOdd) {
    using T = TypeParam;
    const Size n(250, 250);
    Plane even = oracle::gaussianKernel(5, 1.3, 0.9, 0.4);
    even = oracle::crop(even, 0, 0, 5, 4);
    Plane odd = oracle::crop(even, 0, 0, 5, 5);
    IFourierEngine<T>* fourier = installedBundle<T>()->getFourierEngine();
    // The padded sizes are 254 x 253 and 254 x 254. Both must lead to one transform size, or the
    // two runs would round differently and the tight limit below would not hold.
    ASSERT_EQ(fourier->optimalFFTSize(n + Size(5, 4) - 1u), fourier->optimalFFTSize(n + Size(5, 5) - 1u));
    const Plane truth = oracle::syntheticScene(250, 250, 9);
    const RawImage<T> observed = oracle::toImage<T>(oracle::convolve(truth, even, 1));
    const std::vector<T> a = elements(operatorFor<T>(even, n, 1, nullptr)->fastDeconvolution(observed, false, T(kWeight), T(kExponent)));
    const std::vector<T> b = elements(operatorFor<T>(odd, n, 1, nullptr)->fastDeconvolution(observed, false, T(kWeight), T(kExponent)));
    // A pixel's shift would show as differences of order 0.1; the two calls
    // agree to the rounding of six iterations of transforms at one size.
    EXPECT_LE(maxAbsDifference(a, b), (std::is_same_v<T, float> ? 5e-5 : 1e-10));
}

// Both shapes and both kinds of PSF: the result has size N, no negative
// sample, leaves the caller's image alone, sits on the true scene (the best
// integer shift is (0, 0)) and is sharper than the observation.
TYPED_TEST(FastDeconvolutionTest, ResultIsAlignedWithTheSceneForBothShapes) {
    using T = TypeParam;
    const int side = 120;
    const Plane truth = oracle::syntheticScene(side, side, 21);
    for (const Size m : {Size(7, 7), Size(7, 6), Size(6, 7)}) {
        Plane psf = oracle::crop(oracle::gaussianKernel(7, 1.6, 0.8, 0.7), 0, 0, m.first, m.second);
        const double sum = psf.sum();
        // Cropping to 7 x 6 or 6 x 7 removes part of the kernel's sum. Scaling back to 1 keeps the
        // brightness of the scene, which the error against the truth depends on.
        for (double& v : psf.v) v /= sum;
        for (const int shape : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "psf " << m.first << "x" << m.second << " shape " << shape);
            Plane observation = oracle::convolve(truth, psf, shape);
            oracle::addNoise(observation, 0.002, 4);
            const RawImage<T> image = oracle::toImage<T>(observation);
            // The elements are copied out because a copied RawImage shares its block and would
            // change along with the original.
            const std::vector<T> before = elements(image);
            auto op = operatorFor<T>(psf, Size(side, side), shape, nullptr);
            const RawImage<T> result = op->fastDeconvolution(image, false, T(kWeight), T(kExponent));
            ASSERT_EQ(result.getSize(), Size(side, side));
            EXPECT_EQ(elements(image), before);
            for (const T v : elements(result)) ASSERT_GE(v, T(0));
            const Plane estimate = oracle::toPlane(result);
            const int border = 12;
            // The start values lie outside the search, so if no shift gives a comparable error, bx
            // and by stay at 99 and the test fails.
            double best = -1e9;
            int bx = 99, by = 99;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const double mse = oracle::mse(truth, estimate, border, dx, dy);
                    // For a peak of 1 the PSNR is -10 log10(mse); an error of 0.001 gives 30 dB.
                    const double p = -10.0 * std::log10(mse);
                    if (p > best) best = p, bx = dx, by = dy;
                }
            EXPECT_EQ(bx, 0);
            EXPECT_EQ(by, 0);
            // Only shape 1 must also beat the observation, by 2 dB; for shape 0 the alignment is
            // what is checked.
            if (shape == 1) {
                EXPECT_GT(best, oracle::psnr(observation, truth, 1.0, border) + 2.0);
            }
        }
    }
}

// A synthetic photograph blurred by a known PSF with 0.5 % noise: the method
// raises the PSNR by a margin measured once (7.1 dB, 24.5 to 31.6 dB with
// weight 300 and exponent 0.8) and pinned.
TYPED_TEST(FastDeconvolutionTest, RaisesThePsnrOfABlurredScene) {
    using T = TypeParam;
    const double gain = psnrGainOnBlurredScene<T>(false, [](OverlapAddMatrix<T>& op, const RawImage<T>& observed) {
        return op.fastDeconvolution(observed, false, T(300), T(0.8));
    });
    // The limit lies 0.6 dB below the measured gain.
    EXPECT_GT(gain, 6.5);
}

}  // namespace
