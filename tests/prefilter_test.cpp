// The pre-filter of the edge prediction (denoise, denoiseChannels): kind
// dispatch, refusals, the bilateral branch's scaling, the clamp of negative
// values and the shock filter over lists, in both precisions.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

// Square-window bilateral filter at an interior pixel (the window lies inside the image).
double bilateralAt(const Plane& p, int x, int y, int radius, double spatialSigma, double rangeSigma) {
    // The centre pixel has weight exp(0) = 1, so den is at least 1 for finite pixels and the
    // division is defined. At range sigma 0.1, a neighbour that differs by 0.1 is weighted down by
    // exp(-0.5) = 0.607, one that differs by 0.3 by exp(-4.5) = 0.011.
    double num = 0.0, den = 0.0;
    const double centre = p.at(x, y);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const double v = p.at(x + dx, y + dy);
            const double w = std::exp(-(dx * dx + dy * dy) / (2 * spatialSigma * spatialSigma)) *
                             std::exp(-(v - centre) * (v - centre) / (2 * rangeSigma * rangeSigma));
            num += w * v;
            den += w;
        }
    return num / den;
}

// The expected values below repeat these numbers as literals: kernel 5 is the offset range -2..2,
// sigma 1 gives the divisor 2 in the exponent, and 2, 1.5 and 0.1 are handed to bilateralAt.
// Change them together. With the default of no shock iterations, the output is compared with the
// blur or the bilateral filter alone.
template <typename T>
DenoiseParameters<T> settings(unsigned int kind, unsigned int shockIterations = 0) {
    DenoiseParameters<T> s{};
    s.denoiseKind = kind;
    s.gaussKernel = 5;
    s.gaussSigma = T(1);
    s.bilateralRadius = 2;
    s.bilateralSpatialSigma = T(1.5);
    s.bilateralRangeSigma = T(0.1);
    s.shockIterations = shockIterations;
    s.shockStep = T(0.5);
    s.shockPatch = Size(16, 16);
    return s;
}

template <typename T>
class PrefilterTest : public ::testing::Test {
protected:
    // Declared before prediction, which is built with its address: members are constructed in this
    // order and destroyed in reverse, so the bundle outlives its user.
    IPPCalculationDelegate<T> bundle;
    CPUPredictionWorkflow<T> prediction{&bundle, nullptr};

    // A seeded scene scaled to [lo, hi], with a little noise.
    RawImage<T> scene(int w, int h, double lo, double hi, std::uint64_t seed = 5) {
        Plane p = oracle::syntheticScene(w, h, seed);
        // The noise goes in before the scaling, so it grows with the range: over [-0.5, 1] it is
        // 1.5 times as strong.
        oracle::addNoise(p, 0.02, seed + 1);
        for (double& v : p.v) v = lo + (hi - lo) * v;
        return oracle::toImage<T>(p);
    }
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PrefilterTest, Precisions);

TYPED_TEST(PrefilterTest, GaussianKindBlursAnImpulseIntoTheNormalisedKernel) {
    using T = TypeParam;
    // The response to an impulse is the kernel itself. Centred at (10, 10), it reaches only pixels
    // 8 to 12, so border handling plays no part.
    Plane impulse(21, 21);
    impulse.at(10, 10) = 3.0;
    const RawImage<T> out = this->prediction.denoise(oracle::toImage<T>(impulse), settings<T>(2));
    ASSERT_EQ(out.getSize(), Size(21, 21));
    // The norm sums the 25 weights of the truncated kernel, about 6.169, rather than the 2 pi of a
    // full Gaussian. The centre pixel is therefore expected at 3 / 6.169 = 0.486.
    double norm = 0.0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) norm += std::exp(-(i * i + j * j) / 2.0);
    const Plane result = oracle::toPlane(out);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const int i = x - 10, j = y - 10;
            const double expected = (std::abs(i) <= 2 && std::abs(j) <= 2) ? 3.0 * std::exp(-(i * i + j * j) / 2.0) / norm : 0.0;
            EXPECT_NEAR(result.at(x, y), expected, 1e-6) << x << "," << y;
        }
}

// The range sigma acts on the image scaled to a maximum of 1, whatever its range.
TYPED_TEST(PrefilterTest, BilateralKindFiltersTheImageScaledToUnitMaximum) {
    using T = TypeParam;
    // On unscaled values a range sigma of 0.1 would shut out nearly every neighbour at peak 1000
    // and hardly any at peak 0.01, so only a filter that scales first agrees at all three peaks.
    for (double peak : {1.0, 1000.0, 0.01}) {
        SCOPED_TRACE(peak);
        const RawImage<T> input = this->scene(40, 32, 0.0, peak);
        const Plane x = oracle::toPlane(input);
        // Measured rather than taken from peak, because the noise shifts the maximum.
        const double maximum = x.maxValue();
        Plane unit = x;
        for (double& v : unit.v) v /= maximum;
        const Plane out = oracle::toPlane(this->prediction.denoise(input, settings<T>(1)));
        // The margin equals the bilateral radius of 2, which keeps the reference window inside the
        // 40 x 32 image; border pixels are not compared.
        for (int y = 2; y < 30; ++y)
            for (int xx = 2; xx < 38; ++xx)
                ASSERT_NEAR(out.at(xx, y) / maximum, bilateralAt(unit, xx, y, 2, 1.5, 0.1), 2e-5) << xx << "," << y;
    }
}

// Such an image has no positive maximum to scale by. Shock iterations are requested as well, so
// the zeros must also survive that stage.
TYPED_TEST(PrefilterTest, BilateralKindOfANonPositiveImageGivesZeros) {
    using T = TypeParam;
    for (double value : {0.0, -2.0}) {
        const RawImage<T> out = this->prediction.denoise(RawImage<T>(Size(12, 9), T(value)), settings<T>(1, 2));
        for (T v : elements(out)) ASSERT_EQ(v, T(0)) << value;
    }
}

TYPED_TEST(PrefilterTest, OutputIsNeverNegativeAndTheInputStaysUnchanged) {
    using T = TypeParam;
    // The lower end of -0.5 gives the clamp real negative values to work on.
    const RawImage<T> input = this->scene(48, 40, -0.5, 1.0);
    const std::vector<T> before = elements(input);
    for (unsigned int kind : {1u, 2u}) {
        SCOPED_TRACE(kind);
        const RawImage<T> out = this->prediction.denoise(input, settings<T>(kind, 3));
        EXPECT_EQ(out.getSize(), input.getSize());
        EXPECT_FALSE(out.sharesBlockWith(input));
        for (T v : elements(out)) ASSERT_GE(v, T(0));
        EXPECT_EQ(elements(input), before);

        // The same image is listed twice, so work done in place on either entry would show up in
        // the comparison with before.
        const std::deque<RawImage<T>> list{input, input};
        const std::deque<RawImage<T>> outs = this->prediction.denoiseChannels(list, settings<T>(kind, 3));
        ASSERT_EQ(outs.size(), 2u);
        for (const RawImage<T>& o : outs)
            for (T v : elements(o)) ASSERT_GE(v, T(0));
        EXPECT_EQ(elements(input), before);
    }
}

TYPED_TEST(PrefilterTest, RefusalsComeBeforeAnyOutput) {
    using T = TypeParam;
    const RawImage<T> input = this->scene(16, 16, 0.0, 1.0);
    // The accepted kinds are 1 and 2; these are their neighbours on both sides and the largest
    // unsigned value.
    for (unsigned int kind : {0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        DenoiseParameters<T> s = settings<T>(kind);
        s.gaussKernel = 4;  // would be refused too, but the kind is tested first
        s.shockPatch = Size(0, 0);
        expectStatus([&] { this->prediction.denoise(input, s); }, "Unknown denoiseKind", "", kind);
        expectStatus([&] { this->prediction.denoiseChannels({input, input}, s); }, "Unknown denoiseKind", "", kind);
    }
    DenoiseParameters<T> even = settings<T>(2);
    even.gaussKernel = 4;
    expectStatus([&] { this->prediction.denoise(input, even); }, "kernelSize must be odd and greater than or equal to 3.",
                 "", 4);
    // One shock iteration is requested so that the patch size matters, and a single zero side is
    // enough for the refusal.
    DenoiseParameters<T> noPatch = settings<T>(1, 1);
    noPatch.shockPatch = Size(0, 8);
    expectStatus([&] { this->prediction.denoise(input, noPatch); }, "Incorrect parameters",
                 "shock: patch size must be non-zero");
}

// The list form of the shock filter steers every image by the second one: the
// second image comes out as the single-image pre-filter gives it, the others
// differently; a list of one takes the single-image form.
TYPED_TEST(PrefilterTest, ChannelListsShareOneShockFilterRun) {
    using T = TypeParam;
    // Three different scenes, so that steering an image by another one changes its result.
    const std::deque<RawImage<T>> images{this->scene(40, 40, 0.0, 1.0, 11), this->scene(40, 40, 0.0, 1.0, 12),
                                         this->scene(40, 40, 0.0, 1.0, 13)};
    for (unsigned int kind : {1u, 2u}) {
        SCOPED_TRACE(kind);
        const DenoiseParameters<T> s = settings<T>(kind, 4);
        const std::deque<RawImage<T>> one = this->prediction.denoiseChannels({images[0]}, s);
        ASSERT_EQ(one.size(), 1u);
        const std::vector<double> single0 = elements<double>(this->prediction.denoise(images[0], s));
        const std::vector<double> list0 = elements<double>(one[0]);
        for (std::size_t i = 0; i < single0.size(); ++i) ASSERT_NEAR(list0[i], single0[i], 1e-6);

        const std::deque<RawImage<T>> three = this->prediction.denoiseChannels(images, s);
        ASSERT_EQ(three.size(), 3u);
        const std::vector<double> own1 = elements<double>(this->prediction.denoise(images[1], s));
        const std::vector<double> got1 = elements<double>(three[1]);
        for (std::size_t i = 0; i < own1.size(); ++i) ASSERT_NEAR(got1[i], own1[i], 1e-5);
        const std::vector<double> got0 = elements<double>(three[0]);
        double difference = 0.0;
        // One clearly different pixel is enough. If image 0 were steered by itself in the list
        // too, the largest difference would stay near 0.
        for (std::size_t i = 0; i < single0.size(); ++i) difference = std::max(difference, std::fabs(got0[i] - single0[i]));
        EXPECT_GT(difference, 1e-3);
    }
}

}  // namespace
