#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/LucyRichardsonContext.h"
#include "support/DeconvolutionSupport.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using namespace deconvolution_test;
using oracle::Plane;

template <typename T>
class LucyRichardsonTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LucyRichardsonTest, Precisions);

// An operator of one patch with the all-ones window: its products are the
// plain convolution of shape 1 and its adjoint.
template <typename T>
std::unique_ptr<OverlapAddMatrix<T>> onePatch(const Plane& psf, const Size& n, int shape = 1,
                                              IProgressDelegate* progress = nullptr) {
    OperatorSetup s;
    s.imageSize = n;
    s.shape = shape;
    s.progress = progress;
    return makeOperator<T>({psf}, s);
}

// The correction factor of one plain update, in double:
// 1 + H^T [(y / max(f(p), eps) - 1) / D], p = max(H x, 0).
Plane plainCorrection(const Plane& x, const Plane& y, const Plane& psf, double eps) {
    const Plane p = oracle::convolve(x, psf, 1);
    Plane r(p.width, p.height);
    for (std::size_t i = 0; i < p.v.size(); ++i) {
        const double pi = std::max(p.v[i], 0.0);
        const double d = 1.0 + std::exp(-50.0 * (1.0 - pi));
        const double f = std::max(pi - std::log(d) / 50.0, eps);
        r.v[i] = (y.v[i] / f - 1.0) / d;
    }
    Plane c = oracle::convolveAdjoint(r, psf, 1, x.width, x.height);
    for (double& e : c.v) e += 1.0;
    return c;
}

double dot(const Plane& a, const Plane& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) s += a.v[i] * b.v[i];
    return s;
}

// The whole iteration without regulariser on the plain path: momentum with the
// factor of the last two update steps, computed only after iterations
// 2 .. count - 1; the result floored at 0.
Plane reference(const Plane& y, const Plane& psf, unsigned int count, double eps) {
    Plane x = y, previous(y.width, y.height), gPrevious(y.width, y.height);
    double alpha = 0.0;
    for (unsigned int i = 1; i <= count; ++i) {
        const Plane entry = x;
        for (std::size_t k = 0; k < x.v.size(); ++k) x.v[k] = std::max(0.0, x.v[k] + alpha * (x.v[k] - previous.v[k]));
        previous = entry;
        Plane u = plainCorrection(x, y, psf, eps);
        Plane g(x.width, x.height);
        for (std::size_t k = 0; k < x.v.size(); ++k) {
            u.v[k] = std::max(u.v[k], 0.0) * x.v[k];
            g.v[k] = u.v[k] - x.v[k];
        }
        if (1 < i && i < count) {
            const double q = dot(g, gPrevious) / (dot(gPrevious, gPrevious) + eps);
            alpha = std::isnan(q) ? 1.0 : std::clamp(q, 0.0, 1.0);
        }
        gPrevious = g;
        x = u;
    }
    for (double& e : x.v) e = std::max(e, 0.0);
    return x;
}

double largestDifference(const Plane& a, const Plane& b, int border = 0) {
    double d = 0.0;
    for (int y = border; y < a.height - border; ++y)
        for (int x = border; x < a.width - border; ++x) d = std::max(d, std::abs(a.at(x, y) - b.at(x, y)));
    return d;
}

TYPED_TEST(LucyRichardsonTest, RefusesWhatItCannotDeconvolve) {
    using T = TypeParam;
    const Size n(24, 20);
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    const RawImage<T> image(n, T(0.3));
    for (const int shape : {0, 2}) {
        RecordingProgress progress;
        auto op = onePatch<T>(psf, n, shape, &progress);
        expectStatus([&] { op->lucyRichardsonDeconvolution(image, true, T(0), 3); }, "Incorrect parameters",
                     "lucyRichardsonDeconvolution: specified shape is not supported", shape);
        EXPECT_EQ(progress.calls.size(), 0u);
    }
    auto op = onePatch<T>(psf, n);
    expectStatus([&] { op->lucyRichardsonDeconvolution(RawImage<T>(Size(24, 19), T(0.3)), false, T(0), 3); },
                 "Incorrect parameters", "lucyRichardsonDeconvolution: image must have the operator's image size");
    expectStatus([&] { op->lucyRichardsonDeconvolution(RawImage<T>(n, 3u, true), false, T(0), 3); },
                 "Incorrect parameters", "lucyRichardsonDeconvolution: image must have one channel");
    auto flat = onePatch<T>(planeOf(3, 1, {0.5, 0.0, -0.5}), n);
    expectStatus([&] { flat->lucyRichardsonDeconvolution(image, false, T(0), 3); }, "Incorrect parameters",
                 "lucyRichardsonDeconvolution: PSF elements must not sum to 0");
}

TYPED_TEST(LucyRichardsonTest, NoIterationReturnsTheInputFlooredAtZero) {
    using T = TypeParam;
    const RawImage<T> image = makeImage<T>(3, 2, std::vector<double>{0.5, -0.25, 0.0, 1.5, -0.0, 0.75});
    auto op = onePatch<T>(oracle::gaussianKernel(3, 0.8, 0.8), Size(3, 2));
    const RawImage<T> result = op->lucyRichardsonDeconvolution(image, false, T(0), 0);
    EXPECT_FALSE(result.sharesBlockWith(image));
    EXPECT_EQ(elements(result), (std::vector<T>{T(0.5), T(0), T(0), T(1.5), T(0), T(0.75)}));
    EXPECT_EQ(image.data()[1], T(-0.25));
}

// One update of a dim image is the classic Richardson-Lucy step started from
// the image (scikit-image's update, tools/deconvolution_fixtures.py), away
// from the border, where the transposed blur of 1 is not 1. Started from 0.5
// everywhere, one update is scikit-image's richardson_lucy with one iteration.
TYPED_TEST(LucyRichardsonTest, OnePlainUpdateIsTheClassicStep) {
    using T = TypeParam;
    const auto fixture = readFixture("lucy_richardson_step.txt");
    const std::vector<double>& sz = fixture.at("sizes");
    const int w = static_cast<int>(sz[0]), h = static_cast<int>(sz[1]);
    const Plane psf = planeOf(static_cast<int>(sz[2]), static_cast<int>(sz[3]), fixture.at("psf"));
    const Plane expected = planeOf(w, h, fixture.at("result"));
    const RawImage<T> observed = oracle::toImage<T>(planeOf(w, h, fixture.at("image")));
    const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-9;
    auto op = onePatch<T>(psf, Size(w, h));
    const Plane result = oracle::toPlane(op->lucyRichardsonDeconvolution(observed, false, T(0), 1));
    EXPECT_LE(largestDifference(result, expected, 7), tolerance);

    LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, observed);
    Plane fromHalf = oracle::toPlane(context.lrIterate(RawImage<T>(Size(w, h), T(0.5))));
    for (double& v : fromHalf.v) v *= 0.5;
    EXPECT_LE(largestDifference(fromHalf, planeOf(w, h, fixture.at("skimage")), 7), tolerance);
}

// Momentum: the factor of iteration i's step is computed only for
// 1 < i < count and used by the next momentum step.
TYPED_TEST(LucyRichardsonTest, FollowsTheMomentumIterationOnThePlainPath) {
    using T = TypeParam;
    const Size n(48, 40);
    const Plane psf = oracle::gaussianKernel(7, 1.8, 1.0, 0.5);
    Plane scene = oracle::syntheticScene(48, 40, 13);
    for (double& v : scene.v) v *= 0.5;
    Plane observed = oracle::convolve(scene, psf, 1);
    oracle::addNoise(observed, 0.002, 14);
    const RawImage<T> image = oracle::toImage<T>(observed);
    const double eps = std::numeric_limits<T>::epsilon();
    auto op = onePatch<T>(psf, n);
    for (const unsigned int count : {1u, 2u, 3u, 4u, 6u}) {
        SCOPED_TRACE(::testing::Message() << count << " iterations");
        const Plane expected = reference(oracle::toPlane(image), psf, count, eps);
        ASSERT_LT(expected.maxValue(), 0.85);  // the plain path throughout
        const Plane result = oracle::toPlane(op->lucyRichardsonDeconvolution(image, false, T(0), count));
        EXPECT_LE(largestDifference(result, expected), (std::is_same_v<T, float> ? 5e-5 : 1e-10));
    }
    // A weight that is not positive leaves the regulariser out; a positive one does not.
    const std::vector<T> plain = elements(op->lucyRichardsonDeconvolution(image, false, T(0), 3));
    EXPECT_LE(maxAbsDifference(elements(op->lucyRichardsonDeconvolution(image, false, T(-1), 3)), plain),
              callRounding<T>());
    EXPECT_LE(maxAbsDifference(elements(op->lucyRichardsonDeconvolution(image, false, std::numeric_limits<T>::quiet_NaN(), 3)),
                               plain),
              callRounding<T>());
    EXPECT_GT(maxAbsDifference(elements(op->lucyRichardsonDeconvolution(image, false, T(10), 3)), plain), 1e-3);
}

// The saturated path is taken from an estimate maximum of 0.9 (rounded to T)
// on: it changes the correction near the saturated pixel and nowhere far from it.
TYPED_TEST(LucyRichardsonTest, SwitchesToTheSaturatedPathAtTheLevel) {
    using T = TypeParam;
    const Size n(64, 64);
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    Plane dim(64, 64, 0.3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) dim.at(x, y) += 0.05 * std::sin(x / 5.0) * std::cos(y / 7.0);
    const Plane observed = oracle::convolve(dim, psf, 1);
    auto op = onePatch<T>(psf, n);
    LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, oracle::toImage<T>(observed));
    const double eps = std::numeric_limits<T>::epsilon();
    const T level = std::is_same_v<T, float> ? T(0.8999999761581421) : T(0.9);
    ASSERT_EQ(LucyRichardsonContext<T>::saturationLevel, level);
    for (const bool saturated : {false, true}) {
        SCOPED_TRACE(saturated ? "at the level" : "just below");
        Plane x = dim;
        x.at(16, 16) = saturated ? level : std::nextafter(level, T(0));
        const RawImage<T> estimate = oracle::toImage<T>(x);
        const Plane correction = oracle::toPlane(context.lrIterate(estimate));
        const Plane expected = plainCorrection(oracle::toPlane(estimate), observed, psf, eps);
        const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-10;
        double near = 0.0, far = 0.0;
        for (int y = 0; y < 64; ++y)
            for (int xx = 0; xx < 64; ++xx) {
                const double d = std::abs(correction.at(xx, y) - expected.at(xx, y));
                if (xx <= 24 && y <= 24) near = std::max(near, d);
                if (xx >= 34 || y >= 34) far = std::max(far, d);
            }
        EXPECT_LE(far, tolerance);
        if (saturated)
            EXPECT_GT(near, 1e-2);
        else
            EXPECT_LE(near, tolerance);
    }
}

// The saturated path's mask: the elements at or above the level (NaN not),
// dilated by the structuring element, against a direct test of every member
// that falls inside the image; on images thinner than the element too.
TYPED_TEST(LucyRichardsonTest, SaturationMaskIsTheDilationByTheElement) {
    using T = TypeParam;
    const RawImage<unsigned char> element = LucyRichardsonContext<T>::structuringElement();
    const T level = LucyRichardsonContext<T>::saturationLevel;
    for (const Size n : {Size(23, 17), Size(1, 9), Size(9, 1), Size(2, 2), Size(8, 5)}) {
        SCOPED_TRACE(::testing::Message() << n.first << "x" << n.second);
        RawImage<T> x(n);
        oracle::Random rng(n.first * 31 + n.second);
        for (std::size_t i = 0; i < x.planeSize(); ++i) {
            const double u = rng.uniform();
            x.data()[i] = u < 0.06 ? level : (u < 0.1 ? std::numeric_limits<T>::quiet_NaN() : T(u * 0.89));
        }
        const int w = static_cast<int>(n.first), h = static_cast<int>(n.second);
        if (w * h > 4) x.data()[0] = std::nextafter(level, T(2));  // a corner
        const RawImage<T> got = LucyRichardsonContext<T>::dilatedSaturationMask(x);
        for (int y = 0; y < h; ++y)
            for (int xx = 0; xx < w; ++xx) {
                bool reached = false;
                for (int b = 0; b < 7; ++b)
                    for (int a = 0; a < 7; ++a) {
                        const int u = xx + a - 3, v = y + b - 3;
                        if (element.data()[b * 7 + a] && u >= 0 && v >= 0 && u < w && v < h &&
                            x.data()[v * w + u] >= level)
                            reached = true;
                    }
                ASSERT_EQ(got.data()[y * w + xx], reached ? T(1) : T(0)) << "at " << xx << ", " << y;
            }
    }
}

// For a constant operator the support product of a 0/1 mask, lowered to 1,
// is formed from the mask's bits: against the direct count of mask elements
// under the indicator (shape offset), on widths across and within 64-bit words.
TYPED_TEST(LucyRichardsonTest, SupportReachIsTheCountUnderTheIndicatorLoweredToOne) {
    using T = TypeParam;
    for (const Size n : {Size(150, 41), Size(64, 20), Size(13, 9)}) {
        SCOPED_TRACE(::testing::Message() << n.first << "x" << n.second);
        const Plane k = oracle::randomWalkKernel(9, n.first, 4.0);
        OperatorSetup s;
        s.imageSize = n;
        s.grid = Size(2, 2);
        s.windowFunction = 1;
        s.overlap = 0.5;
        s.constant = true;
        auto op = makeOperator<T>({k}, s);
        LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, RawImage<T>(n, T(0.5)));
        RawImage<T> mask(n, T(0));
        oracle::Random rng(n.first + 7);
        for (std::size_t i = 0; i < mask.planeSize(); ++i) mask.data()[i] = rng.uniform() < 0.02 ? T(1) : T(0);
        mask.data()[0] = T(1);
        mask.data()[mask.planeSize() - 1] = T(1);
        const RawImage<T> got = context.supportReach(mask);
        ASSERT_EQ(got.getSize(), n);
        const int w = static_cast<int>(n.first), h = static_cast<int>(n.second);
        const int ox = oracle::shapeOffset(1, k.width), oy = oracle::shapeOffset(1, k.height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double count = 0.0;
                for (int b = 0; b < k.height; ++b)
                    for (int a = 0; a < k.width; ++a) {
                        const int u = x + ox - a, v = y + oy - b;
                        if (k.at(a, b) != 0.0 && u >= 0 && v >= 0 && u < w && v < h) count += mask.data()[v * w + u];
                    }
                ASSERT_EQ(got.data()[y * w + x], T(std::min(count, 1.0))) << "at " << x << ", " << y;
            }
        // A mask with another value is left to the product.
        mask.data()[3] = T(0.5);
        EXPECT_TRUE(context.supportReach(mask).isEmpty());
    }
}

TYPED_TEST(LucyRichardsonTest, SupportOperatorHoldsTheIndicatorsOfThePsfs) {
    using T = TypeParam;
    const Plane a = planeOf(3, 2, {0.5, 0.0, -0.25, 0.0, 0.75, 0.0});
    const Plane b = planeOf(3, 2, {0.0, 1.0, 0.0, 1e-30, 0.0, 0.0});
    OperatorSetup s;
    s.imageSize = Size(20, 10);
    s.grid = Size(2, 1);
    s.windowFunction = 1;
    s.overlap = 0.25;
    auto op = makeOperator<T>({a, b}, s);
    LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, RawImage<T>(s.imageSize, T(0.5)));
    const OverlapAddMatrix<T>& support = context.supportOperator();
    EXPECT_EQ(support.getShape(), 1);
    EXPECT_EQ(support.getWindows().getPatchesCount(), Size(2, 1));
    EXPECT_EQ(elements(support.getPsfArray().at(0, 0)), (std::vector<T>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(elements(support.getPsfArray().at(1, 0)), (std::vector<T>{0, 1, 0, T(1e-30) > 0 ? 1 : 0, 0, 0}));
    // The operator's own PSFs keep their values.
    EXPECT_EQ(op->getPsfArray().at(0, 0).data()[2], T(-0.25));
}

// One PSF over windows that add up to one: the forward product is the plain
// convolution, which the context computes on adjoining tiles; the residual
// of the data term then follows the direct convolution. Operators whose
// products differ from it keep the windowed products.
TYPED_TEST(LucyRichardsonTest, ConstantOperatorsConvolveOnAdjoiningTiles) {
    using T = TypeParam;
    const Size n(90, 60);
    const Plane psf = oracle::randomWalkKernel(7, 5, 4.0);
    const Plane scene = oracle::syntheticScene(90, 60, 11, 6);
    Plane x = scene;
    for (double& v : x.v) v = 0.2 + 0.6 * v;  // below the saturation level
    const Plane observed = oracle::convolve(scene, psf, 1);
    OperatorSetup s;
    s.imageSize = n;
    s.grid = Size(3, 2);
    s.windowFunction = 1;
    s.overlap = 0.5;
    s.constant = true;
    auto op = makeOperator<T>({psf}, s);
    LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, oracle::toImage<T>(observed));
    EXPECT_TRUE(context.plainForwardProducts());
    EXPECT_TRUE(context.pieceTransposedProducts());
    const Plane p = oracle::convolve(x, psf, 1);
    const Plane residual = oracle::toPlane(context.lrCameraResponseStep(SmartImage<T>(oracle::toImage<T>(x))).image());
    double worst = 0.0;
    for (std::size_t i = 0; i < p.v.size(); ++i) {
        const double pi = std::max(p.v[i], 0.0);
        const double d = 1.0 + std::exp(-50.0 * (1.0 - pi));
        const double f = pi - std::log(d) / 50.0;
        worst = std::max(worst, std::abs(residual.v[i] - (observed.v[i] / f - 1.0) / d));
    }
    const double tolerance = std::is_same_v<T, float> ? 1e-4 : 1e-10;
    EXPECT_LE(worst, tolerance);

    OperatorSetup skipping = s;
    skipping.weights = RawImage<double>(Size(3, 2), 1.0);
    skipping.weights.data()[4] = 0.0;
    skipping.skipZeroWeight = true;
    OperatorSetup varying = s;
    varying.constant = false;
    OperatorSetup zeros = s;
    zeros.windowFunction = 2;
    for (const OperatorSetup& other : {skipping, varying, zeros}) {
        auto windowed = makeOperator<T>({psf}, other);
        LucyRichardsonContext<T> c(installedBundle<T>(), nullptr, *windowed, oracle::toImage<T>(observed));
        EXPECT_FALSE(c.plainForwardProducts());
        // Pieces need one PSF and every cell; windows of zeros are applied as they are.
        EXPECT_EQ(c.pieceTransposedProducts(), other.windowFunction == 2);
    }
}

// The transposed product of a constant operator, formed from pieces of the
// image, against the direct windowed sum: per cell, the tile correlated with
// the PSF on the tile (shape offset), windowed, added at the cell's origin.
// The geometries give patches of 2 steps less one pixel (one-pixel slivers
// between tiles), intervals shorter than the PSF, and tiles cut by the image edge.
TYPED_TEST(LucyRichardsonTest, ConstantOperatorsTransposeFromPiecesOfTheImage) {
    using T = TypeParam;
    struct Case {
        Size image, grid;
        double overlap;
        int windowFunction, psfSize;
    };
    for (const Case c : {Case{Size(90, 61), Size(3, 2), 0.5, 1, 7}, Case{Size(70, 50), Size(3, 3), 0.25, 1, 9},
                         Case{Size(41, 37), Size(2, 2), 0.5, 0, 5}, Case{Size(64, 48), Size(4, 3), 0.4, 1, 11}}) {
        SCOPED_TRACE(::testing::Message() << c.image.first << "x" << c.image.second << " grid " << c.grid.first << "x"
                                          << c.grid.second << " overlap " << c.overlap);
        const Plane k = oracle::randomWalkKernel(c.psfSize, 3 + static_cast<std::uint64_t>(c.psfSize), c.psfSize / 2.0);
        OperatorSetup s;
        s.imageSize = c.image;
        s.grid = c.grid;
        s.windowFunction = c.windowFunction;
        s.overlap = c.overlap;
        s.constant = true;
        auto op = makeOperator<T>({k}, s);
        const RawImage<T> blank(c.image, T(0.5));
        LucyRichardsonContext<T> context(installedBundle<T>(), nullptr, *op, blank);
        ASSERT_TRUE(context.pieceTransposedProducts());
        Plane r(static_cast<int>(c.image.first), static_cast<int>(c.image.second));
        oracle::Random rng(21 + c.image.first);
        for (double& v : r.v) v = rng.uniform(-1.0, 1.0);
        const Plane got = oracle::toPlane(context.transposedProduct(oracle::toImage<T>(r)));

        const Windows<T>& w = op->getWindows();
        const Size patch = w.getPatchSize(), step = w.getOffset();
        const int ox = oracle::shapeOffset(1, k.width), oy = oracle::shapeOffset(1, k.height);
        Plane expected(r.width, r.height);
        for (unsigned int cy = 0; cy < c.grid.second; ++cy)
            for (unsigned int cx = 0; cx < c.grid.first; ++cx) {
                const int x0 = static_cast<int>(cx * step.first), y0 = static_cast<int>(cy * step.second);
                const Plane tile = oracle::crop(r, x0, y0, static_cast<int>(patch.first), static_cast<int>(patch.second));
                const Plane window = oracle::toPlane(w.getWindow(Size(cx, cy)));
                for (int j = 0; j < static_cast<int>(patch.second); ++j)
                    for (int i = 0; i < static_cast<int>(patch.first); ++i) {
                        if (!expected.inside(x0 + i, y0 + j)) continue;
                        double sum = 0.0;
                        for (int b = 0; b < k.height; ++b)
                            for (int a = 0; a < k.width; ++a) sum += tile.get(i + a - ox, j + b - oy) * k.at(a, b);
                        expected.at(x0 + i, y0 + j) += window.at(i, j) * sum;
                    }
            }
        EXPECT_LE(largestDifference(got, expected), (std::is_same_v<T, float> ? 1e-5 : 1e-12));

        // Asked for near one pixel only, the product there is the same (the
        // cells that hold it are formed as before); with no such pixel, none is formed.
        RawImage<T> where(c.image, T(0));
        const unsigned int px = c.image.first - 2, py = c.image.second / 2;
        where.data()[py * c.image.first + px] = T(0.25);
        const RawImage<T> near = context.transposedProduct(oracle::toImage<T>(r), &where);
        EXPECT_EQ(near.data()[py * c.image.first + px], oracle::toImage<T>(got).data()[py * c.image.first + px]);
        const RawImage<T> none = context.transposedProduct(oracle::toImage<T>(r), &blank);
        const RawImage<T> zeros(c.image, T(0));
        EXPECT_EQ(elements(context.transposedProduct(oracle::toImage<T>(r), &zeros)), elements(zeros));
        EXPECT_EQ(elements(none), elements(context.transposedProduct(oracle::toImage<T>(r))));
    }
}

TYPED_TEST(LucyRichardsonTest, PollsOncePerIterationAndCancels) {
    using T = TypeParam;
    const Size n(32, 24);
    const Plane psf = oracle::gaussianKernel(5, 1.0, 1.0);
    const RawImage<T> image(n, T(0.4));
    struct Case {
        bool progressSwitch;
        unsigned int cancelAt, polls;
    };
    for (const Case c : {Case{true, 0, 5}, Case{true, 1, 1}, Case{true, 3, 3}, Case{false, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "switch " << c.progressSwitch << " cancel at " << c.cancelAt);
        RecordingProgress progress;
        progress.cancelAt = static_cast<int>(c.cancelAt) - 1;  // counted from 1, 0 never
        auto op = onePatch<T>(psf, n, 1, &progress);
        if (c.progressSwitch && c.cancelAt != 0) {
            const Status st = thrownStatus([&] { op->lucyRichardsonDeconvolution(image, true, T(0), 5); });
            EXPECT_TRUE(st.isCancelled);
            EXPECT_EQ(st.title, "Processing was cancelled by user");
        } else {
            EXPECT_NO_THROW(op->lucyRichardsonDeconvolution(image, c.progressSwitch, T(0), 5));
        }
        EXPECT_EQ(progress.calls.size(), c.polls);
        EXPECT_EQ(progress.nonZeroPolls(), 0u);
        EXPECT_EQ(progress.badFlags, 0u);
    }
}

// A synthetic photograph blurred by a known PSF with 0.5 % noise: the method
// raises the PSNR by a margin measured once (5.7 dB, 24.5 to 30.2 dB after
// 20 iterations) and pinned.
TYPED_TEST(LucyRichardsonTest, RaisesThePsnrOfABlurredScene) {
    using T = TypeParam;
    const double gain = psnrGainOnBlurredScene<T>(true, [](OverlapAddMatrix<T>& op, const RawImage<T>& observed) {
        return op.lucyRichardsonDeconvolution(observed, false, T(0), 20);
    });
    EXPECT_GT(gain, 5.0);
}

}  // namespace
