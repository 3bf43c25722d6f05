// The shared test oracles checked against hand-worked values, so the tests that
// lean on them stand on firm ground.

#include "support/Oracles.h"

#include <gtest/gtest.h>

using oracle::Plane;

namespace {

// Builds a plane from listed values, row after row. The vector replaces the plane's own storage
// without a size check, so it must hold w * h values.
Plane planeOf(int w, int h, std::vector<double> v) {
    Plane p(w, h);
    p.v = std::move(v);
    return p;
}

TEST(Oracles, ConvolutionShapesMatchHandWorkedValues) {
    // x = [1 2 3; 4 5 6], k = [1 10] (2 x 1): full rows are [1 12 23 30], [4 45 56 60].
    const Plane x = planeOf(3, 2, {1, 2, 3, 4, 5, 6});
    const Plane k = planeOf(2, 1, {1, 10});
    struct Case {
        int shape;
        int w;
        std::vector<double> expected;
    } cases[] = {
        {2, 4, {1, 12, 23, 30, 4, 45, 56, 60}},
        {1, 3, {12, 23, 30, 45, 56, 60}},  // offset floor(2 / 2) = 1
        {0, 2, {12, 23, 45, 56}},          // offset 2 - 1 = 1, side 3 - 2 + 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const Plane y = oracle::convolve(x, k, c.shape);
        EXPECT_EQ(y.width, c.w);
        EXPECT_EQ(y.height, 2);
        EXPECT_EQ(y.v, c.expected);
    }
}

TEST(Oracles, AdjointIdentityHoldsForEveryShape) {
    const Plane x = oracle::syntheticScene(13, 9, 3);
    const Plane k = oracle::randomWalkKernel(4, 5);
    // Each shape is checked through <Hx, y> = <x, H'y>, which holds for any y if the adjoint is
    // exact. The kernel side of 4 is even, so an offset wrong by one sample cannot hide behind
    // symmetry.
    for (int shape = 0; shape <= 2; ++shape) {
        SCOPED_TRACE(shape);
        const Plane hx = oracle::convolve(x, k, shape);
        // y takes the size of the convolved plane, which differs per shape, while the adjoint is
        // told the size of x to return to.
        Plane y(hx.width, hx.height);
        oracle::Random rng(shape);
        for (double& e : y.v) e = rng.normal();
        const Plane hty = oracle::convolveAdjoint(y, k, shape, x.width, x.height);
        double lhs = 0, rhs = 0;
        for (std::size_t i = 0; i < y.v.size(); ++i) lhs += hx.v[i] * y.v[i];
        for (std::size_t i = 0; i < x.v.size(); ++i) rhs += x.v[i] * hty.v[i];
        EXPECT_NEAR(lhs, rhs, 1e-9 * std::abs(lhs));
    }
}

TEST(Oracles, ReflectedBlurKeepsConstantsAndMatchesTheInterior) {
    const Plane flat(7, 5, 0.25);
    const Plane k = oracle::randomWalkKernel(5, 9);
    for (double e : oracle::blurReflect(flat, k).v) EXPECT_NEAR(e, 0.25, 1e-12);
    const Plane x = oracle::syntheticScene(20, 16, 4);
    const Plane a = oracle::blurReflect(x, k), b = oracle::convolve(x, k, 1);
    // The kernel is 5 wide and reaches 2 samples, so a margin of 4 keeps reflected samples out of
    // the sums. Only there must both functions agree.
    for (int y = 4; y < 12; ++y)
        for (int xx = 4; xx < 16; ++xx) EXPECT_NEAR(a.at(xx, y), b.at(xx, y), 1e-12);
}

TEST(Oracles, GeneratorsAndMeasures) {
    const Plane k = oracle::randomWalkKernel(17, 11);
    EXPECT_NEAR(k.sum(), 1.0, 1e-12);
    for (double e : k.v) EXPECT_GE(e, 0.0);
    // A copy of the kernel moved one column right. Its last column falls off, which is why the
    // match at the best shift is only near 1.
    Plane shifted(17, 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 1; x < 17; ++x) shifted.at(x, y) = k.at(x - 1, y);
    EXPECT_NEAR(oracle::nccAtShift(k, k, 0, 0), 1.0, 1e-12);
    EXPECT_LT(oracle::nccAtShift(k, shifted, 0, 0), 0.999);
    EXPECT_NEAR(oracle::maxNcc(k, shifted, 2), 1.0, 0.02);  // up to the column lost at the edge

    const Plane scene = oracle::syntheticScene(64, 48, 1);
    EXPECT_GE(*std::min_element(scene.v.begin(), scene.v.end()), 0.0);
    EXPECT_LE(scene.maxValue(), 1.0);
    Plane noisy = scene;
    oracle::addNoise(noisy, 0.01, 2);
    EXPECT_NEAR(oracle::psnr(noisy, scene), 40.0, 0.5);  // 20 log10(1 / 0.01)
    // A scene against itself has no error at shift zero, so the search over shifts must find a
    // practically perfect match.
    EXPECT_GT(oracle::psnrBestShift(scene, scene, 1, 2), 200.0);

    for (const Plane& psf : oracle::radialPsfField(4, 2, 9, 480, 320)) EXPECT_NEAR(psf.sum(), 1.0, 1e-12);
}

}  // namespace
