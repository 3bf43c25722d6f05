/*
 * Checks the windows engine and the Windows<T> set built on it against fixed numbers, mostly once
 * in float and once in double. The engine tests create single windows, chop an image into patches
 * on a grid, add patches back into an image and build the window batch of a grid, whose
 * overlapping windows have to sum to 1. The Windows<T> tests then cover the sizes derived from
 * image, grid and overlap, the sharing of windows between grid positions, and the status each bad
 * argument raises. Engines come from the installed bundle of the precision under test; the last
 * test builds its own bundle and swaps the shared log sinks, which it has to put back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Calculation/IWindowsEngine.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Bundle.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "Types/SmartImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// An image whose element (x, y) is 1 + x + 100 y.
template <typename T>
RawImage<T> ramp(const Size& size) {
    // Values start at 1, so a 0 found in a patch can be told from image data as padding. They are
    // distinct while the image is at most 100 wide, and whole numbers this small are exact in
    // float: element (3, 2) is 1 + 3 + 200 = 204.
    RawImage<T> image(size);
    for (unsigned int y = 0; y < size.second; ++y)
        for (unsigned int x = 0; x < size.first; ++x)
            image.data()[static_cast<std::size_t>(size.first) * y + x] = T(1 + x + 100 * y);
    return image;
}

// The engine is looked up on every call and nothing is stored here, so the fixture needs no
// members; the reference is good for as long as something else keeps the engine alive.
template <typename T>
IWindowsEngine<T>& engine() {
    return *installedBundle<T>()->getWindowsEngine();
}

template <typename T>
class WindowsEngineTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
// A TYPED_TEST is instantiated once per listed type, so its literals and tolerances have to suit
// both precisions. Tests that depend on one precision's rounding are plain TESTs naming the type.
TYPED_TEST_SUITE(WindowsEngineTest, Precisions);

// ---- createWindow ----------------------------------------------------------------

struct ReferenceWindow {
    Size size;
    // One sample per element, row after row, size.first * size.second in all.
    std::vector<double> values;
};

// Turns the fixture file into windows with their sizes. A case gives its width and height under
// "size" and its samples under "window"; at() throws if fewer than two numbers are given for the
// size.
std::vector<ReferenceWindow> loadReferenceWindows() {
    std::vector<ReferenceWindow> windows;
    for (const FixtureCase& c : readFixtureCases("barthann_windows.txt")) {
        const std::vector<double>& size = c["size"];
        const ReferenceWindow w{Size(static_cast<unsigned int>(size.at(0)), static_cast<unsigned int>(size.at(1))),
                                c["window"]};
        // A case whose sample count does not match its size is left out without a message. The
        // caller's check for five windows is what notices the loss.
        if (w.values.size() == static_cast<std::size_t>(w.size.first) * w.size.second) windows.push_back(w);
    }
    return windows;
}

TYPED_TEST(WindowsEngineTest, BartlettHannMatchesReference) {
    using T = TypeParam;
    const auto references = loadReferenceWindows();
    ASSERT_EQ(references.size(), 5u);
    // Epsilon of the precision under test, held in double: 2^-23 for float and 2^-52 for double.
    // The references are doubles, so the floor has to be applied to them here before they can be
    // compared.
    const double epsilon = std::numeric_limits<T>::epsilon();
    // Float samples carry single-precision rounding of t and of each sample.
    const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    for (const auto& reference : references) {
        SCOPED_TRACE(::testing::Message() << reference.size.first << " x " << reference.size.second);
        const RawImage<T> window = engine<T>().createWindow(1, reference.size);
        ASSERT_EQ(window.getSize(), reference.size);
        ASSERT_EQ(window.getChannels(), 1u);
        for (std::size_t i = 0; i < reference.values.size(); ++i) {
            // Elements below epsilon are raised to epsilon, so the window is never 0.
            const double expected = std::max(reference.values[i], epsilon);
            EXPECT_NEAR(static_cast<double>(window.data()[i]), expected, tolerance) << "element " << i;
            // The tolerance above is far wider than epsilon for float, so a plain 0 would pass it.
            // Where the reference is 0 the element must equal epsilon exactly, which shows that
            // the floor was applied.
            if (reference.values[i] == 0.0) {
                EXPECT_EQ(static_cast<double>(window.data()[i]), epsilon);
            }
        }
    }
}

TEST(WindowsEngine, BartlettHannDocumentedValues) {
    // 5 x 5 in double: axis (0, 0.5, 1, 0.5, 0); border 2^-52.
    const RawImage<double> w = engine<double>().createWindow(1, Size(5, 5));
    // Elements are the product of the two axis samples, at index 5 * y + x: 12 is the centre, 1 *
    // 1; 6 is (1, 1), 0.5 * 0.5 = 0.25; 7 is (2, 1) and 11 is (1, 2), both 1 * 0.5.
    const double* p = w.data();
    EXPECT_EQ(p[12], 1.0);
    EXPECT_NEAR(p[6], 0.25, 1e-15);
    EXPECT_NEAR(p[7], 0.5, 1e-15);
    EXPECT_NEAR(p[11], 0.5, 1e-15);
    // Covers the top row, the bottom row (from index 20), the left column and the right column.
    // The corners are visited twice, which does no harm.
    for (unsigned int i = 0; i < 5; ++i) {
        EXPECT_EQ(p[i], 0x1p-52);
        EXPECT_EQ(p[20 + i], 0x1p-52);
        EXPECT_EQ(p[5 * i], 0x1p-52);
        EXPECT_EQ(p[5 * i + 4], 0x1p-52);
    }
}

TEST(WindowsEngine, BartlettHannDegenerateSides) {
    // A side of 1 gives t = 0 / 0: every element is NaN, in both precisions.
    for (const float v : elements(engine<float>().createWindow(1, Size(5, 1)))) EXPECT_TRUE(std::isnan(v));
    // The short side is the width this time, so the NaN does not depend on which axis is
    // degenerate.
    for (const double v : elements(engine<double>().createWindow(1, Size(1, 4)))) EXPECT_TRUE(std::isnan(v));
    // A side of 2 in double: both samples 0, maximum 0, NaN everywhere.
    for (const double v : elements(engine<double>().createWindow(1, Size(5, 2)))) EXPECT_TRUE(std::isnan(v));
    // A side of 2 in float: both samples about 1.0e-08, so the window is
    // constant along that side and not NaN.
    const RawImage<float> f = engine<float>().createWindow(1, Size(5, 2));
    // Compares the two rows column by column. NaN is unequal to itself, so the equality would fail
    // on NaN too; the separate check makes that failure readable.
    for (unsigned int x = 0; x < 5; ++x) {
        EXPECT_FALSE(std::isnan(f.data()[x]));
        EXPECT_EQ(f.data()[x], f.data()[5 + x]);
    }
    // The middle column holds the peak of the five-sample axis. It reaches exactly 1 because the
    // tiny samples of the short side are scaled by their own maximum.
    EXPECT_EQ(f.data()[2], 1.0f);
}

TYPED_TEST(WindowsEngineTest, OnesZerosAndUnknownFunctions) {
    using T = TypeParam;
    for (const T v : elements(engine<T>().createWindow(0, Size(4, 3)))) EXPECT_EQ(v, T(1));
    for (const T v : elements(engine<T>().createWindow(2, Size(4, 3)))) EXPECT_EQ(v, T(0));
    // 0, 1 and 2 are the known functions, so 3 is the first value past them; -1 and 100 lie
    // further out on either side. Both entry points must refuse them with the same status.
    for (const int function : {3, -1, 100}) {
        SCOPED_TRACE(function);
        expectStatus([&] { engine<T>().createWindow(function, Size(4, 3)); }, "Unknown windowFunction", "");
        expectStatus([&] { engine<T>().createPatchWindows(function, Size(2, 2), Size(4, 4), Size(2, 2)); },
                     "Unknown windowFunction", "");
    }
    // An empty size gives an empty window and reads nothing.
    EXPECT_EQ(engine<T>().createWindow(1, Size(0, 3)).planeSize(), 0u);
}

// ---- chopImage and mergePatches ------------------------------------------------------

TYPED_TEST(WindowsEngineTest, ChopPadsShortImagesWithZeros) {
    using T = TypeParam;
    // 10 x 10, grid 3 x 3 of 6 x 6 at step 4: extent 14 x 14.
    const RawImage<T> image = ramp<T>(Size(10, 10));
    // The last patch of a row starts at 2 * 4 = 8, so its columns 0 and 1 read image columns 8 and
    // 9 and its columns 2 to 5 are padding.
    const BatchImage<T> patches = engine<T>().chopImage(image, Size(3, 3), Size(6, 6), Size(4, 4));
    ASSERT_EQ(patches.size, Size(3, 3));
    ASSERT_EQ(patches.images.size(), 9u);
    for (unsigned int py = 0; py < 3; ++py) {
        for (unsigned int px = 0; px < 3; ++px) {
            const RawImage<T>& patch = patches.at(px, py);
            ASSERT_EQ(patch.getSize(), Size(6, 6));
            for (unsigned int y = 0; y < 6; ++y) {
                for (unsigned int x = 0; x < 6; ++x) {
                    // Position of the patch element in the image. Patch (1, 2), element (1, 1) is
                    // image element (5, 9) and holds 1 + 5 + 900 = 906; element (1, 2) of the same
                    // patch falls on row 10 and holds 0.
                    const unsigned int ix = 4 * px + x, iy = 4 * py + y;
                    const T expected = (ix < 10 && iy < 10) ? T(1 + ix + 100 * iy) : T(0);
                    EXPECT_EQ(patch.data()[6 * y + x], expected) << px << "," << py << " at " << x << "," << y;
                }
            }
        }
    }
}

TYPED_TEST(WindowsEngineTest, ChopPadsAnImageShortInOneMemberOnly) {
    using T = TypeParam;
    // Wider than the extent (14) but shorter: padded to 20 x 14, the patches
    // below row 5 read zeros, nothing is read past the image.
    for (const Size size : {Size(20, 5), Size(5, 20)}) {
        // The second size swaps the roles: 5 wide and 20 high, so the padding is needed in width
        // and the extra rows go unused.
        SCOPED_TRACE(::testing::Message() << size.first << " x " << size.second);
        const RawImage<T> image = ramp<T>(size);
        const BatchImage<T> patches = engine<T>().chopImage(image, Size(3, 3), Size(6, 6), Size(4, 4));
        for (unsigned int py = 0; py < 3; ++py)
            for (unsigned int px = 0; px < 3; ++px)
                for (unsigned int y = 0; y < 6; ++y)
                    for (unsigned int x = 0; x < 6; ++x) {
                        const unsigned int ix = 4 * px + x, iy = 4 * py + y;
                        const T expected = (ix < size.first && iy < size.second) ? T(1 + ix + 100 * iy) : T(0);
                        ASSERT_EQ(patches.at(px, py).data()[6 * y + x], expected);
                    }
    }
}

// Pins the order of the argument checks: image, patch count, patch size, offset, and then the
// offset against the patch size. Callers see the first failure, so reordering the checks changes
// the status they get for a request with several faults.
TYPED_TEST(WindowsEngineTest, ChopRefusalsInOrder) {
    using T = TypeParam;
    const RawImage<T> empty;
    const RawImage<T> image = ramp<T>(Size(8, 8));
    // Each row breaks one more argument than the next: the first check wins.
    expectStatus([&] { engine<T>().chopImage(empty, Size(0, 1), Size(0, 1), Size(0, 1)); }, "Incorrect parameter",
                 "chopImage: Source image cannot be empty");
    // One zero member is enough for a refusal; the zero sits in the second member here and in the
    // first for the arguments after it, so both members are looked at.
    expectStatus([&] { engine<T>().chopImage(image, Size(2, 0), Size(0, 1), Size(0, 1)); }, "Incorrect parameter",
                 "chopImage: Patches count cannot be zero");
    expectStatus([&] { engine<T>().chopImage(image, Size(2, 2), Size(6, 0), Size(0, 1)); }, "Incorrect parameter",
                 "chopImage: Patch size cannot be zero");
    expectStatus([&] { engine<T>().chopImage(image, Size(2, 2), Size(6, 6), Size(4, 0)); }, "Incorrect parameter",
                 "chopImage: Offset cannot be zero");
    // The step of 7 is wider than the patch of 6, which would leave a gap between patches: 6 - 7
    // has no unsigned result. The grid further down would span 2^30 * 8 = 2^33 columns, which
    // wraps to 0 in 32 bits, so the extent has to be computed wider than that.
    expectStatus([&] { engine<T>().chopImage(image, Size(2, 2), Size(6, 6), Size(7, 4)); }, "Size overflow",
                 "Size cannot be negative");
    // A grid whose extent does not fit 32 bits is refused before anything is allocated.
    expectStatus([&] { engine<T>().chopImage(image, Size(0x40000000u, 1), Size(8, 1), Size(8, 1)); },
                 "Incorrect parameter", "chopImage: Patch grid is too large");
}

TYPED_TEST(WindowsEngineTest, MergeOfChopGivesTheImageBack) {
    using T = TypeParam;
    const RawImage<T> image = ramp<T>(Size(12, 10));
    // The step equals the patch size, so patches touch without overlapping: 3 * 4 = 12 columns and
    // 2 * 5 = 10 rows. Merging adds patches, and with one patch per pixel the sum is the pixel
    // itself.
    const BatchImage<T> patches = engine<T>().chopImage(image, Size(3, 2), Size(4, 5), Size(4, 5));
    const RawImage<T> merged = engine<T>().mergePatches(patches, Size(4, 5));
    EXPECT_EQ(merged.getSize(), image.getSize());
    EXPECT_EQ(elements(merged), elements(image));
}

TYPED_TEST(WindowsEngineTest, MergeAddsOverlaps) {
    using T = TypeParam;
    // Two rows of two 3 x 2 patches of ones at step (2, 1): size 5 x 3, the
    // overlap column and row hold the number of patches covering them.
    const BatchImage<T> ones(Size(2, 2), RawImage<T>(Size(3, 2), T(1)));
    // The merged size is patch plus step for each further patch: 3 + 1 * 2 = 5 columns and 2 + 1 *
    // 1 = 3 rows. Column 2 and row 1 are covered twice, so they cross in the 4.
    const RawImage<T> merged = engine<T>().mergePatches(ones, Size(2, 1));
    ASSERT_EQ(merged.getSize(), Size(5, 3));
    const std::vector<T> expected = {1, 1, 2, 1, 1,  //
                                     2, 2, 4, 2, 2,  //
                                     1, 1, 2, 1, 1};
    EXPECT_EQ(elements(merged), expected);
}

TYPED_TEST(WindowsEngineTest, MergeRefusals) {
    using T = TypeParam;
    // With no column in the grid, the count of steps between patches would be 0 - 1, hence the
    // size status rather than a message about an empty batch.
    const BatchImage<T> zeroGrid(Size(0, 2), RawImage<T>(Size(2, 2), T(1)));
    expectStatus([&] { engine<T>().mergePatches(zeroGrid, Size(1, 1)); }, "Size overflow", "Size cannot be negative");
    // The grid claims four cells but the vector holds none, so the emptiness has to be judged by
    // the images and not by the grid.
    const BatchImage<T> noImages(Size(2, 2), std::vector<RawImage<T>>{});
    expectStatus([&] { engine<T>().mergePatches(noImages, Size(1, 1)); }, "Incorrect parameters",
                 "mergePatches: Patches batch cannot be empty");
    // 2 + 2 * 2^31 columns do not fit 32 bits: refused instead of wrapping to 2.
    const BatchImage<T> row(Size(3, 1), RawImage<T>(Size(2, 2), T(1)));
    expectStatus([&] { engine<T>().mergePatches(row, Size(0x80000000u, 1)); }, "Incorrect parameters",
                 "mergePatches: Patch grid is too large");
}

// ---- createPatchWindows and the overlap-add property ------------------------------

// Places the windows of a set over its grid and checks that they add up to 1
// at every pixel that a patch covers.
template <typename T>
void expectWindowsSumToOne(const Windows<T>& set) {
    const Size grid = set.getPatchesCount(), patch = set.getPatchSize(), step = set.getOffset();
    // Extent of the whole grid, which rounding can make larger than the image. Both grid members
    // must be at least 1, since the subtraction is unsigned.
    const Size covered(patch.first + (grid.first - 1) * step.first, patch.second + (grid.second - 1) * step.second);
    std::vector<double> sum(static_cast<std::size_t>(covered.first) * covered.second, 0.0);
    for (unsigned int gy = 0; gy < grid.second; ++gy)
        for (unsigned int gx = 0; gx < grid.first; ++gx) {
            const RawImage<T> w = set.getWindow(Size(gx, gy));
            for (unsigned int y = 0; y < patch.second; ++y)
                for (unsigned int x = 0; x < patch.first; ++x)
                    sum[static_cast<std::size_t>(gy * step.second + y) * covered.first + gx * step.first + x] +=
                        w.data()[static_cast<std::size_t>(y) * patch.first + x];
        }
    // The sums are gathered in double, so the tolerance allows for the rounding of the windows in
    // T rather than for that of the additions. A failed ASSERT leaves this helper but not the
    // caller's loop, so the remaining sets are still checked.
    const double tolerance = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    for (std::size_t i = 0; i < sum.size(); ++i) ASSERT_NEAR(sum[i], 1.0, tolerance) << "pixel " << i;
}

TYPED_TEST(WindowsEngineTest, WindowsAddUpToOne) {
    using T = TypeParam;
    // Mixes grids with fewer than three cells along a side, which get one window per patch, and
    // larger ones, which share nine windows. The overlaps stop at 0.5, beyond which nine windows
    // no longer sum to 1.
    const std::vector<Size> grids = {Size(1, 1), Size(2, 1), Size(1, 3), Size(2, 2),
                                     Size(3, 3), Size(4, 3), Size(5, 5), Size(3, 6)};
    for (const Size grid : grids)
        for (const int function : {0, 1})
            for (const double overlap : {0.0, 0.25, 0.5}) {
                SCOPED_TRACE(::testing::Message() << "grid " << grid.first << "x" << grid.second << " function "
                                                  << function << " overlap " << overlap);
                const Windows<T> set(installedBundle<T>(), Size(61, 47), grid, function, overlap);
                expectWindowsSumToOne(set);
            }
}

TYPED_TEST(WindowsEngineTest, PatchWindowsOfOnesOnAFourByFourGrid) {
    using T = TypeParam;
    // The 4 x 4 grid yields a 3 x 3 batch: one window for each mix of first, inner and last column
    // and row. At half overlap an inner pixel lies in 2 * 2 patches of ones, so index 4, the inner
    // window, is 1 / 4 throughout.
    const BatchImage<T> w = engine<T>().createPatchWindows(0, Size(4, 4), Size(8, 8), Size(4, 4));
    ASSERT_EQ(w.size, Size(3, 3));
    ASSERT_EQ(w.images.size(), 9u);
    for (const T v : elements(w.images[4])) EXPECT_EQ(v, T(0.25));
    // First column and row: 1 in the top-left quarter, 0.5 beside and below, 0.25 opposite.
    const RawImage<T>& corner = w.images[0];
    for (unsigned int y = 0; y < 8; ++y)
        for (unsigned int x = 0; x < 8; ++x) {
            const T expected = (x < 4 && y < 4) ? T(1) : (x < 4 || y < 4) ? T(0.5) : T(0.25);
            EXPECT_EQ(corner.data()[8 * y + x], expected) << x << "," << y;
        }
}

TYPED_TEST(WindowsEngineTest, PatchWindowsOfSmallGridsAndOfZeros) {
    using T = TypeParam;
    // A side of two has no inner column, so the batch keeps the grid's own size: 2 * 5 = 10
    // windows rather than nine.
    const BatchImage<T> small = engine<T>().createPatchWindows(1, Size(2, 5), Size(6, 6), Size(3, 3));
    EXPECT_EQ(small.size, Size(2, 5));
    EXPECT_EQ(small.images.size(), 10u);
    // A lone patch has no neighbour, so each element is divided by itself and comes out as exactly
    // 1, the border included, because its samples are epsilon and not 0.
    const BatchImage<T> single = engine<T>().createPatchWindows(1, Size(1, 1), Size(7, 5), Size(4, 3));
    ASSERT_EQ(single.images.size(), 1u);
    for (const T v : elements(single.images[0])) EXPECT_EQ(v, T(1));
    // Zeros divided by zeros: NaN everywhere.
    const BatchImage<T> zeros = engine<T>().createPatchWindows(2, Size(3, 3), Size(4, 4), Size(2, 2));
    for (const RawImage<T>& image : zeros.images)
        for (const T v : elements(image)) EXPECT_TRUE(std::isnan(v));
}

TYPED_TEST(WindowsEngineTest, LargeOverlapsOnLargeGridsDoNotAddUpToOne) {
    using T = TypeParam;
    // Documented: with overlap above 0.5 the nine windows leave out patches two
    // or more steps away, so an inner pixel sums to more than 1.
    const Windows<T> set(installedBundle<T>(), Size(64, 64), Size(5, 5), 0, 0.75);
    // A side of 64 with five patches at overlap 0.75 gives p + 4 * p / 4 = 64, so the patch is 32
    // and the step 8. The assertion keeps the premise: patches two steps apart must still overlap.
    const Size patch = set.getPatchSize(), step = set.getOffset();
    ASSERT_LT(2 * step.first, patch.first);
    // The centre of the middle patch, 2 * 8 + 16 = 32. Patches 1 to 4 of each axis cover it, which
    // makes 16 windows, more than the nine taken into account.
    const unsigned int px = 2 * step.first + patch.first / 2, py = 2 * step.second + patch.second / 2;
    double sum = 0;
    for (unsigned int gy = 0; gy < 5; ++gy)
        for (unsigned int gx = 0; gx < 5; ++gx) {
            // Skips patches that do not reach the pixel. Past both tests the unsigned differences
            // used as the index below are in range.
            if (px < gx * step.first || px >= gx * step.first + patch.first) continue;
            if (py < gy * step.second || py >= gy * step.second + patch.second) continue;
            sum += set.getWindow(Size(gx, gy)).data()[(py - gy * step.second) * patch.first + px - gx * step.first];
        }
    EXPECT_GT(sum, 1.0 + 1e-3);
}

// ---- averageBatch ---------------------------------------------------------------

TYPED_TEST(WindowsEngineTest, AverageOfTwoImages) {
    using T = TypeParam;
    const BatchImage<T> batch(Size(2, 1), {RawImage<T>(Size(3, 2), T(1)), RawImage<T>(Size(3, 2), T(3))});
    const BatchImage<T> average = engine<T>().averageBatch(batch);
    ASSERT_EQ(average.size, Size(2, 1));
    ASSERT_EQ(average.images.size(), 2u);
    // One average serves the whole batch, so the cells hold the same block: (1 + 3) / 2 = 2 in
    // both.
    EXPECT_TRUE(average.images[0].sharesBlockWith(average.images[1]));
    for (const T v : elements(average.images[0])) EXPECT_EQ(v, T(2));
    // The inputs are not touched.
    for (const T v : elements(batch.images[0])) EXPECT_EQ(v, T(1));
    for (const T v : elements(batch.images[1])) EXPECT_EQ(v, T(3));
}

TYPED_TEST(WindowsEngineTest, AverageOfCellsSharingOneBlock) {
    using T = TypeParam;
    // All four cells share one block: the average is the image itself, and the
    // input block keeps its values.
    const RawImage<T> image = ramp<T>(Size(3, 2));
    const BatchImage<T> batch(Size(2, 2), image);
    const BatchImage<T> average = engine<T>().averageBatch(batch);
    EXPECT_FALSE(average.images[0].sharesBlockWith(image));
    // Compares with a newly built ramp and not with image: had the averaging written into the
    // shared block, image would have changed along with it.
    EXPECT_EQ(elements(average.images[0]), elements(ramp<T>(Size(3, 2))));
    EXPECT_EQ(elements(image), elements(ramp<T>(Size(3, 2))));
}

TYPED_TEST(WindowsEngineTest, AverageRefusals) {
    using T = TypeParam;
    const RawImage<T> image(Size(2, 2), T(1));
    // Two images for 2 * 2 cells are refused before any averaging. The next request has an image
    // but a grid without columns, and counts as empty by its grid.
    expectStatus([&] { engine<T>().averageBatch(BatchImage<T>(Size(2, 2), std::vector<RawImage<T>>{image, image})); },
                 "Incorrect parameters", "averageBatch: batch holds fewer images than its grid has cells");
    expectStatus([&] { engine<T>().averageBatch(BatchImage<T>(Size(0, 1), std::vector<RawImage<T>>{image})); },
                 "Incorrect parameters", "averageBatch: Batch cannot be empty");
    expectStatus(
        [&] {
            // The counts agree here and the heights do not, so the refusal comes from the addition
            // and carries its name.
            engine<T>().averageBatch(BatchImage<T>(Size(2, 1), std::vector<RawImage<T>>{image, RawImage<T>(Size(2, 3), T(1))}));
        },
        "Size mismatch", "addInplace: size of values must be the same");
}

// ---- Windows<T> -------------------------------------------------------------------

struct SetCase {
    // Input of a window set, followed by the sizes expected from it.
    Size image, grid;
    double overlap;
    Size patch, offset, powerOfTwo;
};

TYPED_TEST(WindowsEngineTest, WindowSetSizes) {
    using T = TypeParam;
    const std::vector<SetCase> cases = {
        {Size(1000, 800), Size(4, 4), 0.5, Size(400, 320), Size(200, 160), Size(512, 512)},
        {Size(1001, 800), Size(4, 4), 0.5, Size(401, 320), Size(201, 160), Size(512, 512)},
        {Size(1001, 799), Size(4, 3), 0.0, Size(251, 267), Size(251, 267), Size(256, 512)},
        {Size(301, 200), Size(1, 1), 0.5, Size(301, 200), Size(151, 100), Size(512, 256)},
        {Size(1, 2), Size(1, 1), 0.0, Size(1, 2), Size(1, 2), Size(1, 2)},
        {Size(3, 64), Size(1, 1), 0.0, Size(3, 64), Size(3, 64), Size(4, 64)},
        {Size(65, 513), Size(1, 1), 0.0, Size(65, 513), Size(65, 513), Size(128, 1024)},
    };
    // Patches round up: 1001 / (1 + 3 * 0.5) = 400.4 gives 401, and its step 200.5 gives 201.
    // Rounding down would leave the last image columns uncovered. Powers of two are taken per
    // member and a power stays as it is: 64 gives 64, 65 gives 128.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.first << "x" << c.image.second << " grid " << c.grid.first
                                          << "x" << c.grid.second << " overlap " << c.overlap);
        const Windows<T> set(installedBundle<T>(), c.image, c.grid, 0, c.overlap);
        EXPECT_EQ(Windows<T>::computePatchSize(c.image, c.grid, c.overlap), c.patch);
        EXPECT_EQ(set.getImageSize(), c.image);
        EXPECT_EQ(set.getPatchesCount(), c.grid);
        EXPECT_EQ(set.getGridSize(), c.grid);
        EXPECT_EQ(set.getPatchSize(), c.patch);
        EXPECT_EQ(set.getOffset(), c.offset);
        EXPECT_EQ(set.getPowerOfTwoSize(), c.powerOfTwo);
        EXPECT_EQ(set.getWindowFunction(), 0);
        // The grid covers the image.
        EXPECT_GE(c.patch.first + (c.grid.first - 1) * c.offset.first, c.image.first);
        EXPECT_GE(c.patch.second + (c.grid.second - 1) * c.offset.second, c.image.second);
    }
}

// The class of a grid position: column and row classes 0 (first), 1 (inner), 2 (last).
unsigned int windowClass(const Size& grid, unsigned int x, unsigned int y) {
    // The first column is tested before the last, so a grid one cell wide counts as class 0.
    // Position (3, 2) on the 5 x 4 grid has c = 1 and r = 1, class 4.
    const unsigned int c = x == 0 ? 0 : (x == grid.first - 1 ? 2 : 1);
    const unsigned int r = y == 0 ? 0 : (y == grid.second - 1 ? 2 : 1);
    return 3 * r + c;
}

TYPED_TEST(WindowsEngineTest, WindowLookupByPositionAndIndex) {
    using T = TypeParam;
    // Grid 5 x 4: nine windows by class; two positions share a window exactly
    // when they have the same class.
    const Size grid(5, 4);
    // Every pair of the 20 positions is compared, so a window shared too widely fails as well as
    // one not shared at all.
    const Windows<T> set(installedBundle<T>(), Size(90, 70), grid, 1, 0.5);
    for (unsigned int i = 0; i < 20; ++i)
        for (unsigned int j = 0; j < 20; ++j) {
            const unsigned int ci = windowClass(grid, i % 5, i / 5), cj = windowClass(grid, j % 5, j / 5);
            EXPECT_EQ(set.getWindow(i).sharesBlockWith(set.getWindow(j)), ci == cj) << i << " " << j;
        }
    // Index 13 is position (3, 2), an inner window, as (2, 1) is.
    EXPECT_TRUE(set.getWindow(13u).sharesBlockWith(set.getWindow(Size(2, 1))));
    // Both positions are in the last column on inner rows, class 5. The next pair shares a row but
    // sits in the first and last columns, classes 6 and 8.
    EXPECT_TRUE(set.getWindow(Size(4, 1)).sharesBlockWith(set.getWindow(Size(4, 2))));
    EXPECT_FALSE(set.getWindow(Size(0, 3)).sharesBlockWith(set.getWindow(Size(4, 3))));
    // Column 5 is one past the end and must not spill over to the next row, although 5 + 5 * 0
    // would be a valid index.
    expectStatus([&] { set.getWindow(Size(5, 0)); }, "Incorrect parameter", "Windows: Index out of bounds");
    expectStatus([&] { set.getWindow(20u); }, "Incorrect parameter", "Windows: Index out of bounds");

    // Grid 2 x 5: one window per patch, all distinct.
    const Windows<T> small(installedBundle<T>(), Size(40, 90), Size(2, 5), 1, 0.5);
    for (unsigned int i = 0; i < 10; ++i)
        for (unsigned int j = 0; j < 10; ++j)
            EXPECT_EQ(small.getWindow(i).sharesBlockWith(small.getWindow(j)), i == j);
    // Index 7 is column 1 of row 3, 1 + 2 * 3.
    EXPECT_TRUE(small.getWindow(Size(1, 3)).sharesBlockWith(small.getWindow(7u)));
}

TYPED_TEST(WindowsEngineTest, WindowSetRefusals) {
    using T = TypeParam;
    // The overlap is refused through the step it leads to: 1.0 leaves a step of 0, -0.25 a step
    // wider than the patch, and 1.5 a negative one. The statuses are therefore those of the
    // chopping checks.
    expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(100, 100), Size(4, 4), 1, 1.0); }, "Incorrect parameter",
                 "chopImage: Offset cannot be zero");
    expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(100, 100), Size(4, 4), 1, -0.25); }, "Size overflow",
                 "Size cannot be negative");
    expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(100, 100), Size(4, 4), 1, 1.5); }, "Size overflow",
                 "Size cannot be negative");
    expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(100, 100), Size(4, 4), 5, 0.5); }, "Unknown windowFunction",
                 "");
    for (const Size grid : {Size(0, 4), Size(3, 0)}) {
        expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(100, 100), grid, 1, 0.5); }, "Incorrect parameters",
                     "Windows: Patches count cannot be zero");
        expectStatus([&] { Windows<T>::computePatchSize(Size(100, 100), grid, 0.5); }, "Incorrect parameters",
                     "computePatchSize: Patches count cannot be zero");
    }
    expectStatus([&] { (void)Windows<T>(installedBundle<T>(), Size(0, 100), Size(2, 2), 1, 0.5); }, "Incorrect parameters",
                 "Windows: Image size cannot be zero");
}

TYPED_TEST(WindowsEngineTest, CopiesShareTheWindows) {
    using T = TypeParam;
    const Windows<T> set(installedBundle<T>(), Size(50, 40), Size(3, 3), 1, 0.5);
    const Windows<T> copy(set);
    EXPECT_EQ(copy.getPatchSize(), set.getPatchSize());
    // Sharing blocks means that a copy of the set costs no second computation of its windows.
    EXPECT_TRUE(copy.getWindow(4u).sharesBlockWith(set.getWindow(4u)));
}

// A batch of patches that a 32-bit host could not hold (65536 patches of
// 100000 x 9 floats, 236 GB) is refused as an oversized image is, after the
// error-log line and before any patch is allocated.
TEST(WindowsEngineBatchSize, ChopIntoTooManyBytesIsAnAllocationFailure) {
    // The extent, 100000 + 65535 = 165535 by 9, fits 32 bits, so the grid check lets it pass and
    // the byte count of the batch is what refuses it.
    IPPCalculationDelegate<float> bundle;
    CaptureSink messages, errors;
    logging::setSinks(&messages, &errors);
    const RawImage<float> image(Size(16, 3), 1.0f);
    expectStatus([&] { bundle.getWindowsEngine()->chopImage(image, Size(65536, 1), Size(100000, 9), Size(1, 1)); },
                 "Critical error", "Not enough memory to allocate image object");
    // The sinks are locals of this test, so they are detached before they go out of scope, and
    // ahead of the assertion below, which can leave the function early.
    logging::setSinks(nullptr, nullptr);
    const std::vector<CapturedRecord> records = errors.take();
    ASSERT_EQ(records.size(), 1u);
    const std::string line = "Critical error: Not enough memory to allocate image object \n";
    // Only the end of the record is compared, which leaves room for a prefix in front of the
    // message.
    EXPECT_EQ(records[0].text.substr(records[0].text.size() - line.size()), line);
}

}  // namespace
