#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "support/EstimationSupport.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

template <typename T>
class PyramidTest : public ::testing::Test {
protected:
    PyramidTest() : workflow(installedBundle<T>(), nullptr), params(std::make_unique<CalculationParameters<T>>()) {}
    CPUEstimationWorkflow<T> workflow;
    std::unique_ptr<CalculationParameters<T>> params;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PyramidTest, Precisions);

// Level counts: 1 + max ceil(ln(kernel / minimum) / ln(step)), with every
// intermediate rounded to the working precision. 27 / 8 = 1.5^3 exactly: the
// float quotient comes out as 3.0000002 (so 5 levels), the double one as 3.
TYPED_TEST(PyramidTest, NumberOfScales) {
    struct Case {
        Size kernel, minimum;
        double step;
        int levelsFloat, levelsDouble;
    };
    const std::vector<Case> cases = {
        {{25, 25}, {7, 7}, 2.0, 3, 3},    {{7, 7}, {7, 7}, 2.0, 1, 1},    {{24, 24}, {7, 7}, 2.0, 3, 3},
        {{27, 27}, {8, 8}, 1.5, 5, 4},    {{31, 9}, {7, 7}, 2.0, 4, 4},   {{9, 31}, {7, 7}, 2.0, 4, 4},
        {{31, 31}, {5, 5}, 1.4142135623730951, 7, 7}, {{8, 8}, {7, 7}, 2.0, 2, 2},
        // ln 1.8 / ln 1.07 = 8.69
        {{9, 9}, {5, 5}, 1.07, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kernel.first << "x" << c.kernel.second << " min " << c.minimum.first
                                          << " step " << c.step);
        this->params->minKernelSize = c.minimum;
        this->params->scaleStep = static_cast<TypeParam>(c.step);
        const int expected = std::is_same_v<TypeParam, float> ? c.levelsFloat : c.levelsDouble;
        EXPECT_EQ(this->workflow.numberOfScales(c.kernel, this->params.get()), expected);
    }
    // A kernel below the minimum with a step above 1 gives a negative count.
    this->params->minKernelSize = Size(7, 7);
    this->params->scaleStep = 2;
    expectStatus([&] { this->workflow.numberOfScales(Size(5, 9), this->params.get()); }, "Size overflow",
                 "Size cannot be negative");
    // Step 1: ln 1 = 0, no finite count. A step of 1 + 6.1e-10 gives
    // ln 6.2 / ln step = 3e9 levels in double, beyond the int result; in float
    // the step rounds to 1.
    this->params->minKernelSize = Size(5, 5);
    this->params->scaleStep = 1;
    expectStatus([&] { this->workflow.numberOfScales(Size(31, 31), this->params.get()); },
                 "Incorrect configuration parameters", "numberOfScales: the number of pyramid levels is not finite");
    this->params->scaleStep = static_cast<TypeParam>(std::exp(std::log(6.2) / 3e9));
    expectStatus([&] { this->workflow.numberOfScales(Size(31, 31), this->params.get()); },
                 "Incorrect configuration parameters",
                 std::is_same_v<TypeParam, float> ? "numberOfScales: the number of pyramid levels is not finite"
                                                  : "numberOfScales: the number of pyramid levels is out of range");
}

// Observed 1000 x 800, kernel 25 (or 24, made odd), step 2, three levels.
TYPED_TEST(PyramidTest, ScaleParameters) {
    struct Case {
        unsigned int shape;
        Size kernel;
        int s;
        Size observed, kernelOut, latent;
    };
    const std::vector<Case> cases = {
        {0, {25, 25}, 1, {250, 200}, {7, 7}, {256, 206}},   {0, {25, 25}, 2, {500, 400}, {13, 13}, {512, 412}},
        {0, {25, 25}, 3, {1000, 800}, {25, 25}, {1024, 824}}, {0, {24, 24}, 3, {1000, 800}, {25, 25}, {1024, 824}},
        {0, {24, 24}, 1, {250, 200}, {7, 7}, {256, 206}},   {1, {25, 25}, 1, {250, 200}, {7, 7}, {250, 200}},
        {1, {25, 15}, 2, {500, 400}, {13, 9}, {500, 400}},
    };
    this->params->scaleStep = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " kernel " << c.kernel.first << " level " << c.s);
        this->params->shape = c.shape;
        const auto [observed, kernel, latent] =
            this->workflow.scaleParameters(Size(1000, 800), c.kernel, 3, c.s, this->params.get());
        EXPECT_EQ(observed, c.observed);
        EXPECT_EQ(kernel, c.kernelOut);
        EXPECT_EQ(latent, c.latent);
    }
}

TYPED_TEST(PyramidTest, LatentSizeByShape) {
    this->params->shape = 0;
    EXPECT_EQ(this->workflow.calculateLatentSize(Size(320, 240), Size(15, 21), this->params.get()), Size(334, 260));
    this->params->shape = 1;
    EXPECT_EQ(this->workflow.calculateLatentSize(Size(320, 240), Size(15, 21), this->params.get()), Size(320, 240));
    for (unsigned int shape : {2u, 3u, 0xFFFFFFFFu}) {
        this->params->shape = shape;
        expectStatus([&] { this->workflow.calculateLatentSize(Size(320, 240), Size(15, 21), this->params.get()); },
                     "Incorrect configuration parameters", "Cannot calculate size - incorrect shape passed");
        expectStatus([&] { this->workflow.padToLatentSize(RawImage<TypeParam>(Size(4, 4), TypeParam(1)), Size(6, 6),
                                                          this->params.get()); },
                     "Incorrect configuration parameters", "Cannot calculate size - incorrect shape passed");
    }
}

// Valid shape: replicated borders, floor(extra / 2) before, the rest after.
TYPED_TEST(PyramidTest, PadToLatentSizeReplicatesBorders) {
    using T = TypeParam;
    const RawImage<T> image = imageOf<T>({1, 2, 3, 4, 5, 6}, Size(3, 2));
    this->params->shape = 0;
    // Kernel 3 x 5: two more columns (1 left, 1 right), four more rows (2 above, 2 below).
    const RawImage<T> padded = this->workflow.padToLatentSize(image, Size(5, 6), this->params.get());
    ASSERT_EQ(padded.getSize(), Size(5, 6));
    const std::vector<T> expected = {1, 1, 2, 3, 3, 1, 1, 2, 3, 3, 1, 1, 2, 3, 3,
                                     4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6};
    EXPECT_EQ(std::vector<T>(padded.data(), padded.data() + 30), expected);
    // An uneven amount puts the extra column or row after.
    const RawImage<T> uneven = this->workflow.padToLatentSize(image, Size(4, 3), this->params.get());
    const std::vector<T> expectedUneven = {1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6};
    EXPECT_EQ(std::vector<T>(uneven.data(), uneven.data() + 12), expectedUneven);

    this->params->shape = 1;
    EXPECT_TRUE(this->workflow.padToLatentSize(image, Size(5, 6), this->params.get()).sharesBlockWith(image));
}

TYPED_TEST(PyramidTest, InitialLatentImageIsCheckedAgainstFullResolution) {
    using T = TypeParam;
    const RawImage<T> observed(Size(40, 30), T(0.5));
    // Shape valid, kernel 5 x 5: full latent 44 x 34; level 1 latent 24 x 19.
    this->params->shape = 0;
    const RawImage<T> level = this->workflow.initializeCleanImage(observed, Size(44, 34), Size(24, 19), this->params.get());
    ASSERT_EQ(level.getSize(), Size(24, 19));
    for (std::size_t i = 0; i < level.planeSize(); ++i) ASSERT_NEAR(level.data()[i], 0.5, 1e-6);

    // A host image of the wrong size is refused under either shape.
    for (unsigned int shape : {0u, 1u}) {
        this->params->shape = shape;
        this->params->initialLatentImage = RawImage<T>(Size(30, 20), T(1));
        const Size full = shape == 0 ? Size(44, 34) : Size(40, 30);
        expectStatus([&] { this->workflow.initializeCleanImage(observed, full, Size(20, 15), this->params.get()); },
                     "Incorrect configuration parameters", "Size mismatch when initializing clean image");
    }
    // One of the right size is used (only resampled).
    this->params->shape = 1;
    this->params->initialLatentImage = RawImage<T>(Size(40, 30), T(0.25));
    const RawImage<T> host = this->workflow.initializeCleanImage(observed, Size(40, 30), Size(40, 30), this->params.get());
    for (std::size_t i = 0; i < host.planeSize(); ++i) ASSERT_NEAR(host.data()[i], 0.25, 1e-6);
}

TYPED_TEST(PyramidTest, MaskOfLevel) {
    using T = TypeParam;
    // An 8 x 8 mask with a 2 x 2 hole on an even position: at half size the
    // hole is one pixel; every mixed value above 0.001 becomes 1.
    std::vector<T> values(64, T(1));
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x) values[y * 8 + x] = 0;
    values[6 * 8 + 6] = 0;  // a single zero mixes with ones
    const RawImage<T> full = imageOf(values, Size(8, 8));

    const SmartImage<T> unflagged = makeSmartImage(full);
    const SmartImage<T> same = this->workflow.scaleEstimationMask(unflagged, Size(4, 4));
    EXPECT_FALSE(same.maskPresent());
    EXPECT_TRUE(same.image().sharesBlockWith(full));

    const SmartImage<T> level = this->workflow.scaleEstimationMask(makeSmartImage(full).conjugate(), Size(4, 4));
    EXPECT_TRUE(level.maskPresent());
    const RawImage<T> scaled = level.image();
    ASSERT_EQ(scaled.getSize(), Size(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(scaled.data()[y * 4 + x], (x == 1 && y == 1) ? T(0) : T(1)) << x << "," << y;
    EXPECT_EQ(full.data()[2 * 8 + 2], T(0));  // the full-resolution mask is untouched
}

}  // namespace
