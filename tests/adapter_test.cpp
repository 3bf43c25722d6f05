/*
 * Checks an image adapter for float and double against 8, 16 and 32-bit unsigned samples:
 * conversion to real values and back, access to single channels, cutting and copying of regions.
 * The tests build small images whose samples are listed or count up in storage order, so that an
 * expected value follows from its position. Refused calls are caught as a thrown status and
 * compared with the expected texts, and the tests that write into an existing image then check
 * that the refusals left it unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "Calculation/ImageAdapter.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

// A typed test takes one type per instance, so the precision and the sample type travel together
// in this one.
template <typename TT, typename PP>
struct Pair {
    using T = TT;
    using P = PP;
};

template <typename Param>
class Adapter : public ::testing::Test {
protected:
    using T = typename Param::T;
    using P = typename Param::P;
    // A double holds the largest value of each sample type exactly, 4294967295 included.
    static constexpr double top = static_cast<double>(std::numeric_limits<P>::max());

    // The caller must supply width x height x channels samples; the count is not checked here. The
    // depth follows from the sample type, e.g. 16 bits for a two-byte P.
    static IntImage<P> hostImage(Size size, unsigned int channels, const std::vector<P>& samples) {
        return IntImage<P>(samples.data(), size, channels, sizeof(P) * 8);
    }
    // Samples 0, 1, 2, ... in storage order.
    static IntImage<P> ramp(Size size, unsigned int channels) {
        std::vector<P> samples(static_cast<std::size_t>(size.first) * size.second * channels);
        // The values wrap after 256 samples in 8 bits. The largest ramp used here is 10 x 10 x 1,
        // ending at 99, so each sample still identifies its own position.
        std::iota(samples.begin(), samples.end(), P(0));
        return hostImage(size, channels, samples);
    }
    // GoogleTest builds a new fixture for each test, so no adapter is shared between tests. They
    // reach it through this-> because the base class depends on the type parameter.
    ImageAdapter<T, P> adapter;
};

using Pairs = ::testing::Types<Pair<float, unsigned char>, Pair<float, unsigned short>, Pair<float, unsigned int>,
                               Pair<double, unsigned char>, Pair<double, unsigned short>, Pair<double, unsigned int>>;
TYPED_TEST_SUITE(Adapter, Pairs);

TYPED_TEST(Adapter, ToRawImageDividesByTheSampleRange) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    const P full = std::numeric_limits<P>::max();
    const IntImage<P> image = TestFixture::hostImage({2, 1}, 2, {0, 1, P(full / 2), full});
    const RawImage<T> raw = this->adapter.toRawImage(image);
    ASSERT_EQ(raw.getChannels(), 2u);
    ASSERT_EQ(raw.width(), 2u);
    // The divisor as the precision holds it: 2^32 - 1 is 2^32 in single precision.
    const double range = static_cast<double>(static_cast<T>(TestFixture::top));
    const double samples[] = {0, 1, static_cast<double>(full / 2), static_cast<double>(full)};
    // The quotient is formed in double and rounded once to T, and the comparison is exact, so the
    // adapter's result must agree to the last bit.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(raw.data()[i], static_cast<T>(samples[i] / range)) << i;
    // Full scale must give exactly 1, even for 32-bit samples in float: 4294967295 / 4294967296
    // lies so close to 1 that it rounds to it.
    EXPECT_EQ(raw.data()[3], T(1));
}

TYPED_TEST(Adapter, GetChannelReadsEveryThirdSampleAndDecodesSRGB) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    const P full = std::numeric_limits<P>::max();
    // Channel 1 of three pixels holds 10/255, 128/255 and full scale (exact in every P
    // as multiples of the 8-bit steps).
    const P unit = static_cast<P>(full / 255);
    // The unit is 1, 257 or 16843009 by sample width, so 10 * unit over full scale is 10/255 each
    // time. The 7s and 9s around channel 1 would show up if a neighbouring channel were read.
    const IntImage<P> image = TestFixture::hostImage({3, 1}, 3, {7, P(10 * unit), 9, 7, P(128 * unit), 9, 7, full, 9});
    const RawImage<T> plain = this->adapter.getChannel(image, 1, false);
    const RawImage<T> decoded = this->adapter.getChannel(image, 1, true);
    ASSERT_EQ(plain.getChannels(), 1u);
    ASSERT_EQ(plain.width(), 3u);
    const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-12;
    const double v128 = 128.0 / 255.0;
    EXPECT_NEAR(plain.data()[0], 10.0 / 255.0, tol);
    EXPECT_NEAR(plain.data()[1], v128, tol);
    EXPECT_EQ(plain.data()[2], T(1));
    // The two samples fall on either side of the sRGB threshold of about 0.04045: 10/255 is 0.0392
    // and takes the linear part, while 128/255 is 0.502 and takes the power curve.
    EXPECT_NEAR(decoded.data()[0], 10.0 / 255.0 / 12.92, tol);
    EXPECT_NEAR(decoded.data()[1], std::pow((v128 + 0.055) / 1.055, 2.4), tol);
    EXPECT_EQ(decoded.data()[2], T(1));

    expectStatus(thrownStatus([&] { this->adapter.getChannel(image, 3, false); }), "Incorrect parameters",
                 "getChannel: Requested color channel was not found", 3);
    const IntImage<P> grey = TestFixture::ramp({4, 4}, 1);
    expectStatus(thrownStatus([&] { this->adapter.getChannel(grey, 0, false); }), "Incorrect parameters",
                 "getChannel: host image must have three channels", 1);
    const IntImage<P> four = TestFixture::ramp({4, 4}, 4);
    // Index 3 does exist in this image, yet the call is refused for the channel count, and the
    // status carries that count, 4.
    expectStatus(thrownStatus([&] { this->adapter.getChannel(four, 3, false); }), "Incorrect parameters",
                 "getChannel: host image must have three channels", 4);
}

TYPED_TEST(Adapter, ToIntImageScalesClampsAndTruncates) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    // NaN fails every ordered comparison, so the order of the clamping tests decides its result;
    // the table expects the largest sample, not 0.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const double top = TestFixture::top;
    const struct {
        T value;
        double scale;
        double expected;
    } cases[] = {
        {T(0.999), 255, 254}, {T(1.2), 255, std::min(top, 306.0)}, {T(-0.3), 255, 0}, {nan, 255, top},
        {T(0.5), 65535, std::min(top, 32767.0)}, {T(1), 4294967295.0, top}, {T(2), 0, 0},
        {std::numeric_limits<T>::infinity(), 255, top}, {-std::numeric_limits<T>::infinity(), 255, 0},
    };
    // Truncation shows in 0.999 x 255 = 254.745, which gives 254, and in 0.5 x 65535 = 32767.5,
    // which gives 32767 where it fits and 255 in 8 bits. A scale of 4294967295 becomes 4294967296
    // in float, one above the 32-bit range, so 1 times it must still clamp to the top.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " x " << c.scale);
        const RawImage<T> raw(&c.value, Size{1, 1});
        const IntImage<P> out = this->adapter.toIntImage(raw, static_cast<T>(c.scale));
        EXPECT_EQ(out.getBitsPerChannel(), sizeof(P) * 8);
        EXPECT_EQ(static_cast<double>(out.data()[0]), c.expected);
    }
}

TYPED_TEST(Adapter, SetChannelWritesOneChannelAfterItsChecks) {
    using P = typename TestFixture::P;
    IntImage<P> rgb = TestFixture::ramp({2, 2}, 3);
    const IntImage<P> plane = TestFixture::hostImage({2, 2}, 1, {100, 101, 102, 103});
    // Channel 2 of the four pixels sits at indices 2, 5, 8 and 11; the other eight samples must
    // keep their ramp values.
    this->adapter.setChannel(rgb, plane, 2);
    const std::vector<P> expected = {0, 1, 100, 3, 4, 101, 6, 7, 102, 9, 10, 103};
    EXPECT_EQ(std::vector<P>(rgb.data(), rgb.data() + 12), expected);

    const IntImage<P> wide = TestFixture::ramp({3, 2}, 1);
    const IntImage<P> twoChannels = TestFixture::ramp({2, 2}, 2);
    IntImage<P> grey = TestFixture::ramp({2, 2}, 1);
    // Each of these calls breaks a single rule, so the message shows which check refused it.
    expectStatus(thrownStatus([&] { this->adapter.setChannel(rgb, plane, 3); }), "Incorrect parameters",
                 "setChannel: Requested color channel was not found", 3);
    expectStatus(thrownStatus([&] { this->adapter.setChannel(grey, plane, 0); }), "Incorrect parameters",
                 "setChannel: destination must have three channels", 1);
    expectStatus(thrownStatus([&] { this->adapter.setChannel(rgb, twoChannels, 0); }), "Incorrect parameters",
                 "setChannel: source must have one channel", 2);
    expectStatus(thrownStatus([&] { this->adapter.setChannel(rgb, wide, 0); }), "Incorrect parameters",
                 "setChannel: source image and channel must have the same size");
    // The refused calls must not have written anything: the image still holds the result of the
    // one valid call.
    EXPECT_EQ(std::vector<P>(rgb.data(), rgb.data() + 12), expected);
}

TYPED_TEST(Adapter, CutImageBounds) {
    using P = typename TestFixture::P;
    const IntImage<P> image = TestFixture::ramp({10, 10}, 1);
    // The size comes first, then the offset. 6 + 4 = 10 just reaches the right and bottom edges,
    // the largest offset that fits.
    const IntImage<P> cut = this->adapter.cutImage(image, {4, 4}, {6, 6});
    ASSERT_EQ(cut.width(), 4u);
    ASSERT_EQ(cut.height(), 4u);
    EXPECT_EQ(cut.getBitsPerChannel(), sizeof(P) * 8);
    // The source sample at column x, row y is y * 10 + x, so the cut starts with 66 and ends with
    // 99.
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(cut.data()[y * 4 + x], P((y + 6) * 10 + x + 6));

    const IntImage<P> rgb = TestFixture::ramp({3, 2}, 3);
    // Pixel (2, 1) is number 1 * 3 + 2 = 5 in storage order, so its three samples start at 15.
    const IntImage<P> corner = this->adapter.cutImage(rgb, {1, 1}, {2, 1});
    EXPECT_EQ(std::vector<P>(corner.data(), corner.data() + 3), (std::vector<P>{15, 16, 17}));

    // The first three offsets overshoot by one in x, in both directions and in y (7 + 4 = 11 >
    // 10). With 32-bit arithmetic 4294967294 + 4 wraps to 2, so a bounds check on the plain sum
    // would let that offset through.
    const struct {
        Size size, offset;
        const char* message;
    } refused[] = {
        {{4, 4}, {7, 6}, "cutImage: Specified image doesn't fit inside source image"},
        {{4, 4}, {7, 7}, "cutImage: Specified image doesn't fit inside source image"},
        {{4, 4}, {6, 7}, "cutImage: Specified image doesn't fit inside source image"},
        {{4, 4}, {4294967294u, 0}, "cutImage: Specified image doesn't fit inside source image"},
        {{0, 4}, {0, 0}, "cutImage: Size cannot be empty"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        expectStatus(thrownStatus([&] { this->adapter.cutImage(image, r.size, r.offset); }), "Incorrect parameter",
                     r.message);
    }
    expectStatus(thrownStatus([&] { this->adapter.cutImage(IntImage<P>(), {1, 1}, {0, 0}); }), "Incorrect parameter",
                 "cutImage: Source image cannot be empty");
}

TYPED_TEST(Adapter, CopyRegionBoundsAndRows) {
    using P = typename TestFixture::P;
    const IntImage<P> source = TestFixture::ramp({5, 4}, 3);
    IntImage<P> destination(Size{6, 3}, 3, sizeof(P) * 8, true);
    // The patch ends exactly at the destination's right and bottom edges (4 + 2 = 6, 1 + 2 = 3)
    // and at the source's last row (2 + 2 = 4).
    this->adapter.copyRegion(destination, {4, 1}, source, {1, 2}, {2, 2});
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 6; ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                // No upper bounds are needed because the patch reaches both far edges. Destination
                // pixel (4, 1) comes from source pixel (1, 2), whose first sample is (2 * 5 + 1) *
                // 3 = 33.
                const bool inside = x >= 4 && y >= 1;
                const P expected = inside ? P(((y + 1) * 5 + (x - 3)) * 3 + c) : P(0);
                EXPECT_EQ(destination.data()[(y * 6 + x) * 3 + c], expected) << x << "," << y << "," << c;
            }

    IntImage<P> untouched(Size{6, 3}, 3, sizeof(P) * 8, true);
    const IntImage<P> grey = TestFixture::ramp({5, 4}, 1);
    // The first four cases exceed one bound each: 5 + 2 > 6 and 2 + 2 > 3 in the destination, 4 +
    // 2 > 5 and 3 + 2 > 4 in the source. The last patch fits both images, so only the channel
    // counts can refuse it; its code is the source's count.
    const struct {
        Size destinationOffset, sourceOffset, size;
        const IntImage<P>* from;
        const char* message;
        unsigned int code;
    } refused[] = {
        {{5, 0}, {0, 0}, {2, 1}, &source, "copyRegion: patch must be smaller than destination starting from specified offset", 0},
        {{0, 2}, {0, 0}, {1, 2}, &source, "copyRegion: patch must be smaller than destination starting from specified offset", 0},
        {{0, 0}, {4, 0}, {2, 1}, &source, "copyRegion: patch is out of source bounds", 0},
        {{0, 0}, {0, 3}, {1, 2}, &source, "copyRegion: patch is out of source bounds", 0},
        {{0, 0}, {0, 0}, {2, 2}, &grey, "copyRegion: source and destination must have the same channel count", 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        expectStatus(thrownStatus([&] {
                         this->adapter.copyRegion(untouched, r.destinationOffset, *r.from, r.sourceOffset, r.size);
                     }),
                     "Incorrect parameters", r.message, r.code);
    }
    // All the refused calls share this destination, so one stray write by any of them would show
    // here as a nonzero sample, unless the value copied was itself 0.
    for (unsigned int i = 0; i < untouched.numberOfElements(); ++i) EXPECT_EQ(untouched.data()[i], P(0));
}

}  // namespace
