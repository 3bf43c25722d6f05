// Mask engine: comparison masks, selection, thresholds and clamps, element
// stripping and the batch thresholds.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Each test body runs once for float and once for double on a freshly built fixture. bundle has to
// be declared before mask: members are initialised in declaration order, and mask's initialiser
// already calls into bundle.
template <typename T>
class MaskTest : public ::testing::Test {
protected:
    IPPCalculationDelegate<T> bundle;
    IMaskEngine<T>* mask = bundle.getMaskEngine();
    // A NaN compares unequal to everything, itself included, so results that may hold it are
    // tested with std::isnan and not with EXPECT_EQ.
    static constexpr T nan = std::numeric_limits<T>::quiet_NaN();
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MaskTest, Precisions);

// An error with these texts; where its code is known the test checks it apart.
void expectErrorTexts(const Status& status, const char* title, const char* message) {
    EXPECT_TRUE(status.isError);
    EXPECT_EQ(status.title, title);
    EXPECT_EQ(status.message, message);
}

TYPED_TEST(MaskTest, ThresholdByValueModes) {
    using T = TypeParam;
    // One element below the level, one equal to it, one above and one unordered. The second is
    // built by the same T(0.001) as the level, so it compares exactly equal in either precision.
    const std::vector<T> source{T(0), T(0.001), T(0.002), this->nan};
    struct Case {
        int mode;
        std::vector<T> mask;
    };
    // The masks read as modes 0 to 5 being <, <=, ==, !=, >= and >. The NaN in last place gives 0
    // in each mode but 3, because inequality is the only one of these comparisons that holds for
    // it.
    const std::vector<Case> cases{
        {0, {1, 0, 0, 0}}, {1, {1, 1, 0, 0}}, {2, {0, 1, 0, 0}},
        {3, {1, 0, 1, 1}}, {4, {0, 1, 1, 0}}, {5, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RawImage<T> input = row(source);
        // The copying form has to run first, since the in-place form below overwrites the values
        // that both of them compare.
        const RawImage<T> fresh = this->mask->thresholdByValueCopy(input, T(0.001), c.mode);
        EXPECT_EQ(elements(fresh), c.mask);
        EXPECT_FALSE(fresh.sharesBlockWith(input));
        EXPECT_TRUE(std::isnan(input.data()[3]));  // the new-image form leaves its input alone
        if (c.mode == 3) continue;                 // inequality exists only for a new mask
        // The returned image shares input's block, so reading input back also checks the returned
        // mask.
        const RawImage<T> inPlace = this->mask->thresholdByValue(input, T(0.001), c.mode);
        EXPECT_TRUE(inPlace.sharesBlockWith(input));
        EXPECT_EQ(elements(input), c.mask);
    }
}

TYPED_TEST(MaskTest, ThresholdByValueRefusesUnknownModes) {
    using T = TypeParam;
    const std::vector<T> source{T(-1), T(0), T(1)};
    // Mode 3 is refused by the in-place form alone, which is why the copying form is skipped for
    // it further down. The other three are refused by both.
    for (const int mode : {3, 6, 7, -1}) {
        SCOPED_TRACE(mode);
        RawImage<T> input = row(source);
        const Status status = thrownStatus([&] { this->mask->thresholdByValue(input, T(0), mode); });
        EXPECT_EQ(status.title, "Incorrect parameters");
        // rfind from position 0 can match only at the start, so this pins the message's prefix and
        // leaves the rest of the text free.
        EXPECT_EQ(status.message.rfind("thresholdByValue:", 0), 0u);
        // The refused mode travels in the unsigned code, so mode -1 arrives as 4294967295.
        EXPECT_EQ(status.code, static_cast<unsigned int>(mode));
        // The mode is rejected before anything is written, so the image still holds its source
        // values.
        EXPECT_EQ(elements(input), source);
        if (mode == 3) continue;
        EXPECT_THROW(this->mask->thresholdByValueCopy(input, T(0), mode), Status);
    }
}

TYPED_TEST(MaskTest, SelectGathersWhereTheMaskEqualsTheValue) {
    using T = TypeParam;
    const RawImage<T> img = imageOf<T>({10, 20, 30, 40}, {2, 2});
    const RawImage<T> selector = imageOf<T>({0, 1, 1, 2}, {2, 2});
    unsigned int count = 99;
    RawImage<T> picked = this->mask->select(img, selector, T(1), count);
    // The result has room for every element, 2 x 2 giving 4 x 1, whatever the number of matches.
    // The matches 20 and 30 are packed to the front in row order and the rest is zero, so count is
    // needed to tell a picked 0 from padding.
    EXPECT_EQ(picked.getSize(), (Size{4, 1}));
    EXPECT_EQ(elements(picked), (std::vector<T>{20, 30, 0, 0}));
    EXPECT_EQ(count, 2u);

    // NaN equals no selector element, so nothing is gathered. count goes from 2 to 0, which shows
    // that it is overwritten and not added to.
    picked = this->mask->select(img, selector, this->nan, count);
    EXPECT_EQ(elements(picked), (std::vector<T>{0, 0, 0, 0}));
    EXPECT_EQ(count, 0u);

    // Both images have four elements, but 4 x 1 is not 2 x 2: the shapes are compared, not the
    // element counts. The call throws before it touches count.
    count = 7;
    expectStatus([&] { this->mask->select(img, row<T>({0, 1, 1, 2}), T(1), count); }, "Incorrect parameters",
                 "select: arguments must have the same size");
    EXPECT_EQ(count, 7u);
}

TYPED_TEST(MaskTest, ThresholdWithReplacementAndToTheLevel) {
    using T = TypeParam;
    const std::vector<T> source{-1, 0, 1};
    struct Case {
        bool withValue;
        int mode;
        std::vector<T> result;
    };
    // Mode 1 acts on elements below the level, modes 0 and 2 on those above it, and an element
    // equal to the level stays. With a value the element becomes 5, without one it becomes the
    // level: -1 turns into 5 or 0. These mode numbers do not mean what they mean in
    // thresholdByValue, where 0 selects the elements below.
    const std::vector<Case> cases{
        {true, 1, {5, 0, 1}}, {true, 0, {-1, 0, 5}}, {true, 2, {-1, 0, 5}},
        {false, 1, {0, 0, 1}}, {false, 2, {-1, 0, 0}}, {false, 0, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withValue << " mode " << c.mode);
        const RawImage<T> src = row(source);
        // The destination must already have the source's size; threshold refuses a different one
        // and does not resize it.
        RawImage<T> dst(Size{3, 1});
        if (c.withValue)
            this->mask->threshold(src, dst, T(0), c.mode, T(5));
        else
            this->mask->threshold(src, dst, T(0), c.mode);
        EXPECT_EQ(elements(dst), c.result);
        EXPECT_EQ(elements(src), source);
        // Source and destination may be one image.
        RawImage<T> same = row(source);
        if (c.withValue)
            this->mask->threshold(same, same, T(0), c.mode, T(5));
        else
            this->mask->threshold(same, same, T(0), c.mode);
        EXPECT_EQ(elements(same), c.result);
    }
    // A NaN element is never beyond the level.
    RawImage<T> withNaN = row<T>({this->nan, T(2)});
    // Mode 0 cuts what lies above 1, so 2 becomes 1, while the comparison with NaN is false and
    // leaves that element as it is.
    this->mask->threshold(withNaN, withNaN, T(1), 0);
    EXPECT_TRUE(std::isnan(withNaN.data()[0]));
    EXPECT_EQ(withNaN.data()[1], T(1));
}

TYPED_TEST(MaskTest, ThresholdFailures) {
    using T = TypeParam;
    const RawImage<T> src = row<T>({1, 2, 3});
    RawImage<T> other(Size{3, 2});
    for (const bool withValue : {true, false}) {
        const Status mismatch = thrownStatus([&] {
            if (withValue)
                this->mask->threshold(src, other, T(0), 1, T(0));
            else
                this->mask->threshold(src, other, T(0), 1);
        });
        expectErrorTexts(mismatch, "Incorrect parameters", "threshold: arguments must have the same size");
        // No elements at all: the threshold routine refuses.
        RawImage<T> none;
        // Source and destination are the same empty image, so the size comparison passes and the
        // failure comes from the routine behind it, with other texts than the mismatch above.
        const Status failed = thrownStatus([&] {
            if (withValue)
                this->mask->threshold(none, none, T(0), 1, T(0));
            else
                this->mask->threshold(none, none, T(0), 1);
        });
        expectErrorTexts(failed, "Error occurred when thresholding matrix", "Threshold returned an error");
        // The routine's negative status is stored in an unsigned field. Casting it back to int
        // recovers the sign, and only the range -100 to -1 is pinned here.
        EXPECT_GE(static_cast<int>(failed.code), -100);
        EXPECT_LT(static_cast<int>(failed.code), 0);
        // An empty source with a non-empty destination is a size mismatch.
        EXPECT_THROW(this->mask->threshold(none, other, T(0), 1), Status);
    }
}

// A header with a size but no channels has no width x height elements to read:
// every operation that reads the plane refuses it instead of running past its block.
TYPED_TEST(MaskTest, ImagesWithoutTheirPlaneAreRefused) {
    using T = TypeParam;
    // The type of the second argument picks the constructor: 0u is a channel count and leaves no
    // elements, while T(-1) on the next line is a fill value for all 12.
    RawImage<T> hollow(Size{4, 3}, 0u);
    RawImage<T> plain(Size{4, 3}, T(-1));
    unsigned int count = 7;
    // The two-image operations appear with the hollow image in either position, so both operands
    // need the check. The modes used are valid for their calls, mode 3 for the copying form
    // included, so a refusal can come only from the missing plane.
    const std::vector<std::function<void()>> calls{
        [&] { this->mask->clampNegative(hollow); },
        [&] { this->mask->thresholdByValue(hollow, T(0), 0); },
        [&] { this->mask->thresholdByValueCopy(hollow, T(0), 3); },
        [&] { this->mask->select(hollow, plain, T(0), count); },
        [&] { this->mask->select(plain, hollow, T(0), count); },
        [&] { this->mask->stripElements(hollow, T(0)); },
        [&] { this->mask->threshold(hollow, plain, T(0), 1, T(0)); },
        [&] { this->mask->threshold(plain, hollow, T(0), 1, T(0)); },
        [&] { this->mask->threshold(hollow, plain, T(0), 1); },
        [&] { this->mask->threshold(plain, hollow, T(0), 1); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const Status status = thrownStatus(calls[i]);
        EXPECT_EQ(status.title, "Incorrect parameters");
        EXPECT_EQ(status.code, 0u);
    }
    // Checked once after all the calls: none of them wrote to the healthy operand or to the count
    // before throwing.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(elements(plain), std::vector<T>(12, T(-1)));
}

TYPED_TEST(MaskTest, ClampNegative) {
    using T = TypeParam;
    RawImage<T> square = imageOf<T>({-1, 0, 2, T(-0.5)}, {2, 2});
    const RawImage<T> clamped = this->mask->clampNegative(square);
    EXPECT_TRUE(clamped.sharesBlockWith(square));
    EXPECT_EQ(elements(square), (std::vector<T>{0, 0, 2, 0}));

    const std::vector<T> six{-1, -2, -3, -4, -5, 6};
    // 2 x 1 with three channels makes six elements, of which clampNegative changes the first width
    // x height = 2. clampNegativeAllElements below covers all six. Both checks pass 6 to elements
    // so that the later channels are compared too.
    RawImage<T> plane(six.data(), Size{2, 1}, 3u);
    this->mask->clampNegative(plane);
    EXPECT_EQ(elements(plane, 6), (std::vector<T>{0, 0, -3, -4, -5, 6}));
    RawImage<T> all(six.data(), Size{2, 1}, 3u);
    this->mask->clampNegativeAllElements(all);
    EXPECT_EQ(elements(all, 6), (std::vector<T>{0, 0, 0, 0, 0, 6}));

    RawImage<T> none;
    for (int slot = 0; slot < 2; ++slot) {
        const Status failed = thrownStatus([&] {
            if (slot == 0) this->mask->clampNegative(none); else this->mask->clampNegativeAllElements(none);
        });
        expectErrorTexts(failed, "Error occurred when thresholding matrix", "Threshold returned an error");
    }
}

TYPED_TEST(MaskTest, IsNaN) {
    using T = TypeParam;
    EXPECT_TRUE(this->mask->isNaN(this->nan));
    // Infinity shares its all-ones exponent with NaN, so a test of the exponent bits alone would
    // wrongly accept it.
    EXPECT_FALSE(this->mask->isNaN(std::numeric_limits<T>::infinity()));
    EXPECT_FALSE(this->mask->isNaN(T(0)));
}

TYPED_TEST(MaskTest, StripElements) {
    using T = TypeParam;
    const T n = this->nan;
    struct Case {
        std::vector<T> source;
        Size size;
        T value;
        Size resultSize;
        std::vector<T> result;
    };
    // In the first case the rows {1, n, 2} and {n, 3, 4} each lose one element, so width 3 becomes
    // 2 and the height stays. A NaN value has to match NaN elements although == never does.
    const std::vector<Case> cases{
        {{1, n, 2, n, 3, 4}, {3, 2}, n, {2, 2}, {1, 2, 3, 4}},
        {{0, 5, 0, 6, 0, 0}, {3, 2}, 0, {1, 2}, {5, 6}},
        {{1, n, 2}, {3, 1}, 2, {2, 1}, {1, n}},  // a NaN element stays when the value is not NaN
    };
    for (const Case& c : cases) {
        const RawImage<T> stripped = this->mask->stripElements(imageOf(c.source, c.size), c.value);
        // The sizes must agree before the loop below, which indexes the expected values by the
        // positions of the actual ones.
        ASSERT_EQ(stripped.getSize(), c.resultSize);
        const std::vector<T> got = elements(stripped);
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (std::isnan(c.result[k]))
                EXPECT_TRUE(std::isnan(got[k]));
            else
                EXPECT_EQ(got[k], c.result[k]);
        }
    }
    // Row {0, 5} loses one element and row {6, 7} none, which leaves widths 1 and 2 that no image
    // can hold. The "<number>" in the message is literal text.
    expectErrorTexts(thrownStatus([&] { this->mask->stripElements(imageOf<T>({0, 5, 6, 7}, {2, 2}), T(0)); }),
                     "Incorrect parameters", "stripElements: each row should have the same number of <number>");
    // No rows at all: an empty 1 x 0 image.
    const RawImage<T> noRows = this->mask->stripElements(RawImage<T>(Size{3, 0}), T(0));
    EXPECT_EQ(noRows.getSize(), (Size{1, 0}));
}

TYPED_TEST(MaskTest, StripElementsWarnsWhenTheFirstRowLosesEverything) {
    using T = TypeParam;
    CaptureSink sink;
    // The sink is a local object behind a global pointer, so the old pointer must be back before
    // the test returns. No ASSERT stands between the swap and the restore, as its early return
    // would leave the pointer dangling.
    ILogDelegate* saved = messageLogSink;
    messageLogSink = &sink;
    // The first row {0, 0} loses everything, which decides the result: a zero matrix of width 1
    // and the old height. Row {6, 7} loses nothing, yet the uneven rows raise no error here.
    const RawImage<T> zeros = this->mask->stripElements(imageOf<T>({0, 0, 6, 7}, {2, 2}), T(0));
    const RawImage<T> noColumns = this->mask->stripElements(RawImage<T>(Size{0, 3}), T(0));
    messageLogSink = saved;

    EXPECT_EQ(zeros.getSize(), (Size{1, 2}));
    EXPECT_EQ(elements(zeros), (std::vector<T>{0, 0}));
    EXPECT_EQ(noColumns.getSize(), (Size{1, 3}));
    EXPECT_EQ(elements(noColumns), (std::vector<T>{0, 0, 0}));
    const std::vector<CapturedRecord> records = sink.take();
    // One warning for each of the two calls. A source of width 0 takes the same path as a row that
    // was stripped bare.
    ASSERT_EQ(records.size(), 2u);
    for (const CapturedRecord& record : records) {
        EXPECT_EQ(record.level, 1);
        EXPECT_NE(record.text.find("WARNING in stripElements(): All values stripped, returning 0 matrix of width = 1"),
                  std::string::npos)
            << record.text;
    }
}

TYPED_TEST(MaskTest, BatchThresholdIntoNewImagesKeepsTheBatch) {
    using T = TypeParam;
    const BatchImage<T> batch(Size{2, 1}, {row<T>({-1, 2}), row<T>({3, -4})});
    // The const batch selects the overload that returns new images; the same call on a non-const
    // batch works in place.
    const BatchImage<T> result = this->mask->threshold(batch, T(0), 1, T(0));
    ASSERT_EQ(result.size, (Size{2, 1}));
    ASSERT_EQ(result.images.size(), 2u);
    EXPECT_EQ(elements(result.images[0]), (std::vector<T>{0, 2}));
    EXPECT_EQ(elements(result.images[1]), (std::vector<T>{3, 0}));
    EXPECT_FALSE(result.images[0].sharesBlockWith(batch.images[0]));
    EXPECT_EQ(elements(batch.images[0]), (std::vector<T>{-1, 2}));
    EXPECT_EQ(elements(batch.images[1]), (std::vector<T>{3, -4}));
}

TYPED_TEST(MaskTest, BatchThresholdInPlaceChangesTheSharedBlocks) {
    using T = TypeParam;
    BatchImage<T> batch(Size{2, 1}, {row<T>({-1, 2}), row<T>({3, -4})});
    // Copying an image shares its block, so the in-place change of -4 to 0 made through the batch
    // also shows in this copy.
    const RawImage<T> copyOfSecond = batch.images[1];
    this->mask->threshold(batch, T(0), 1, T(0));
    EXPECT_EQ(elements(batch.images[0]), (std::vector<T>{0, 2}));
    EXPECT_EQ(elements(copyOfSecond), (std::vector<T>{3, 0}));
}

TYPED_TEST(MaskTest, BatchThresholdEdgeGrids) {
    using T = TypeParam;
    const BatchImage<T> empty(Size{0, 0}, std::vector<RawImage<T>>{});
    const BatchImage<T> result = this->mask->threshold(empty, T(0), 1, T(0));
    EXPECT_EQ(result.size, (Size{0, 0}));
    EXPECT_TRUE(result.images.empty());
    BatchImage<T> emptyInPlace = empty;
    // An empty grid is no error in place either; an exception here would fail the test.
    this->mask->threshold(emptyInPlace, T(0), 1, T(0));

    // A batch with fewer images than grid cells is refused before any image is touched.
    BatchImage<T> shortBatch(Size{2, 2}, {row<T>({-1}), row<T>({-2}), row<T>({-3})});
    // A const view of the same batch reaches the new-image overload, so both overloads meet the
    // same three images for four cells.
    const BatchImage<T>& constShort = shortBatch;
    EXPECT_THROW(this->mask->threshold(constShort, T(0), 1, T(0)), Status);
    EXPECT_THROW(this->mask->threshold(shortBatch, T(0), 1, T(0)), Status);
    EXPECT_EQ(shortBatch.images[0].data()[0], T(-1));

    // An image without elements fails the threshold routine and stops the run.
    BatchImage<T> withEmpty(Size{2, 1}, {row<T>({-1}), RawImage<T>()});
    // The images are handled in order and nothing is rolled back, so image 0 already has -1 turned
    // into 0 when image 1 fails.
    EXPECT_EQ(thrownStatus([&] { this->mask->threshold(withEmpty, T(0), 1, T(0)); }).title,
              "Error occurred when thresholding matrix");
    EXPECT_EQ(withEmpty.images[0].data()[0], T(0));  // the image before it was changed
}

}  // namespace
