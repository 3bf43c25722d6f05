// Patch engine: region and block copies, clones, clipped patch addition, row
// and column gathers and row replacement, with their refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Calculation/IPPPatchEngine.h"
#include "Platform/Blas.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The patch routines refuse bad arguments as "Incorrect parameters" with code 0.
void expectRefusal(const std::function<void()>& call, const std::string& message) {
    expectStatus(call, "Incorrect parameters", message);
}

// Each typed test below runs twice, once with float and once with double, and gets a fresh
// fixture, so nothing an engine does in one test carries over to another.
template <typename T>
class PatchTest : public ::testing::Test {
protected:
    // The base class of a typed test depends on the type parameter, so tests must write
    // this->engine; the bare name would not be found.
    IPPPatchEngine<T> engine;
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PatchTest, Precisions);

TYPED_TEST(PatchTest, CopyRegionEdgesAndOrderOfChecks) {
    using T = TypeParam;
    // Both copy forms report under the "copyRegion:" prefix, the single-channel one included, so
    // one pair of texts serves the whole loop.
    const char* destinationMessage = "copyRegion: patch must be smaller than destination starting from specified offset";
    const char* sourceMessage = "copyRegion: patch is out of source bounds";
    using Copy = std::function<void(RawImage<T>&, Size, const RawImage<T>&, Size, Size)>;
    // Wrapping the two members in one signature lets the same checks run on both. The images have
    // one channel, where the two forms must agree.
    const Copy forms[] = {
        [&](RawImage<T>& d, Size dOff, const RawImage<T>& s, Size sOff, Size size) {
            this->engine.copyRegion(d, dOff, s, sOff, size);
        },
        [&](RawImage<T>& d, Size dOff, const RawImage<T>& s, Size sOff, Size size) {
            this->engine.copyRegionSingleChannel(d, dOff, s, sOff, size);
        },
    };
    for (const Copy& copy : forms) {
        // The type of the second argument decides its meaning: a T is a fill value, while an
        // unsigned integer is a channel count. Writing 0u here would build an image without
        // elements.
        RawImage<T> destination(Size(4, 4), T(0));
        const RawImage<T> source = sequence<T>(Size(3, 3));

        // Ending exactly at the destination's and the source's edges is accepted.
        copy(destination, Size(2, 2), source, Size(1, 1), Size(2, 2));
        // The source rows are 1 2 3 / 4 5 6 / 7 8 9, so the region from (1, 1) is 5 6 / 8 9. Its
        // first element lands at index 2 * 4 + 2 = 10, its second row at 14.
        EXPECT_EQ(elements(destination), (std::vector<T>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 8, 9}));

        // Taken after the accepted copy, so the image holds non-zero values and a refused call
        // that wrote or cleared something would show.
        const std::vector<T> before = elements(destination);
        // One element too far in x: 3 + 2 = 5 exceeds the width 4. The next call does the same in
        // y, so each axis is checked alone.
        expectRefusal([&] { copy(destination, Size(3, 2), source, Size(0, 0), Size(2, 2)); }, destinationMessage);
        expectRefusal([&] { copy(destination, Size(2, 3), source, Size(0, 0), Size(2, 2)); }, destinationMessage);
        // For the source the limit is 3: 2 + 2 = 4 is too wide here and too high in the next call,
        // while the destination region fits both times.
        expectRefusal([&] { copy(destination, Size(0, 0), source, Size(2, 1), Size(2, 2)); }, sourceMessage);
        expectRefusal([&] { copy(destination, Size(0, 0), source, Size(1, 2), Size(2, 2)); }, sourceMessage);
        // Both out of bounds: the destination is named first.
        expectRefusal([&] { copy(destination, Size(3, 3), source, Size(2, 2), Size(2, 2)); }, destinationMessage);
        // Offsets near 2^32 do not wrap around into the image.
        expectRefusal([&] { copy(destination, Size(0xFFFFFFFFu, 0), source, Size(0, 0), Size(2, 2)); },
                      destinationMessage);
        // In 32 bits 0xFFFFFFFE + 3 wraps to 1, which would pass a plain "offset + size <= 3"
        // test. The destination region fits, so the source check has to catch it.
        expectRefusal([&] { copy(destination, Size(0, 0), source, Size(0, 0xFFFFFFFEu), Size(1, 3)); },
                      sourceMessage);
        EXPECT_EQ(elements(destination), before) << "a refused copy wrote";
    }
}

TYPED_TEST(PatchTest, CopyRegionChannels) {
    using T = TypeParam;
    // All channels: one pixel of two channels from (1, 0) of a 2 x 1 source to (0, 1) of a 2 x 2 destination.
    RawImage<T> destination(Size(2, 2), 2, true);
    const RawImage<T> source = sequence<T>(Size(2, 1), 2);  // pixels (1, 2) (3, 4)
    this->engine.copyRegion(destination, Size(0, 1), source, Size(1, 0), Size(1, 1));
    // Channels are interleaved in an all-channel copy: pixel (0, 1) of a two-pixel-wide,
    // two-channel image starts at element (1 * 2 + 0) * 2 = 4.
    EXPECT_EQ(elements(destination), (std::vector<T>{0, 0, 0, 0, 3, 4, 0, 0}));

    RawImage<T> grey(Size(2, 2), T(0));
    // The regions fit in both images, so the differing channel counts, 1 and 2, are the one reason
    // to refuse.
    expectRefusal([&] { this->engine.copyRegion(grey, Size(0, 0), source, Size(0, 0), Size(1, 1)); },
                  "copyRegion: source and destination must have the same number of channels");
    EXPECT_EQ(elements(grey), (std::vector<T>(4, T(0))));

    // One channel reads the first plane of any image: element (1, 0) of the plane is 2.
    this->engine.copyRegionSingleChannel(grey, Size(1, 1), source, Size(1, 0), Size(1, 1));
    // The value 2 tells the two layouts apart: the plane is read as consecutive elements 1 2,
    // whereas pixel (1, 0) of the interleaved view would begin with 3.
    EXPECT_EQ(elements(grey), (std::vector<T>{0, 0, 0, 2}));
}

// Source and destination are one block: the region must arrive as it was
// before the copy, whichever way the two regions overlap.
TYPED_TEST(PatchTest, CopyRegionWithinOneImage) {
    using T = TypeParam;
    // The region of size extent moves from "from" to "to" inside one image of the given size;
    // expected lists the whole image afterwards, channels interleaved.
    struct Case {
        const char* name;
        Size size;
        unsigned int channels;
        Size from, to, extent;
        std::vector<T> expected;
    };
    // The direction matters. In "rows downwards" the image is 1, 2, 3 and rows 0 and 1 move to 1
    // and 2. Copying the top row first would overwrite the 2 before it is read and give 1, 1, 1
    // instead of 1, 1, 2.
    const Case cases[] = {
        {"rows downwards", Size(1, 3), 1, Size(0, 0), Size(0, 1), Size(1, 2), {1, 1, 2}},
        {"rows upwards", Size(1, 3), 1, Size(0, 1), Size(0, 0), Size(1, 2), {2, 3, 3}},
        {"columns rightwards", Size(3, 1), 1, Size(0, 0), Size(1, 0), Size(2, 1), {1, 1, 2}},
        {"columns leftwards", Size(3, 1), 1, Size(1, 0), Size(0, 0), Size(2, 1), {2, 3, 3}},
        {"two channels downwards", Size(1, 3), 2, Size(0, 0), Size(0, 1), Size(1, 2), {1, 2, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawImage<T> image = sequence<T>(c.size, c.channels);
        this->engine.copyRegion(image, c.to, image, c.from, c.extent);
        EXPECT_EQ(elements(image), c.expected);
        // The expected values of a two-channel case describe interleaved pixels, which the
        // single-channel form does not copy.
        if (c.channels != 1) continue;
        // The first copy changed the image, so the second form needs a new sequence to start from.
        image = sequence<T>(c.size);
        this->engine.copyRegionSingleChannel(image, c.to, image, c.from, c.extent);
        EXPECT_EQ(elements(image), c.expected);
    }

    // A reshaped view of the destination as the source: 2 x 3 read as 3 x 2.
    RawImage<T> image = sequence<T>(Size(2, 3));  // 1 2 / 3 4 / 5 6
    const RawImage<T> view(image, Size(3, 2));    // 1 2 3 / 4 5 6
    // The rows of the two images have different lengths over the same block. Element 3 is the
    // view's 4, the start of the second row to read, but also the end of the first row to write.
    // Copying that first row straight away would turn the 4 into a 2.
    this->engine.copyRegionSingleChannel(image, Size(0, 1), view, Size(0, 0), Size(2, 2));
    EXPECT_EQ(elements(image), (std::vector<T>{1, 2, 1, 2, 4, 5}));
}

TYPED_TEST(PatchTest, CopyBlockAndClones) {
    using T = TypeParam;
    const RawImage<T> source = sequence<T>(Size(4, 3));
    // The fill of -1 does not occur in the source, so elements outside the copied block are seen
    // to stay untouched.
    RawImage<T> destination(Size(3, 3), T(-1));
    this->engine.copyBlock(source, 1u, 1u, destination, 2, 2);
    // Source rows are 1 to 4, 5 to 8 and 9 to 12, so the block at (1, 1) is 6 7 / 10 11. The
    // offsets apply to the source alone; the block goes to the destination's top-left corner.
    EXPECT_EQ(elements(destination), (std::vector<T>{6, 7, -1, 10, 11, -1, -1, -1, -1}));

    // The block must lie inside the source and fit into the destination.
    expectRefusal([&] { this->engine.copyBlock(source, 3u, 0u, destination, 2, 1); },
                  "copyBlock: block is out of source bounds");
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a bounds test on the wrapped sum would accept this
    // column.
    expectRefusal([&] { this->engine.copyBlock(source, 0xFFFFFFFFu, 0u, destination, 2, 1); },
                  "copyBlock: block is out of source bounds");
    // A width of 4 exactly spans the source, so only the destination, 3 wide, can refuse it.
    expectRefusal([&] { this->engine.copyBlock(source, 0u, 0u, destination, 4, 1); },
                  "copyBlock: block must be smaller than destination");

    const RawImage<T> colour = sequence<T>(Size(2, 2), 3);
    const RawImage<T> copy = this->engine.clone(colour);
    EXPECT_EQ(copy.getSize(), colour.getSize());
    EXPECT_EQ(copy.getChannels(), 3u);
    EXPECT_EQ(elements(copy), elements(colour));
    // Equal elements alone would also hold for an image sharing the block; a clone must own
    // separate memory.
    EXPECT_FALSE(copy.sharesBlockWith(colour));

    const RawImage<T> plane = this->engine.cloneSingleChannel(colour);
    EXPECT_EQ(plane.getSize(), colour.getSize());
    EXPECT_EQ(plane.getChannels(), 1u);
    // The first plane is the first 2 * 2 = 4 elements of the block, not every third element, which
    // would give 1, 4, 7, 10.
    EXPECT_EQ(elements(plane), (std::vector<T>{1, 2, 3, 4}));
}

TYPED_TEST(PatchTest, AddPatchClipping) {
    using T = TypeParam;
    const RawImage<T> patch = sequence<T>(Size(3, 3));  // 1 2 3 / 4 5 6 / 7 8 9
    auto fresh = [] { return RawImage<T>(Size(4, 4), T(0)); };

    // Top-left corner at (x, y): clipped on the right and below.
    RawImage<T> image = fresh();
    this->engine.addPatchToImage(image, 3u, 1u, patch);
    // At x = 3 only the patch's first column, 1 4 7, is inside. It goes to rows 1 to 3 of the last
    // column, at indices 7, 11 and 15.
    EXPECT_EQ(elements(image), (std::vector<T>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7}));
    this->engine.addPatchToImage(image, 3u, 1u, patch);  // adds onto what is there
    EXPECT_EQ(image.data()[15], T(14));
    // Unlike the copies, adding a patch that misses the image is no error: the call returns and
    // changes nothing. x = 4 and y = 4 are the first positions outside.
    for (const Size at : {Size(5, 0), Size(4, 0), Size(0, 4), Size(0xFFFFFFFFu, 0)}) {
        RawImage<T> untouched = fresh();
        this->engine.addPatchToImage(untouched, at.first, at.second, patch);
        EXPECT_EQ(elements(untouched), elements(fresh())) << at.first << "," << at.second;
    }

    // Anchored: the anchor lands on (x, y), clipped on all four sides.
    image = fresh();
    this->engine.addPatchToImage(image, 0u, 0u, patch, Size(1, 1));
    // The patch's centre, 5, lands on (0, 0), so its first row and column fall off the image and 5
    // 6 / 8 9 remain.
    EXPECT_EQ(elements(image), (std::vector<T>{5, 6, 0, 0, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    image = fresh();
    this->engine.addPatchToImage(image, 3u, 0u, patch, Size(0, 1));
    // Anchor (0, 1) at (3, 0) puts the patch's corner at (3, -1). Its top row is cut above and its
    // last two columns on the right, leaving 4 and 7.
    EXPECT_EQ(elements(image), (std::vector<T>{0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An anchor may lie outside the 3 x 3 patch. With anchor (3, 0) at (0, 0) the patch covers x =
    // -3 to -1 and just misses the image.
    const struct {
        Size at, anchor;
    } nothing[] = {
        {Size(1, 1), Size(5, 5)},                 // wholly left of and above the image
        {Size(0, 0), Size(3, 0)},                 // just left of it
        {Size(5, 0), Size(0, 0)},                 // right of it
        {Size(0xFFFFFFFFu, 0), Size(0, 0)},       // far right, no wrap-around
        {Size(0, 0), Size(0xFFFFFFFFu, 0)},       // far left, no wrap-around
    };
    for (const auto& c : nothing) {
        RawImage<T> untouched = fresh();
        this->engine.addPatchToImage(untouched, c.at.first, c.at.second, patch, c.anchor);
        EXPECT_EQ(elements(untouched), elements(fresh())) << c.at.first << "," << c.anchor.first;
    }
}

// Blocks of millions of elements share their rows out over the parallel
// loops: every element still lands where the element formula puts it, and a
// padded copy writes zeros everywhere else.
TYPED_TEST(PatchTest, LargeBlocksAreCopiedAndAddedRowByRow) {
    using T = TypeParam;
    const Size size(2100, 1500);
    RawImage<T> source(size);
    // The values stay below 2^23, so they, and their sums with 0.5, are exact even in float and
    // can be compared with != below.
    for (std::size_t i = 0; i < source.planeSize(); ++i) source.data()[i] = static_cast<T>(i % 1000003);
    auto at = [&](std::size_t x, std::size_t y) { return source.data()[y * size.first + x]; };

    const Size block(2000, 1400);
    RawImage<T> copied(block, T(-1));
    this->engine.copyBlock(source, 7u, 5u, copied, block.first, block.second);
    RawImage<T> added(size, T(0.5));
    this->engine.addPatchToImage(added, 0u, 0u, source);
    // With the offsets 6 and 3 used below, the image gets a border on all sides: 6 columns left, 3
    // right, 3 rows above, 1 below.
    const Size padded(2100 + 9, 1500 + 4);
    RawImage<T> zeros(padded);
    platform::blas::copyIntoZeros<T>(size.first, size.second, source.data(), size.first, zeros.data(), padded.first,
                                     padded.second, 6, 3);

    // Mismatches are counted and checked once, since an expectation for each of the millions of
    // elements would be slow and flood the output on failure.
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < block.second; ++y)
        for (std::size_t x = 0; x < block.first; ++x) wrong += copied.data()[y * block.first + x] != at(x + 7, y + 5);
    for (std::size_t y = 0; y < size.second; ++y)
        for (std::size_t x = 0; x < size.first; ++x) wrong += added.data()[y * size.first + x] != at(x, y) + T(0.5);
    for (std::size_t y = 0; y < padded.second; ++y)
        for (std::size_t x = 0; x < padded.first; ++x) {
            const bool inside = x >= 6 && x < 6 + size.first && y >= 3 && y < 3 + size.second;
            // The conditional evaluates at(x - 6, y - 3) only inside the image; in the border the
            // unsigned subtraction could wrap and index far outside the source.
            wrong += zeros.data()[y * padded.first + x] != (inside ? at(x - 6, y - 3) : T(0));
        }
    EXPECT_EQ(wrong, 0u);
}

TYPED_TEST(PatchTest, BatchFormsAreNotImplemented) {
    using T = TypeParam;
    BatchImage<T> batch;
    RawImage<T> image(Size(2, 2), T(0));
    // These go through expectStatus directly, because the title differs from the one expectRefusal
    // fixes.
    expectStatus([&] { this->engine.addPatchToImage(batch, 0u, 0u, batch); }, "Not implemented",
                 "'addPatchToImage' is not implemented for BatchImage argument");
    expectStatus([&] { this->engine.cutImagePatchesAndMultiply(image, batch, Size(1, 1)); }, "Not implemented",
                 "'cutImagePatchesAndMultiply' is not implemented for BatchImage argument");
    expectStatus([&] { this->engine.cutImagePatchesAndPad(batch, Size(1, 1), Size(0, 0)); }, "Not implemented",
                 "'cutImagePatchesAndPad' is not implemented for BatchImage arguments");
    expectStatus([&] { this->engine.multiplyAddPatchesToImage(image, batch, batch, Size(1, 1)); }, "Not implemented",
                 "'multiplyAddPatchesToImage' is not implemented for BatchImage arguments");
}

TYPED_TEST(PatchTest, RowAndColumnGathers) {
    using T = TypeParam;
    const RawImage<T> matrix = sequence<T>(Size(2, 3));  // rows (1 2) (3 4) (5 6)

    const RawImage<T> listed = this->engine.selectRows(matrix, std::vector<unsigned int>{2, 0, 2});
    EXPECT_EQ(listed.getSize(), Size(2, 3));
    // The result follows the list, not the matrix: order is kept and a row named twice is copied
    // twice.
    EXPECT_EQ(elements(listed), (std::vector<T>{5, 6, 1, 2, 5, 6}));
    expectRefusal([&] { this->engine.selectRows(matrix, std::vector<unsigned int>{3}); },
                  "selectRows: row out of bounds");
    // A bad index is found wherever it stands in the list, here behind two valid ones.
    expectRefusal([&] { this->engine.selectRows(matrix, std::vector<unsigned int>{0, 1, 3}); },
                  "selectRows: row out of bounds");
    // An empty list is valid and keeps the matrix width, giving 2 x 0.
    EXPECT_EQ(this->engine.selectRows(matrix, std::vector<unsigned int>{}).getSize(), Size(2, 0));

    // With a row and a count, this overload repeats one row; it does not take consecutive rows.
    const RawImage<T> repeated = this->engine.selectRows(matrix, 1u, 4);
    EXPECT_EQ(repeated.getSize(), Size(2, 4));
    EXPECT_EQ(elements(repeated), (std::vector<T>{3, 4, 3, 4, 3, 4, 3, 4}));
    expectRefusal([&] { this->engine.selectRows(matrix, 5u, 1); }, "selectRows: row out of bounds");
    expectRefusal([&] { this->engine.selectRows(matrix, 0u, -1); }, "selectRows: count cannot be negative");
    // A count of zero is accepted even with row 5, which the same call refuses above for a count
    // of 1.
    EXPECT_EQ(this->engine.selectRows(matrix, 5u, 0).getSize(), Size(2, 0));

    const RawImage<T> wide = sequence<T>(Size(3, 2));  // rows (1 2 3) (4 5 6)
    const RawImage<T> columns = this->engine.selectColumns(wide, std::vector<unsigned int>{1, 1});
    EXPECT_EQ(columns.getSize(), Size(2, 2));
    // The result is as wide as the list is long and keeps the source height: column 1 twice gives
    // 2 2 / 5 5.
    EXPECT_EQ(elements(columns), (std::vector<T>{2, 2, 5, 5}));
    EXPECT_EQ(elements(this->engine.selectColumns(wide, std::vector<unsigned int>{2, 0})),
              (std::vector<T>{3, 1, 6, 4}));
    expectRefusal([&] { this->engine.selectColumns(wide, std::vector<unsigned int>{0, 3}); },
                  "selectColumns: column out of bounds");
}

TYPED_TEST(PatchTest, InsertRowChecksInOrder) {
    using T = TypeParam;
    RawImage<T> matrix(Size(3, 4), T(0));
    this->engine.insertRow(matrix, sequence<T>(Size(3, 1)), 3);
    // Row 3 is the last valid one and begins at index 3 * 3 = 9. The row is overwritten in place,
    // so the matrix keeps its size.
    EXPECT_EQ(elements(matrix), (std::vector<T>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));

    const std::vector<T> before = elements(matrix);
    // Row 9 is out of bounds too, here and in the next call. That the shape of rowImage is
    // reported shows it is checked before the row; the third call has a fitting rowImage and fails
    // on the row alone.
    expectRefusal([&] { this->engine.insertRow(matrix, sequence<T>(Size(3, 2)), 9); },
                  "insertRow: rowImage image must be a horizontal vector");
    expectRefusal([&] { this->engine.insertRow(matrix, sequence<T>(Size(4, 1)), 9); },
                  "insertRow: image and rowImage width must be the same");
    expectRefusal([&] { this->engine.insertRow(matrix, sequence<T>(Size(3, 1)), 4); }, "insertRow: row out of bounds");
    EXPECT_EQ(elements(matrix), before);
}

// An image with a size but no channels holds no elements for that size: every
// one-channel operation refuses it instead of reading or writing past its block.
TYPED_TEST(PatchTest, ImagesWithoutElementsForTheirSizeAreRefused) {
    using T = TypeParam;
    auto& e = this->engine;
    RawImage<T> hollow(Size(4, 4), 0u);
    // Stops the test at once if the image does have elements, since the refusals below rest on it
    // having none.
    ASSERT_EQ(hollow.numberOfElements(), 0u);
    RawImage<T> full(Size(4, 4), T(1));
    const Size origin(0, 0), two(2, 2);
    const unsigned int zero = 0;
    // The regions, rows and columns used from here on lie within the 4 x 4 size, so a check
    // against the size alone would let these calls through.
    expectRefusal([&] { e.copyRegionSingleChannel(hollow, origin, full, origin, two); },
                  "copyRegion: destination holds fewer elements than its size");
    expectRefusal([&] { e.copyRegionSingleChannel(full, origin, hollow, origin, two); },
                  "copyRegion: source holds fewer elements than its size");
    expectRefusal([&] { e.copyBlock(hollow, zero, zero, full, 2, 2); },
                  "copyBlock: source holds fewer elements than its size");
    expectRefusal([&] { e.copyBlock(full, zero, zero, hollow, 2, 2); },
                  "copyBlock: destination holds fewer elements than its size");
    expectRefusal([&] { e.cloneSingleChannel(hollow); }, "cloneSingleChannel: image holds fewer elements than its size");
    // Both forms of addPatchToImage are covered: without an anchor the patch is hollow, with one
    // the image is.
    expectRefusal([&] { e.addPatchToImage(full, zero, zero, hollow); },
                  "addPatchToImage: patch holds fewer elements than its size");
    expectRefusal([&] { e.addPatchToImage(hollow, zero, zero, full, origin); },
                  "addPatchToImage: image holds fewer elements than its size");
    expectRefusal([&] { e.selectRows(hollow, std::vector<unsigned int>{1}); },
                  "selectRows: matrix holds fewer elements than its size");
    expectRefusal([&] { e.selectRows(hollow, 1u, 2); }, "selectRows: matrix holds fewer elements than its size");
    expectRefusal([&] { e.selectColumns(hollow, std::vector<unsigned int>{1}); },
                  "selectColumns: matrix holds fewer elements than its size");
    expectRefusal([&] { e.insertRow(hollow, sequence<T>(Size(4, 1)), 1); },
                  "insertRow: matrix holds fewer elements than its size");
    // The full image was the destination or target in several refused calls and must still hold
    // only ones.
    EXPECT_EQ(elements(full), std::vector<T>(16, T(1)));
}

}  // namespace
