/*
 * Compares the derivative operators and the border weights with slow, direct versions written here
 * on double-precision planes. Random planes from fixed seeds are converted to images of the tested
 * type, passed through the engine and read back as planes; the largest difference or an inner
 * product then decides. The operators and the windows engine both come from the bundle in the
 * fixture, while the gradient spectrum also needs that bundle installed in SmartImage. The refusal
 * tests check the error text, and for the border weights also that the image is unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Calculation/BorderWeights.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IWindowsEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

template <typename T>
class DerivativesTest : public ::testing::Test {
protected:
    // Declared before d, which is given its address, so that the bundle is built first and
    // destroyed last.
    IPPCalculationDelegate<T> bundle;
    DerivativeOperators<T> d{&bundle};
    // Float results are compared with double references, so the allowance follows the precision of
    // T. Tests that add up many terms multiply it.
    static double tolerance() { return std::is_same_v<T, float> ? 1e-5 : 1e-13; }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DerivativesTest, Precisions);

// One over the square root of 2, so 2 * c * c is 1 up to rounding.
const double c = 0.707106781186548;
// These taps add up to about 1 and keep a constant level away from the border. The antisymmetric
// taps below add up to 0 and remove it.
const std::vector<double> smoothing = {0.037659, 0.249153, 0.426375, 0.249153, 0.037659};
const std::vector<double> derivative = {-0.109604, -0.276691, 0, 0.276691, 0.109604};

// Callers pass different seeds to get unrelated planes; the same seed and size repeat the plane.
Plane randomPlane(int w, int h, std::uint64_t seed) {
    oracle::Random rng(seed);
    Plane p(w, h);
    for (double& v : p.v) v = rng.uniform(-1.0, 1.0);
    return p;
}

// Convolution of every row (horizontal) or column with the taps, anchor
// floor(K / 2), zero outside: out(x) = sum_k h(k) in(x + K/2 - k).
Plane filter1d(const Plane& p, const std::vector<double>& taps, bool horizontal) {
    // With the two taps {c, -c} the anchor is 1, which gives out(x) = c * (in(x + 1) - in(x)), a
    // forward difference. With five taps the anchor is 2 and the reach is two pixels to each side.
    const int anchor = static_cast<int>(taps.size()) / 2;
    // The result goes to a second plane because later pixels still need the unfiltered neighbours.
    Plane out(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double s = 0.0;
            for (int k = 0; k < static_cast<int>(taps.size()); ++k)
                s += taps[k] * (horizontal ? p.get(x + anchor - k, y) : p.get(x, y + anchor - k));
            out.at(x, y) = s;
        }
    return out;
}

// Both planes must have the same number of elements: the loop runs over a and indexes b with the
// same position.
double maxDifference(const Plane& a, const Plane& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) worst = std::max(worst, std::fabs(a.v[i] - b.v[i]));
    return worst;
}

double dot(const Plane& a, const Plane& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) s += a.v[i] * b.v[i];
    return s;
}

// ---- derivatives -------------------------------------------------------------------------

TYPED_TEST(DerivativesTest, DerivativesAreTheirSeparableFilters) {
    using T = TypeParam;
    // Unequal width and height, so that a mix-up of rows and columns cannot pass unnoticed.
    const Plane u = randomPlane(13, 9, 1);
    const std::vector<double> diff = {c, -c};
    struct Case {
        unsigned int direction;
        Plane expected;
    };
    // Direction 7 is expected to give the same result as direction 2, so an index above 3 is not
    // refused.
    const Case cases[] = {
        {0, filter1d(u, diff, true)},
        {1, filter1d(u, diff, false)},
        {2, filter1d(filter1d(u, derivative, true), smoothing, false)},
        {7, filter1d(filter1d(u, derivative, true), smoothing, false)},
        {3, filter1d(filter1d(u, smoothing, true), derivative, false)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << k.direction);
        const Plane got = oracle::toPlane(this->d.computeDerivative(oracle::toImage<T>(u), k.direction));
        EXPECT_LT(maxDifference(got, k.expected), this->tolerance());
    }
}

// Adjoint means <Dx u, gx> + <Dy u, gy> = <u, r> for any u, gx and gy. The test checks this with
// unrelated random planes, so a wrong sign, shift or border rule in either operator upsets the
// balance.
TYPED_TEST(DerivativesTest, RegularizationStepIsTheAdjointOfTheDifferences) {
    using T = TypeParam;
    // In the sizes with a side of 1, the difference along that side has just the zero outside the
    // image as its neighbour.
    for (const Size size : {Size(11, 7), Size(1, 6), Size(6, 1)}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        const Plane u = randomPlane(size.first, size.second, 2);
        const Plane gx = randomPlane(size.first, size.second, 3), gy = randomPlane(size.first, size.second, 4);
        const Plane dx = oracle::toPlane(this->d.computeDerivative(oracle::toImage<T>(u), 0));
        const Plane dy = oracle::toPlane(this->d.computeDerivative(oracle::toImage<T>(u), 1));
        const Plane r = oracle::toPlane(this->d.regularizationStep(oracle::toImage<T>(gx), oracle::toImage<T>(gy)));
        EXPECT_NEAR(dot(dx, gx) + dot(dy, gy), dot(u, r), 20 * this->tolerance());
    }

    // One impulse in both: -2c at it, c to its right and below.
    RawImage<T> impulse(Size(4, 3), T(0));
    // Row 1, column 1 of a 4-wide image. Each axis contributes c * (g(x - 1) - g(x)), so the
    // impulse leaves -c per axis at its own place and c one step further on.
    impulse.data()[1 * 4 + 1] = T(1);
    const Plane r = oracle::toPlane(this->d.regularizationStep(impulse, impulse));
    Plane expected(4, 3);
    expected.at(1, 1) = -2 * c;
    expected.at(2, 1) = c;
    expected.at(1, 2) = c;
    EXPECT_LT(maxDifference(r, expected), this->tolerance());

    // Both images have 12 elements, so comparing element counts would not be enough to refuse
    // them; the check has to look at width and height.
    expectStatus([&] { this->d.regularizationStep(RawImage<T>(Size(4, 3), T(0)), RawImage<T>(Size(3, 4), T(0))); },
                 "Size mismatch", "add: size of values must be the same");
}

TYPED_TEST(DerivativesTest, GradientSpectrumIsTheClosedForm) {
    using T = TypeParam;
    // The engines are installed per element type, so the real and the complex SmartImage each need
    // the bundle before computeGradients runs.
    SmartImage<T>::setCalculationDelegate(&this->bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(&this->bundle);
    for (const Size size : {Size(2, 2), Size(5, 3), Size(8, 6)}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        const RawImage<Complex<T>> g = this->d.computeGradients(size).image();
        // The spectrum of a real image is symmetric, so width / 2 + 1 columns are kept: 3 for a
        // width of 5 and 5 for a width of 8.
        ASSERT_EQ(g.getSize(), Size(size.first / 2 + 1, size.second));
        for (unsigned int v = 0; v < size.second; ++v)
            for (unsigned int u = 0; u <= size.first / 2; ++u) {
                // The squared magnitude of c * (exp(i t) - 1) is 2 * c * c * (1 - cos t), added up
                // over both axes. It is 0 at u = v = 0 and 2 + 2 = 4 at u = v = 1 for the 2x2
                // size.
                const double expected = 2 * c * c * (1 - std::cos(2 * M_PI * u / size.first)) +
                                        2 * c * c * (1 - std::cos(2 * M_PI * v / size.second));
                const Complex<T> e = g.data()[v * (size.first / 2 + 1) + u];
                EXPECT_NEAR(e.re, expected, 10 * this->tolerance());
                EXPECT_EQ(e.im, T(0));
            }
    }
}

// ---- border weights ---------------------------------------------------------------------------

// The closed form: a border pixel is multiplied by V(a, b), a = x below h, h in
// the middle, x - (W - K) beyond; b likewise.
Plane bordered(const Plane& image, const Plane& window, int kw, int kh) {
    const int hw = kw / 2, hh = kh / 2, w = image.width, h = image.height;
    Plane out = image;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = x >= hw && x < w - hw && y >= hh && y < h - hh;
            if (inner) continue;
            // With w = 12 and kw = 5, columns 0 and 1 map to window columns 0 and 1, columns 2 to
            // 9 to the middle column 2, and columns 10 and 11 to 3 and 4.
            const int a = x < hw ? x : (x < w - hw ? hw : x - (w - kw));
            const int b = y < hh ? y : (y < h - hh ? hh : y - (h - kh));
            out.at(x, y) *= window.at(a, b);
        }
    return out;
}

TYPED_TEST(DerivativesTest, BorderWeightsTaperTheFrame) {
    using T = TypeParam;
    struct Case {
        Size image, kernel;
        int windowFunction;
    };
    const Case cases[] = {
        {{12, 9}, {5, 3}, 1}, {{12, 9}, {4, 4}, 1}, {{10, 8}, {5, 5}, 2}, {{10, 8}, {4, 4}, 2},
        {{10, 8}, {5, 5}, 0}, {{10, 8}, {1, 1}, 1}, {{5, 7}, {5, 7}, 1},  {{9, 6}, {1, 5}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.image.first << "x" << k.image.second << " kernel " << k.kernel.first
                                        << "x" << k.kernel.second << " window " << k.windowFunction);
        const Plane source = randomPlane(k.image.first, k.image.second, 9);
        RawImage<T> image = oracle::toImage<T>(source);
        // Read back from the converted image, so it already carries the rounding to T and the
        // comparison measures the weighting alone.
        const Plane original = oracle::toPlane(image);
        // Setting the lowest bit turns an even kernel side into the next odd one, 4 into 5, and
        // leaves odd sides as they are. The window then has a middle element.
        const int kw = k.kernel.first | 1, kh = k.kernel.second | 1;
        const Plane window = oracle::toPlane(
            this->bundle.getWindowsEngine()->createWindow(k.windowFunction, Size(kw, kh)));
        const RawImage<T> returned = createBorderWeights<T>(&this->bundle, image, k.kernel, k.windowFunction);
        EXPECT_TRUE(returned.sharesBlockWith(image));
        const Plane expected = bordered(original, window, kw, kh);
        EXPECT_LT(maxDifference(oracle::toPlane(image), expected), this->tolerance());
        // Here the weights must be exactly 1, so the image is compared without a tolerance.
        if (k.windowFunction == 0 || (kw == 1 && kh == 1)) {
            EXPECT_EQ(oracle::toPlane(image).v, original.v);
        }
        // When the window covers the whole image, one inner pixel is left, at (2, 3) for 5x7, and
        // it must not be multiplied.
        if (k.image == Size(kw, kh)) {
            EXPECT_EQ(oracle::toPlane(image).at(kw / 2, kh / 2), original.at(kw / 2, kh / 2));
        }
    }

    // The documented frame: columns 0, 1, 8, 9 and rows 0, 1, 6, 7 cleared.
    RawImage<T> ones(Size(10, 8), T(1));
    // The 4x4 kernel gives a 5x5 window with a half width of 2, hence a frame two pixels wide.
    createBorderWeights<T>(&this->bundle, ones, Size(4, 4), 2);
    for (unsigned int y = 0; y < 8; ++y)
        for (unsigned int x = 0; x < 10; ++x) {
            const bool inner = x >= 2 && x < 8 && y >= 2 && y < 6;
            EXPECT_EQ(ones.data()[y * 10 + x], inner ? T(1) : T(0)) << x << "," << y;
        }
}

TYPED_TEST(DerivativesTest, BorderWeightsRefuseBeforeAnyChange) {
    using T = TypeParam;
    struct Case {
        Size image, kernel;
        int windowFunction;
        const char* title;
        const char* message;
    };
    // The first image is too narrow, 4 against 5. The second is too low: its kernel height 6
    // becomes 7, against 5 rows. The third has a fitting size and fails on the window function
    // alone.
    const Case cases[] = {
        {{4, 8}, {5, 5}, 1, "Size overflow", "Size cannot be negative"},
        {{10, 5}, {3, 6}, 2, "Size overflow", "Size cannot be negative"},
        {{10, 8}, {3, 3}, 7, "Unknown windowFunction", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        RawImage<T> image = oracle::toImage<T>(randomPlane(k.image.first, k.image.second, 10));
        // The weighting works in place, so the elements are kept here to show that a refused call
        // has written nothing.
        const std::vector<T> before = elements(image);
        expectStatus([&] { createBorderWeights<T>(&this->bundle, image, k.kernel, k.windowFunction); }, k.title,
                     k.message);
        EXPECT_EQ(elements(image), before);
    }
}

}  // namespace
