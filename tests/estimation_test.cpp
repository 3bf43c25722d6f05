// The estimation object: progress reports and cancel polls, and the kernels of
// the first pyramid level, in both precisions.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Progress.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Holds what an estimation object works with. Each test builds its own object from pointers to
// bundle and host, or from a null host, and passes params with each call. The framework makes a
// new fixture for every test and precision, so a cancel request or a changed setting does not
// carry over. The members belong to a base that depends on T, which is why the tests reach them
// through this->.
template <typename T>
class EstimationTest : public ::testing::Test {
protected:
    IPPCalculationDelegate<T> bundle;
    RecordingProgress host;
    CalculationParameters<T> params{};
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EstimationTest, Precisions);

TYPED_TEST(EstimationTest, ReportsPassTheCountersAndTheIterationCount) {
    CPUEstimationWorkflow<TypeParam> estimation(&this->bundle, &this->host);
    this->params.progress = 1;
    this->params.iterations = 7;
    struct Case {
        int iteration, level, levels;
    };
    // Includes the all-zero call and a level in the middle of a pyramid, with different numbers so
    // that swapped arguments would show.
    const std::vector<Case> cases = {{0, 0, 0}, {1, 1, 3}, {7, 3, 3}, {4, 2, 5}};
    for (const Case& c : cases) estimation.reportIteration(c.iteration, c.level, c.levels, &this->params);
    // Fatal, because the loop below indexes the recorded calls by case.
    ASSERT_EQ(this->host.calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordingProgress::Call& call = this->host.calls[i];
        EXPECT_EQ(call.iteration, static_cast<unsigned int>(cases[i].iteration));
        EXPECT_EQ(call.level, static_cast<unsigned int>(cases[i].level));
        // This number comes from params.iterations, not from the call's arguments, so it is 7 in
        // all cases.
        EXPECT_EQ(call.iterationsPerLevel, 7u);
        EXPECT_EQ(call.levels, static_cast<unsigned int>(cases[i].levels));
    }
    EXPECT_EQ(this->host.badFlags, 0u);
    EXPECT_EQ(this->host.progressCalls(), 0u);
}

TYPED_TEST(EstimationTest, ACancelRequestThrowsTheCancelStatus) {
    CPUEstimationWorkflow<TypeParam> estimation(&this->bundle, &this->host);
    this->params.progress = 255;  // any non-zero byte is on
    this->params.iterations = 2;
    // Calls are counted from 0: the first report below passes and the second one is answered with
    // the cancel.
    this->host.cancelAt = 1;
    estimation.reportIteration(1, 1, 1, &this->params);
    try {
        estimation.reportIteration(0, 0, 0, &this->params);
        // Reached only if the report returns normally; the test then ends here.
        FAIL() << "no Status thrown";
    } catch (const Status& s) {
        // A cancel travels as a Status like a failure does, but it is marked as cancelled, not as
        // an error, and carries no message and code 0.
        EXPECT_TRUE(s.isCancelled);
        EXPECT_FALSE(s.isError);
        EXPECT_EQ(s.title, "Processing was cancelled by user");
        EXPECT_EQ(s.message, "");
        EXPECT_EQ(s.code, 0u);
    }
    // The call that was answered with the cancel is recorded too.
    EXPECT_EQ(this->host.calls.size(), 2u);
}

TYPED_TEST(EstimationTest, NothingIsCalledWithProgressOffOrWithoutAHost) {
    CPUEstimationWorkflow<TypeParam> quiet(&this->bundle, &this->host);
    this->params.progress = 0;
    // The very first call would cancel, so with progress off even a single poll would end in an
    // exception.
    this->host.cancelAt = 0;
    quiet.reportIteration(1, 1, 1, &this->params);
    EXPECT_TRUE(this->host.calls.empty());

    // With progress on but no host, both reports must simply return.
    CPUEstimationWorkflow<TypeParam> hostless(&this->bundle, nullptr);
    this->params.progress = 1;
    hostless.reportIteration(1, 1, 1, &this->params);
    hostless.reportIteration(0, 0, 0, &this->params);
    EXPECT_TRUE(this->host.calls.empty());
}

TYPED_TEST(EstimationTest, UniformFirstKernelsCoverThePsfGridWithUnitSum) {
    using T = TypeParam;
    CPUEstimationWorkflow<T> estimation(&this->bundle, nullptr);
    struct Case {
        Size kernel, grid;
    };
    // The 5 x 9 kernel and the uneven grids would show width and height being swapped; the 1 x 1
    // kernel holds the single value 1.
    for (const Case& c : std::vector<Case>{{{7, 7}, {1, 1}}, {{5, 9}, {3, 2}}, {{1, 1}, {2, 2}}, {{31, 31}, {1, 3}}}) {
        SCOPED_TRACE(::testing::Message() << c.kernel.first << "x" << c.kernel.second << " on " << c.grid.first
                                          << "x" << c.grid.second);
        this->params.psfGrid = c.grid;
        const BatchImage<T> kernels = estimation.initializeKernel(c.kernel, &this->params);
        EXPECT_EQ(kernels.size, c.grid);
        ASSERT_EQ(kernels.images.size(), c.grid.area());
        // Converted before multiplying, so the division below is done in double: 5 x 9 gives 45
        // and a value of about 0.0222.
        const double area = static_cast<double>(c.kernel.first) * c.kernel.second;
        for (const RawImage<T>& k : kernels.images) {
            EXPECT_EQ(k.getSize(), c.kernel);
            EXPECT_EQ(k.getChannels(), 1u);
            // All grid positions share one block of pixels, so a uniform kernel is stored once
            // however large the grid is.
            EXPECT_TRUE(k.sharesBlockWith(kernels.images[0]));
            double sum = 0.0;
            for (T v : elements(k)) {
                // The tolerance scales with the value. It is 1e-7 relative, just above the
                // rounding error of a float, which is about 6e-8.
                EXPECT_NEAR(static_cast<double>(v), 1.0 / area, 1e-7 / area);
                sum += static_cast<double>(v);
            }
            EXPECT_NEAR(sum, 1.0, 1e-6);
        }
    }
}

TYPED_TEST(EstimationTest, InitialKernelsAreResampledOnTheirOwnGridWithoutRenormalising) {
    using T = TypeParam;
    CPUEstimationWorkflow<T> estimation(&this->bundle, nullptr);
    // Differs on purpose from the 2 x 1 grid of the initial kernels, whose own grid must win.
    this->params.psfGrid = Size(3, 3);
    // Constant kernels keep their value under linear resampling, so the sums
    // grow with the area: nothing renormalises them.
    this->params.initialKernels =
        BatchImage<T>(Size(2, 1), std::vector<RawImage<T>>{RawImage<T>(Size(5, 5), T(0.04)), RawImage<T>(Size(5, 5), T(0.5))});
    // The 5 x 5 kernel of 0.04 sums to 1; at 9 x 7 it has 63 values and sums to 2.52. Rescaling to
    // a unit sum would turn the values into about 0.0159.
    const BatchImage<T> kernels = estimation.initializeKernel(Size(9, 7), &this->params);
    EXPECT_EQ(kernels.size, Size(2, 1));
    ASSERT_EQ(kernels.images.size(), 2u);
    // Two different constants, so kernels that changed places would be noticed.
    const double values[] = {0.04, 0.5};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(kernels.images[i].getSize(), Size(9, 7));
        for (T v : elements(kernels.images[i])) EXPECT_NEAR(static_cast<double>(v), values[i], 1e-6);
    }
    // The host's kernels are untouched.
    EXPECT_EQ(this->params.initialKernels.images[0].getSize(), Size(5, 5));
}

TYPED_TEST(EstimationTest, AnEmptyKernelSizeIsRefused) {
    CPUEstimationWorkflow<TypeParam> estimation(&this->bundle, nullptr);
    this->params.psfGrid = Size(1, 1);
    // One empty side is enough for a refusal: the area would be 0, and a uniform value of 1 / area
    // would not exist.
    for (Size kernel : {Size(0, 5), Size(5, 0), Size(0, 0)})
        expectStatus([&] { estimation.initializeKernel(kernel, &this->params); }, "Incorrect parameters",
                     "initializeKernel: kernel size must not be empty");
}

}  // namespace
