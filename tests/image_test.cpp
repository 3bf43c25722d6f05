// Image engine: channels, YCbCr, grey, normalisation, precision, dilation,
// sRGB curves, quadrant folds, cube layouts, channel maximum and mirror.
//
// Dilation and mirror are checked against cv2.dilate (BORDER_REPLICATE) and
// numpy.flip, computed offline by tools/image_fixtures.py.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <deque>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Calculation/IImageEngine.h"
#include "Platform/Allocator.h"
#include "Platform/Morphology.h"
#include "Platform/PlatformStatus.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;
// NaN never compares equal to itself, so tests that use it check with isnan or compare bits.
const float NaNf = std::numeric_limits<float>::quiet_NaN();

// The size assertion returns from this helper before the loop could index past the shorter vector.
// The tolerance is absolute and suits values of about one: 0.2 stored as float is off by roughly
// 3e-9.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-7) << i;
}

// Every test gets a fresh bundle. Members are initialised in declaration order, so bundle has to
// stay above engine, which is fetched from it.
template <typename T>
class ImageEngineTest : public ::testing::Test {
protected:
    IPPCalculationDelegate<T> bundle;
    IImageEngine<T>* engine = bundle.getImageEngine();
    // The tests branch on this with a plain if, so both branches must compile for both precisions.
    static constexpr bool isFloat = std::is_same_v<T, float>;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ImageEngineTest, Precisions);

// ---- YCbCr -------------------------------------------------------------------------

template <typename P>
struct HostCase {
    // The range tops that RGBToYCbCr must report for this sample type. The wider ones are not the
    // 8-bit tops times scale: 235 x 256 is 60160, while 60390.566 is expected, so they are listed
    // instead of computed.
    float lumaScale;
    float chromaScale;
    // Factor from 8-bit levels to this depth, 2 to the power (bits - 8): 1, 256 and 16777216.
    double scale;
    // The largest value of P, where the conversion back must saturate.
    P top;
};

template <typename P>
HostCase<P> hostCase();
template <>
HostCase<unsigned char> hostCase() { return {235.0f, 240.0f, 1.0, 255}; }
template <>
HostCase<unsigned short> hostCase() { return {60390.56640625f, 61537.86328125f, 256.0, 65535}; }
template <>
HostCase<unsigned int> hostCase() { return {3957812480.0f, 4032974336.0f, 16777216.0, 4294967295u}; }

// Runs one engine against one host sample type: reported ranges, clamping on the way back, then
// refusals. Since the images built here are for P only, the test below calls it once for each of
// the three depths.
template <typename T, typename P>
void checkYCbCrLimits(IImageEngine<T>* engine) {
    const HostCase<P> c = hostCase<P>();
    SCOPED_TRACE(sizeof(P) * 8);
    // Range tops whatever the pixels.
    IntImage<P> host(Size(2, 1), 3, sizeof(P) * 8, true);
    float luma = 0.0f;
    float chroma = 0.0f;
    RawImage<float> ycc = engine->RGBToYCbCr(host, luma, chroma);
    EXPECT_EQ(luma, c.lumaScale);
    EXPECT_EQ(chroma, c.chromaScale);
    ASSERT_EQ(ycc.getChannels(), 3u);
    // For 16-bit samples black is 16 x 256 = 4096 and neutral chroma 128 x 256 = 32768, both exact
    // in float.
    EXPECT_EQ(ycc.data()[0], static_cast<float>(16 * c.scale));   // black: Y = 16 s
    EXPECT_EQ(ycc.data()[1], static_cast<float>(128 * c.scale));  // Cb = Cr = 128 s

    // Far above range, negative and NaN on the way back.
    const float s = static_cast<float>(c.scale);
    RawImage<float> odd = makeImage<float>(3, 1,
                                           {16.0 * s, 128.0 * s + 1e3 * s, 128.0 * s,  // B far above, G below 0
                                            0.0, 128.0 * s, 128.0 * s,                // every component negative
                                            NaNf, 128.0 * s, 128.0 * s},              // NaN luma
                                           3);
    IntImage<P> out(Size(3, 1), 3, sizeof(P) * 8, true);
    engine->YCbCrToRGB(odd, out);
    // Samples are interleaved as R, G, B. In the first pixel luma sits at black, so red is 0, the
    // raised Cb drives green below 0 and blue past the top.
    const P* p = out.data();
    EXPECT_EQ(p[0], P(0));
    EXPECT_EQ(p[1], P(0));
    EXPECT_EQ(p[2], c.top);
    EXPECT_EQ(p[3], P(0));
    EXPECT_EQ(p[4], P(0));
    EXPECT_EQ(p[5], P(0));
    // A NaN luma must come out as the top value in all three components, not as 0. The order of
    // the comparisons in a clamp decides which end a NaN lands on, so changing them can break
    // this.
    EXPECT_EQ(p[6], c.top);
    EXPECT_EQ(p[7], c.top);
    EXPECT_EQ(p[8], c.top);

    // Only three-channel host images: a grey or RGBA photograph is refused
    // before anything is written.
    for (unsigned int channels : {1u, 4u}) {
        IntImage<P> wrong(Size(2, 2), channels, sizeof(P) * 8, true);
        float l = -1.0f;
        expectStatus([&] { engine->RGBToYCbCr(wrong, l, chroma); }, "Incorrect parameters",
                     "RGBToYCbCr: image must have 3 channels", channels);
        // The -1 set above must survive, which shows that the check comes before the range outputs
        // are written.
        EXPECT_EQ(l, -1.0f);
        expectStatus([&] { engine->YCbCrToRGB(odd, wrong); }, "Incorrect parameters",
                     "YCbCrToRGB: output image must have 3 channels", channels);
    }
    // Two pixels of output for a three pixel source; the refusal must leave the zeros in place.
    IntImage<P> small(Size(2, 1), 3, sizeof(P) * 8, true);
    expectStatus([&] { engine->YCbCrToRGB(odd, small); }, "Incorrect parameters",
                 "YCbCrToRGB: output image must have the size of the YCbCr image", 0);
    EXPECT_EQ(small.data()[0], P(0));
    RawImage<float> grey(Size(3, 1), 1u);
    expectStatus([&] { engine->YCbCrToRGB(grey, out); }, "Incorrect parameters",
                 "YCbCrToRGB: YCbCr image must have 3 channels", 1);
}

TYPED_TEST(ImageEngineTest, YCbCrRangesClampAndRefusals) {
    checkYCbCrLimits<TypeParam, unsigned char>(this->engine);
    checkYCbCrLimits<TypeParam, unsigned short>(this->engine);
    checkYCbCrLimits<TypeParam, unsigned int>(this->engine);
}

TYPED_TEST(ImageEngineTest, YCbCrDocumentedValuesAndRoundTrips) {
    // White, black, mid grey and pure red.
    const unsigned char pixels8[] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 0, 0};
    IntImage<unsigned char> host(pixels8, Size(4, 1), 3, 8);
    float luma = 0.0f;
    float chroma = 0.0f;
    RawImage<float> ycc = this->engine->RGBToYCbCr(host, luma, chroma);
    // White is not clamped to the luma top 235.
    EXPECT_EQ(ycc.data()[0], 235.045f);
    EXPECT_EQ(ycc.data()[1], 128.0f);
    EXPECT_EQ(ycc.data()[2], 128.0f);
    // Red starts at element 9. Its expected values are 16 + 0.257 x 255 = 81.535, 128 - 0.148 x
    // 255 = 90.26 and 128 + 0.439 x 255 = 239.945.
    EXPECT_FLOAT_EQ(ycc.data()[9], 81.535f);
    EXPECT_FLOAT_EQ(ycc.data()[10], 90.26f);
    EXPECT_FLOAT_EQ(ycc.data()[11], 239.945f);

    IntImage<unsigned char> back(Size(4, 1), 3, 8, true);
    this->engine->YCbCrToRGB(ycc, back);
    // The round trip loses one level because the result is truncated. White has 219.045 above
    // black, times 1.164 gives about 254.97, stored as 254; grey 128 gives about 127.98, stored as
    // 127. The list covers the three neutral pixels only.
    const std::vector<int> expected = {254, 254, 254, 0, 0, 0, 127, 127, 127};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(back.data()[i], expected[i]) << i;

    const unsigned short white16[] = {65535, 65535, 65535};
    IntImage<unsigned short> host16(white16, Size(1, 1), 3, 16);
    RawImage<float> ycc16 = this->engine->RGBToYCbCr(host16, luma, chroma);
    IntImage<unsigned short> back16(Size(1, 1), 3, 16, true);
    this->engine->YCbCrToRGB(ycc16, back16);
    // The same loss at 16 bits: 65535 x 0.859 x 1.164 is about 65526.9, truncated to 65526.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back16.data()[i], 65526);

    // Zero pixels: empty result of the image's size.
    IntImage<unsigned char> none(Size(0, 3), 3, 8, true);
    RawImage<float> empty = this->engine->RGBToYCbCr(none, luma, chroma);
    EXPECT_EQ(empty.getSize(), Size(0, 3));
}

// ---- channels ------------------------------------------------------------------------

TYPED_TEST(ImageEngineTest, GetAndSetChannel) {
    using T = TypeParam;
    RawImage<T> image = makeImage<T>(2, 1, {1, 2, 3, 4, 5, 6}, 3);
    // Pixels are interleaved, so channel 2 of {1, 2, 3} and {4, 5, 6} is 3 and 6.
    EXPECT_EQ(elements<double>(this->engine->getChannel(image, 2)), (std::vector<double>{3, 6}));
    expectStatus([&] { this->engine->getChannel(image, 3); }, "Incorrect parameters",
                 "getChannel: Requested color channel was not found", 3);

    // The channel index is tested before the size.
    RawImage<T> tall = makeImage<T>(2, 2, {9, 9, 9, 9});
    // This channel image is wrong in size too, so the message tells which test ran first.
    expectStatus([&] { this->engine->setChannel(image, tall, 7); }, "Incorrect parameters",
                 "setChannel: Requested color channel was not found", 7);
    expectStatus([&] { this->engine->setChannel(image, tall, 1); }, "Incorrect parameters",
                 "setChannel: source image and channel must have the same size", 0);
    // Both refusals must come before the first write.
    EXPECT_EQ(elements<double>(image), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // A channel image without elements cannot supply the pixels.
    RawImage<T> hollow(Size(2, 1), 0u, false);
    // The size matches here and only the channel count is 0, yet the size message is the one
    // expected.
    expectStatus([&] { this->engine->setChannel(image, hollow, 1); }, "Incorrect parameters",
                 "setChannel: source image and channel must have the same size", 0);

    // Writes land in the shared block: a copy sees them.
    RawImage<T> copy = image;
    this->engine->setChannel(image, makeImage<T>(2, 1, {7, 8}), 1);
    EXPECT_EQ(elements<double>(copy), (std::vector<double>{1, 7, 3, 4, 8, 6}));
}

// ---- grey, averages, normalisation, precision ---------------------------------------------

TYPED_TEST(ImageEngineTest, GreyConversions) {
    using T = TypeParam;
    // The three weights add up to 1, so white should stay white. In double it does; with the
    // weights rounded to float the sum ends one step below 1, which is why the first expectation
    // depends on the precision.
    const double w0 = 0.298936021293776, w1 = 0.587043074451121, w2 = 0.114020904255103;
    RawImage<T> rgb = makeImage<T>(3, 1, {1, 1, 1, 0.5, 0.25, 0.125, NaNf, 0.5, 0.5}, 3);
    RawImage<T> grey = this->engine->toGrayscale(rgb);
    ASSERT_EQ(grey.getChannels(), 1u);
    if (this->isFloat)
        EXPECT_EQ(grey.data()[0], 0.99999994f);
    else
        EXPECT_EQ(grey.data()[0], 1.0);
    EXPECT_NEAR(grey.data()[1], w0 * 0.5 + w1 * 0.25 + w2 * 0.125, 1e-7);
    EXPECT_TRUE(std::isnan(grey.data()[2]));

    // A pixel with any component at or above 1 becomes exactly 1: the first has a 1.0 and the last
    // a 1.5. The second stops at 0.999 and gets the ordinary weighted sum, and a NaN is passed on.
    RawImage<T> clipped = this->engine->toGrayscaleClipped(
        makeImage<T>(4, 1, {0.5, 1.0, 0.2, 0.5, 0.999, 0.2, NaNf, 0.5, 0.5, 0.2, 1.5, 0.1}, 3));
    EXPECT_EQ(clipped.data()[0], T(1));
    EXPECT_NEAR(clipped.data()[1], w0 * 0.5 + w1 * 0.999 + w2 * 0.2, 1e-7);
    EXPECT_TRUE(std::isnan(clipped.data()[2]));
    EXPECT_EQ(clipped.data()[3], T(1));

    // The three-component readers refuse other channel counts.
    RawImage<T> one = makeImage<T>(2, 1, {3, 4});
    RawImage<T> four(Size(2, 1), 4u, true);
    expectStatus([&] { this->engine->toGrayscale(one); }, "Incorrect parameters",
                 "toGrayscale: image must have 3 channels", 1);
    expectStatus([&] { this->engine->toGrayscaleClipped(four); }, "Incorrect parameters",
                 "toGrayscaleClipped: image must have 3 channels", 4);
    expectStatus([&] { this->engine->averageInterleavedChannels(RawImage<T>(Size(2, 1), 2u)); },
                 "Incorrect parameters", "averageInterleavedChannels: image must have 1 or 3 channels", 2);

    // The plain mean without weights: (3 + 6 + 9) / 3 = 6.
    EXPECT_EQ(elements<double>(this->engine->averageInterleavedChannels(makeImage<T>(1, 1, {3, 6, 9}, 3))),
              (std::vector<double>{6}));
    RawImage<T> oneCopy = this->engine->averageInterleavedChannels(one);
    // A one-channel input needs no averaging, but the result must still be a separate block so
    // that writing to it cannot change the source.
    EXPECT_FALSE(oneCopy.sharesBlockWith(one));
    EXPECT_EQ(elements<double>(oneCopy), (std::vector<double>{3, 4}));

    expectStatus([&] { this->engine->toRGB(rgb); }, "Incorrect parameters",
                 "toRGB: source image must be in grayscale", 0);
    // Each grey value is repeated in three adjacent elements.
    RawImage<T> expanded = this->engine->toRGB(one);
    EXPECT_EQ(expanded.getChannels(), 3u);
    EXPECT_EQ(elements<double>(expanded), (std::vector<double>{3, 3, 3, 4, 4, 4}));
}

TYPED_TEST(ImageEngineTest, AverageChannels) {
    using T = TypeParam;
    std::deque<RawImage<T>> list{makeImage<T>(2, 1, {1, 2})};
    RawImage<T> copy = this->engine->averageChannels(list);
    EXPECT_FALSE(copy.sharesBlockWith(list[0]));
    copy.data()[0] = 5;
    EXPECT_EQ(list[0].data()[0], T(1));

    list.push_back(makeImage<T>(2, 1, {4, 5}));
    // A list of one image is copied, but two images or none end in std::out_of_range and not in a
    // Status, so a caller that catches only Status would miss it.
    EXPECT_THROW(this->engine->averageChannels(list), std::out_of_range);
    EXPECT_THROW(this->engine->averageChannels(std::deque<RawImage<T>>{}), std::out_of_range);

    list.push_back(makeImage<T>(2, 1, {7, 11}));
    list.push_back(makeImage<T>(2, 1, {100, 100}));  // past the third: ignored
    RawImage<T> mean = this->engine->averageChannels(list);
    // Element by element over the first three images: (1 + 4 + 7) / 3 = 4 and (2 + 5 + 11) / 3 =
    // 6. Counting the fourth image would raise both.
    EXPECT_EQ(elements<double>(mean), (std::vector<double>{4, static_cast<double>(static_cast<T>(18.0 / 3.0))}));

    // Images smaller than the first are refused instead of being over-read.
    list[2] = makeImage<T>(1, 1, {1});
    expectStatus([&] { this->engine->averageChannels(list); }, "Incorrect parameters",
                 "averageChannels: every image must hold the first image's pixel count", 0);
}

TYPED_TEST(ImageEngineTest, Normalisation) {
    using T = TypeParam;
    EXPECT_EQ(elements<double>(this->engine->normalizeToUnitSum(makeImage<T>(2, 1, {1, 3}))),
              (std::vector<double>{0.25, 0.75}));
    // A sum of zero gives zeros instead of a division, and the result has one channel although the
    // input had three.
    RawImage<T> zeros = this->engine->normalizeToUnitSum(RawImage<T>(Size(2, 2), 3u, true));
    EXPECT_EQ(zeros.getChannels(), 1u);
    EXPECT_EQ(zeros.getSize(), Size(2, 2));
    EXPECT_EQ(elements<double>(zeros), (std::vector<double>(4, 0.0)));
    // Values that cancel, 1 and -1, also sum to zero and take the same path, so both elements
    // become 0.
    EXPECT_EQ(elements<double>(this->engine->normalizeToUnitSum(makeImage<T>(2, 1, {1, -1}))),
              (std::vector<double>{0, 0}));

    // The images differ in size and each is divided by its own sum: 2 / 2 = 1, the zero image
    // stays zero, and {1, 4} becomes {0.2, 0.8}.
    BatchImage<T> batch(Size(3, 1), std::vector<RawImage<T>>{makeImage<T>(1, 1, {2}),
                                                              makeImage<T>(2, 1, {0, 0}),
                                                              makeImage<T>(2, 1, {1, 4})});
    BatchImage<T> unit = this->engine->normalizeBatchToUnitSum(batch);
    EXPECT_EQ(unit.size, Size(3, 1));
    ASSERT_EQ(unit.images.size(), 3u);
    EXPECT_EQ(elements<double>(unit.images[0]), (std::vector<double>{1}));
    EXPECT_EQ(elements<double>(unit.images[1]), (std::vector<double>{0, 0}));
    expectNear(elements<double>(unit.images[2]), {0.2, 0.8});
}

TYPED_TEST(ImageEngineTest, NormalizeByMaxAbs) {
    using T = TypeParam;
    std::vector<RawImage<T>> none;
    // An empty list is accepted and nothing happens, unlike a list of zeros further down.
    this->engine->normalizeByMaxAbs(none);
    EXPECT_TRUE(none.empty());

    // The dominant element is negative: the images are divided by its magnitude.
    std::vector<RawImage<T>> images{makeImage<T>(3, 1, {1, -5, 2.5}), makeImage<T>(2, 1, {2, 1})};
    RawImage<T> before = images[0];
    // One divisor serves the whole list: the largest magnitude is 5, in the first image, so the
    // second becomes 2 / 5 = 0.4 and 1 / 5 = 0.2. The relative scale between the images is kept.
    this->engine->normalizeByMaxAbs(images);
    expectNear(elements<double>(images[0]), {0.2, -1, 0.5});
    expectNear(elements<double>(images[1]), {0.4, 0.2});
    EXPECT_EQ(elements<double>(before), (std::vector<double>{1, -5, 2.5}));  // replaced, not overwritten

    std::vector<RawImage<T>> zero{RawImage<T>(Size(2, 1), 1u, true), RawImage<T>(Size(1, 1), 1u, true)};
    RawImage<T> first = zero[0];
    // Here an all-zero input is an error, whereas normalizeToUnitSum answers it with zeros.
    expectStatus([&] { this->engine->normalizeByMaxAbs(zero); }, "Cannot divide by zero", "", 0);
    // After the failure the list still refers to its old blocks, so no image was replaced before
    // the check.
    EXPECT_TRUE(zero[0].sharesBlockWith(first));
}

TYPED_TEST(ImageEngineTest, PrecisionSharing) {
    using T = TypeParam;
    RawImage<T> image = makeImage<T>(2, 1, {0.1, 2});
    RawImage<float> single = this->engine->toSinglePrecision(image);
    EXPECT_EQ(single.data()[0], 0.1f);
    // A write through the converted image shows whether a block is shared. The float engine hands
    // out the same block, so the source changes as well; the double engine has to convert into a
    // new one.
    single.data()[1] = 9.0f;
    RawImage<T> back = this->engine->fromSinglePrecision(single);
    if (this->isFloat) {
        EXPECT_EQ(image.data()[1], T(9));  // one block throughout
        EXPECT_TRUE(back.sharesBlockWith(image));
    } else {
        EXPECT_EQ(image.data()[1], T(2));
        // Passing through float is not undone: 0.1 comes back as the widened float, about
        // 0.1000000015.
        EXPECT_EQ(back.data()[0], static_cast<double>(0.1f));
        EXPECT_EQ(back.data()[1], 9.0);
    }
}

// ---- dilation --------------------------------------------------------------------------

struct DilateCase {
    std::string name;
    unsigned int width, height, maskWidth, maskHeight;
    // One byte for each mask cell in row order; a nonzero byte includes that neighbour in the
    // maximum.
    std::vector<unsigned char> mask;
    std::vector<float> source, expected;
};

// Image values are single precision (nine digits in the file).
std::vector<DilateCase> loadDilateCases() {
    std::vector<DilateCase> cases;
    for (const FixtureCase& f : readFixtureCases("image_dilate.txt")) {
        // Width and height of the image, then of the mask.
        const std::vector<double>& size = f["size"];
        if (size.size() != 4) continue;
        DilateCase c{f.name,
                     static_cast<unsigned int>(size[0]),
                     static_cast<unsigned int>(size[1]),
                     static_cast<unsigned int>(size[2]),
                     static_cast<unsigned int>(size[3]),
                     {},
                     {},
                     {}};
        for (double m : f["mask"]) c.mask.push_back(static_cast<unsigned char>(m));
        c.source.assign(f["source"].begin(), f["source"].end());
        c.expected.assign(f["expected"].begin(), f["expected"].end());
        const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
        // The tests index these vectors by the sizes without further checks, so a case whose
        // lengths disagree is reported and left out.
        if (c.mask.size() != static_cast<std::size_t>(c.maskWidth) * c.maskHeight || c.source.size() != n ||
            c.expected.size() != n) {
            ADD_FAILURE() << "malformed dilation case " << c.name;
            continue;
        }
        cases.push_back(c);
    }
    // With no cases the comparison loop would run zero times and pass.
    EXPECT_FALSE(cases.empty());
    return cases;
}

// The loop writes bytes.size() elements into a block sized by w and h, so the vector must hold
// exactly w x h values.
RawImage<unsigned char> makeMask(unsigned int w, unsigned int h, const std::vector<unsigned char>& bytes) {
    RawImage<unsigned char> mask(Size(w, h), 1u, false);
    for (std::size_t i = 0; i < bytes.size(); ++i) mask.data()[i] = bytes[i];
    return mask;
}

TYPED_TEST(ImageEngineTest, DilateMatchesOpenCV) {
    using T = TypeParam;
    for (const DilateCase& c : loadDilateCases()) {
        SCOPED_TRACE(c.name);
        const RawImage<unsigned char> mask = makeMask(c.maskWidth, c.maskHeight, c.mask);
        RawImage<T> image(Size(c.width, c.height));
        for (std::size_t i = 0; i < c.source.size(); ++i) image.data()[i] = c.source[i];
        const std::vector<double> expected(c.expected.begin(), c.expected.end());

        // as_const picks the overload that returns a new image. Called on a non-const image,
        // dilate works on its argument, as further down.
        RawImage<T> out = this->engine->dilate(std::as_const(image), mask);
        EXPECT_EQ(elements<double>(out), expected);
        EXPECT_EQ(elements<double>(image), std::vector<double>(c.source.begin(), c.source.end()));

        // Copies share their block, so in single precision the in-place call below also overwrites
        // image. The check that the source is untouched therefore has to come before it.
        RawImage<T> inPlace = image;
        RawImage<T> sharer = inPlace;
        this->engine->dilate(inPlace, mask);
        EXPECT_EQ(elements<double>(inPlace), expected);
        // The float engine dilates in the argument's block; the double engine
        // re-points the argument to a new block.
        EXPECT_EQ(inPlace.sharesBlockWith(sharer), this->isFloat);
        EXPECT_EQ(elements<double>(sharer) == expected, this->isFloat);
    }
}

TYPED_TEST(ImageEngineTest, DilateSmallCasesAndStageFailures) {
    using T = TypeParam;
    // One bright pixel in a corner grows into a 2 x 2 square under a 3 x 3 element.
    RawImage<T> dark(Size(4, 3), T(0));
    dark.data()[0] = 7;
    RawImage<T> grown = this->engine->dilate(std::as_const(dark), makeMask(3, 3, std::vector<unsigned char>(9, 1)));
    EXPECT_EQ(elements<double>(grown), (std::vector<double>{7, 7, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0}));

    // A 1 x 1 element: unchanged in single precision, rounded to it in double.
    RawImage<T> tenth = makeImage<T>(2, 1, {0.1, -3});
    // The double engine dilates in single precision, so even a mask that changes nothing turns 0.1
    // into 0.1f.
    RawImage<T> same = this->engine->dilate(std::as_const(tenth), makeMask(1, 1, {1}));
    EXPECT_EQ(elements<double>(same), (std::vector<double>{static_cast<double>(0.1f), -3}));

    // Each morphology stage has its own failure; the in-place argument keeps its pixels.
    RawImage<unsigned char> emptyMask(Size(0, 0), 1u, false);
    // The stages run in the order size, initialisation, dilation. A mask without cells already
    // fails in the first.
    expectStatus([&] { this->engine->dilate(std::as_const(tenth), emptyMask); }, "Calculation error",
                 "MorphologyGetSize: Error occurred during computing size of the morphology state structure.",
                 kSizeErrorCode);
    // A 2 x 2 mask has a valid size, but with no cell set it is refused at initialisation.
    expectStatus([&] { this->engine->dilate(tenth, makeMask(2, 2, {0, 0, 0, 0})); }, "Calculation error",
                 "MorphologyInit: Error occurred during morphology state structure initialization",
                 platform::statusCode(platform::StsZeroMaskErr));
    EXPECT_EQ(elements<double>(tenth), (std::vector<double>{static_cast<T>(0.1), -3}));
    // The mask is valid here and the image has no rows, so only the last stage can refuse.
    RawImage<T> flat(Size(3, 0));
    expectStatus([&] { this->engine->dilate(flat, makeMask(1, 1, {1})); }, "Calculation error",
                 "DilateBorderReplicate: Error occurred during image dilation", kSizeErrorCode);
}

// The platform routine on its own: refusals of the dilation stage, and in-place
// equal to out-of-place for both paths.
TEST(Morphology, DilationStageRefusalsAndInPlace) {
    // Read as 2 wide and 3 high in the loop below, where mw and mh are chosen by comparing
    // pointers.
    const unsigned char rect[6] = {1, 1, 1, 1, 1, 1};
    const unsigned char cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    std::size_t bytes = 0;
    // The state is sized for a row width of 5 and this mask. Both must be the same in the
    // initialisation call.
    ASSERT_EQ(platform::morphologyStateSize(5, cross, 3, 3, &bytes), platform::StsNoErr);
    std::vector<unsigned char> state(bytes);
    float img[20];
    // Multiples of 7 modulo 11 run 0, 7, 3, 10, 6, ..., and do not repeat within 11 steps, so
    // neighbouring pixels differ and a wrong neighbour shows.
    for (int i = 0; i < 20; ++i) img[i] = static_cast<float>((i * 7) % 11);
    float out[20];
    using P = platform::Plane<float>;
    // The state is captured by reference because the loop below resizes it; its address is looked
    // up on each call.
    auto dilate = [&state](P src, P dst, int border = platform::BorderReplicate) {
        return platform::dilateBorderReplicate(src, dst, border, state.data());
    };
    // The buffer is still all zeros, and the routine must recognise that no initialisation has
    // run. A plane is given as data, width, height and row step.
    EXPECT_EQ(dilate(P{img, 5, 4, 5}, P{out, 5, 4, 5}),
              platform::StsContextErr);  // not initialised
    ASSERT_EQ(platform::morphologyInit(5, cross, 3, 3, 1, 1, state.data()), platform::StsNoErr);
    // Valid anchors in a mask 3 wide are 0 to 2.
    EXPECT_EQ(platform::morphologyInit(5, cross, 3, 3, 3, 1, state.data()), platform::StsAnchorErr);
    // Initialised again after the refused call, so that the refusals below come from the planes
    // and not from the state.
    ASSERT_EQ(platform::morphologyInit(5, cross, 3, 3, 1, 1, state.data()), platform::StsNoErr);
    // A row step of 4 is shorter than the width of 5.
    EXPECT_EQ(dilate(P{img, 5, 4, 4}, P{out, 5, 4, 5}),
              platform::StsStepErr);
    EXPECT_EQ(dilate(P{img, 5, 3, 5}, P{out, 5, 4, 5}),
              platform::StsSizeErr);  // planes of different sizes
    EXPECT_EQ(dilate(P{img, 5, 4, 5}, P{out, 5, 4, 5}, 0), platform::StsBorderErr);
    // 6 x 3 needs 18 of the 20 floats, so the buffers are large enough and only the width of 6
    // against 5 is wrong.
    EXPECT_EQ(dilate(P{img, 6, 3, 6}, P{out, 6, 3, 6}),
              platform::StsSizeErr);  // wider than the state's region
    EXPECT_EQ(dilate(P{nullptr, 5, 4, 5}, P{out, 5, 4, 5}),
              platform::StsNullPtrErr);

    for (const unsigned char* mask : {rect, cross}) {
        const bool isRect = mask == rect;
        const unsigned int mw = isRect ? 2 : 3, mh = isRect ? 3 : 3;
        ASSERT_EQ(platform::morphologyStateSize(5, mask, mw, mh, &bytes), platform::StsNoErr);
        state.assign(bytes, 0);
        ASSERT_EQ(platform::morphologyInit(5, mask, mw, mh, mw / 2, mh / 2, state.data()), platform::StsNoErr);
        ASSERT_EQ(dilate(P{img, 5, 4, 5}, P{out, 5, 4, 5}),
                  platform::StsNoErr);
        float same[20];
        std::copy(img, img + 20, same);
        // Source and destination are the same memory, so a row already dilated must not be read
        // again as input for the next one. Any difference from the separate output means that this
        // happened.
        ASSERT_EQ(dilate(P{same, 5, 4, 5}, P{same, 5, 4, 5}),
                  platform::StsNoErr);
        EXPECT_TRUE(std::equal(out, out + 20, same)) << (isRect ? "rectangle" : "cross");
    }
}

// Dilation by bands on the thread team: every mask form gives the bits of one
// band (NaNs included) and the brute-force maximum over replicated borders.
TEST(Morphology, BandsOnTheThreadTeamMatchOneBandAndTheDirectMaximum) {
    const unsigned int w = 1100, h = 703;  // enough work for several bands; a last band of a partial block
    oracle::Random random(41);
    std::vector<float> img(static_cast<std::size_t>(w) * h);
    for (float& v : img) v = static_cast<float>(random.uniform());
    std::vector<float> withNaN = img;
    // 776 NaNs are scattered through the image, 997 being unrelated to the row width, so they fall
    // in different columns and near band borders.
    for (std::size_t i = 0; i < withNaN.size(); i += 997) withNaN[i] = NaNf;

    const std::vector<unsigned char> full(7 * 7, 1), row(9, 1);
    const std::vector<unsigned char> cross = {0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0};  // 3 x 5
    const struct {
        const char* name;
        const std::vector<unsigned char>* mask;
        // Mask size, then the anchor cell. The 9 x 1 mask is anchored at its last cell, so its
        // window runs from x - 8 to x and a mix-up of left and right would show.
        unsigned int mw, mh, ax, ay;
    } masks[] = {{"7 x 7", &full, 7, 7, 3, 3}, {"9 x 1", &row, 9, 1, 8, 0}, {"3 x 5 cross", &cross, 3, 5, 1, 1}};

    const int threads = omp_get_max_threads();
    // Reports 8 hardware threads whatever the machine has. The setting is global, like the OpenMP
    // thread count, so both are put back at the end of the test.
    platform::setHardwareThreadCountFunction([]() -> unsigned int { return 8; });
    for (const auto& m : masks) {
        SCOPED_TRACE(m.name);
        std::size_t bytes = 0;
        ASSERT_EQ(platform::morphologyStateSize(w, m.mask->data(), m.mw, m.mh, &bytes), platform::StsNoErr);
        std::vector<unsigned char> state(bytes);
        ASSERT_EQ(platform::morphologyInit(w, m.mask->data(), m.mw, m.mh, m.ax, m.ay, state.data()), platform::StsNoErr);
        auto dilate = [&](const std::vector<float>& src, int team) {
            omp_set_num_threads(team);
            std::vector<float> out(src.size());
            EXPECT_EQ(platform::dilateBorderReplicate(platform::densePlane(src.data(), w, h),
                                                      platform::densePlane(out.data(), w, h),
                                                      platform::BorderReplicate, state.data()),
                      platform::StsNoErr);
            return out;
        };
        // The bytes are compared because NaN results would fail an ordinary equality even when
        // both runs agree.
        const std::vector<float> one = dilate(withNaN, 1), team = dilate(withNaN, 8);
        EXPECT_EQ(std::memcmp(one.data(), team.data(), one.size() * sizeof(float)), 0);

        const std::vector<float> got = dilate(img, 8);
        // The direct maximum costs up to 49 reads for each pixel, so only every seventh row is
        // checked, but across its full width.
        for (unsigned int y = 0; y < h; y += 7)
            for (unsigned int x = 0; x < w; ++x) {
                float want = -1;
                for (unsigned int i = 0; i < m.mh; ++i)
                    for (unsigned int j = 0; j < m.mw; ++j) {
                        if ((*m.mask)[i * m.mw + j] == 0) continue;
                        // Clamping the coordinate is what replicating the border means: for y = 0,
                        // i = 0 and an anchor row of 3 the position -3 becomes row 0. The casts to
                        // int come first, as the unsigned difference would wrap to a huge value.
                        const int yy = std::clamp(static_cast<int>(y + i) - static_cast<int>(m.ay), 0, int(h) - 1);
                        const int xx = std::clamp(static_cast<int>(x + j) - static_cast<int>(m.ax), 0, int(w) - 1);
                        want = std::max(want, img[static_cast<std::size_t>(yy) * w + xx]);
                    }
                ASSERT_EQ(got[static_cast<std::size_t>(y) * w + x], want) << x << ", " << y;
            }
    }
    platform::setHardwareThreadCountFunction(nullptr);
    omp_set_num_threads(threads);
}

// ---- sRGB curves ---------------------------------------------------------------------------

TYPED_TEST(ImageEngineTest, GammaCurves) {
    using T = TypeParam;
    RawImage<T> image = makeImage<T>(7, 1, {0.0031308, 1.0, 2.0, -0.5, NaNf, 0.5, 0.0});
    RawImage<T> copy = image;
    RawImage<T> result = this->engine->gammaCompress(image);
    // The curve is applied in place and the returned image refers to the argument's block, so a
    // caller who needs the linear values has to copy them first.
    EXPECT_TRUE(result.sharesBlockWith(image));
    const T* p = copy.data();  // the argument's block holds the new values
    if (this->isFloat) {
        EXPECT_FLOAT_EQ(p[0], 0.040449936f);  // linear branch at the threshold
        // Input 2.0 is clamped to 1 and so matches the element before it. The curve's last
        // subtraction, 1.055 - 0.055, rounds to one step below 1 in either precision.
        EXPECT_EQ(p[1], 0.99999994f);
        EXPECT_EQ(p[2], 0.99999994f);
        EXPECT_FLOAT_EQ(p[5], 0.735356983f);
    } else {
        // The threshold itself belongs to the linear branch: 12.92 x 0.0031308 is about 0.04045.
        EXPECT_EQ(p[0], 12.92 * 0.0031308);
        EXPECT_EQ(p[1], 0.9999999999999999);
        EXPECT_EQ(p[2], 0.9999999999999999);
        EXPECT_DOUBLE_EQ(p[5], 0.7353569830524495);
    }
    // Negative input is clamped to 0 before the curve, while NaN passes through.
    EXPECT_EQ(p[3], T(0));
    EXPECT_TRUE(std::isnan(p[4]));
    EXPECT_EQ(p[6], T(0));

    RawImage<T> rgb = makeImage<T>(2, 1, {0.04045, 1.0, 2.0, -1.0, NaNf, 0.5}, 3);
    this->engine->gammaDecompress(rgb);
    if (this->isFloat)
        EXPECT_FLOAT_EQ(rgb.data()[0], 0.0031308049535603713f);
    else
        EXPECT_DOUBLE_EQ(rgb.data()[0], 0.04045 / 12.92);
    EXPECT_EQ(rgb.data()[1], T(1));
    EXPECT_EQ(rgb.data()[2], T(1));
    EXPECT_EQ(rgb.data()[3], T(0));
    EXPECT_TRUE(std::isnan(rgb.data()[4]));
    // The power branch: ((0.5 + 0.055) / 1.055) to the power 2.4 is about 0.21404.
    EXPECT_NEAR(rgb.data()[5], 0.21404114048223255, 1e-7);

    // Slot 20 touches width x height elements, slot 21 all of them.
    const std::vector<double> half(6, 0.5);
    RawImage<T> first = makeImage<T>(2, 1, half, 3);
    this->engine->gammaCompress(first);
    const std::vector<double> firstValues = elements<double>(first);
    EXPECT_NE(firstValues[1], 0.5);
    // For a 2 x 1 image with three channels only the first two of six elements are converted, not
    // two whole pixels. Interleaved colour data needs gammaCompressAllElements.
    EXPECT_EQ(std::vector<double>(firstValues.begin() + 2, firstValues.end()), std::vector<double>(4, 0.5));
    RawImage<T> all = makeImage<T>(2, 1, half, 3);
    this->engine->gammaCompressAllElements(all);
    EXPECT_EQ(elements<double>(all), std::vector<double>(6, firstValues[0]));

    for (unsigned int channels : {1u, 4u}) {
        RawImage<T> wrong = makeImage<T>(1, 1, std::vector<double>(channels, 0.5), channels);
        expectStatus([&] { this->engine->gammaDecompress(wrong); }, "Incorrect configuration parameters",
                     "Gamma decompression is only supported for 3-component pixel data", 0);
        // The channel check runs before any element is changed.
        EXPECT_EQ(elements<double>(wrong), std::vector<double>(channels, 0.5));
    }
}

// Decoding gives the bits of the curve's formula for every working value of
// an 8- or 16-bit sample, for the values next to them and for -0.
TYPED_TEST(ImageEngineTest, GammaDecodingOfSampleValuesHasTheFormulasBits) {
    using T = TypeParam;
    // The reference for the decoder. Constants are first rounded to T, the arithmetic runs in
    // double, and the results are rounded back to T, the base before the power as well. Another
    // order of roundings can change the last bit, which the comparison would report.
    const auto curve = [](T x) {
        const T v = x < T(0) ? T(0) : x > T(1) ? T(1) : x;
        if (v <= T(0.04045)) return static_cast<T>(static_cast<double>(v) / static_cast<double>(T(12.92)));
        const T base = static_cast<T>((static_cast<double>(v) + static_cast<double>(T(0.055))) /
                                      static_cast<double>(T(1.055)));
        return static_cast<T>(std::pow(static_cast<double>(base), static_cast<double>(T(2.4))));
    };
    std::vector<T> values;
    for (unsigned int j = 0; j <= 65535; ++j) {
        const T v = static_cast<T>(static_cast<double>(j) / 65535.0);
        // Each sample is followed by its next larger and next smaller neighbour, so an answer
        // stored for a sample must not be given for a value that merely lies close to it. At the
        // ends the neighbours fall outside 0 to 1 and test the clamp.
        values.insert(values.end(), {v, std::nextafter(v, T(2)), std::nextafter(v, T(-1))});
    }
    for (unsigned int k = 0; k <= 255; ++k) values.push_back(static_cast<T>(static_cast<double>(k) / 255.0));
    values.push_back(T(-0.0));
    // Decoding accepts three channels only, so the length is rounded up to a multiple of 3: 196608
    // + 256 + 1 = 196865 values get one 0.5 as padding.
    values.resize((values.size() + 2) / 3 * 3, T(0.5));
    RawImage<T> rgb(Size(static_cast<unsigned int>(values.size() / 3), 1), 3u);
    std::copy(values.begin(), values.end(), rgb.data());
    this->engine->gammaDecompress(rgb);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const T want = curve(values[i]);
        // Comparing bytes separates -0 from 0, which == would not. The formula keeps the sign,
        // since -0 is not below 0 and -0 / 12.92 is -0.
        ASSERT_EQ(std::memcmp(&rgb.data()[i], &want, sizeof(T)), 0) << i << ": " << values[i];
    }
}

// ---- folds, cube layouts, channel maximum, mirror ---------------------------------------------

TYPED_TEST(ImageEngineTest, FoldAndUnfold) {
    using T = TypeParam;
    BatchImage<T> q = this->engine->fold(makeImage<T>(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(q.size, Size(2, 2));
    ASSERT_EQ(q.images.size(), 4u);
    // Quadrants in the order top left, top right, bottom left, bottom right. The right ones are
    // reversed, so {3, 4} becomes {4, 3} and each row starts at the outer edge.
    const std::vector<std::vector<double>> expected{{1, 2}, {4, 3}, {5, 6}, {8, 7}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.images[i].getSize(), Size(2, 1));
        EXPECT_EQ(elements<double>(q.images[i]), expected[i]) << i;
    }

    // 4 x 6: quadrants of odd height 3.
    std::vector<double> values(24);
    for (int i = 0; i < 24; ++i) values[i] = i;
    values[13] = NaNf;
    RawImage<T> source = makeImage<T>(4, 6, values);
    BatchImage<T> tall = this->engine->fold(source);
    // Lower quadrants are also turned upside down, which the first case cannot show with quadrants
    // one row high. Row 0 comes from source row 5 and row 1 from row 4, whose first value is 4 x 4
    // = 16.
    EXPECT_EQ(elements<double>(tall.images[2]).at(2), 16.0);  // row 1 of image 2: left half of source row 4
    EXPECT_EQ(elements<double>(tall.images[3]).at(0), 23.0);  // row 0 of image 3: right half of row 5, reversed
    EXPECT_EQ(elements<double>(tall.images[3]).at(1), 22.0);
    RawImage<T> back = this->engine->unfold(tall);
    const std::vector<double> round = elements<double>(back);
    EXPECT_EQ(back.getSize(), Size(4, 6));
    for (int i = 0; i < 24; ++i) {
        if (i == 13)
            EXPECT_TRUE(std::isnan(round[i]));
        else
            EXPECT_EQ(round[i], values[i]) << i;
    }
    EXPECT_EQ(elements<double>(source)[5], 5.0);  // the source is left alone

    // Only images 0 to 3 are read, whatever the grid says.
    BatchImage<T> wide(Size(4, 1), tall.images);
    const std::vector<double> wideBack = elements<double>(this->engine->unfold(wide));
    EXPECT_EQ(wideBack[0], round[0]);
    EXPECT_EQ(wideBack[23], round[23]);

    // An odd side has no equal halves, so either odd dimension is refused.
    for (const Size odd : {Size(5, 4), Size(4, 5)})
        expectStatus([&] { this->engine->fold(RawImage<T>(odd)); }, "Fold", "Image has to be even sized", 0);
    BatchImage<T> three(Size(3, 1), std::vector<RawImage<T>>(3, RawImage<T>(Size(1, 1), T(1))));
    expectStatus([&] { this->engine->unfold(three); }, "Incorrect parameters",
                 "unfold: batch must hold four images", 3);
}

TYPED_TEST(ImageEngineTest, CubeLayouts) {
    using T = TypeParam;
    std::vector<RawImage<T>> six;
    // Image i holds 10i and 10i + 1, so a value names both its image and its pixel.
    for (int i = 0; i < 6; ++i) six.push_back(makeImage<T>(2, 1, {10.0 * i, 10.0 * i + 1}));
    RawImage<T> cube = this->engine->Cubify(BatchImage<T>(Size(3, 2), six));
    EXPECT_EQ(cube.getChannels(), 6u);
    // Channels follow the grid column by column: with 3 columns and 2 rows the image order is 0,
    // 3, 1, 4, 2, 5, so the first pixel reads 0, 30, 10, 40, 20, 50.
    EXPECT_EQ(elements<double>(cube), (std::vector<double>{0, 30, 10, 40, 20, 50, 1, 31, 11, 41, 21, 51}));
    // UnCubify must be given the same grid. The channel count alone does not tell 3 x 2 from 2 x
    // 3, and the images would come back in another order.
    BatchImage<T> unpacked = this->engine->UnCubify(cube, Size(3, 2));
    EXPECT_EQ(unpacked.size, Size(3, 2));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(elements<double>(unpacked.images[i]), elements<double>(six[i])) << i;

    std::vector<RawImage<T>> four(six.begin(), six.begin() + 4);
    EXPECT_EQ(elements<double>(this->engine->Cubify(BatchImage<T>(Size(2, 2), four))),
              (std::vector<double>{0, 20, 10, 30, 1, 21, 11, 31}));
    // The grid decides how many images are packed: one cell takes the first and ignores the other
    // three.
    EXPECT_EQ(elements<double>(this->engine->Cubify(BatchImage<T>(Size(1, 1), four))), elements<double>(six[0]));

    RawImage<T> three = makeImage<T>(1, 1, {4, 5, 6}, 3);
    BatchImage<T> column = this->engine->UnCubify(three, Size(1, 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(elements<double>(column.images[i]), (std::vector<double>{4.0 + i}));
    // Four cells against three channels.
    expectStatus([&] { this->engine->UnCubify(three, Size(2, 2)); }, "Incorrect configuration parameters",
                 "UnCubify: arraySize and source channels number should match", 0);

    // A size mismatch raised inside the parallel loop reaches the caller.
    four[3] = makeImage<T>(1, 1, {1});
    // An exception must not leave an OpenMP parallel region, or the program ends. The failure has
    // to be caught inside the loop and raised again after it, with its Status intact.
    expectStatus([&] { this->engine->Cubify(BatchImage<T>(Size(2, 2), four)); }, "Incorrect parameters",
                 "setChannel: source image and channel must have the same size", 0);
    // Six cells but four images; the number expected with the Status is the image count.
    expectStatus([&] { this->engine->Cubify(BatchImage<T>(Size(3, 2), four)); }, "Incorrect parameters",
                 "Cubify: batch holds fewer images than its grid has cells", 4);
    expectStatus([&] { this->engine->Cubify(BatchImage<T>(Size(0, 2), four)); }, "Incorrect parameters",
                 "Cubify: grid must not be empty", 0);
    expectStatus([&] { this->engine->Cubify(BatchImage<T>()); }, "Incorrect parameters",
                 "Cubify: grid must not be empty", 0);
}

TYPED_TEST(ImageEngineTest, MaxChannels) {
    using T = TypeParam;
    const std::vector<double> m = elements<double>(this->engine->maxChannels(
        makeImage<T>(4, 1, {1, 5, 3, -3, -1, -2, NaNf, 1, 2, 1, NaNf, 0}, 3)));
    // The second pixel is all negative and must give -1, so the search cannot start from 0. A NaN
    // in the first channel stays the result, while one in a later channel is passed over: {1, NaN,
    // 0} gives 1.
    EXPECT_EQ(m[0], 5.0);
    EXPECT_EQ(m[1], -1.0);
    EXPECT_TRUE(std::isnan(m[2]));
    EXPECT_EQ(m[3], 1.0);
    RawImage<T> one = makeImage<T>(2, 1, {1, 2});
    // With one channel the maximum is the image itself, but it must come back as a separate block.
    RawImage<T> copy = this->engine->maxChannels(one);
    copy.data()[0] = 9;
    EXPECT_EQ(one.data()[0], T(1));
}

TYPED_TEST(ImageEngineTest, MirrorMatchesNumpyFlip) {
    using T = TypeParam;
    // Values are single precision (nine digits in the file).
    const auto singles = [](const std::vector<double>& values) {
        // The file's decimals are rounded to float and widened again, so both precisions start
        // from the same values and can be compared with equality.
        std::vector<double> rounded;
        for (double v : values) rounded.push_back(static_cast<float>(v));
        return rounded;
    };
    int count = 0;
    for (const FixtureCase& c : readFixtureCases("image_mirror.txt")) {
        SCOPED_TRACE(c.name);
        // Width, height and mirror mode.
        const std::vector<double>& params = c["params"];
        ASSERT_EQ(params.size(), 3u);
        const auto w = static_cast<unsigned int>(params[0]), h = static_cast<unsigned int>(params[1]);
        const int mode = static_cast<int>(params[2]);
        const std::vector<double> source = singles(c["source"]), expected = singles(c["expected"]);
        RawImage<T> image = makeImage<T>(w, h, source);
        RawImage<T> flipped = this->engine->mirror(image, mode);
        EXPECT_EQ(elements<double>(flipped), expected);
        // Every mode is its own inverse, so mirroring twice must restore the source exactly.
        EXPECT_EQ(elements<double>(this->engine->mirror(flipped, mode)), source);
        ++count;
    }
    // Without this a fixture file holding no cases would pass.
    EXPECT_GT(count, 0);
    RawImage<T> image = makeImage<T>(2, 1, {1, 2});
    // The rejected mode is reported as an unsigned number, so -1 is expected as 4294967295.
    for (int bad : {3, -1})
        expectStatus([&] { this->engine->mirror(image, bad); }, "Incorrect parameters",
                     "mirror: mode must be 0, 1 or 2", static_cast<unsigned int>(bad));
}

}  // namespace
