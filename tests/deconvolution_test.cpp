/*
 * Checks the momentum step and the regularization step of the deconvolution engine, once with
 * float and once with double elements. Each test builds one-row images from literal values, runs
 * one engine call that rewrites its arguments in place, and compares the elements with results
 * worked out by hand. The refusal tests also look at both images after the error, because a call
 * made of several steps can fail with one argument already rewritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Calculation/IDeconvolutionEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

template <typename T>
class DeconvolutionTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no engine state carries over; the
    // reference from engine() is valid as long as this member lives.
    IPPCalculationDelegate<T> bundle;
    IDeconvolutionEngine<T>& engine() { return *bundle.getDeconvolutionEngine(); }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DeconvolutionTest, Precisions);

// The values are stored as double and converted to T by the test. They are exact in binary (0.25,
// 0.5, 3.5), so float and double can share a table and be compared with ==.
struct MomentumCase {
    std::vector<double> previous, estimate;
    double factor;
    std::vector<double> estimateAfter, previousAfter;
};

TYPED_TEST(DeconvolutionTest, MomentumStep) {
    using T = TypeParam;
    // estimate := max(0, e + f (e - p)); previous := e as it was on entry.
    const std::vector<MomentumCase> cases = {
        {{5, 5}, {1, -2}, 0.0, {1, 0}, {1, -2}},
        {{1, 1}, {3, 0}, 0.5, {4, 0}, {3, 0}},
        {{2, 4, 0}, {3, 1, -1}, 2.0, {5, 0, 0}, {3, 1, -1}},
        {{0, 0, 0}, {0.5, 2, 7}, -0.5, {0.25, 1, 3.5}, {0.5, 2, 7}},
    };
    for (const MomentumCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "factor " << c.factor);
        RawImage<T> previous = row(std::vector<T>(c.previous.begin(), c.previous.end()));
        RawImage<T> estimate = row(std::vector<T>(c.estimate.begin(), c.estimate.end()));
        // Shares the block of previous until the step runs, so it shows whether the step wrote
        // into that block or gave previous another one.
        const RawImage<T> callerCopyOfPrevious = previous;
        // Third case, factor 2: 3 + 2 * (3 - 2) = 5, while 1 + 2 * (1 - 4) = -5 and -1 + 2 * (-1 -
        // 0) = -3 are both cut to 0. previous keeps the uncut 3, 1, -1.
        this->engine().momentumStep(previous, estimate, T(c.factor));
        EXPECT_EQ(elements(estimate), std::vector<T>(c.estimateAfter.begin(), c.estimateAfter.end()));
        EXPECT_EQ(elements(previous), std::vector<T>(c.previousAfter.begin(), c.previousAfter.end()));
        // previous holds a block of its own: the estimate's block and the
        // caller's old previous block are left alone.
        EXPECT_FALSE(previous.sharesBlockWith(estimate));
        EXPECT_FALSE(previous.sharesBlockWith(callerCopyOfPrevious));
        EXPECT_EQ(elements(callerCopyOfPrevious), std::vector<T>(c.previous.begin(), c.previous.end()));
    }
}

TYPED_TEST(DeconvolutionTest, MomentumStepRefusesAPreviousOfAnotherSize) {
    using T = TypeParam;
    RawImage<T> previous = row<T>({1, 2, 3});
    RawImage<T> estimate = row<T>({4, -5});
    // The negative element -5 also shows that the cut at zero has not run when the sizes are
    // refused.
    expectStatus([&] { this->engine().momentumStep(previous, estimate, T(0.5)); }, "Size mismatch",
                 "subInplace: size of values must be the same");
    EXPECT_EQ(elements(previous), (std::vector<T>{1, 2, 3}));
    EXPECT_EQ(elements(estimate), (std::vector<T>{4, -5}));
}

TYPED_TEST(DeconvolutionTest, ApplyRegularization) {
    using T = TypeParam;
    RawImage<T> term = row<T>({1, 2});
    RawImage<T> estimate = row<T>({4, 9});
    // The term becomes 1 + 1 * {1, 2} = {2, 3} and the estimate is divided by it: 4 / 2 = 2 and 9
    // / 3 = 3.
    this->engine().applyRegularization(term, estimate, T(1));
    EXPECT_EQ(elements(term), (std::vector<T>{2, 3}));
    EXPECT_EQ(elements(estimate), (std::vector<T>{2, 3}));

    // Factor -1: a term element of 1 gives a zero denominator and the IEEE
    // quotient is stored.
    RawImage<T> term2 = row<T>({1, 1, 0.5});
    RawImage<T> estimate2 = row<T>({3, 0, 3});
    // The denominators are 1 - 1 = 0, 0 and 1 - 0.5 = 0.5, so the quotients are 3 / 0 = +infinity,
    // 0 / 0 = NaN and 3 / 0.5 = 6.
    this->engine().applyRegularization(term2, estimate2, T(-1));
    EXPECT_EQ(elements(term2), (std::vector<T>{0, 0, 0.5}));
    EXPECT_TRUE(std::isinf(estimate2.data()[0]));
    EXPECT_GT(estimate2.data()[0], T(0));
    // NaN is unequal to itself, so this element cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(estimate2.data()[1]));
    EXPECT_EQ(estimate2.data()[2], T(6));
}

TYPED_TEST(DeconvolutionTest, ApplyRegularizationWithImagesOfDifferentSizes) {
    using T = TypeParam;
    // The division refuses the pair after the term has become 1 + factor * term;
    // the estimate is unchanged.
    RawImage<T> term = row<T>({1, 2, 3});
    RawImage<T> estimate = row<T>({4, 9});
    expectStatus([&] { this->engine().applyRegularization(term, estimate, T(2)); }, "Incorrect parameters",
                 "divide: arguments must have the same size");
    // 1 + 2 * {1, 2, 3}: a caller that catches the error must not reuse the term as if it were
    // untouched.
    EXPECT_EQ(elements(term), (std::vector<T>{3, 5, 7}));
    EXPECT_EQ(elements(estimate), (std::vector<T>{4, 9}));
}

}  // namespace
