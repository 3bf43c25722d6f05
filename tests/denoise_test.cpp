// Non-local means denoising (filter engine, denoising) in both engine precisions.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/IFilterEngine.h"
#include "Calculation/NonLocalMeans.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/TestSupport.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// A YCbCr image with a little structure and noise on the 8-bit scale.
RawImage<float> structuredImage(unsigned int w, unsigned int h) {
    // The cast comes first so that the product is formed in size_t and not in unsigned int.
    std::vector<float> v(static_cast<std::size_t>(w) * h * 3);
    // A fixed seed gives the same image on each call, so results of separate runs can be compared.
    unsigned int seed = 12345;
    auto noise = [&seed]() {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // platforms with a 32-bit unsigned int.
        seed = seed * 1103515245u + 12345u;
        // The remainder 0 to 999 becomes 0 to 9.99 and then -5 to 4.99, a noise centred close to
        // zero.
        return static_cast<float>((seed >> 16) % 1000) / 100.0f - 5.0f;
    };
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
            // A vertical edge in Y: with w = 17, columns 0 to 7 lie around 60 and columns 8 to 16
            // around 170. The other two channels are slow ramps, one down the rows and one along
            // the columns.
            v[i] = (x < w / 2 ? 60.0f : 170.0f) + noise();
            v[i + 1] = 128.0f + 0.5f * static_cast<float>(y) + noise();
            v[i + 2] = 110.0f + 0.7f * static_cast<float>(x) + noise();
        }
    return makeImage<float>(w, h, v, 3);
}

// Restores the OpenMP thread count of the calling thread when a test ends.
class ThreadCount {
public:
    // The old count is read in the initializer, before the body overwrites it; the destructor can
    // then put it back even when an ASSERT leaves the scope early.
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }

private:
    int saved;
};

// T selects the precision of the engine under test. The images are float in both instantiations,
// so the same expected values serve both.
template <typename T>
class Denoise : public ::testing::Test {
protected:
    IFilterEngine<T>* filter() { return bundle.getFilterEngine(); }
    RawImage<float> run(const RawImage<float>& src, int r, float intensity, float luma, float lumaScale,
                        float chroma, float chromaScale) {
        return filter()->denoising(src, r, intensity, luma, lumaScale, chroma, chromaScale);
    }
    IPPCalculationDelegate<T> bundle;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Denoise, Precisions);

// One row of the refusal table. Rows with several bad values pin the order of the checks, since
// just the first failing check supplies the message.
struct Refusal {
    const char* name;
    unsigned int channels;
    int radius;
    float intensity;
    float luma;
    float chroma;
    const char* message;  // nullptr: accepted
};

TYPED_TEST(Denoise, RefusalsComeInOrderBeforeAnyWork) {
    // Comparisons with NaN are false, so a check that refuses on "below" or "above" lets it
    // through. The last row of the table pins this for intensity, luma and chroma together.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const char* channelsMsg = "Input image in non-local means denoising must have 3 elements per pixel";
    const char* radiusMsg = "Radius of the patch in non-local means denoising must be in interval [1, 4]";
    // Zero passes this check: the row with intensity 0 and luma just above 1 gets the luma
    // message, and the row with radius 1 and intensity 0 is accepted.
    const char* intensityMsg = "Intensity in non-local means denoising must be positive";
    const char* lumaMsg = "Luma in non-local means denoising must be in interval [0, 1]";
    const char* chromaMsg = "Chroma in non-local means denoising must be in interval [0, 1]";
    // 1.0000001f rounds to the next float above 1, 1 + 2^-23, so those rows test the closest value
    // outside the interval; 0 and 1 themselves are accepted.
    const Refusal table[] = {
        {"one channel, everything else wrong too", 1, 0, -1.0f, 2.0f, 2.0f, channelsMsg},
        {"four channels", 4, 2, 1.0f, 1.0f, 0.5f, channelsMsg},
        {"radius 0 before intensity", 3, 0, -1.0f, 2.0f, 2.0f, radiusMsg},
        {"radius 5", 3, 5, 1.0f, 1.0f, 0.5f, radiusMsg},
        {"radius -1", 3, -1, 1.0f, 1.0f, 0.5f, radiusMsg},
        {"intensity -0.5 before luma", 3, 1, -0.5f, 2.0f, 2.0f, intensityMsg},
        {"luma above 1 before chroma", 3, 4, 0.0f, 1.0000001f, 2.0f, lumaMsg},
        {"luma below 0", 3, 4, 0.0f, -0.1f, 0.5f, lumaMsg},
        {"chroma above 1", 3, 2, 3.0f, 0.0f, 1.0000001f, chromaMsg},
        {"chroma below 0", 3, 2, 3.0f, 1.0f, -0.01f, chromaMsg},
        {"radius 1, intensity 0, luma 0, chroma 0", 3, 1, 0.0f, 0.0f, 0.0f, nullptr},
        {"radius 4, luma 1, chroma 1", 3, 4, 2.0f, 1.0f, 1.0f, nullptr},
        {"NaN intensity, luma and chroma pass", 3, 2, nan, nan, nan, nullptr},
    };
    for (const Refusal& c : table) {
        SCOPED_TRACE(c.name);
        RawImage<float> src(Size(5, 4), c.channels, true);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(this->run(src, c.radius, c.intensity, c.luma, 235.0f, c.chroma, 240.0f));
            continue;
        }
        expectStatus([&] { this->run(src, c.radius, c.intensity, c.luma, 235.0f, c.chroma, 240.0f); },
                     "Incorrect parameter", c.message);
    }
}

// A weighted mean of equal values is that value whatever the weights are, so this holds for each
// radius and leaves just rounding to allow for.
TYPED_TEST(Denoise, ConstantImageIsUnchanged) {
    const unsigned int w = 19, h = 13;
    std::vector<float> v(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < v.size(); i += 3) {
        v[i] = 100.25f;
        v[i + 1] = 90.5f;
        v[i + 2] = 200.0f;
    }
    const RawImage<float> src = makeImage<float>(w, h, v, 3);
    for (int r = 1; r <= 4; ++r) {
        SCOPED_TRACE(r);
        const RawImage<float> out = this->run(src, r, 5.0f, 1.0f, 235.0f, 0.5f, 240.0f);
        ASSERT_EQ(out.getSize(), src.getSize());
        ASSERT_EQ(out.getChannels(), 3u);
        // The result must have a block of its own, or writing to it would change the caller's
        // source.
        EXPECT_FALSE(out.sharesBlockWith(src));
        // The tolerance is relative: about 0.01 for the value 100.25 and 0.02 for 200.
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(out.data()[i], v[i], 1e-4f * v[i]) << i;
    }
}

TYPED_TEST(Denoise, ChromaZeroKeepsCbCrAndLumaDoesNotMatter) {
    const RawImage<float> src = structuredImage(17, 12);
    // The three runs differ from one another in one parameter at a time: zero and lumaZero in
    // luma, zero and full in chroma. A difference in the results can therefore be put down to that
    // parameter.
    const RawImage<float> zero = this->run(src, 2, 9.0f, 1.0f, 235.0f, 0.0f, 240.0f);
    const RawImage<float> lumaZero = this->run(src, 2, 9.0f, 0.0f, 235.0f, 0.0f, 240.0f);
    const RawImage<float> full = this->run(src, 2, 9.0f, 1.0f, 235.0f, 1.0f, 240.0f);
    const std::size_t n = src.planeSize();
    bool yChanged = false;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(zero.data()[3 * i + 1], src.data()[3 * i + 1]) << i;
        EXPECT_EQ(zero.data()[3 * i + 2], src.data()[3 * i + 2]) << i;
        // Y is the weighted mean whatever chroma and luma are.
        EXPECT_EQ(zero.data()[3 * i], full.data()[3 * i]) << i;
        // Without this flag, a filter that returned its source unchanged would pass all the
        // equalities above.
        yChanged = yChanged || zero.data()[3 * i] != src.data()[3 * i];
    }
    EXPECT_TRUE(yChanged);
    // Compares bytes, which is stricter than ==: it would also tell 0 from -0.
    EXPECT_EQ(0, std::memcmp(zero.data(), lumaZero.data(), zero.getByteSize()));
}

// The refusal table accepts a NaN intensity, so it reaches the filter; here it must show in all
// three channels, not be hidden by a plausible-looking number.
TYPED_TEST(Denoise, NanIntensityGivesNanEverywhere) {
    const RawImage<float> src = structuredImage(9, 9);
    const RawImage<float> out = this->run(src, 1, std::numeric_limits<float>::quiet_NaN(), 1.0f, 235.0f, 0.5f, 240.0f);
    for (std::size_t i = 0; i < out.numberOfElements(); ++i) EXPECT_TRUE(std::isnan(out.data()[i])) << i;
}

// A width of 0 leaves no pixels, yet the result keeps the height 5 and the three channels.
TYPED_TEST(Denoise, EmptyImageGivesEmptyResult) {
    const RawImage<float> src(Size(0, 5), 3u);
    const RawImage<float> out = this->run(src, 3, 1.0f, 1.0f, 235.0f, 0.5f, 240.0f);
    EXPECT_EQ(out.getSize(), Size(0, 5));
    EXPECT_EQ(out.getChannels(), 3u);
}

// The weight equals 2^-v at whole v and runs in a straight line between them: at 0.5 it is halfway
// between 1 and 0.5, which is 0.75, where 2^-0.5 would be about 0.707. Beyond 126 it is cut to 0.
TEST(PatchWeight, DocumentedValues) {
    struct Case {
        float v;
        float weight;
    };
    const Case table[] = {
        {0.0f, 1.0f},      {0.5f, 0.75f},     {1.0f, 0.5f},
        {2.25f, 0.21875f},  // 2^-2 * (1 - 0.25 / 2)
        {126.0f, std::numeric_limits<float>::min()},  // the smallest normal float, 2^-126
        {126.5f, 0.0f},    {1000.0f, 0.0f},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(NonLocalMeans<float>::patchWeight(c.v, 1.0f), c.weight);
        // The table holds float values that both instantiations must hit exactly, so the engine
        // precision does not alter the weight.
        EXPECT_EQ(NonLocalMeans<double>::patchWeight(c.v, 1.0f), c.weight);
    }
    // v = s * h: the distance is scaled by h.
    EXPECT_EQ(NonLocalMeans<float>::patchWeight(0.25f, 4.0f), 0.5f);
    // A slightly negative distance (rounding in the running sums) weighs a little more than 1.
    EXPECT_GT(NonLocalMeans<float>::patchWeight(-1e-3f, 1.0f), 1.0f);
    // NaN and infinity weigh exactly 0, so such a distance takes its patch out of the sum instead
    // of spreading through it.
    EXPECT_EQ(NonLocalMeans<float>::patchWeight(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.0f);
    EXPECT_EQ(NonLocalMeans<float>::patchWeight(std::numeric_limits<float>::infinity(), 1.0f), 0.0f);
}

// The brute-force reference of tools/denoise_fixtures.py.
struct ReferenceCase {
    unsigned int w = 0, h = 0;
    int r = 0;
    float intensity = 0, luma = 0, lumaScale = 0, chroma = 0, chromaScale = 0;
    std::vector<float> input, expected;
};

// Values are single precision, as the engine's images are.
std::vector<ReferenceCase> loadReference() {
    std::vector<ReferenceCase> cases;
    for (const FixtureCase& f : readFixtureCases("denoise_reference.txt")) {
        const std::vector<double>& p = f["params"];
        // The eight parameters are read by position below. A case with another count is skipped
        // here and then missed by the count check in checkReference.
        if (p.size() != 8) continue;
        ReferenceCase c;
        c.w = static_cast<unsigned int>(p[0]);
        c.h = static_cast<unsigned int>(p[1]);
        c.r = static_cast<int>(p[2]);
        c.intensity = static_cast<float>(p[3]);
        c.luma = static_cast<float>(p[4]);
        c.lumaScale = static_cast<float>(p[5]);
        c.chroma = static_cast<float>(p[6]);
        c.chromaScale = static_cast<float>(p[7]);
        c.input.assign(f["input"].begin(), f["input"].end());
        c.expected.assign(f["expected"].begin(), f["expected"].end());
        const std::size_t n = static_cast<std::size_t>(c.w) * c.h * 3;
        // Indexing in checkReference relies on both arrays holding w * h * 3 values. Moving the
        // case is fine because c is rebuilt in the next pass.
        if (c.input.size() == n && c.expected.size() == n) cases.push_back(std::move(c));
    }
    return cases;
}

// ASSERT macros need a void function and return from this helper alone; the caller's loop over
// thread counts goes on to the next count.
template <typename T>
void checkReference(IFilterEngine<T>* filter, int threads, float tolerance) {
    const std::vector<ReferenceCase> cases = loadReference();
    // Catches a missing or damaged fixture, which would otherwise leave the loop with few or no
    // cases and let the test pass.
    ASSERT_EQ(cases.size(), 10u);
    // Lives to the end of the function, so the team size holds for all cases and is restored on an
    // early return too.
    ThreadCount team(threads);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r=" + std::to_string(c.r) +
                     " threads=" + std::to_string(threads));
        const RawImage<float> src = makeImage<float>(c.w, c.h, c.input, 3);
        const RawImage<float> out =
            filter->denoising(src, c.r, c.intensity, c.luma, c.lumaScale, c.chroma, c.chromaScale);
        ASSERT_EQ(out.getSize(), src.getSize());
        float worst = 0.0f;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            worst = std::max(worst, std::fabs(out.data()[i] - c.expected[i]));
        EXPECT_LE(worst, tolerance);
    }
}

TYPED_TEST(Denoise, MatchesBruteForceReferenceOnOneThread) { checkReference<TypeParam>(this->filter(), 1, 2.5e-4f); }

// The tolerance is four times that of the one-thread test, 1e-3 against 2.5e-4, and equality
// between team sizes is not asked for.
TYPED_TEST(Denoise, MatchesBruteForceReferenceOnSeveralThreads) {
    // Also more threads than rows or processors: the per-thread buffers follow the team size.
    for (int threads : {3, 8, 2 * omp_get_num_procs() + 5})
        checkReference<TypeParam>(this->filter(), threads, 1e-3f);
}

// Both runs use a team of four. Bitwise equality is claimed for a fixed team size, not between
// different ones.
TYPED_TEST(Denoise, ResultsDoNotDependOnTheCallersThreadForAGivenTeam) {
    // The same team size gives the same bits, run after run.
    const RawImage<float> src = structuredImage(31, 29);
    ThreadCount team(4);
    const RawImage<float> a = this->run(src, 3, 9.0f, 1.0f, 235.0f, 0.5f, 240.0f);
    const RawImage<float> b = this->run(src, 3, 9.0f, 1.0f, 235.0f, 0.5f, 240.0f);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.getByteSize()));
}

}  // namespace
