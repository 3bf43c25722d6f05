/*
 * Checks kernel regression, its weight function and the box search on a k-d tree, in float and
 * double. Most tests pass samples, values, bandwidths, queries and box half-widths as matrices to
 * kernelRegression and compare the estimates with a closed form, with bruteForce or with a replay
 * of the tree search. The call overwrites the bandwidth matrix with reciprocals, so each call here
 * gets a fresh one. Warnings are observed through the global messageLogSink, which CapturedLog
 * redirects while it lives, so a capture has to exist before the call it watches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/KDTree.h"
#include "Calculation/KernelRegression.h"
#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/LogCapture.h"
#include "support/LensSupport.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Collects the message-log records written while it lives.
class CapturedLog {
public:
    // The previous sink is saved before the global is replaced and put back on destruction.
    // Captures may nest as long as they end in reverse order, which block scope ensures; the
    // innermost one receives the records.
    CapturedLog() : saved(messageLogSink) { messageLogSink = &sink; }
    ~CapturedLog() { messageLogSink = saved; }
    // How many records carry the text.
    std::size_t count(const std::string& text) {
        // The records are fetched once and kept, so several texts can be counted over the same
        // set. Records written after the first fetch that returned something are not counted, so
        // run the watched calls first.
        if (records.empty()) records = sink.take();
        std::size_t n = 0;
        for (const CapturedRecord& r : records) n += r.text.find(text) != std::string::npos && r.level == 1;
        return n;
    }

private:
    CaptureSink sink;
    ILogDelegate* saved;
    std::vector<CapturedRecord> records;
};

// Expected once for each query whose weights sum to 0. The numerator is then 0 too, so dividing by
// the tiny substitute gives the estimate 0.
const char* zeroWarning = "WARNING in kernelRegression(): lowest float used instead of 0";

// Columns come first and values run row by row, one row per sample or query: matrix(2, 3, {0, 0,
// 1, 2, -3, 0.5}) holds the rows (0, 0), (1, 2) and (-3, 0.5).
template <typename T>
RawImage<T> matrix(unsigned int columns, unsigned int rows, const std::vector<double>& values) {
    return makeImage<T>(columns, rows, values);
}

// The estimate of every query by the definition: scaled coordinates in T as
// x * (1 / h), the box test on their single-precision values, Gaussian weights
// and the weighted mean in double; 0 when no weight is positive.
template <typename T>
std::vector<double> bruteForce(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& h,
                               const std::vector<double>& z, const std::vector<double>& r) {
    // The number of coordinates comes from h alone; x and z are flat lists with d values per
    // point, so six values of z with two bandwidths make three queries.
    const std::size_t d = h.size(), n = y.size(), m = z.size() / d;
    std::vector<double> estimates(m);
    for (std::size_t q = 0; q < m; ++q) {
        double num = 0, den = 0;
        for (std::size_t j = 0; j < n; ++j) {
            bool inside = true;
            double s = 0;
            for (std::size_t c = 0; c < d; ++c) {
                // Multiplying by the rounded reciprocal can differ in the last bit from dividing
                // by h, which is enough to move a sample across the edge of the box.
                const T inv = T(1) / static_cast<T>(h[c]);
                const T xs = static_cast<T>(x[j * d + c]) * inv, zs = static_cast<T>(z[q * d + c]) * inv;
                const T rs = static_cast<T>(r[c]) * inv;
                const float point = static_cast<float>(xs);
                // Both edges belong to the box: with query 0 and half-width 1, a sample at exactly
                // 1 is a neighbour.
                inside = inside && static_cast<float>(zs - rs) <= point && point <= static_cast<float>(zs + rs);
                s += (static_cast<double>(zs) - xs) * (static_cast<double>(zs) - xs);
            }
            if (!inside) continue;
            const double w = std::exp(-0.5 * s);
            num += w * y[j];
            den += w;
        }
        // An empty box and a box whose weights all underflow both end here with den equal to 0.
        estimates[q] = den > 0 ? num / den : 0.0;
    }
    return estimates;
}

template <typename T>
class KernelRegressionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(KernelRegressionTest, Precisions);

TYPED_TEST(KernelRegressionTest, ThreeSamplesOnALine) {
    using T = TypeParam;
    // The half-width 1 puts neighbouring samples exactly on the box edge. Query 0 takes samples 0
    // and 1 with weights 1 and e = 0.607, giving 0.607 / 1.607 = 0.378; query 1 is symmetric and
    // gives 1; query 2 gives 2.607 / 1.607 = 1.622.
    RawImage<T> H = matrix<T>(1, 1, {1});
    const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), matrix<T>(1, 3, {0, 1, 2}), matrix<T>(1, 3, {0, 1, 2}),
                                                      H, matrix<T>(1, 3, {0, 1, 2}), matrix<T>(1, 1, {1}), 1);
    ASSERT_EQ(estimates.getSize(), (Size{1, 3}));
    const double e = std::exp(-0.5);
    const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    EXPECT_NEAR(estimates.data()[0], e / (1 + e), tolerance);
    EXPECT_NEAR(estimates.data()[1], 1.0, tolerance);
    EXPECT_NEAR(estimates.data()[2], (e + 2) / (1 + e), tolerance);
}

// Random samples in three coordinates against the definition, with boxes much
// wider than the bandwidths (most weights underflow), boxes of the order of the
// bandwidths, and boxes that hold no sample for some queries.
TYPED_TEST(KernelRegressionTest, EqualsTheDefinitionOnRandomSamples) {
    using T = TypeParam;
    struct Case {
        std::vector<double> h, r;
    };
    // Coordinates lie between 0 and 4, so half-width 10 takes in every sample, while 0.05 gives
    // boxes of volume 0.001 out of 64, which 2000 samples mostly leave empty. In the last case the
    // third bandwidth of 150 makes that coordinate almost irrelevant to the weight.
    const Case cases[] = {{{0.2, 0.2, 0.2}, {10, 10, 10}},
                          {{1, 0.5, 2}, {1, 0.5, 3}},
                          {{0.5, 2, 4}, {0.05, 0.05, 0.05}},
                          {{0.3, 0.3, 150}, {1, 0.8, 200}}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coordinate(0.0, 4.0);
    std::vector<double> x(2000 * 3), y(2000), z(300 * 3);
    for (double& v : x) v = coordinate(rng);
    // Values run from -1 to 3, so the weighted sums mix signs.
    for (double& v : y) v = coordinate(rng) - 1.0;
    for (double& v : z) v = coordinate(rng);
    // The highest sample used is 99 * 17 = 1683, below 2000. These queries hold at least their own
    // sample, with weight 1, even in the narrowest boxes.
    for (std::size_t q = 0; q < 100; ++q)  // a third of the queries on samples
        for (int c = 0; c < 3; ++c) z[q * 3 + c] = x[q * 17 * 3 + c];
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "h " << k.h[0] << " r " << k.r[0]);
        RawImage<T> H = matrix<T>(3, 1, k.h);
        // A new capture for each case keeps the warning counts of the cases apart.
        CapturedLog log;
        const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), matrix<T>(3, 2000, x), matrix<T>(1, 2000, y), H,
                                                          matrix<T>(3, 300, z), matrix<T>(3, 1, k.r), 1);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(H.data()[c], T(1) / static_cast<T>(k.h[c])) << "H holds its reciprocals";
        const std::vector<double> expected = bruteForce<T>(x, y, k.h, z, k.r);
        ASSERT_EQ(estimates.getSize(), (Size{1, 300}));
        std::size_t empty = 0;
        for (std::size_t q = 0; q < 300; ++q) {
            const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-12;
            EXPECT_NEAR(estimates.data()[q], expected[q], tolerance) << "query " << q;
            // An expected value of exactly 0 stands for a query without positive weight; with
            // random values, a weighted mean is practically never exactly 0 otherwise.
            empty += expected[q] == 0.0;
        }
        EXPECT_EQ(log.count(zeroWarning), empty);
    }
}

// Bit for bit: every sample of the whole box, in the tree's result order, with
// the weights in T and the sums accumulated as the math engine sums (in double,
// rounded once). Bandwidths far below the box make most weights underflow, so
// this pins that the narrowed searches leave out only weights that are exactly 0.
TYPED_TEST(KernelRegressionTest, ExactlyTheWholeBoxSum) {
    using T = TypeParam;
    const unsigned int n = 1500, m = 200;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(0.0, 3.0);
    std::vector<T> x(3 * n), y(n), z(3 * m);
    for (T& v : x) v = static_cast<T>(coordinate(rng));
    for (T& v : y) v = static_cast<T>(coordinate(rng));
    for (T& v : z) v = static_cast<T>(coordinate(rng));
    // Coordinates stay within 0 to 3, so a half-width of 5 covers every sample from any query.
    // With bandwidth 0.1, a sample 2 away is 20 bandwidths off and its weight exp(-200) is 0 in
    // float, though still positive in double.
    const T h = static_cast<T>(0.1), r = static_cast<T>(5.0), inv = T(1) / h;
    RawImage<T> H(Size{3, 1}, h);
    const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), imageOf(x, Size{3, n}), imageOf(y, Size{1, n}), H,
                                                      imageOf(z, Size{3, m}), RawImage<T>(Size{3, 1}, r), 1);
    std::vector<T> xs(3 * n);
    std::vector<float> points(3 * n);
    // Keeps two versions of each scaled coordinate: the one in T for the weights and its
    // single-precision rounding for the tree.
    for (std::size_t i = 0; i < 3 * n; ++i) points[i] = static_cast<float>(xs[i] = x[i] * inv);
    // The size in bytes is rounded up to whole 64-bit words, for instance 20 bytes to 3 words,
    // which also aligns the block to 8 bytes. It has to stay alive as long as the tree is
    // searched.
    std::vector<std::uint64_t> block((KDTree::bufferSize(n, 3) + 7) / 8);
    KDTree tree;
    tree.create(points.data(), n, 3, block.data());
    const T rs = r * inv;
    for (unsigned int q = 0; q < m; ++q) {
        std::vector<T> zs(3), lower(3), upper(3);
        for (int c = 0; c < 3; ++c) {
            zs[c] = z[3 * q + c] * inv;
            lower[c] = zs[c] - rs;
            upper[c] = zs[c] + rs;
        }
        double num = 0, den = 0;
        // Floating-point sums depend on the order of their terms, so walking the samples by index
        // instead could change the last bit and break the exact comparison.
        for (unsigned int j : getPointsInRange<T>(tree, row(lower), row(upper))) {
            T s2 = T(0);
            for (int c = 0; c < 3; ++c) s2 = s2 + (zs[c] - xs[3 * j + c]) * (zs[c] - xs[3 * j + c]);
            const T w = std::exp(s2 * T(-0.5));
            // The product is rounded to T before it enters the double sum; adding the unrounded
            // product would give other bits in the float form.
            num += static_cast<double>(static_cast<T>(w * y[j]));
            den += static_cast<double>(w);
        }
        // The substitute is the smallest normal float in the double form as well.
        const T denominator = den == 0 ? static_cast<T>(std::numeric_limits<float>::min()) : static_cast<T>(den);
        EXPECT_EQ(estimates.data()[q], static_cast<T>(num) / denominator) << "query " << q;
    }
}

TYPED_TEST(KernelRegressionTest, OneNeighbourGivesItsValue) {
    using T = TypeParam;
    // Query (0.5, 0.25) reaches only the sample at (0, 0). Its weight exp(-0.15625) = 0.855
    // appears in numerator and denominator and cancels, leaving exactly 7.
    RawImage<T> H = matrix<T>(2, 1, {1, 1});
    const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), matrix<T>(2, 2, {0, 0, 5, 5}), matrix<T>(1, 2, {7, 9}),
                                                      H, matrix<T>(2, 2, {0.5, 0.25, 5, 5}), matrix<T>(2, 1, {1, 1}), 1);
    EXPECT_EQ(elements<double>(estimates), (std::vector<double>{7, 9}));
}

// All weights underflow inside a wide box: estimate 0, one warning per query.
TYPED_TEST(KernelRegressionTest, UnderflowingWeightsEstimateZeroWithAWarning) {
    using T = TypeParam;
    // At bandwidth 0.001 the queries 0.5 and 0.4 are at least 400 bandwidths from both samples,
    // and exp(-80000) is 0 even in double. Query 0 sits on the first sample, whose weight 1 yields
    // 3 without a warning.
    RawImage<T> H = matrix<T>(1, 1, {0.001});
    CapturedLog log;
    const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), matrix<T>(1, 2, {0, 1}), matrix<T>(1, 2, {3, 4}), H,
                                                      matrix<T>(1, 3, {0.5, 0.4, 0}), matrix<T>(1, 1, {1}), 1);
    EXPECT_EQ(elements<double>(estimates), (std::vector<double>{0, 0, 3}));
    EXPECT_EQ(log.count(zeroWarning), 2u);
}

// The box test is made on single-precision coordinates: in the double form a
// sample just beyond the box in double but on its edge in single precision
// is a neighbour, weighted with its double-precision distance.
TEST(KernelRegressionDouble, NeighboursAreChosenInSinglePrecision) {
    RawImage<double> H = matrix<double>(1, 1, {1});
    // The float spacing just above 1 is about 1.2e-7, so this rounds to 1, the box edge. If the
    // test were made in double the sample would drop out and the estimate would be 0 instead of
    // about 0.378.
    const double beyond = 1.0 + 1e-12;
    const RawImage<double> estimates = kernelRegression<double>(
        *installedBundle<double>(), matrix<double>(1, 2, {0, beyond}), matrix<double>(1, 2, {0, 1}), H, matrix<double>(1, 1, {0}),
        matrix<double>(1, 1, {1}), 1);
    const double w = std::exp(-0.5 * beyond * beyond);
    EXPECT_NEAR(estimates.data()[0], w / (1 + w), 1e-15);
}

TYPED_TEST(KernelRegressionTest, RefusalsInOrder) {
    using T = TypeParam;
    struct Case {
        Size x, y, z;
        int kind;
        std::string title, message;
    };
    const std::string error = "kernelRegression() error";
    // Sizes are columns, then rows. The first two cases break later rules as well, so their
    // messages show which check comes first: a y of 2 x 4 against 5 samples is refused for its
    // columns, not its rows. The other three break one rule each.
    const Case cases[] = {
        {{3, 5}, {2, 4}, {2, 6}, 1, error, "y should be a vertical vector."},
        {{3, 5}, {1, 4}, {2, 6}, 1, error, "x and y have different rows."},
        {{3, 5}, {1, 5}, {2, 6}, 1, error, "z must have the same number of columns as x."},
        {{3, 0}, {1, 0}, {3, 6}, 1, error, "x must hold at least one sample point."},
        {{3, 5}, {1, 5}, {3, 6}, 2, "Unknown kernel Function.", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        RawImage<T> H(Size{3, 1}, T(1));
        const RawImage<T> x(k.x, T(1)), y(k.y, T(1)), z(k.z, T(1)), R(Size{3, 1}, T(1));
        expectStatus([&] { kernelRegression<T>(*installedBundle<T>(), x, y, H, z, R, k.kind); }, k.title, k.message);
    }
    RawImage<T> H(Size{3, 1}, T(1));
    // Two half-widths against three bandwidths are caught by the matrix product that scales them,
    // hence the different title.
    expectStatus([&] {
        kernelRegression<T>(*installedBundle<T>(), RawImage<T>(Size{3, 4}, T(1)), RawImage<T>(Size{1, 4}, T(1)), H,
                            RawImage<T>(Size{3, 2}, T(1)), RawImage<T>(Size{2, 1}, T(1)), 1);
    }, "Inconsistent sizes for matrix multiplication", "");
}

TYPED_TEST(KernelRegressionTest, KernelFunction) {
    using T = TypeParam;
    // Each row of differences gives one weight, exp of minus half its squared length: (0, 0) gives
    // exactly 1, (1, 2) gives exp(-2.5), and (-3, 0.5) gives exp(-4.625) from 9 + 0.25.
    const RawImage<T> w = kernelFunction<T>(*installedBundle<T>(), matrix<T>(2, 3, {0, 0, 1, 2, -3, 0.5}), 1);
    ASSERT_EQ(w.getSize(), (Size{1, 3}));
    const double tolerance = std::is_same_v<T, float> ? 1e-7 : 1e-15;
    EXPECT_EQ(w.data()[0], T(1));
    EXPECT_NEAR(w.data()[1], std::exp(-2.5), tolerance);
    EXPECT_NEAR(w.data()[2], std::exp(-0.5 * 9.25), tolerance);
    expectStatus([&] { kernelFunction<T>(*installedBundle<T>(), matrix<T>(1, 1, {0}), 0); }, "Unknown kernel Function.", "");
}

// Infinite lower bounds are searched as the largest finite floats, each with its
// warning; an infinite upper bound is searched as it is.
TYPED_TEST(KernelRegressionTest, InfiniteLowerBoundsAreClamped) {
    using T = TypeParam;
    // Two points, (-3e38, 0) and (5, 3.4e38), both within the float range of about 3.4028e38.
    const std::vector<float> points = {-3e38f, 0.0f, 5.0f, 3.4e38f};
    std::vector<std::uint64_t> block((KDTree::bufferSize(2, 2) + 7) / 8);
    KDTree tree;
    tree.create(points.data(), 2, 2, block.data());
    const T inf = std::numeric_limits<T>::infinity();
    CapturedLog log;
    // The lower bound becomes the lowest float, still below -3e38, so point 0 is found; point 1
    // fails because 5 is above 0.
    EXPECT_EQ(getPointsInRange<T>(tree, row<T>({-inf, -1}), row<T>({0, inf})), std::vector<unsigned int>{0});
    // The second lower bound becomes the largest float, just above 3.4e38, so even point 1 is left
    // out.
    EXPECT_EQ(getPointsInRange<T>(tree, row<T>({-inf, inf}), row<T>({inf, inf})), std::vector<unsigned int>{});
    // Each of the two searches has one lower bound of minus infinity and only the second has one
    // of plus infinity; the infinite upper bounds add no record.
    EXPECT_EQ(log.count("WARNING in getPointsInRange(): Value truncated to lowest float"), 2u);
    EXPECT_EQ(log.count("WARNING in getPointsInRange(): Value truncated to max float"), 1u);

    // Through the regression: a half-width of infinity opens the box.
    CapturedLog regressionLog;
    RawImage<T> H = matrix<T>(1, 1, {1});
    const RawImage<T> estimates = kernelRegression<T>(*installedBundle<T>(), matrix<T>(1, 2, {0, 30}), matrix<T>(1, 2, {2, 4}),
                                                      H, matrix<T>(1, 2, {0.5, 30}), row<T>({inf}), 1);
    // The box now holds both samples, but the one at 30 is weighted exp(-435), too little to move
    // the estimate from 2. The query at 30 gets exactly 4 for the same reason.
    EXPECT_NEAR(estimates.data()[0], 2.0, 1e-12);
    EXPECT_EQ(estimates.data()[1], T(4));
    // One warning for each of the two queries, since there is a single coordinate.
    EXPECT_EQ(regressionLog.count("WARNING in getPointsInRange(): Value truncated to lowest float"), 2u);
}

// The estimator's own members run the free functions on its engine bundle:
// the same values, bits and records, H replaced by its reciprocals alike.
TYPED_TEST(KernelRegressionTest, EstimatorMembersForwardToTheFreeFunctions) {
    using T = TypeParam;
    CPUEstimationWorkflow<T> estimation(installedBundle<T>(), nullptr);
    const RawImage<T> x = matrix<T>(2, 5, {0, 0, 1, 0.5, 2, 1, 3, 2, 0.5, 3});
    const RawImage<T> y = matrix<T>(1, 5, {1, -2, 4, 0.5, 3});
    const RawImage<T> z = matrix<T>(2, 3, {0.2, 0.1, 2, 2, 9, 9});  // the last box holds no sample
    const RawImage<T> r = matrix<T>(2, 1, {1.5, 1.5});
    // The two calls need separate bandwidth matrices: the first call leaves reciprocals behind,
    // which the second would take for bandwidths.
    RawImage<T> hFree = matrix<T>(2, 1, {0.7, 1.3});
    RawImage<T> hMember = matrix<T>(2, 1, {0.7, 1.3});
    CapturedLog freeLog;
    const RawImage<T> expected = kernelRegression<T>(*installedBundle<T>(), x, y, hFree, z, r, 1);
    EXPECT_EQ(freeLog.count(zeroWarning), 1u);
    // Takes over the sink while freeLog still exists, so the records of the two calls are counted
    // apart.
    CapturedLog memberLog;
    const RawImage<T> got = estimation.kernelRegression(x, y, hMember, z, r, 1);
    EXPECT_EQ(memberLog.count(zeroWarning), 1u);
    ASSERT_EQ(got.getSize(), expected.getSize());
    for (unsigned int q = 0; q < 3; ++q) EXPECT_EQ(got.data()[q], expected.data()[q]) << q;
    for (int c = 0; c < 2; ++c) EXPECT_EQ(hMember.data()[c], hFree.data()[c]);
    // Against the definition too, so that both cannot be wrong together.
    const std::vector<double> direct =
        bruteForce<T>({0, 0, 1, 0.5, 2, 1, 3, 2, 0.5, 3}, {1, -2, 4, 0.5, 3}, {0.7, 1.3}, {0.2, 0.1, 2, 2, 9, 9},
                      {1.5, 1.5});
    for (unsigned int q = 0; q < 3; ++q)
        EXPECT_NEAR(got.data()[q], direct[q], (std::is_same_v<T, float> ? 2e-6 : 1e-13)) << q;

    const RawImage<T> differences = matrix<T>(2, 3, {0, 0, 1, 2, -3, 0.5});
    const RawImage<T> weights = estimation.kernelFunction(differences, 1);
    const RawImage<T> freeWeights = kernelFunction<T>(*installedBundle<T>(), differences, 1);
    ASSERT_EQ(weights.getSize(), freeWeights.getSize());
    for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(weights.data()[i], freeWeights.data()[i]) << i;
    EXPECT_NEAR(weights.data()[1], std::exp(-2.5), (std::is_same_v<T, float> ? 1e-7 : 1e-15));
    expectStatus([&] { estimation.kernelFunction(differences, 2); }, "Unknown kernel Function.", "");

    const std::vector<float> points = {0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 0.5f, -1.0f, 3.0f};
    std::vector<std::uint64_t> block((KDTree::bufferSize(4, 2) + 7) / 8);
    KDTree tree;
    tree.create(points.data(), 4, 2, block.data());
    // Points 1 and 2, at (1, 1) and (2, 0.5), lie on the upper edges of this box, so the result
    // also shows that edges count as inside.
    const RawImage<T> lower = row<T>({-0.5, -0.5}), upper = row<T>({2, 1});
    const std::vector<unsigned int> inside = estimation.getPointsInRange(tree, lower, upper);
    EXPECT_EQ(inside, getPointsInRange<T>(tree, lower, upper));
    // The two searches above must agree in order too; only the check against the hand-written list
    // is made on a sorted copy, because the tree decides the order.
    std::vector<unsigned int> sorted = inside;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<unsigned int>{0, 1, 2}));  // (-1, 3) lies outside
}

}  // namespace
