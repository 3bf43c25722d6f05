// Resize engine: zero and replicated padding, the three cuts, and resampling
// against cv2.resize references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/IPPResizeEngine.h"
#include "support/TestSupport.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The suite is typed: each test body is compiled and run once for float and once for double.
// GoogleTest builds a new fixture object for every test, so no test sees an engine that another
// one has used.
template <typename T>
class ResizeTest : public ::testing::Test {
protected:
    IPPResizeEngine<T> engine;
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ResizeTest, Precisions);

// ---- padImage --------------------------------------------------------------------

TYPED_TEST(ResizeTest, PadImagePlacesTheSourceAmongZeros) {
    using T = TypeParam;
    const RawImage<T> source = sequence<T>(Size(3, 2));  // 1 2 3 / 4 5 6

    // The offset pushes the source past the requested size: the result grows to 7 x 6.
    const RawImage<T> grown = this->engine.padImage(source, Size(5, 5), Size(4, 4));
    // Per axis the result takes the larger of the requested side and offset plus source side:
    // max(5, 4 + 3) = 7 and max(5, 4 + 2) = 6. The check has to be an ASSERT, because the loop
    // below indexes 42 elements with a stride of 7.
    ASSERT_EQ(grown.getSize(), Size(7, 6));
    EXPECT_EQ(grown.getChannels(), 1u);
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 7; ++x) {
            // Shifting back by the offset recovers the source position: (5, 5) maps to (1, 1),
            // which holds 1 + 1 + 3 = 5. The unsigned subtractions are evaluated only where x and
            // y are at least 4, so they cannot wrap.
            const T expected = (x >= 4 && y >= 4) ? T(1 + (x - 4) + 3 * (y - 4)) : T(0);
            EXPECT_EQ(grown.data()[7 * y + x], expected) << x << "," << y;
        }

    // With nothing to add, the result must still own a separate block, so that writing to it
    // leaves the source unchanged.
    const RawImage<T> same = this->engine.padImage(source, Size(3, 2), Size(0, 0));
    EXPECT_EQ(same.getSize(), Size(3, 2));
    EXPECT_EQ(elements(same), elements(source));
    EXPECT_FALSE(same.sharesBlockWith(source));

    // A three-channel source is read as one plane of its width and height.
    const RawImage<T> interleaved = sequence<T>(Size(2, 1), 3);
    // The source holds 1 to 6 in two pixels of three channels. Read as a plane of width 2 it
    // yields its first two elements, 1 and 2; picking out channel 0 would give 1 and 4 instead.
    const RawImage<T> plane = this->engine.padImage(interleaved, Size(3, 1), Size(1, 0));
    EXPECT_EQ(elements(plane), (std::vector<T>{0, 1, 2}));
}

TYPED_TEST(ResizeTest, PadImageWritesEveryZeroIntoAReusedBlock) {
    using T = TypeParam;
    // A pooled block that held other values comes back for the result.
    const Size size(9, 8);
    // The block can only come back if the freed image and the padded result have the same
    // registered size, so both use `size`.
    MemoryPool<T>::registerSize(size);
    // Only the address is kept. It is compared after `previous` has released the block and is
    // never read through.
    const T* reused = nullptr;
    {
        RawImage<T> previous(size);
        std::fill(previous.data(), previous.data() + size.area(), T(99));
        reused = previous.data();
    }
    // The source ends at 2 + 3 = 5 across and 3 + 2 = 5 down, within 9 x 8, so the result keeps
    // the registered size. An offset that made it grow would ask for a different block and miss
    // the one filled with 99.
    const RawImage<T> padded = this->engine.padImage(sequence<T>(Size(3, 2)), size, Size(2, 3));
    // Registration is made through the type and not through an object, so it would outlast this
    // test if it were not undone here. `padded` is still alive and keeps its own block readable
    // after the purge.
    MemoryPool<T>::unregisterSize(size);
    MemoryPool<T>::purge();
    // This gives the loop below its force: only when the address matches did the block hold 99
    // everywhere, so that each zero found must have been written by padImage.
    EXPECT_EQ(padded.data(), reused);
    for (unsigned int y = 0; y < size.second; ++y)
        for (unsigned int x = 0; x < size.first; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(padded.data()[size.first * y + x], inside ? T(1 + (x - 2) + 3 * (y - 3)) : T(0)) << x << "," << y;
        }
}

TYPED_TEST(ResizeTest, PadImageRefusals) {
    using T = TypeParam;
    const RawImage<T> source = sequence<T>(Size(3, 2));
    const char* tooSmall = "padImage: Destination image is too small to hold source image";
    // Each size is short on one axis only: 2 < 3 across, then 1 < 2 down. The offset (9, 9) shows
    // that growth does not rescue such a request: the requested size itself must hold the source,
    // whatever the offset would add.
    for (const Size size : {Size(2, 5), Size(5, 1)})
        for (const Size offset : {Size(0, 0), Size(9, 9)})
            expectStatus([&] { this->engine.padImage(source, size, offset); }, "Incorrect parameter", tooSmall);
    expectStatus([&] { this->engine.padImage(RawImage<T>(), Size(4, 4), Size(0, 0)); }, "Incorrect parameter",
                 "padImage: Source image cannot be empty");
    // An offset that would carry the result past 32 bits cannot be allocated (no wrap-around).
    expectStatus([&] { this->engine.padImage(source, Size(3, 2), Size(0xFFFFFFFFu, 0)); }, "Critical error",
                 "Not enough memory to allocate image object");
}

// ---- padImageReplicate ---------------------------------------------------------------

TYPED_TEST(ResizeTest, PadImageReplicateMatchesNumPyEdgePadding) {
    using T = TypeParam;
    const auto arrays = readFixture("resize_pad.txt");
    const std::vector<double>& s = arrays.at("pad.source");
    // Each fixture array starts with width and height, and the pixels follow from index 2. That is
    // why the copy shifts by two here and in the comparison below.
    RawImage<T> source(Size(static_cast<unsigned int>(s[0]), static_cast<unsigned int>(s[1])));
    for (std::size_t i = 2; i < s.size(); ++i) source.data()[i - 2] = static_cast<T>(s[i]);

    // `added` is (width, height), while both the fixture name and the engine call put the height
    // first: Size(2, 3) reads "pad.3x2.0" and passes 3, then 2. The pairs include no padding at
    // all and padding on one axis only.
    for (const Size added : {Size(2, 3), Size(5, 4), Size(0, 0), Size(0, 1)}) {
        // Placement 7 already lies past the last distinct code, 6, so the fallback is compared
        // with reference data here as well as with placement 0 below.
        for (unsigned int placement = 0; placement < 8; ++placement) {
            const std::string name = "pad." + std::to_string(added.second) + "x" + std::to_string(added.first) +
                                     "." + std::to_string(placement);
            SCOPED_TRACE(name);
            const std::vector<double>& expected = arrays.at(name);
            const RawImage<T> result = this->engine.padImageReplicate(source, added.second, added.first, placement);
            ASSERT_EQ(result.getSize(), Size(static_cast<unsigned int>(expected[0]), static_cast<unsigned int>(expected[1])));
            EXPECT_EQ(result.getChannels(), 1u);
            // Writing the bound as i + 2 < size() avoids an unsigned subtraction, which would wrap
            // for an array shorter than two entries.
            for (std::size_t i = 0; i + 2 < expected.size(); ++i)
                ASSERT_EQ(result.data()[i], static_cast<T>(expected[i + 2])) << "element " << i;
        }
    }
    // Any code above 6 places like 0.
    const RawImage<T> centred = this->engine.padImageReplicate(source, 3, 2, 0);
    EXPECT_EQ(elements(this->engine.padImageReplicate(source, 3, 2, 1000)), elements(centred));
}

TYPED_TEST(ResizeTest, PadImageReplicateRefusesASourceWithoutPixels) {
    using T = TypeParam;
    // A single zero side is enough for refusal. The requested padding of 2 and 2 would give a
    // result with pixels, but there is no edge pixel to replicate into it.
    for (const Size size : {Size(0, 0), Size(0, 3), Size(4, 0)}) {
        const RawImage<T> source = size == Size(0, 0) ? RawImage<T>() : RawImage<T>(size);
        expectStatus([&] { this->engine.padImageReplicate(source, 2, 2, 0); }, "Incorrect parameter",
                     "padImageReplicate: Source image cannot be empty");
    }
}

// ---- cutImage ------------------------------------------------------------------------

TYPED_TEST(ResizeTest, CutImageForms) {
    using T = TypeParam;
    // All channels: 4 x 3 with 2 channels, region 2 x 2 at (1, 1).
    const RawImage<T> colour = sequence<T>(Size(4, 3), 2);
    // A row holds 4 x 2 = 8 elements, so the region starts at index 8 + 2 = 10, which holds 11.
    // Its second row starts 8 elements later, at index 18, which holds 19.
    const RawImage<T> region = this->engine.cutImage(colour, Size(2, 2), Size(1, 1));
    EXPECT_EQ(region.getSize(), Size(2, 2));
    EXPECT_EQ(region.getChannels(), 2u);
    EXPECT_EQ(elements(region), (std::vector<T>{11, 12, 13, 14, 19, 20, 21, 22}));

    // One channel: the same region of the first plane (elements 4 * y + x + 1).
    const RawImage<T> plane = this->engine.cutImageSingleChannel(colour, Size(2, 2), Size(1, 1));
    EXPECT_EQ(plane.getChannels(), 1u);
    EXPECT_EQ(elements(plane), (std::vector<T>{6, 7, 10, 11}));

    // The whole image, ending exactly at both edges.
    const RawImage<T> grey = sequence<T>(Size(4, 3));
    EXPECT_EQ(elements(this->engine.cutImageSingleChannel(grey, Size(4, 3), Size(0, 0))), elements(grey));
    // The smallest region at the last pixel: 3 + 1 = 4 and 2 + 1 = 3 meet the limits exactly, so
    // the bounds check must accept equality.
    EXPECT_EQ(elements(this->engine.cutImage(grey, Size(1, 1), Size(3, 2))), (std::vector<T>{12}));

    // Vectors: a column is returned as a row; a 1 x 1 image takes the row path.
    const RawImage<T> column = sequence<T>(Size(1, 6));
    // This overload takes a length and a start: 3 elements from index 2 are 3, 4 and 5. Only the
    // orientation changes, from 1 x 6 to 3 x 1.
    const RawImage<T> part = this->engine.cutImage(column, 3u, 2u);
    EXPECT_EQ(part.getSize(), Size(3, 1));
    EXPECT_EQ(elements(part), (std::vector<T>{3, 4, 5}));
    const RawImage<T> row = sequence<T>(Size(6, 1));
    EXPECT_EQ(elements(this->engine.cutImage(row, 2u, 4u)), (std::vector<T>{5, 6}));
    const RawImage<T> pixel = this->engine.cutImage(sequence<T>(Size(1, 1)), 1u, 0u);
    EXPECT_EQ(pixel.getSize(), Size(1, 1));
    EXPECT_EQ(pixel.data()[0], T(1));
}

TYPED_TEST(ResizeTest, CutImageRefusalsInOrder) {
    using T = TypeParam;
    const RawImage<T> image = sequence<T>(Size(4, 3));
    const char* notInside = "cutImage: Specified image doesn't fit inside source image";
    const char* emptySize = "cutImage: Size cannot be empty";
    using Cut = std::function<RawImage<T>(const RawImage<T>&, Size, Size)>;
    // Both forms report under the same "cutImage:" prefix, so one list of refusals can be run
    // through either of them.
    const Cut forms[] = {
        [&](const RawImage<T>& s, Size size, Size offset) { return this->engine.cutImage(s, size, offset); },
        [&](const RawImage<T>& s, Size size, Size offset) {
            return this->engine.cutImageSingleChannel(s, size, offset);
        },
    };
    for (const Cut& cut : forms) {
        // The first calls break several rules at once to pin the order of the checks. With
        // everything wrong the empty source is reported; with a real source the empty size comes
        // next, although the offset (9, 9) is outside too.
        expectStatus([&] { cut(RawImage<T>(), Size(0, 5), Size(9, 9)); }, "Incorrect parameter",
                     "cutImage: Source image cannot be empty");
        expectStatus([&] { cut(image, Size(0, 5), Size(9, 9)); }, "Incorrect parameter", emptySize);
        // 3 + 2 = 5 exceeds the width 4, while the rows fit, so only the horizontal check can
        // refuse this.
        expectStatus([&] { cut(image, Size(2, 1), Size(3, 0)); }, "Incorrect parameter", notInside);  // right edge
        // 2 + 2 = 4 exceeds the height 3, while the column fits.
        expectStatus([&] { cut(image, Size(1, 2), Size(0, 2)); }, "Incorrect parameter", notInside);  // bottom edge
        // Offsets near 2^32 must not wrap around into the image.
        expectStatus([&] { cut(image, Size(2, 1), Size(0xFFFFFFFFu, 0)); }, "Incorrect parameter", notInside);
        // In 32 bits, 2 + 0xFFFFFFFF wraps to 1, which would pass as lying within the height 3.
        expectStatus([&] { cut(image, Size(1, 0xFFFFFFFFu), Size(0, 2)); }, "Incorrect parameter", notInside);
    }
    // The vector overload applies the same rules along its one axis: a zero length, then 3 + 3 = 6
    // past a row of 5, then 6 past a column of 5.
    expectStatus([&] { this->engine.cutImage(sequence<T>(Size(5, 1)), 0u, 0u); }, "Incorrect parameter", emptySize);
    expectStatus([&] { this->engine.cutImage(sequence<T>(Size(5, 1)), 3u, 3u); }, "Incorrect parameter", notInside);
    expectStatus([&] { this->engine.cutImage(sequence<T>(Size(1, 5)), 6u, 0u); }, "Incorrect parameter", notInside);
}

// ---- resample --------------------------------------------------------------------------

TYPED_TEST(ResizeTest, ResampleMatchesOpenCV) {
    using T = TypeParam;
    const auto arrays = readFixture("resize_resample.txt");
    // The loop below runs until the first missing index, so an empty fixture would pass without
    // comparing anything. Requiring case 6 prevents that.
    ASSERT_EQ(arrays.count("resample.6.shape"), 1u);
    for (int k = 0; arrays.count("resample." + std::to_string(k) + ".shape") != 0; ++k) {
        const std::string prefix = "resample." + std::to_string(k);
        // The four entries are source width, source height, target width and target height.
        const std::vector<double>& shape = arrays.at(prefix + ".shape");
        const Size from(static_cast<unsigned int>(shape[0]), static_cast<unsigned int>(shape[1])), to(static_cast<unsigned int>(shape[2]), static_cast<unsigned int>(shape[3]));
        RawImage<T> source(from);
        const std::vector<double>& pixels = arrays.at(prefix + ".source");
        for (std::size_t i = 0; i < pixels.size(); ++i) source.data()[i] = static_cast<T>(pixels[i]);

        // Mode 1 is linear and mode 0 is cubic; the name only selects the reference array. The
        // pairing must match the engine's codes.
        for (const auto& [mode, name] : {std::pair{1, "linear"}, std::pair{0, "cubic"}}) {
            SCOPED_TRACE(prefix + "." + name);
            const RawImage<T> result = this->engine.resample(source, to, mode);
            ASSERT_EQ(result.getSize(), to);
            const std::vector<double>& expected = arrays.at(prefix + "." + name);
            // cv2 keeps its weights in single precision, also for double images.
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(result.data()[i], expected[i], 2e-6) << "element " << i;
        }
    }
}

TYPED_TEST(ResizeTest, ConstantImagesStayExactlyConstant) {
    using T = TypeParam;
    // A value such as 0.1 shows weights that do not add up to exactly one after rounding. The
    // smallest denormal shows products rounded too early: a quarter of it becomes zero, so four
    // such parts would sum to zero instead of the value.
    const T values[] = {T(1), T(0.1), T(-3.7), T(1e30), std::numeric_limits<T>::denorm_min()};
    // Every size is paired with every other, itself included. That covers a single source pixel
    // and mixed scaling, such as 40 x 40 to 64 x 7, which grows across and shrinks down.
    const Size sizes[] = {Size(1, 1), Size(3, 5), Size(17, 13), Size(40, 40), Size(64, 7)};
    for (const T value : values)
        for (const Size from : sizes)
            for (const Size to : sizes)
                for (const int mode : {0, 1}) {
                    const RawImage<T> result = this->engine.resample(RawImage<T>(from, value), to, mode);
                    for (std::size_t i = 0; i < result.planeSize(); ++i)
                        ASSERT_EQ(result.data()[i], value)
                            << from.first << "x" << from.second << " -> " << to.first << "x" << to.second
                            << " mode " << mode;
                }
}

TYPED_TEST(ResizeTest, SameSizeIsTheIdentity) {
    using T = TypeParam;
    RawImage<T> image(Size(9, 4));
    for (std::size_t i = 0; i < image.planeSize(); ++i) image.data()[i] = static_cast<T>(std::sin(0.7 * i) * 5);
    // Zero times infinity is NaN, so a kernel that multiplied this sample by a zero weight would
    // spoil its neighbours even at equal size.
    image.data()[5] = std::numeric_limits<T>::infinity();
    for (const int mode : {0, 1}) {
        const RawImage<T> result = this->engine.resample(image, image.getSize(), mode);
        // Comparing bytes is stricter than comparing values: it would also tell 0.0 from -0.0.
        EXPECT_EQ(std::memcmp(result.data(), image.data(), image.getByteSize()), 0) << "mode " << mode;
    }
}

TYPED_TEST(ResizeTest, ResampleModesAndContainers) {
    using T = TypeParam;
    IPPResizeEngine<T>& engine = this->engine;
    const RawImage<T> image = sequence<T>(Size(4, 2));

    // The refused mode comes back as the status code. That code is unsigned, so -1 appears as
    // 0xFFFFFFFF.
    expectStatus([&] { engine.resample(image, Size(8, 8), 2); }, "Unknown interpolation mode", "", 2);
    expectStatus([&] { engine.resample(image, Size(8, 8), -1); }, "Unknown interpolation mode", "", 0xFFFFFFFFu);

    // A zero side reaches the resize layer, which reports the size error.
    expectStatus([&] { engine.resample(RawImage<T>(), Size(8, 8), 0); }, "Error occured while resampling image",
                 "ippiResizeGetBufSize returned an error", kSizeErrorCode);
    // Here the source is valid and the target width is zero; the outcome is the same as for an
    // empty source.
    expectStatus([&] { engine.resample(image, Size(0, 8), 1); }, "Error occured while resampling image",
                 "ippiResizeGetBufSize returned an error", kSizeErrorCode);

    // Queues of images: an empty queue never looks at the mode.
    EXPECT_TRUE(engine.resample(std::deque<RawImage<T>>(), Size(5, 5), 7).empty());
    const std::deque<RawImage<T>> two{image, sequence<T>(Size(3, 3))};
    // Mode 7 passed with the empty queue above; with images in the queue it is refused.
    expectStatus([&] { engine.resample(two, Size(5, 5), 7); }, "Unknown interpolation mode", "", 7);
    const std::deque<RawImage<T>> resampled = engine.resample(two, Size(5, 5), 1);
    ASSERT_EQ(resampled.size(), 2u);
    // The second image is checked because its size differs from the first one's, so a queue that
    // reused the first image's geometry would show here.
    EXPECT_EQ(elements(resampled[1]), elements(engine.resample(two[1], Size(5, 5), 1)));

    // Batches keep their grid and order.
    const BatchImage<T> batch(Size(2, 1), std::vector<RawImage<T>>{image, two[1]});
    const BatchImage<T> resampledBatch = engine.resample(batch, Size(5, 5), 0);
    EXPECT_EQ(resampledBatch.size, Size(2, 1));
    ASSERT_EQ(resampledBatch.images.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resampledBatch.images[i].getSize(), Size(5, 5));
        EXPECT_EQ(resampledBatch.images[i].getChannels(), 1u);
        EXPECT_EQ(elements(resampledBatch.images[i]), elements(engine.resample(batch.images[i], Size(5, 5), 0)));
    }
    // The 3 x 2 grid survives although the batch holds no images, and mode 9 goes unnoticed as
    // with an empty queue.
    const BatchImage<T> noImages = engine.resample(BatchImage<T>(Size(3, 2), std::vector<RawImage<T>>{}), Size(5, 5), 9);
    EXPECT_EQ(noImages.size, Size(3, 2));
    EXPECT_TRUE(noImages.images.empty());

    // The middle batch has a different grid from its neighbours, so a change in order would show
    // in the sizes below.
    const std::deque<BatchImage<T>> three{batch, BatchImage<T>(Size(1, 1), std::vector<RawImage<T>>{image}), batch};
    const std::deque<BatchImage<T>> resampledThree = engine.resample(three, Size(2, 3), 1);
    ASSERT_EQ(resampledThree.size(), 3u);
    EXPECT_EQ(resampledThree[0].size, Size(2, 1));
    EXPECT_EQ(resampledThree[1].size, Size(1, 1));
    EXPECT_EQ(resampledThree[1].images[0].getSize(), Size(2, 3));
    EXPECT_EQ(resampledThree[2].images.size(), 2u);
}

// An image with a size but no channels holds no elements for that size: every
// operation that reads it as one plane refuses it instead of reading past its block.
TYPED_TEST(ResizeTest, ImagesWithoutElementsForTheirSizeAreRefused) {
    using T = TypeParam;
    auto& e = this->engine;
    const RawImage<T> hollow(Size(4, 4), 0u);
    // Precondition for the rest of the test: the sides are non-zero, so a check for an empty size
    // alone would let this image through.
    ASSERT_EQ(hollow.numberOfElements(), 0u);
    const auto refused = [](const std::function<void()>& call, const std::string& message) {
        expectStatus(call, "Incorrect parameter", message);
    };
    refused([&] { e.padImage(hollow, Size(6, 6), Size(1, 1)); },
            "padImage: Source image holds fewer elements than its size");
    refused([&] { e.padImageReplicate(hollow, 2, 2, 0); },
            "padImageReplicate: Source image holds fewer elements than its size");
    refused([&] { e.cutImageSingleChannel(hollow, Size(2, 2), Size(1, 1)); },
            "cutImage: Source image holds fewer elements than its size");
    refused([&] { e.cutImage(hollow, 2u, 1u); }, "cutImage: Source image holds fewer elements than its size");
    for (const int mode : {0, 1}) {
        // Contrast this with the default-constructed image in the previous test: having no
        // elements is not fewer than a zero size needs, so that one passes this check and fails
        // later, in the resize layer.
        refused([&] { e.resample(hollow, Size(8, 8), mode); },
                "resample: Source image holds fewer elements than its size");
        refused([&] { e.resample(std::deque<RawImage<T>>{hollow}, Size(8, 8), mode); },
                "resample: Source image holds fewer elements than its size");
    }
    // The all-channels cut copies width x channels elements per row: none.
    EXPECT_EQ(e.cutImage(hollow, Size(2, 2), Size(1, 1)).numberOfElements(), 0u);
}

}  // namespace
