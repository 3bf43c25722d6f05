// Sort engine: sorting, distinct values, differences, maxima, the position of
// the maximum and minmod, with empty inputs and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/IPPSortEngine.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Each test body runs once for float and once for double, with a newly built engine each time. The
// base class depends on T, so the bodies must reach engine and nan through this->.
template <typename T>
class SortTest : public ::testing::Test {
protected:
    IPPSortEngine<T> engine;
    static constexpr T nan = std::numeric_limits<T>::quiet_NaN();
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SortTest, Precisions);

TYPED_TEST(SortTest, Sort) {
    using T = TypeParam;
    // Order 1 sorts downwards; the other orders tried, 2 and -1 included, sort upwards. A non-zero
    // count limits the sort to the leading elements: {3, 1, 2} with order 0 and count 2 becomes
    // {1, 3, 2}, the last element staying where it was.
    const struct {
        int order;
        unsigned int count;
        std::vector<T> expected;
    } cases[] = {
        {1, 0, {3, 2, 1}}, {0, 0, {1, 2, 3}}, {2, 0, {1, 2, 3}}, {-1, 0, {1, 2, 3}},
        {0, 2, {1, 3, 2}}, {1, 2, {3, 1, 2}}, {1, 3, {3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " count " << c.count);
        // Sorting happens in place, so every case needs a new image.
        RawImage<T> image = row<T>({3, 1, 2});
        this->engine.sort(image, c.order, c.count);
        EXPECT_EQ(elements(image), c.expected);
    }

    // Count 0 sorts the first plane only; a count may reach every element.
    RawImage<T> colour(Size(2, 1), 3u);
    // Planes lie one after another, so the three channels hold {6, 5}, {4, 3} and {2, 1}. Count 0
    // therefore swaps only the 6 and the 5.
    const T values[] = {6, 5, 4, 3, 2, 1};
    std::copy(values, values + 6, colour.data());
    this->engine.sort(colour, 0, 0);
    EXPECT_EQ(elements(colour), (std::vector<T>{5, 6, 4, 3, 2, 1}));
    // Continues from the partly sorted data above. Count 6 ignores plane borders and orders all
    // channels as one list.
    this->engine.sort(colour, 0, 6);
    EXPECT_EQ(elements(colour), (std::vector<T>{1, 2, 3, 4, 5, 6}));

    RawImage<T> image = row<T>({3, 1, 2});
    // Four is one more than the image holds. The comparison after it shows that a refused call
    // leaves the elements as they were.
    expectStatus([&] { this->engine.sort(image, 0, 4); }, "Incorrect parameters",
                 "sort: count exceeds the number of elements");
    EXPECT_EQ(elements(image), (std::vector<T>{3, 1, 2}));

    // NaN elements go last in both orders.
    for (const int order : {0, 1}) {
        RawImage<T> withNaN = row<T>({this->nan, 2, 7, this->nan, 1});
        this->engine.sort(withNaN, order, 0);
        const std::vector<T> sorted = elements(withNaN);
        // NaN is unequal even to itself, so a vector comparison covers the three numbers and isnan
        // covers the tail.
        EXPECT_EQ(std::vector<T>(sorted.begin(), sorted.begin() + 3),
                  order == 1 ? (std::vector<T>{7, 2, 1}) : (std::vector<T>{1, 2, 7}));
        EXPECT_TRUE(std::isnan(sorted[3]) && std::isnan(sorted[4]));
    }

    RawImage<T> empty;
    EXPECT_NO_THROW(this->engine.sort(empty, 0, 0));
}

TYPED_TEST(SortTest, UniqueKeepsTheOrderOfFirstAppearance) {
    using T = TypeParam;
    const struct {
        std::vector<T> input, expected;
    } cases[] = {
        {{3, 1, 3, 2, 1}, {3, 1, 2}},
        {{0, 5, 0, 5}, {0, 5}},
        {{7, 7, 7}, {7}},
        {{T(-0.0), 0, 4}, {T(-0.0), 4}},  // 0 and -0 are equal
    };
    for (const auto& c : cases) {
        const RawImage<T> result = this->engine.unique(row<T>(c.input));
        EXPECT_EQ(result.getSize(), Size(static_cast<unsigned int>(c.expected.size()), 1));
        // Vectors are compared with ==, under which 0 and -0 match, so the last case pins the
        // number of zeros kept, not the sign.
        EXPECT_EQ(elements(result), c.expected);
    }
    // A NaN equals nothing, so each one is kept.
    const std::vector<T> withNaN = elements(this->engine.unique(row<T>({this->nan, 1, this->nan, 1})));
    // Fatal on purpose: the lines below index up to element 2.
    ASSERT_EQ(withNaN.size(), 3u);
    EXPECT_TRUE(std::isnan(withNaN[0]) && std::isnan(withNaN[2]));
    EXPECT_EQ(withNaN[1], T(1));
    // The first plane of a 2 x 2 image is read in storage order.
    const T square[] = {4, 2, 2, 9};
    EXPECT_EQ(elements(this->engine.unique(RawImage<T>(square, Size(2, 2)))), (std::vector<T>{4, 2, 9}));
    // The width counts the distinct values and the height stays 1, even when there are none.
    EXPECT_EQ(this->engine.unique(RawImage<T>()).getSize(), Size(0, 1));
}

TYPED_TEST(SortTest, Diff) {
    using T = TypeParam;
    // Each result is the right neighbour minus the left one, 4 - 1 and 9 - 4, so the output is one
    // element shorter. A single element gives a valid empty row, not a refusal.
    const RawImage<T> d = this->engine.diff(row<T>({1, 4, 9}));
    EXPECT_EQ(d.getSize(), Size(2, 1));
    EXPECT_EQ(elements(d), (std::vector<T>{3, 5}));
    EXPECT_EQ(this->engine.diff(row<T>({5})).getSize(), Size(0, 1));
    // Computed in double and rounded once: a huge and a tiny neighbour.
    const RawImage<T> wide = this->engine.diff(row<T>({T(1e-30), T(1e30), T(-1e30)}));
    // The inputs are rounded to T before the double subtraction, because 1e30 and 1e-30 differ
    // slightly between float and double. The expected value must follow the same steps to match
    // exactly.
    EXPECT_EQ(wide.data()[0], static_cast<T>(static_cast<double>(T(1e30)) - static_cast<double>(T(1e-30))));
    EXPECT_EQ(wide.data()[1], static_cast<T>(-2.0 * static_cast<double>(T(1e30))));

    expectStatus([&] { this->engine.diff(RawImage<T>(Size(2, 2), T(1))); }, "Error in diff",
                 "input should be an vector");
    // A default image fails the vector check, while 0 x 1 passes it and is refused for being
    // empty, hence the two messages.
    expectStatus([&] { this->engine.diff(RawImage<T>()); }, "Error in diff", "input should be an vector");
    expectStatus([&] { this->engine.diff(RawImage<T>(Size(0, 1))); }, "Error in diff",
                 "diff: input vector cannot be empty");
}

TYPED_TEST(SortTest, MaximaAndLargestMagnitude) {
    using T = TypeParam;
    // The value comes back with its sign, not as a magnitude.
    EXPECT_EQ(this->engine.maxAbs(row<T>({1, -5, 3})), T(-5));
    EXPECT_EQ(this->engine.maxAbs(row<T>({5, -5})), T(5));  // the first of equal magnitudes
    EXPECT_EQ(this->engine.maxAbs(row<T>({-5, 5})), T(-5));
    EXPECT_EQ(this->engine.maxAbs(RawImage<T>()), T(0));
    EXPECT_EQ(this->engine.maxAbs(RawImage<T>(Size(3, 0))), T(0));

    using Set = std::vector<RawImage<T>>;
    // The expected values fit taking the signed maxAbs of each image, here -5 and 2, and then the
    // greatest of these and 0. The 3 is hidden behind -5 in its own image, so the answer is 2.
    EXPECT_EQ(this->engine.maxAbs(Set{row<T>({1, -5, 3}), row<T>({2, 1})}), T(2));
    EXPECT_EQ(this->engine.maxAbs(Set{row<T>({-1, -5})}), T(0));  // nothing positive
    EXPECT_EQ(this->engine.maxAbs(Set{}), T(0));
    EXPECT_EQ(this->engine.maxAbs(Set{RawImage<T>(), row<T>({4})}), T(4));

    // One pixel with channels 1, 9 and 2: max looks through all channels, maxSingleChannel only at
    // the first.
    RawImage<T> pixel(Size(1, 1), 3u);
    pixel.data()[0] = 1;
    pixel.data()[1] = 9;
    pixel.data()[2] = 2;
    EXPECT_EQ(this->engine.max(pixel), T(9));
    EXPECT_EQ(this->engine.maxSingleChannel(pixel), T(1));
    for (const RawImage<T>& empty : {RawImage<T>(), RawImage<T>(Size(0, 4)), RawImage<T>(Size(4, 0), 3u)}) {
        EXPECT_EQ(this->engine.max(empty), T(0));
        EXPECT_EQ(this->engine.maxSingleChannel(empty), T(0));
        EXPECT_EQ(this->engine.maxIndex(empty), Size(0, 0));
    }
    // With only negative elements the result is negative; 0 is the answer for empty images, not a
    // lower bound.
    EXPECT_EQ(this->engine.max(row<T>({-3, -1, -2})), T(-1));

    // Index 4 is column 4 % 3 = 1, row 4 / 3 = 1. The first of equal maxima wins over index 5.
    const T values[] = {1, 2, 3, 0, 8, 8};  // 3 x 2, the largest at indices 4 and 5
    EXPECT_EQ(this->engine.maxIndex(RawImage<T>(values, Size(3, 2))), Size(1, 1));
    EXPECT_EQ(this->engine.maxIndex(row<T>({7, 1, 7})), Size(0, 0));
}

TYPED_TEST(SortTest, Minmod) {
    using T = TypeParam;
    // Equal signs give the smaller magnitude, without its sign: -3 and -1 give 1. Opposite signs
    // or a zero give 0.
    const struct {
        T a, b, expected;
    } cases[] = {
        {2, 3, 2}, {-3, -1, 1}, {4, -4, 0}, {0, 5, 0}, {-2, -2, 2}, {T(-0.0), 3, 0}, {3, 7, 3},
    };
    std::vector<T> a, b, expected;
    for (const auto& c : cases) {
        a.push_back(c.a);
        b.push_back(c.b);
        expected.push_back(c.expected);
    }
    // All cases go through one call, element i being case i.
    const RawImage<T> result = this->engine.minmod(row<T>(a), row<T>(b));
    EXPECT_EQ(result.getSize(), Size(static_cast<unsigned int>(a.size()), 1));
    EXPECT_EQ(elements(result), expected);

    // Magnitudes that cannot be compared take |b|.
    const std::vector<T> withNaN = elements(this->engine.minmod(row<T>({this->nan, 2}), row<T>({-4, this->nan})));
    EXPECT_EQ(withNaN[0], T(4));
    EXPECT_TRUE(std::isnan(withNaN[1]));

    // The size is a's; b must hold at least as many elements.
    const T square[] = {1, -2, 3, 4};
    // Five elements in b are enough for the four of a, and b's row shape does not affect the
    // result's.
    EXPECT_EQ(this->engine.minmod(RawImage<T>(square, Size(2, 2)), row<T>({2, 2, 2, 2, 9})).getSize(), Size(2, 2));
    expectStatus([&] { this->engine.minmod(RawImage<T>(square, Size(2, 2)), row<T>({1, 1, 1})); },
                 "Incorrect parameters", "minmod: b must hold at least as many elements as a");
}

// An image with a size but no channels holds no elements for that size: it is
// refused instead of read past its block.
TYPED_TEST(SortTest, ImagesWithoutElementsForTheirSizeAreRefused) {
    using T = TypeParam;
    auto& e = this->engine;
    const RawImage<T> hollow(Size(4, 1), 0u);
    ASSERT_EQ(hollow.numberOfElements(), 0u);
    const auto refused = [](const std::function<void()>& call, const std::string& message) {
        expectStatus(call, "Incorrect parameters", message);
    };
    refused([&] { e.unique(hollow); }, "unique: image holds fewer elements than its size");
    refused([&] { e.diff(hollow); }, "diff: vector holds fewer elements than its size");
    refused([&] { e.maxAbs(hollow); }, "maxAbs: image holds fewer elements than its size");
    // The valid image comes first, so the check must reach later members of the set.
    refused([&] { e.maxAbs(std::vector<RawImage<T>>{row<T>({1}), hollow}); },
            "maxAbs: image holds fewer elements than its size");
    refused([&] { e.maxSingleChannel(hollow); }, "maxSingleChannel: image holds fewer elements than its size");
    refused([&] { e.maxIndex(hollow); }, "maxIndex: image holds fewer elements than its size");
    // Here b holds the four elements that a's size asks for, so the refusal can only concern a.
    refused([&] { e.minmod(hollow, row<T>({1, 1, 1, 1})); }, "minmod: a holds fewer elements than its size");
    EXPECT_EQ(e.max(hollow), T(0));  // it reads width x height x channels elements: none
}

}  // namespace
