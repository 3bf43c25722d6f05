// Edge prediction: direction bins, bin thresholds and kept counts, the
// directional thresholds, the usefulness map, the prediction tiles and
// predictMotion, in both precisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "Types/SmartImage.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

constexpr double pi = 3.141592653589793;
// The tap is 1 / sqrt(2), so its square is 0.5 and the energies below are half the sum of the two
// squared pixel differences. A step of 1 along x alone gives a gradient of 0.7071 and an energy of
// 0.5.
constexpr double tap = 0.7071067811865476;

// ---- independent references -------------------------------------------------------

// Two-tap differences with zeros beyond the plane: c (p(x + 1) - p(x)) along x or y.
Plane derivative(const Plane& p, int direction) {
    Plane d(p.width, p.height);
    // At the last column or row the neighbour reads as 0, so the result there is -tap * p(x, y), a
    // border step that takes part in bins and thresholds like other gradients.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            d.at(x, y) = tap * ((direction == 0 ? p.get(x + 1, y) : p.get(x, y + 1)) - p.at(x, y));
    return d;
}

// The bin of a gradient pair: mod(round(atan2(gx, gy) * 4 / pi), 4), halves away from zero.
int binOf(double gx, double gy) {
    // The x gradient is the first argument, so the angle is measured from the y axis: a pure y
    // gradient scales to 0 and a pure x gradient to 2. For (1, -1) the angle is 135 degrees, which
    // scales to 3.
    const double a = std::atan2(gx, gy) * 4.0 / pi;
    const long r = std::lround(a);
    // The % operator keeps the sign of r, so 4 is added before the second remainder. For r = -1
    // this gives -1 + 4 = 3, and for r = -4 it gives 0, so opposite gradients share a bin.
    return static_cast<int>(((r % 4) + 4) % 4);
}

// Distance of the scaled angle from the nearest bin boundary (a half-integer).
double boundaryDistance(double gx, double gy) {
    const double a = std::atan2(gx, gy) * 4.0 / pi;
    // The fractional part lies in [0, 1) and a boundary sits at 0.5. For a = 1.3 the result is
    // 0.2; for a = -0.5 the floor is -1, the fraction 0.5 and the result 0.
    return std::fabs(a - std::floor(a) - 0.5);
}

// Per bin the kept-th largest value (its smallest when it has fewer, 0 when
// empty) by a full sort; the smallest of the four.
double binThresholdReference(const std::vector<double>& values, const std::vector<int>& bins, unsigned int kept) {
    // Starting from infinity lets the first bin set the result. An empty bin contributes 0, so
    // with non-negative values one missing orientation is enough to bring the whole threshold down
    // to 0.
    double result = std::numeric_limits<double>::infinity();
    for (int b = 0; b < 4; ++b) {
        std::vector<double> v;
        // A bin number outside 0 to 3 matches no pass of the loop, so callers can take a pixel out
        // of the reference by giving it bin -1.
        for (std::size_t i = 0; i < values.size(); ++i)
            if (bins[i] == b) v.push_back(values[i]);
        double t = 0.0;
        if (!v.empty()) {
            // The comparison has no consistent order for NaN, so callers must move NaN values to
            // bin -1 before they reach this sort.
            std::sort(v.begin(), v.end(), std::greater<double>());
            // The index is one less than the count, so kept must be at least 1. With 3 values and
            // kept = 5 the index is 2, the smallest value of the bin.
            t = v[std::min<std::size_t>(kept, v.size()) - 1];
        }
        result = std::min(result, t);
    }
    return result;
}

// Random gradients whose angles keep clear of the bin boundaries, so that the
// float and double bins agree.
struct Gradients {
    Plane gx, gy;
};
Gradients randomGradients(int w, int h, std::uint64_t seed) {
    oracle::Random rng(seed);
    Gradients g{Plane(w, h), Plane(w, h)};
    for (std::size_t i = 0; i < g.gx.v.size(); ++i) {
        double a, b;
        // Pairs are drawn again until the scaled angle is at least 0.001 from a boundary. A pair
        // closer than that could round to one bin in float and to its neighbour in double, and the
        // references would then count different pixels.
        do {
            a = rng.normal();
            b = rng.normal();
        } while (boundaryDistance(a, b) < 1e-3);
        g.gx.v[i] = a;
        g.gy.v[i] = b;
    }
    return g;
}

// ---- fixture -------------------------------------------------------------------------

template <typename T>
class PredictionTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration and destroyed in reverse, so the bundle must
    // stay above the workflow that holds its address.
    IPPCalculationDelegate<T> bundle;
    CPUPredictionWorkflow<T> prediction{&bundle, nullptr};

    void SetUp() override {
        // GoogleTest builds a new fixture, and with it a new bundle, for each test, so the static
        // delegates have to be pointed at the current one before the test body runs. The real and
        // complex image types are separate instantiations and need a call each.
        SmartImage<T>::setCalculationDelegate(&bundle);
        SmartImage<Complex<T>>::setCalculationDelegate(&bundle);
    }

    // |box(gx), box(gy)| / (box|g| + 0.5) through a box operator over the kernel.
    RawImage<T> usefulness(const RawImage<T>& gx, const RawImage<T>& gy, const Size& kernel) {
        Windows<T> windows(&bundle, gx.getSize(), Size(1, 1), 0, 0.0);
        // The kernel is filled with ones and not divided by its area, so the operator yields sums
        // rather than means. The 0.5 in the quotient is therefore weighed against a sum over the
        // window, as in the reference of the usefulness test.
        const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernel, T(1)));
        OverlapAddConst<T> box(&bundle, ones, 1, 0, windows, nullptr, RawImage<T>(), false);
        return prediction.gradientMagnitude(gx, gy, box);
    }

    // Turns the bin image into integers for exact comparison. The cast requires numeric bins,
    // because converting NaN to int is undefined.
    std::vector<int> bins(const RawImage<T>& gx, const RawImage<T>& gy) {
        std::vector<int> out;
        for (T v : elements(prediction.directionBins(gx, gy))) out.push_back(static_cast<int>(v));
        return out;
    }
};

using Precisions = ::testing::Types<float, double>;
// Each typed test below runs once in float and once in double. The fixture is a dependent base
// there, so its members have to be reached through this->.
TYPED_TEST_SUITE(PredictionTest, Precisions);

// ---- direction bins and bin thresholds ------------------------------------------------

TYPED_TEST(PredictionTest, DirectionBins) {
    using T = TypeParam;
    struct Case {
        double gx, gy;
        int bin;
    };
    // Scaled angle a = atan2(gx, gy) * 4 / pi; bins of rounded a: -4..4 -> 0 1 2 3 0 1 2 3 0.
    auto at = [](double a) { return Case{std::sin(a * pi / 4), std::cos(a * pi / 4), 0}; };
    // The two zeros of the negative y axis land on opposite ends of the angle range: atan2(0, -1)
    // is pi and scales to 4, atan2(-0.0, -1) is -pi and scales to -4. Both must wrap to bin 0.
    std::vector<Case> cases = {
        {0, 0, 0},    {0, 1, 0},   {1, 0, 2},  {-1, 0, 2}, {0, -1, 0}, {-0.0, -1, 0},  // axes; both zero
        {1, 1, 1},    {-1, -1, 1}, {1, -1, 3}, {-1, 1, 3},                             // diagonals, opposite pairs
    };
    // These scaled angles lie 0.01 from a boundary, on the side named by the expected bin. For
    // example, -1.49 rounds to -1 and wraps to 3, while -1.51 rounds to -2 and wraps to 2; 3.51
    // rounds to 4 and wraps to 0.
    const std::vector<std::pair<double, int>> edges = {{0.49, 0}, {0.51, 1}, {-0.49, 0}, {-0.51, 3}, {1.49, 1},
                                                       {1.51, 2}, {2.51, 3}, {3.49, 3},  {3.51, 0},  {-3.51, 0},
                                                       {-3.49, 1}, {-2.49, 2}, {-1.51, 2}, {-1.49, 3}};
    for (const auto& [a, bin] : edges) {
        Case c = at(a);
        c.bin = bin;
        cases.push_back(c);
    }
    std::vector<double> gx, gy;
    for (const Case& c : cases) {
        gx.push_back(c.gx);
        gy.push_back(c.gy);
    }
    const Size size(static_cast<unsigned int>(cases.size()), 1);
    const std::vector<int> got = this->bins(makeImage<T>(size.first, 1, gx), makeImage<T>(size.first, 1, gy));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].bin) << "gx " << cases[i].gx << " gy " << cases[i].gy;
}

TYPED_TEST(PredictionTest, BinThresholds) {
    using T = TypeParam;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> values;
        // Bins are floating point here because NaN marks a pixel that belongs to no bin.
        std::vector<double> bins;
        unsigned int kept;
        double expected;
    };
    // In the first case the bins hold 9 8 7, 6 5 4, 3 2 1 and 10 20 30. Their second largest
    // values are 8, 5, 2 and 20, so the result is 2. With kept count 5 each bin falls back to its
    // smallest value, 7, 4, 1 and 10, which gives 1.
    const std::vector<Case> cases = {
        {"kept-th largest per bin, smallest bin value wins",
         {9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 20, 30}, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 2, 2},
        {"kept count 1 takes each bin's largest", {9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 20, 30},
         {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 1, 3},
        {"a bin with fewer than the kept count gives its smallest", {9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 20, 30},
         {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 5, 1},
        {"an empty bin gives 0", {9, 8, 7, 6, 5, 4}, {0, 0, 1, 1, 2, 2}, 1, 0},
        {"a flat tile gives 0", {0, 0, 0, 0}, {0, 0, 0, 0}, 2, 0},
        {"negative values go below 0", {-1, -2, -3, -4}, {0, 1, 2, 3}, 1, -4},
        {"all NaN leaves infinity", {nan, nan, nan, nan}, {0, 1, 2, 3}, 1, inf},
        {"NaN sorts after every number", {5, nan, 3, 7, 7, 7, 7, 7, 7}, {0, 0, 0, 1, 1, 2, 2, 3, 3}, 2, 3},
        {"a NaN bin value never replaces the result", {5, nan, 3, 7, 7, 7, 7, 7, 7}, {0, 0, 0, 1, 1, 2, 2, 3, 3}, 3,
         7},
        {"pixels of no bin do not count", {100, 1, 1, 1, 1}, {nan, 0, 1, 2, 3}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int n = static_cast<unsigned int>(c.values.size());
        const T got = this->prediction.binThreshold(makeImage<T>(n, 1, c.values), makeImage<T>(n, 1, c.bins), c.kept);
        // Equality is exact because the threshold is one of the input values, selected and not
        // computed, or else 0 or infinity.
        EXPECT_EQ(static_cast<double>(got), c.expected);
    }
    {
        // Millions of pixels, gathered and selected in parts: the full sort's value.
        SCOPED_TRACE("1.2 million pixels");
        const std::size_t n = 1200000;
        std::vector<double> values(n), bins(n);
        std::vector<int> intBins(n);
        std::uint32_t state = 12345;
        // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence identical on each run
        // and in both precisions.
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (std::size_t i = 0; i < n; ++i) {
            // The top 24 bits are divided by 2^24, giving values in [0, 1) that a float holds
            // exactly. The cast to T thus loses nothing, and the exact comparison with the
            // reference is possible.
            values[i] = static_cast<T>((next() >> 8) * (1.0 / 16777216.0));
            // The top two bits give a bin from 0 to 3.
            intBins[i] = static_cast<int>(next() >> 30);
            if (i % 9973 == 0) values[i] = nan;
            if (i % 7919 == 0) intBins[i] = -1;
            // The same pixels are marked in two ways: NaN for the bin image passed to
            // binThreshold, -1 for the integer bins read by the reference.
            bins[i] = intBins[i] < 0 ? nan : intBins[i];
        }
        // With 1200000 pixels the height is 1200 and the resizes change nothing. They matter if n
        // stops being a multiple of 1000, since the division rounds down and the vectors must
        // match the image size.
        const unsigned int w = 1000, h = static_cast<unsigned int>(n / w);
        values.resize(std::size_t(w) * h);
        bins.resize(values.size());
        intBins.resize(values.size());
        // NaN values sort after every number: with a kept count below each bin's
        // count of numbers the reference may leave them out.
        std::vector<int> numberBins = intBins;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (std::isnan(values[i])) numberBins[i] = -1;
        // Each bin holds roughly 300000 pixels, far more than 4000, so the condition stated above
        // for leaving NaN out of the reference holds for both counts.
        for (const unsigned int kept : {1u, 4000u}) {
            const T got = this->prediction.binThreshold(makeImage<T>(w, h, values), makeImage<T>(w, h, bins), kept);
            EXPECT_EQ(static_cast<double>(got), binThresholdReference(values, numberBins, kept)) << kept;
        }
    }
    expectStatus([&] { this->prediction.binThreshold(makeImage<T>(2, 1, std::vector<double>{1, 2}),
                                                     makeImage<T>(2, 1, std::vector<double>{0, 0}), 0); },
                 "Incorrect parameters", "binThreshold: kept count must be positive");
    // Both images have two pixels but different shapes, 2x1 and 1x2, so comparing pixel counts
    // would not be enough to refuse them. The expected message starts with select, not
    // binThreshold.
    expectStatus([&] { this->prediction.binThreshold(makeImage<T>(2, 1, std::vector<double>{1, 2}),
                                                     makeImage<T>(1, 2, std::vector<double>{0, 0}), 1); },
                 "Incorrect parameters", "select: arguments must have the same size");
}

TYPED_TEST(PredictionTest, KeptCounts) {
    using W = CPUPredictionWorkflow<TypeParam>;
    struct Case {
        Size kernel, tile;
        unsigned int gradient, usefulness;
    };
    // The gradient count is ceil(2 sqrt(kernel area)) and ignores the tile; the usefulness count
    // is ceil(0.5 sqrt(kernel area * tile area)). For the last case these are 2 * 205 = 410 and
    // 0.5 * 205 * 1844 = 189010.
    const std::vector<Case> cases = {
        {{31, 31}, {994, 994}, 62, 15407},  // ceil(2 * 31), ceil(0.5 * 31 * 994)
        {{1, 1}, {1, 1}, 2, 1},
        {{3, 5}, {40, 30}, 8, 68},          // ceil(2 sqrt 15) = ceil(7.746); ceil(0.5 sqrt 18000) = ceil(67.08)
        {{205, 205}, {1844, 1844}, 410, 189010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kernel.first << "x" << c.kernel.second);
        EXPECT_EQ(W::gradientCount(c.kernel), c.gradient);
        EXPECT_EQ(W::usefulnessCount(c.kernel, c.tile), c.usefulness);
    }
}

// ---- directional thresholds --------------------------------------------------------------

TYPED_TEST(PredictionTest, DirectionalThresholdAgainstAFullSort) {
    using T = TypeParam;
    const Gradients g = randomGradients(40, 30, 3);
    Plane energy(40, 30);
    for (std::size_t i = 0; i < energy.v.size(); ++i) energy.v[i] = g.gx.v[i] * g.gx.v[i] + g.gy.v[i] * g.gy.v[i];
    std::vector<int> bins;
    for (std::size_t i = 0; i < energy.v.size(); ++i) bins.push_back(binOf(g.gx.v[i], g.gy.v[i]));
    const RawImage<T> gx = oracle::toImage<T>(g.gx), gy = oracle::toImage<T>(g.gy), e = oracle::toImage<T>(energy);
    // The kernel size enters the reference through the kept count alone: 8, 18 and 62 for these
    // three kernels. The 1200 pixels spread over four bins leave about 300 in each, so the
    // selection is not cut short by a small bin.
    for (Size kernel : {Size(3, 5), Size(9, 9), Size(31, 31)}) {
        SCOPED_TRACE(kernel.first);
        const unsigned int kept = CPUPredictionWorkflow<T>::gradientCount(kernel);
        const double expected = binThresholdReference(energy.v, bins, kept);
        // The tolerance is relative to the expected energy, because squares summed in float differ
        // from the double reference by a rounding error that grows with the value.
        EXPECT_NEAR(static_cast<double>(this->prediction.directionalThreshold(gx, gy, e, kernel)), expected,
                    1e-6 * expected);
    }
    expectStatus([&] { this->prediction.directionalThreshold(gx, gy, e, Size(0, 3)); }, "Incorrect parameters",
                 "directionalThreshold: kernel size must not be empty");
}

TYPED_TEST(PredictionTest, DirectionalThresholdsMaskTheUsefulnessByTheFirstThreshold) {
    using T = TypeParam;
    const Gradients g = randomGradients(40, 30, 4);
    oracle::Random rng(9);
    Plane magnitude(40, 30), useful(40, 30);
    std::vector<int> bins;
    for (std::size_t i = 0; i < magnitude.v.size(); ++i) {
        magnitude.v[i] = std::hypot(g.gx.v[i], g.gy.v[i]);
        useful.v[i] = rng.uniform();
        bins.push_back(binOf(g.gx.v[i], g.gy.v[i]));
    }
    const Size kernel(3, 3);
    // The usefulness values are binned by the gradient direction of the same pixel. The tile area
    // is 40 * 30 = 1200 and 0.5 sqrt(10800) = 51.96, hence 52.
    const double tU = binThresholdReference(useful.v, bins, 52);  // ceil(0.5 sqrt(9 * 1200))
    Plane masked(40, 30);
    // The comparison is strict, so the pixel whose usefulness equals the threshold is dropped too.
    // Pixels that fail stay in their bins as zeros and still take part in the second selection.
    for (std::size_t i = 0; i < masked.v.size(); ++i) masked.v[i] = useful.v[i] > tU ? magnitude.v[i] : 0.0;
    // The kept count is 2 * 3 = 6 for the 3x3 kernel. This threshold depends on the first one, so
    // an error in tU would shift it as well.
    const double tG = binThresholdReference(masked.v, bins, 6);

    // The usefulness image is both input and output: the call overwrites it with the magnitudes
    // that pass the first threshold, which is why it is a named variable and is read back below.
    RawImage<T> U = oracle::toImage<T>(useful);
    const auto [gotU, gotG] = this->prediction.directionalThresholds(
        oracle::toImage<T>(g.gx), oracle::toImage<T>(g.gy), oracle::toImage<T>(magnitude), U, kernel);
    EXPECT_NEAR(static_cast<double>(gotU), tU, 1e-6);
    EXPECT_NEAR(static_cast<double>(gotG), tG, 1e-6);
    const Plane after = oracle::toPlane(U);
    for (std::size_t i = 0; i < masked.v.size(); ++i) ASSERT_NEAR(after.v[i], masked.v[i], 1e-6) << i;

    RawImage<T> small(Size(4, 4), T(1));
    expectStatus([&] { this->prediction.directionalThresholds(oracle::toImage<T>(g.gx), oracle::toImage<T>(g.gy),
                                                              oracle::toImage<T>(magnitude), small, kernel); },
                 "Incorrect parameters", "directionalThresholds: arguments must have the same size");
}

// A tile whose gradients all point along three of the four orientations keeps
// every non-zero value: the empty fourth bin pulls the threshold to 0.
TYPED_TEST(PredictionTest, AnEmptyOrientationLetsEveryGradientPass) {
    using T = TypeParam;
    std::vector<double> gx, gy, energy;
    for (int i = 0; i < 30; ++i) {
        const double s = 1.0 + i;
        const double pairs[3][2] = {{0, s}, {s, 0}, {s, s}};  // bins 0, 2, 1
        gx.push_back(pairs[i % 3][0]);
        gy.push_back(pairs[i % 3][1]);
        energy.push_back(gx.back() * gx.back() + gy.back() * gy.back());
    }
    // A 1x1 kernel keeps 2 values per bin. The second largest energies of bins 0, 2 and 1 are 25 *
    // 25 = 625, 26 * 26 = 676 and 2 * 27 * 27 = 1458, so without the empty bin 3 the threshold
    // would be 625.
    const T t = this->prediction.directionalThreshold(makeImage<T>(30, 1, gx), makeImage<T>(30, 1, gy),
                                                      makeImage<T>(30, 1, energy), Size(1, 1));
    EXPECT_EQ(t, T(0));
}

// ---- usefulness map ---------------------------------------------------------------------

TYPED_TEST(PredictionTest, UsefulnessMapAgainstBoxSums) {
    using T = TypeParam;
    for (Size kernel : {Size(5, 7), Size(1, 1), Size(9, 3)}) {
        SCOPED_TRACE(::testing::Message() << kernel.first << "x" << kernel.second);
        const Gradients g = randomGradients(37, 29, 7 + kernel.first);
        Plane magnitude(37, 29);
        for (std::size_t i = 0; i < magnitude.v.size(); ++i) magnitude.v[i] = std::hypot(g.gx.v[i], g.gy.v[i]);
        // The kernel sides are odd, so half the side rounded down reaches equally far both ways.
        // For 5x7 the window extends 2 pixels left and right and 3 up and down.
        const int l = static_cast<int>(kernel.first / 2), t = static_cast<int>(kernel.second / 2);
        const Plane sx = oracle::boxSum(g.gx, l, l, t, t), sy = oracle::boxSum(g.gy, l, l, t, t);
        const Plane sm = oracle::boxSum(magnitude, l, l, t, t);
        const Plane got =
            oracle::toPlane(this->usefulness(oracle::toImage<T>(g.gx), oracle::toImage<T>(g.gy), kernel));
        ASSERT_EQ(got.width, 37);
        ASSERT_EQ(got.height, 29);
        for (std::size_t i = 0; i < got.v.size(); ++i) {
            const double expected = std::hypot(sx.v[i], sy.v[i]) / (sm.v[i] + 0.5);
            ASSERT_NEAR(got.v[i], expected, 2e-5) << i;
            ASSERT_GE(got.v[i], 0.0);
            // The length of a sum of vectors is at most the sum of their lengths, so the added 0.5
            // keeps the quotient strictly below 1.
            ASSERT_LT(got.v[i], 1.0);
        }
    }
    // With no gradients the quotient is 0 / 0.5 = 0; the added constant is what prevents 0 / 0
    // here.
    const RawImage<T> zero(Size(12, 10), T(0));
    for (T v : elements(this->usefulness(zero, zero, Size(3, 3)))) EXPECT_EQ(v, T(0));
}

// ---- prediction tiles ---------------------------------------------------------------------

TYPED_TEST(PredictionTest, PredictionTiles) {
    using W = CPUPredictionWorkflow<TypeParam>;
    struct Case {
        Size observed, kernel, tile, grid;
    };
    // A tiled side is 1025 - 31 = 994 for the 31 kernel and 2049 - 205 = 1844 for the 205 kernel.
    // The grid is the image side divided by the tile side, rounded up: 1988 / 994 is exactly 2,
    // while 2000 needs 3. Where one tile covers the image, the tile size is the observed size
    // itself.
    const std::vector<Case> cases = {
        {{500, 3000}, {31, 31}, {500, 3000}, {1, 1}},     // one small side suffices
        {{1988, 1988}, {31, 31}, {994, 994}, {2, 2}},
        {{2000, 2000}, {31, 31}, {994, 994}, {3, 3}},
        {{993, 5000}, {31, 31}, {993, 5000}, {1, 1}},     // 993 < 1025 - 31
        {{994, 994}, {31, 31}, {994, 994}, {1, 1}},       // tiled, one tile
        {{995, 4000}, {31, 31}, {994, 994}, {2, 5}},
        {{4000, 4000}, {205, 205}, {1844, 1844}, {3, 3}}, // maxTileSize 2048
        {{819, 4000}, {205, 205}, {819, 4000}, {1, 1}},
        {{5000, 5000}, {1027, 31}, {5000, 5000}, {1, 1}}, // a kernel member above 1025
        {{1030, 1030}, {3, 3}, {1022, 1022}, {2, 2}},
        {{3000, 1100}, {31, 7}, {994, 1018}, {4, 2}},     // members tiled independently
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.observed.first << "x" << c.observed.second << " k " << c.kernel.first
                                          << "x" << c.kernel.second);
        const typename W::Tiling tiling = W::predictionTiling(c.observed, c.kernel);
        EXPECT_EQ(tiling.tileSize, c.tile);
        EXPECT_EQ(tiling.grid, c.grid);
    }
}

// ---- predictMotion -------------------------------------------------------------------------

// Replicated borders: pad columns left and right, pad rows above and below.
Plane padReplicate(const Plane& p, int padX, int padY) {
    Plane out(p.width + 2 * padX, p.height + 2 * padY);
    // Clamping maps the padding to the nearest border pixel. With width 60 and padX = 3, columns 0
    // to 3 of the result read source column 0, and columns 62 to 65 read column 59.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = p.at(std::clamp(x - padX, 0, p.width - 1), std::clamp(y - padY, 0, p.height - 1));
    return out;
}

Plane noise(int w, int h, std::uint64_t seed) {
    oracle::Random rng(seed);
    Plane p(w, h);
    for (double& v : p.v) v = rng.uniform();
    return p;
}

// What one prediction tile at the origin should give, computed from the planes.
struct TileReference {
    // The observed gradients ox and oy are in the padded frame, so index i names the same place in
    // them as in the predicted gradients. Energy, magnitude and bins describe the predicted
    // gradients.
    Plane px, py, energy, magnitude, ox, oy;
    std::vector<int> bins;
};
TileReference tileReference(const Plane& predicted, const Plane& observedPadded, int w, int h) {
    TileReference r;
    // Cropping has to come before differentiation. The last column and row of the tile then see
    // zeros beyond them, even where the full plane goes on, and this border step enters the
    // energies.
    const Plane p = oracle::crop(predicted, 0, 0, w, h), o = oracle::crop(observedPadded, 0, 0, w, h);
    r.px = derivative(p, 0);
    r.py = derivative(p, 1);
    r.ox = derivative(o, 0);
    r.oy = derivative(o, 1);
    r.energy = Plane(w, h);
    r.magnitude = Plane(w, h);
    for (std::size_t i = 0; i < r.px.v.size(); ++i) {
        r.energy.v[i] = r.px.v[i] * r.px.v[i] + r.py.v[i] * r.py.v[i];
        r.magnitude.v[i] = std::sqrt(r.energy.v[i]);
        // Directions come from the predicted image in both threshold modes; the observed gradients
        // are not binned.
        r.bins.push_back(binOf(r.px.v[i], r.py.v[i]));
    }
    return r;
}

// Builds the threshold argument of predictMotion. Vectors left empty ask for computed thresholds,
// and the flag selects between one threshold on the squared magnitude and the pair of usefulness
// and magnitude thresholds.
template <typename T>
PredictionThresholds<T> thresholds(bool twoThresholds, std::vector<T> usefulness = {}, std::vector<T> gradient = {}) {
    PredictionThresholds<T> t{};
    t.usefulnessThresholds = std::move(usefulness);
    t.gradientThresholds = std::move(gradient);
    t.useUsefulnessMap = twoThresholds ? 1 : 0;
    return t;
}

// Checks a predicted gradient image against the reference derivative masked
// by keep(i); pixels where the decision lies within `margin` of the threshold
// are not judged. Everything beyond the tile is 0.
void expectStrongGradients(const Plane& got, const Plane& reference, int tileW, int tileH,
                           const std::function<double(std::size_t)>& decision) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            // The output has the size of the predicted image, which can exceed the tile by kernel
            // - 1. These pixels are written by no tile and must be exactly 0.
            if (x >= tileW || y >= tileH) {
                ASSERT_EQ(got.at(x, y), 0.0) << x << "," << y;
                continue;
            }
            // The reference is indexed by the tile width, not by the width of the result. For a 66
            // wide result and a 60 wide tile, pixel (0, 1) is entry 60.
            const std::size_t i = static_cast<std::size_t>(y) * tileW + x;
            const double d = decision(i);
            // Rounding in float can put such a pixel on either side of the threshold. A decision
            // of exactly 0 is also how a caller asks for a pixel to be skipped.
            if (std::fabs(d) < 1e-5) continue;
            ASSERT_NEAR(got.at(x, y), d > 0 ? reference.v[i] : 0.0, 1e-5) << x << "," << y;
        }
}

// Observed gradients of the tile, moved back by the pad; zero where no tile reaches.
void expectObservedGradients(const Plane& got, const Plane& reference, int pad) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            // Output pixel x takes padded column x + pad. With a 60 wide tile and pad 3, columns 0
            // to 56 are filled and 57 to 59 stay 0.
            const bool reached = x + pad < reference.width && y + pad < reference.height;
            ASSERT_NEAR(got.at(x, y), reached ? reference.at(x + pad, y + pad) : 0.0, 1e-5) << x << "," << y;
        }
}

TYPED_TEST(PredictionTest, OneThresholdModeKeepsTheSquaredMagnitudesAboveTheThreshold) {
    using T = TypeParam;
    // Shape valid: predicted = observed + kernel - 1, pad 3; shape same: pad 0.
    for (int pad : {3, 0}) {
        SCOPED_TRACE(pad);
        const Plane predicted = noise(60 + 2 * pad, 50 + 2 * pad, 21), observed = noise(60, 50, 22);
        // The tile has the size of the observed image, 60x50, also when the predicted image is
        // 66x56. The observed plane is padded by the same 3 pixels, so both crops start at the
        // same place.
        const TileReference r = tileReference(predicted, padReplicate(observed, pad, pad), 60, 50);
        const Size kernel(7, 7);
        for (bool given : {true, false}) {
            SCOPED_TRACE(given);
            // The threshold applies to the squared magnitude in this mode, so the reference
            // selects among energies. The kept count is 2 * 7 = 14.
            const double tG = given ? 0.05 : binThresholdReference(r.energy.v, r.bins, 14);
            const PredictionResult<T> result = this->prediction.predictMotion(
                oracle::toImage<T>(predicted), oracle::toImage<T>(observed), kernel,
                given ? thresholds<T>(false, {}, {T(0.05)}) : thresholds<T>(false), SmartImage<T>());
            EXPECT_TRUE(result.usefulnessThresholds.empty());
            ASSERT_EQ(result.gradientThresholds.size(), 1u);
            EXPECT_NEAR(static_cast<double>(result.gradientThresholds[0]), tG, 1e-6);
            ASSERT_EQ(result.predictedGradientX.getSize(), predicted.width == 60 ? Size(60, 50) : Size(66, 56));
            ASSERT_EQ(result.observedGradientX.getSize(), Size(60, 50));
            auto decision = [&](std::size_t i) { return r.energy.v[i] - tG; };
            expectStrongGradients(oracle::toPlane(result.predictedGradientX), r.px, 60, 50, decision);
            expectStrongGradients(oracle::toPlane(result.predictedGradientY), r.py, 60, 50, decision);
            expectObservedGradients(oracle::toPlane(result.observedGradientX), r.ox, pad);
            expectObservedGradients(oracle::toPlane(result.observedGradientY), r.oy, pad);
        }
    }
}

TYPED_TEST(PredictionTest, TwoThresholdModeKeepsUsefulStrongGradients) {
    using T = TypeParam;
    const int pad = 2;
    const Size kernel(5, 5);
    Plane sharp = oracle::syntheticScene(48 + 2 * pad, 40 + 2 * pad, 31);
    oracle::addNoise(sharp, 0.01, 32);
    const Plane observed = noise(48, 40, 33);
    const TileReference r = tileReference(sharp, padReplicate(observed, pad, pad), 48, 40);
    // Usefulness is measured on the observed gradients, while the bins and magnitudes that it is
    // combined with come from the predicted ones. Mixing up the two sources would change both
    // thresholds.
    const Plane sx = oracle::boxSum(r.ox, 2, 2, 2, 2), sy = oracle::boxSum(r.oy, 2, 2, 2, 2);
    Plane om(48, 40);
    for (std::size_t i = 0; i < om.v.size(); ++i) om.v[i] = std::hypot(r.ox.v[i], r.oy.v[i]);
    const Plane sm = oracle::boxSum(om, 2, 2, 2, 2);
    Plane U(48, 40);
    for (std::size_t i = 0; i < U.v.size(); ++i) U.v[i] = std::hypot(sx.v[i], sy.v[i]) / (sm.v[i] + 0.5);

    // For the 5x5 kernel and the 48x40 tile the count is ceil(0.5 sqrt(25 * 1920)) = ceil(109.54)
    // = 110. The gradient count below is 10.
    const double tU = binThresholdReference(U.v, r.bins, CPUPredictionWorkflow<T>::usefulnessCount(kernel, Size(48, 40)));
    Plane masked(48, 40);
    for (std::size_t i = 0; i < masked.v.size(); ++i) masked.v[i] = U.v[i] > tU ? r.magnitude.v[i] : 0.0;
    const double tG = binThresholdReference(masked.v, r.bins, CPUPredictionWorkflow<T>::gradientCount(kernel));

    // Computed thresholds; and a usefulness vector without its gradient vector is recomputed as well.
    for (const PredictionThresholds<T>& given : {thresholds<T>(true), thresholds<T>(true, {T(0.9)}, {})}) {
        const PredictionResult<T> result = this->prediction.predictMotion(
            oracle::toImage<T>(sharp), oracle::toImage<T>(observed), kernel, given, SmartImage<T>());
        ASSERT_EQ(result.usefulnessThresholds.size(), 1u);
        ASSERT_EQ(result.gradientThresholds.size(), 1u);
        EXPECT_NEAR(static_cast<double>(result.usefulnessThresholds[0]), tU, 1e-5);
        EXPECT_NEAR(static_cast<double>(result.gradientThresholds[0]), tG, 1e-5);
        // Folds two tests into one signed number: 0 skips a pixel too close to the usefulness
        // threshold, -1 marks one that is not useful, and otherwise the sign says whether the
        // magnitude passes.
        auto decision = [&](std::size_t i) {
            const double u = U.v[i] - tU;
            if (std::fabs(u) < 1e-5) return 0.0;
            return u > 0 ? r.magnitude.v[i] - tG : -1.0;
        };
        expectStrongGradients(oracle::toPlane(result.predictedGradientX), r.px, 48, 40, decision);
        expectStrongGradients(oracle::toPlane(result.predictedGradientY), r.py, 48, 40, decision);
        expectObservedGradients(oracle::toPlane(result.observedGradientX), r.ox, pad);
    }

    // Given thresholds are used as they are.
    const PredictionResult<T> fixed = this->prediction.predictMotion(
        oracle::toImage<T>(sharp), oracle::toImage<T>(observed), kernel, thresholds<T>(true, {T(0.3)}, {T(0.02)}),
        SmartImage<T>());
    EXPECT_EQ(fixed.usefulnessThresholds, std::vector<T>{T(0.3)});
    EXPECT_EQ(fixed.gradientThresholds, std::vector<T>{T(0.02)});
    auto fixedDecision = [&](std::size_t i) {
        // In float the given 0.3 differs slightly from this double, but by far less than the 1e-5
        // margin that is skipped.
        const double u = U.v[i] - 0.3;
        if (std::fabs(u) < 1e-5) return 0.0;
        return u > 0 ? r.magnitude.v[i] - 0.02 : -1.0;
    };
    expectStrongGradients(oracle::toPlane(fixed.predictedGradientX), r.px, 48, 40, fixedDecision);
}

// The mask weights the usefulness map only: a zero mask keeps no predicted
// gradient and leaves the observed ones as they are.
TYPED_TEST(PredictionTest, AZeroMaskKeepsNoPredictedGradient) {
    using T = TypeParam;
    const Plane predicted = oracle::syntheticScene(44, 36, 41), observed = oracle::syntheticScene(40, 32, 42);
    // The conjugate call sets the flag that makes predictMotion use the image as a mask; the
    // second half of this test passes an image without it.
    const SmartImage<T> zeroMask = makeSmartImage(RawImage<T>(Size(40, 32), T(0))).conjugate();
    // The weighted usefulness is 0 everywhere, so its threshold is 0 as well. Because a pixel must
    // lie strictly above the threshold, none passes.
    const PredictionResult<T> result = this->prediction.predictMotion(
        oracle::toImage<T>(predicted), oracle::toImage<T>(observed), Size(5, 5), thresholds<T>(true), zeroMask);
    for (T v : elements(result.predictedGradientX)) ASSERT_EQ(v, T(0));
    for (T v : elements(result.predictedGradientY)) ASSERT_EQ(v, T(0));
    const TileReference r = tileReference(predicted, padReplicate(observed, 2, 2), 40, 32);
    expectObservedGradients(oracle::toPlane(result.observedGradientX), r.ox, 2);

    // Without the flag the image is not looked at, whatever its size.
    const SmartImage<T> unflagged = makeSmartImage(RawImage<T>(Size(3, 3), T(0)));
    const PredictionResult<T> free = this->prediction.predictMotion(
        oracle::toImage<T>(predicted), oracle::toImage<T>(observed), Size(5, 5), thresholds<T>(true), unflagged);
    double kept = 0;
    for (T v : elements(free.predictedGradientX)) kept += v != T(0);
    EXPECT_GT(kept, 0);
}

TYPED_TEST(PredictionTest, PredictMotionRefusals) {
    using T = TypeParam;
    const RawImage<T> image(Size(20, 20), T(1));
    const std::string title = "Incorrect parameters";
    expectStatus([&] { this->prediction.predictMotion(image, RawImage<T>(), Size(3, 3), thresholds<T>(false), {}); },
                 title, "predictMotion: images must not be empty");
    // One side that is too small is enough for a refusal: the width 19 is below 20 although the
    // height 30 is larger.
    expectStatus([&] { this->prediction.predictMotion(RawImage<T>(Size(19, 30), T(1)), image, Size(3, 3),
                                                      thresholds<T>(false), {}); },
                 title, "predictMotion: predicted image must not be smaller than the observed image");
    expectStatus([&] { this->prediction.predictMotion(image, image, Size(0, 3), thresholds<T>(false), {}); }, title,
                 "predictMotion: kernel size must not be empty");
    // The mask has to carry the flag, or its size would not be checked and the call would succeed.
    const SmartImage<T> wrongMask = makeSmartImage(RawImage<T>(Size(20, 19), T(1))).conjugate();
    expectStatus([&] { this->prediction.predictMotion(image, image, Size(3, 3), thresholds<T>(true), wrongMask); },
                 title, "predictMotion: mask must have the size of the observed image");
}

// Several tiles: one threshold per tile; host vectors shorter than the tile
// count are recomputed as empty ones are, full ones are used as given.
TYPED_TEST(PredictionTest, ThresholdVectorsPerTile) {
    using T = TypeParam;
    // With a 3x3 kernel the tile side is 1025 - 3 = 1022, so 1030 pixels need two tiles each way
    // and four thresholds. The same image serves as predicted and observed, which makes the pad 0.
    const Plane image = noise(1030, 1030, 51);
    const RawImage<T> predicted = oracle::toImage<T>(image);
    const Size kernel(3, 3);
    const PredictionResult<T> computed =
        this->prediction.predictMotion(predicted, predicted, kernel, thresholds<T>(false), SmartImage<T>());
    ASSERT_EQ(computed.gradientThresholds.size(), 4u);
    // Tile (1, 0) holds columns 1022..1029 of rows 0..1021, then zeros.
    const TileReference r = tileReference(oracle::crop(image, 1022, 0, 1022, 1022), Plane(1022, 1022), 1022, 1022);
    // Entry 1 belongs to tile (1, 0), so thresholds are stored with the tile column running
    // fastest. The empty observed plane passed to the reference does not matter, since energies
    // and bins come from the predicted plane.
    EXPECT_NEAR(static_cast<double>(computed.gradientThresholds[1]), binThresholdReference(r.energy.v, r.bins, 6),
                1e-6);

    // Two values for four tiles are too few, so neither of the fives may be used and the outcome
    // must equal the computed run exactly.
    const PredictionResult<T> shortVector = this->prediction.predictMotion(
        predicted, predicted, kernel, thresholds<T>(false, {}, {T(5), T(5)}), SmartImage<T>());
    EXPECT_EQ(shortVector.gradientThresholds, computed.gradientThresholds);
    EXPECT_EQ(elements(shortVector.predictedGradientX), elements(computed.predictedGradientX));

    const std::vector<T> given{T(0), T(1e6), T(0), T(1e6)};
    const PredictionResult<T> full =
        this->prediction.predictMotion(predicted, predicted, kernel, thresholds<T>(false, {}, given), SmartImage<T>());
    EXPECT_EQ(full.gradientThresholds, given);
    // Tiles 1 and 3 keep nothing; tiles 0 and 2 keep every non-zero gradient.
    const Plane px = oracle::toPlane(full.predictedGradientX);
    // Tiles 0 and 2 lie on top of each other in the left 1022 columns. An x difference never looks
    // across their shared edge at row 1022, so one crop serves both; a y difference would need
    // each tile cropped on its own.
    const Plane reference = derivative(oracle::crop(image, 0, 0, 1022, 1030), 0);
    // The strides sample the image instead of checking over a million pixels one by one.
    for (int y = 0; y < 1030; y += 7)
        for (int x = 0; x < 1030; x += 5) {
            if (x >= 1022) {
                ASSERT_EQ(px.at(x, y), 0.0);
            } else {
                ASSERT_NEAR(px.at(x, y), reference.at(x, y), 1e-5) << x << "," << y;
            }
        }
}

// On a blurred scene, the gradients that the prediction keeps after the
// pre-filter lie on the edges of the sharp scene.
TYPED_TEST(PredictionTest, KeptGradientsLieOnTrueEdges) {
    using T = TypeParam;
    const int w = 200, h = 160, k = 11;
    const Plane sharp = oracle::syntheticScene(w, h, 61);
    Plane blurred = oracle::blurReflect(sharp, oracle::randomWalkKernel(k, 62));
    oracle::addNoise(blurred, 0.005, 63);
    // Pixels within one pixel of a step of the sharp scene.
    Plane nearEdge(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The bounds tests come first and short-circuit, so no neighbour outside the scene is
            // read and the image border does not count as a step.
            const bool step = (x + 1 < w && std::fabs(sharp.at(x + 1, y) - sharp.at(x, y)) > 0.01) ||
                              (y + 1 < h && std::fabs(sharp.at(x, y + 1) - sharp.at(x, y)) > 0.01);
            if (!step) continue;
            // Marks the 3x3 surroundings of the step pixel, which gives the kept gradients a
            // tolerance of one pixel in position.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (nearEdge.inside(x + dx, y + dy)) nearEdge.at(x + dx, y + dy) = 1.0;
        }

    DenoiseParameters<T> s{};
    s.denoiseKind = 1;
    s.bilateralRadius = 3;
    s.bilateralSpatialSigma = T(2);
    s.bilateralRangeSigma = T(0.2);
    s.shockIterations = 3;
    s.shockStep = T(0.5);
    s.shockPatch = Size(64, 64);
    const RawImage<T> observed = oracle::toImage<T>(blurred);
    // The pre-filtered image takes the part of the predicted image, while the unfiltered blurred
    // one stays the observed image and supplies the usefulness map.
    const RawImage<T> predicted = this->prediction.denoise(observed, s);
    const PredictionResult<T> result = this->prediction.predictMotion(predicted, observed, Size(k, k),
                                                                      thresholds<T>(true), SmartImage<T>());
    const Plane px = oracle::toPlane(result.predictedGradientX), py = oracle::toPlane(result.predictedGradientY);
    int kept = 0, onEdge = 0;
    for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < w - 1; ++x)  // the last row and column carry the tile's own border step
            if (px.at(x, y) != 0.0 || py.at(x, y) != 0.0) {
                // A pixel counts once if either gradient component survived, since both components
                // are kept or dropped together.
                ++kept;
                onEdge += nearEdge.at(x, y) != 0.0;
            }
    // Measured: 714 kept, 99.0% of them on edges (of all gradients of the
    // pre-filtered image above 1e-3, 23.5% lie on edges).
    EXPECT_GT(kept, 600);
    // The maximum guards the division: the expectation on kept does not stop the test, so this
    // line also runs when nothing was kept. The bound of 0.97 leaves room below the measured
    // 99.0%.
    EXPECT_GE(static_cast<double>(onEdge) / std::max(kept, 1), 0.97);
}

}  // namespace
