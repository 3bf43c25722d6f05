// Tabulated per-pixel solver: the sample grid, the solution tables against
// closed forms and a brute-force minimisation, the table cache, the linear
// read-back and its failures. Also built under ThreadSanitizer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Calculation/IPPSolveEngine.h"
#include "Calculation/SolveTableCache.h"
#include "Platform/PlatformStatus.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Only the engine is shared by the helpers of a test; each test makes its own SolveTableCache, so
// the table counts it checks start from zero.
template <typename T>
class SolveTest : public ::testing::Test {
protected:
    IPPSolveEngine<T> engine;
    // Tolerance of a few units in the last place of T around magnitude 1.
    static constexpr double eps = std::numeric_limits<T>::epsilon();
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SolveTest, Precisions);

TYPED_TEST(SolveTest, SampleGridOfTheFastDeconvolution) {
    using T = TypeParam;
    // From -10 to 10 in steps of 0.0001 makes 20 / 0.0001 + 1 = 200001 samples. The constructor
    // fills the samples alone; tables are added by later solves.
    const SolveTableCache<T> cache(T(10), T(0.0001));
    ASSERT_EQ(cache.samples.getSize(), (Size{200001, 1}));
    EXPECT_TRUE(cache.exponents.empty());
    EXPECT_TRUE(cache.betas.empty());
    EXPECT_TRUE(cache.tables.empty());
    const T* s = cache.samples.data();
    EXPECT_EQ(s[0], T(-10));
    // Sample i = i * step - range, worked out in double and stored as T.
    const double step = static_cast<double>(T(0.0001));
    // The indices cover both ends and the middle. Sample 100000 lies next to zero, where the
    // subtraction cancels and a product rounded in T would show.
    for (unsigned int i : {1u, 12345u, 100000u, 199999u, 200000u})
        EXPECT_EQ(s[i], static_cast<T>(static_cast<double>(i) * step - 10.0)) << i;
    // 0.0001f is slightly below 0.0001, so 200000 steps reach about 9.9999995 and not 10. The
    // nearest float is 9.999999f, and the grid ends there.
    if constexpr (std::is_same_v<T, float>) {
        EXPECT_EQ(s[200000], 9.999999f);
    }
}

TYPED_TEST(SolveTest, SampleGridRefusesStepsThatGiveNoGrid) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // NaN is in the list because it fails every ordered comparison, so a test such as step <= 0
    // would let it through.
    for (const T step : {T(0), nan, T(-1)}) {
        SCOPED_TRACE(step);
        const Status status = thrownStatus([&] { SolveTableCache<T> cache(T(10), step); });
        EXPECT_EQ(status.title, "Incorrect parameters");
        // rfind with position 0 can match at the start only, so this asks for the prefix and
        // leaves the rest of the wording free.
        EXPECT_EQ(status.message.rfind("SolveTableCache:", 0), 0u);
    }
    // A range of 0 is allowed: 2 * 0 / 1 + 1 = 1 sample. Such a grid can be built, though reading
    // back from it fails, as a later test shows.
    const SolveTableCache<T> single(T(0), T(1));  // one sample at 0
    EXPECT_EQ(single.samples.getSize(), (Size{1, 1}));
}

TYPED_TEST(SolveTest, ExponentTwoIsTheClosedFormAtEverySample) {
    using T = TypeParam;
    // For exponent 2 the cost w^2 + beta / 2 (w - v)^2 has its minimum where 2w + beta (w - v) =
    // 0, so w = beta * v / (2 + beta). With beta = 64 and v = 3.3 that is 3.2.
    SolveTableCache<T> cache(T(10), T(0.01));
    for (const T beta : {T(1), T(2.8284271), T(64)}) {
        SCOPED_TRACE(beta);
        // Reading the samples themselves returns the table values at the break points.
        const RawImage<T> w = this->engine.solveWithTableCache(cache.samples, beta, T(2), cache);
        const T* v = cache.samples.data();
        for (unsigned int i = 0; i < cache.samples.width(); ++i) {
            const double expected = static_cast<double>(beta) * v[i] / (2.0 + beta);
            // ASSERT stops at the first bad sample; otherwise one wrong table could print
            // thousands of failures.
            ASSERT_NEAR(w.data()[i], expected, 8 * this->eps * (1 + std::fabs(expected))) << v[i];
        }
    }
}

TYPED_TEST(SolveTest, ZeroSampleWithExponentTwoThirdsGivesZero) {
    using T = TypeParam;
    // v = 0 makes |x|^(exponent - 2) infinite: the NaN iterate becomes 0.
    const RawImage<T> samples = row<T>({T(-1), T(0), T(1)});
    // The general builder takes the exponent as an argument; buildSolutionTable1 takes none and is
    // its 2/3 counterpart. Both must handle the zero sample, index 1.
    const RawImage<T> general = IPPSolveEngine<T>::buildSolutionTable(samples, T(4), T(2.0 / 3.0));
    const RawImage<T> twoThirds = IPPSolveEngine<T>::buildSolutionTable1(samples, T(4));
    EXPECT_EQ(general.data()[1], T(0));
    EXPECT_EQ(twoThirds.data()[1], T(0));
    // EXPECT_EQ treats -0 and +0 as equal, so the sign of the zero is checked on its own.
    EXPECT_FALSE(std::signbit(general.data()[1]));
}

TYPED_TEST(SolveTest, OneTablePerParameterPairInOrderOfFirstUse) {
    using T = TypeParam;
    SolveTableCache<T> cache(T(2), T(0.5));
    const RawImage<T> image = row<T>({T(0.25), T(-1.5)});
    const T b1 = T(1);
    // Keys are compared exactly, with no tolerance: a beta one bit away gets its own table.
    const T b1Next = std::nextafter(b1, T(2));  // differs in the last bit only
    this->engine.solveWithTableCache(image, b1, T(0.8), cache);
    // The same pair again must find the first table and append nothing.
    this->engine.solveWithTableCache(image, b1, T(0.8), cache);
    EXPECT_EQ(cache.tables.size(), 1u);
    this->engine.solveWithTableCache(image, T(2), T(0.8), cache);
    this->engine.solveWithTableCache(image, b1Next, T(0.8), cache);
    this->engine.solveWithTableCache(image, b1, T(0.5), cache);
    // A repeat of a pair that is not the latest one, so the search has to cover the whole list.
    // Six calls so far, four different pairs.
    this->engine.solveWithTableCache(image, T(2), T(0.8), cache);
    ASSERT_EQ(cache.tables.size(), 4u);
    ASSERT_EQ(cache.betas.size(), 4u);
    ASSERT_EQ(cache.exponents.size(), 4u);
    // betas, exponents and tables are parallel lists: entry i of each belongs to the same pair, so
    // they must grow together and keep their order.
    const std::vector<T> betas{b1, T(2), b1Next, b1};
    const std::vector<T> exponents{T(0.8), T(0.8), T(0.8), T(0.5)};
    EXPECT_EQ(cache.betas, betas);
    EXPECT_EQ(cache.exponents, exponents);
    // The exponent comes before beta here, the reverse of solveWithTableCache. The pair (0.8, 2)
    // was the second to be used, hence index 1.
    EXPECT_EQ(IPPSolveEngine<T>::findCachedTable(cache, T(0.8), T(2)), 1);
    // 0.5 and 2 both occur in the cache but never in the same entry, so the lookup must match both
    // at one index.
    EXPECT_EQ(IPPSolveEngine<T>::findCachedTable(cache, T(0.5), T(2)), -1);

    // A NaN parameter never matches: every call appends.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    this->engine.solveWithTableCache(image, nan, T(0.8), cache);
    this->engine.solveWithTableCache(image, nan, T(0.8), cache);
    // Four earlier tables plus one for each of the two NaN calls.
    EXPECT_EQ(cache.tables.size(), 6u);
    for (const RawImage<T>& table : cache.tables) EXPECT_EQ(table.getSize(), cache.samples.getSize());
}

TYPED_TEST(SolveTest, BreakPointsExactMidpointsLinearEndsExtrapolated) {
    using T = TypeParam;
    // Samples -2, -1.75, ..., 2: every break point and midpoint is exact in binary.
    SolveTableCache<T> cache(T(2), T(0.25));
    // 4 / 0.25 + 1 = 17 samples.
    ASSERT_EQ(cache.samples.width(), 17u);
    // A solve of a single pixel, made just to have the table built so that its entries can serve
    // as expected values.
    this->engine.solveWithTableCache(row<T>({T(0)}), T(3), T(0.7), cache);
    const std::vector<T> table = elements(cache.tables[0]);
    const std::vector<T> s = elements(cache.samples);

    std::vector<T> sites;
    std::vector<double> expected;
    // The break points go in first, which the comparison loop relies on: its indices below 17 are
    // the samples themselves.
    for (unsigned int i = 0; i < 17; ++i) {
        sites.push_back(s[i]);
        expected.push_back(table[i]);
    }
    for (unsigned int i = 0; i + 1 < 17; ++i) {
        sites.push_back(T((static_cast<double>(s[i]) + s[i + 1]) / 2));
        expected.push_back((static_cast<double>(table[i]) + table[i + 1]) / 2);
        // 0.0625 is a quarter of the step 0.25, so the weights are 0.75 and 0.25. Together with
        // the midpoint this tells a straight line from a curve or a step.
        sites.push_back(T(static_cast<double>(s[i]) + 0.0625));  // a quarter of the way
        expected.push_back(0.75 * table[i] + 0.25 * table[i + 1]);
    }
    // Outside the samples the end segments go on.
    sites.push_back(T(3));
    // 3 is 1.0 past the last sample, four steps of 0.25, so the slope of the last segment is
    // applied four times.
    expected.push_back(table[16] + 4.0 * (static_cast<double>(table[16]) - table[15]));
    sites.push_back(T(-2.5));
    // -2.5 is two steps below the first sample, hence twice the first segment's difference.
    expected.push_back(table[0] - 2.0 * (static_cast<double>(table[1]) - table[0]));

    const RawImage<T> image = row(sites);
    const RawImage<T> w = this->engine.solveWithTableCache(image, T(3), T(0.7), cache);
    // Same beta and exponent as the first solve, so the table read above is the one used here.
    EXPECT_EQ(cache.tables.size(), 1u);
    for (std::size_t k = 0; k < sites.size(); ++k) {
        // At a break point the table value must come back exactly; between and beyond them the
        // interpolation may round.
        if (k < 17)
            EXPECT_EQ(w.data()[k], table[k]) << sites[k];
        else
            EXPECT_NEAR(w.data()[k], expected[k], 4 * this->eps * (1 + std::fabs(expected[k]))) << sites[k];
    }
    // A NaN pixel reads back as NaN; the image itself is not changed.
    const RawImage<T> nanImage = row<T>({std::numeric_limits<T>::quiet_NaN()});
    EXPECT_TRUE(std::isnan(this->engine.solveWithTableCache(nanImage, T(3), T(0.7), cache).data()[0]));
    EXPECT_EQ(elements(image), sites);
}

// f(w) = |w|^p + beta / 2 (w - v)^2
double cost(double w, double v, double beta, double p) {
    // At w = 0 the first term vanishes and beta / 2 * v^2 remains. For p below 1 the cost can have
    // one minimum at zero and another near v, so both must be compared.
    return std::pow(std::fabs(w), p) + beta / 2 * (w - v) * (w - v);
}

TYPED_TEST(SolveTest, AgreesWithBruteForceMinimisationAwayFromTheBranchSwitch) {
    using T = TypeParam;
    SolveTableCache<T> cache(T(3), T(0.01));
    const double p = 2.0 / 3.0;
    const double tolerance = std::is_same_v<T, float> ? 2e-4 : 1e-6;
    for (const double beta : {1.0, 2.8284271, 8.0, 64.0}) {
        SCOPED_TRACE(beta);
        // The grid serves as image too, so the read-back adds no interpolation error to what is
        // compared.
        const RawImage<T> w = this->engine.solveWithTableCache(cache.samples, T(beta), T(p), cache);
        // The same problem solved through the direct 2/3 form, compared with the cached one below.
        const RawImage<T> w1 = this->engine.solveWithTable(cache.samples, T(beta), cache.samples);
        int compared = 0;
        for (unsigned int i = 0; i < cache.samples.width(); ++i) {
            const double v = cache.samples.data()[i];
            // Dense search over [0, v] (the minimiser lies between 0 and v), then a golden-section refinement.
            double best = 0;
            // Zero is the first candidate, and the search replaces it only for a strictly lower
            // cost.
            double bestCost = cost(0, v, beta, p);
            const int steps = 2000;
            for (int k = 1; k <= steps; ++k) {
                // Runs from v / 2000 to v, downwards when v is negative.
                const double x = v * k / steps;
                const double c = cost(x, v, beta, p);
                if (c < bestCost) {
                    bestCost = c;
                    best = x;
                }
            }
            if (best != 0) {
                // One search step to either side of the best point. The absolute value keeps a
                // below b for negative v.
                double a = best - std::fabs(v) / steps, b = best + std::fabs(v) / steps;
                for (int k = 0; k < 100; ++k) {
                    // On [0, 1] the inner points are 0.382 and 0.618. Each round drops the end
                    // next to the costlier point and keeps 61.8 % of the interval, so 100 rounds
                    // shrink it to the limit of double.
                    const double m1 = b - (b - a) * 0.618033988749895, m2 = a + (b - a) * 0.618033988749895;
                    if (cost(m1, v, beta, p) < cost(m2, v, beta, p)) b = m2; else a = m1;
                }
                best = (a + b) / 2;
                bestCost = cost(best, v, beta, p);
            }
            // Near the switch between w = 0 and the non-zero branch the two costs
            // are almost equal and four Newton steps decide either way.
            const double zeroCost = cost(0, v, beta, p);
            // Example: with a zero cost of 10 and a best cost of 9.6 the gain of 0.4 is below 0.5,
            // and the sample is skipped. A minimum at zero is always compared.
            if (best != 0 && zeroCost - bestCost < 0.05 * zeroCost) continue;
            ++compared;
            ASSERT_NEAR(w.data()[i], best, tolerance * (1 + std::fabs(best))) << "v = " << v;
            ASSERT_NEAR(w1.data()[i], w.data()[i], 8 * this->eps * (1 + std::fabs(best))) << "v = " << v;
        }
        // Keeps the skipping in check: of some 600 samples per beta, more than 400 must really
        // have been compared.
        EXPECT_GT(compared, 400);
    }
}

TYPED_TEST(SolveTest, SolveWithTableMatchesTheCachedTwoThirdsSolve) {
    using T = TypeParam;
    SolveTableCache<T> cache(T(10), T(0.001));
    std::vector<T> pixels;
    // 121 pixels, filling the 11 x 11 image, from about -9.22 to 9.22. They stay inside the grid
    // of -10 to 10, and most fall between two samples, so the interpolation is exercised as well.
    for (int k = -60; k <= 60; ++k) pixels.push_back(T(k * 0.1537));
    RawImage<T> image(Size{11, 11});
    std::copy(pixels.begin(), pixels.end(), image.data());
    const RawImage<T> cached = this->engine.solveWithTableCache(image, T(5.6568542), T(2.0 / 3.0), cache);
    // Takes the samples and no cache: its table is built for this call, with the exponent fixed at
    // 2/3.
    const RawImage<T> direct = this->engine.solveWithTable(image, T(5.6568542), cache.samples);
    ASSERT_EQ(direct.getSize(), (Size{11, 11}));
    for (unsigned int k = 0; k < 121; ++k)
        EXPECT_NEAR(direct.data()[k], cached.data()[k], 16 * this->eps * (1 + std::fabs(cached.data()[k]))) << k;
    EXPECT_TRUE(cache.tables.size() == 1u);  // solveWithTable keeps nothing
}

TYPED_TEST(SolveTest, InterpolationFailuresNameTheFailingStage) {
    using T = TypeParam;
    // The failing function's name differs with the precision, and it is part of the message
    // checked below.
    const bool single = std::is_same_v<T, float>;
    const RawImage<T> image = row<T>({T(0.5)});

    // One sample is no partition: the task cannot be created. The table was
    // built and appended before the read-back failed, and stays.
    SolveTableCache<T> oneSample(T(0), T(1));
    const char* newTaskFailed = single ? "dfsNewTask1D returned an error" : "dfdNewTask1D returned an error";
    expectStatus([&] { this->engine.solveWithTableCache(image, T(1), T(0.5), oneSample); },
                 "Error occurred when computing interpolation", newTaskFailed, kSizeErrorCode);
    EXPECT_EQ(oneSample.tables.size(), 1u);

    // Samples that do not increase.
    const RawImage<T> descending = row<T>({T(1), T(0), T(-1)});
    // solveWithTable accepts samples from the caller, so their order is not ensured by
    // SolveTableCache. The message equals that of the single sample; the code tells the two causes
    // apart.
    expectStatus([&] { this->engine.solveWithTable(image, T(1), descending); },
                 "Error occurred when computing interpolation", newTaskFailed,
                 platform::statusCode(platform::StsPartitionErr));
}

// A header with a size but no channels has no pixels to read: both forms refuse
// it before a table is built or a pixel read.
TYPED_TEST(SolveTest, ImageWithoutItsPlaneIsRefused) {
    using T = TypeParam;
    // Width and height are set but the channel count is 0, so testing the size alone would not
    // catch it.
    const RawImage<T> hollow(Size{4, 3}, 0u);
    SolveTableCache<T> cache(T(1), T(0.5));
    const Status cached = thrownStatus([&] { this->engine.solveWithTableCache(hollow, T(1), T(2), cache); });
    EXPECT_EQ(cached.title, "Incorrect parameters");
    // Unlike the failed read-back above, this refusal comes before a table is appended.
    EXPECT_TRUE(cache.tables.empty());
    const Status direct = thrownStatus([&] { this->engine.solveWithTable(hollow, T(1), cache.samples); });
    EXPECT_EQ(direct.title, "Incorrect parameters");
}

TYPED_TEST(SolveTest, ResultHasTheImageSize) {
    using T = TypeParam;
    SolveTableCache<T> cache(T(1), T(0.5));
    // 0.25 lies halfway between the samples 0 and 0.5. The solution for exponent 2 is linear in v,
    // so interpolating gives 2 * 0.25 / (2 + 2) = 0.125 without extra error.
    const RawImage<T> image(Size{3, 2}, T(0.25));
    const RawImage<T> w = this->engine.solveWithTableCache(image, T(2), T(2), cache);
    EXPECT_EQ(w.getSize(), (Size{3, 2}));
    EXPECT_EQ(w.getChannels(), 1u);
    // The solver returns a new image and leaves the input's block to the caller.
    EXPECT_FALSE(w.sharesBlockWith(image));
    for (unsigned int k = 0; k < 6; ++k) EXPECT_NEAR(w.data()[k], 0.125, 4 * this->eps);
}

TEST(SolveThreadsTest, EightThreadsSharingOneCacheBuildOneTablePerKey) {
    IPPSolveEngine<float> engine;
    SolveTableCache<float> cache(10.f, 0.001f);
    const float betas[] = {1.f, 2.8284271f, 8.f};
    RawImage<float> image(Size{64, 16});
    // Values run from -9 to 10.2, so a few pixels lie past the last sample and the extrapolation
    // is covered too.
    for (unsigned int k = 0; k < 64 * 16; ++k) image.data()[k] = static_cast<float>(k % 97) * 0.2f - 9.f;

    // Sized before the threads start: each thread appends to its own inner vector, so the results
    // need no lock and the cache is the one thing they compete for.
    std::vector<std::vector<RawImage<float>>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // The offset t makes threads start on different keys, while threads 0, 3 and 6 ask
                // for the same new table at once. Both kinds of collision occur.
                const float beta = betas[(t + round) % 3];
                results[t].push_back(engine.solveWithTableCache(image, beta, 2.f / 3.f, cache));
            }
        });
    }
    // The cache lists are read directly below, which is allowed only after all threads have
    // finished.
    for (std::thread& thread : threads) thread.join();

    // 8 threads with 6 rounds make 48 solves, yet two threads that miss the same key must not both
    // append a table.
    ASSERT_EQ(cache.tables.size(), 3u);
    ASSERT_EQ(cache.betas.size(), 3u);
    for (const float beta : betas) EXPECT_GE(IPPSolveEngine<float>::findCachedTable(cache, 2.f / 3.f, beta), 0);
    // Every thread read back the same values as a solve on a fresh cache.
    for (int t = 0; t < 8; ++t) {
        for (int round = 0; round < 6; ++round) {
            // A new cache for each comparison, so the reference table is built on one thread with
            // nothing else running. The values must be equal to the last bit.
            SolveTableCache<float> fresh(10.f, 0.001f);
            const RawImage<float> reference =
                engine.solveWithTableCache(image, betas[(t + round) % 3], 2.f / 3.f, fresh);
            ASSERT_EQ(elements(results[t][round]), elements(reference)) << t << " " << round;
        }
    }
}

}  // namespace
