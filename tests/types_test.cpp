// Value types: Status, GeneralSize, Complex, RawImage, BatchImage, IntImage,
// and the allocation-failure path shared by the image types.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Logging/Logger.h"
#include "Platform/Allocator.h"
#include "Platform/System.h"
#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/IntImage.h"
#include "Types/MemoryPool.h"
#include "Types/RawImage.h"
#include "Types/Status.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using U = GeneralSize<unsigned int>;
using F = GeneralSize<float>;
using D = GeneralSize<double>;
using I = GeneralSize<int>;

// Also checks the cancel flag, which the expectStatus helpers of TestSupport.h leave out. The two
// flags are separate: a cancelled run is not an error.
void expectStatus(const Status& s, bool isError, bool isCancelled, const std::string& title,
                  const std::string& message, unsigned int code) {
    EXPECT_EQ(s.isError, isError);
    EXPECT_EQ(s.isCancelled, isCancelled);
    EXPECT_EQ(s.title, title);
    EXPECT_EQ(s.message, message);
    EXPECT_EQ(s.code, code);
}

// ---- Status -----------------------------------------------------------------

TEST(StatusTest, DefaultIsClear) { expectStatus(Status(), false, false, "", "", 0); }

TEST(StatusTest, FailureConstructorKeepsTextsAndCodeBits) {
    // A negative library status travels as its 32-bit two's-complement pattern.
    const Status s("Size mismatch", "padImage: sizes differ", static_cast<unsigned int>(-6));
    // Converting -6 to unsigned gives 2^32 - 6 = 4294967290, the value of kSizeErrorCode.
    expectStatus(s, true, false, "Size mismatch", "padImage: sizes differ", kSizeErrorCode);
}

TEST(StatusTest, ResultRecords) {
    struct Case {
        int result;
        bool isError, isCancelled;
        const char* title;
        const char* message;
    };
    // Only 1 is an error and only 2 is a cancellation. Other values, negative ones included, set
    // neither flag, so a negative library status must go through the constructor with texts to
    // count as a failure.
    const Case cases[] = {
        {0, false, false, "Success", ""},
        {1, true, false, "Unknown error occured", "Unknown error occured"},
        {2, false, true, "Processing was cancelled by user", ""},
        {7, false, false, "", ""},
        {-1, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        expectStatus(Status(c.result), c.isError, c.isCancelled, c.title, c.message, 0);
    }
}

TEST(StatusTest, ClearCopyAndAssign) {
    const Status failure("Critical error", "Not enough memory to allocate image object", 0xFFFFFFF3u);
    Status copy(failure);
    expectStatus(copy, true, false, "Critical error", "Not enough memory to allocate image object", 0xFFFFFFF3u);

    // The target starts out cancelled, so the assignment has to clear that flag as well as set the
    // error. The next assignment goes the other way and has to remove the error, its texts and its
    // code.
    Status assigned(2);
    assigned = failure;
    expectStatus(assigned, true, false, "Critical error", "Not enough memory to allocate image object", 0xFFFFFFF3u);

    assigned = Status(2);  // the cancel flag travels too
    expectStatus(assigned, false, true, "Processing was cancelled by user", "", 0);

    copy.clear();
    expectStatus(copy, false, false, "", "", 0);
}

// ---- GeneralSize --------------------------------------------------------------

TEST(GeneralSizeTest, RefusalsOfTheUnsignedFormAndTheConversions) {
    struct Case {
        const char* name;
        std::function<void()> op;
    };
    // One bad member is enough for a refusal: (5,3) - (2,4) fails only in the second, (5,3) -
    // (6,1) only in the first. The sign is tested before rounding, so -0.25 is refused by
    // ceilToUnsigned although it would round up to zero. An overlap fraction must lie in [0, 1];
    // -0.1 is refused although its step would be positive.
    const Case cases[] = {
        {"(5,3) - (2,4)", [] { (void)(U(5, 3) - U(2, 4)); }},
        {"(5,3) - (6,1)", [] { (void)(U(5, 3) - U(6, 1)); }},
        {"(5,3) - 4", [] { (void)(U(5, 3) - 4u); }},
        {"(4,6) * -1", [] { (void)(U(4, 6) * -1); }},
        {"(4,6) * -0.5f", [] { (void)(U(4, 6) * -0.5f); }},
        {"(4,6) * -0.5", [] { (void)(U(4, 6) * -0.5); }},
        {"(7,5) / -2", [] { (void)(U(7, 5) / -2); }},
        {"ceil (-0.25,1)", [] { (void)D(-0.25, 1).ceilToUnsigned(); }},
        {"ceil (1,-0.25f)", [] { (void)F(1, -0.25f).ceilToUnsigned(); }},
        {"floor (1,-3)", [] { (void)D(1, -3).floorToUnsigned(); }},
        {"floor (-1e-30f,0)", [] { (void)F(-1e-30f, 0).floorToUnsigned(); }},
        {"stepForOverlap fraction -0.1", [] { (void)stepForOverlap(U(10, 10), -0.1); }},
        {"stepForOverlap fraction 1.5", [] { (void)stepForOverlap(U(10, 10), 1.5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectStatus(thrownStatus(c.op), true, false, "Size overflow", "Size cannot be negative", 0);
    }
}

TEST(GeneralSizeTest, UnsignedResults) {
    struct Case {
        const char* name;
        std::function<U()> op;
        U expected;
    };
    // NaN and the infinities are used for log2Ceil alone, which accepts them and still has to come
    // to an end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Worked values: 70000 * 70000 = 4900000000, less 2^32, leaves 605032704. Rounding -2.5 gives
    // -3, stored as 2^32 - 3 = 4294967293; unlike ceilToUnsigned and floorToUnsigned,
    // roundToUnsigned does not refuse a negative value. log2Ceil(1025) is 11 because ten halvings
    // leave slightly more than 1. Values up to 1 and NaN need no halving. Infinity never gets
    // smaller by halving, so its result is a fixed 1025, one above that of the largest double.
    const Case cases[] = {
        // Arithmetic of the unsigned form; sums and products wrap modulo 2^32.
        {"(1,2) + (3,4)", [] { return U(1, 2) + U(3, 4); }, U(4, 6)},
        {"(0xFFFFFFFF,1) + 1", [] { return U(0xFFFFFFFFu, 1) + 1u; }, U(0, 2)},
        {"(5,3) - (2,3)", [] { return U(5, 3) - U(2, 3); }, U(3, 0)},
        {"(5,3) - 3", [] { return U(5, 3) - 3u; }, U(2, 0)},
        {"(3,4) * (5,6)", [] { return U(3, 4) * U(5, 6); }, U(15, 24)},
        {"(70000,3) * 70000", [] { return U(70000, 3) * 70000; }, U(605032704u, 210000)},
        {"(4,6) * 0", [] { return U(4, 6) * 0; }, U(0, 0)},
        {"(7,5) / 2", [] { return U(7, 5) / 2; }, U(3, 2)},
        {"(7,5) % 4", [] { return U(7, 5) % 4u; }, U(3, 1)},
        // Rounding up and down, with members from 2^31 to below 2^32 and -0.0.
        {"ceil (2.1,3.0)", [] { return D(2.1, 3.0).ceilToUnsigned(); }, U(3, 3)},
        {"ceil (2^31+0.5,2^32-1)", [] { return D(2147483648.5, 4294967295.0).ceilToUnsigned(); },
         U(2147483649u, 4294967295u)},
        {"ceil float (2.1,3e9)", [] { return F(2.1f, 3e9f).ceilToUnsigned(); }, U(3, 3000000000u)},
        {"ceil (-0.0,0.5)", [] { return D(-0.0, 0.5).ceilToUnsigned(); }, U(0, 1)},
        {"floor (2.9,-0.0)", [] { return D(2.9, -0.0).floorToUnsigned(); }, U(2, 0)},
        {"floor float (2.9,-0.0)", [] { return F(2.9f, -0.0f).floorToUnsigned(); }, U(2, 0)},
        {"floor (3e9,1)", [] { return D(3e9, 1).floorToUnsigned(); }, U(3000000000u, 1)},
        // Half away from zero; negative results as their two's complement.
        {"round (2.5,0.49)", [] { return D(2.5, 0.49).roundToUnsigned(); }, U(3, 0)},
        {"round (-2.5,0.5)", [] { return D(-2.5, 0.5).roundToUnsigned(); }, U(4294967293u, 1)},
        {"round float (-2.5,2.5)", [] { return F(-2.5f, 2.5f).roundToUnsigned(); }, U(4294967293u, 3)},
        {"round (-0.0,0.0)", [] { return D(-0.0, 0.0).roundToUnsigned(); }, U(0, 0)},
        {"round (-0.49,1.49)", [] { return D(-0.49, 1.49).roundToUnsigned(); }, U(0, 1)},
        {"round (3e9,2^31+0.4)", [] { return D(3e9, 2147483648.4).roundToUnsigned(); }, U(3000000000u, 2147483648u)},
        // Truncation toward zero.
        {"toUnsigned (3.99,3e9)", [] { return D(3.99, 3e9).toUnsigned(); }, U(3, 3000000000u)},
        {"toUnsigned (-0.5,-0.0)", [] { return D(-0.5, -0.0).toUnsigned(); }, U(0, 0)},
        // Halvings down to 1: ceil(log2 v).
        {"log2Ceil (1.0,0.3)", [] { return D(1.0, 0.3).log2Ceil(); }, U(0, 0)},
        {"log2Ceil (2,3)", [] { return D(2, 3).log2Ceil(); }, U(1, 2)},
        {"log2Ceil (1024,1025)", [] { return D(1024, 1025).log2Ceil(); }, U(10, 11)},
        {"log2Ceil (1.0000001,-5)", [] { return D(1.0000001, -5).log2Ceil(); }, U(1, 0)},
        {"log2Ceil (NaN,1.5)", [nan] { return D(nan, 1.5).log2Ceil(); }, U(0, 1)},
        {"log2Ceil (max double, -inf)", [inf] { return D(std::numeric_limits<double>::max(), -inf).log2Ceil(); },
         U(1024, 0)},
        {"log2Ceil (inf,0)", [inf] { return D(inf, 0).log2Ceil(); }, U(1025, 0)},
        // Patch steps.
        {"step (64,48) 0.5", [] { return stepForOverlap(U(64, 48), 0.5); }, U(32, 24)},
        {"step (10,10) 0.25", [] { return stepForOverlap(U(10, 10), 0.25); }, U(8, 8)},
        {"step (10,7) 0", [] { return stepForOverlap(U(10, 7), 0.0); }, U(10, 7)},
        {"step (10,7) 1", [] { return stepForOverlap(U(10, 7), 1.0); }, U(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const U r = c.op();
        // The members are compared one by one, so a failure shows which of the two is off.
        EXPECT_EQ(r.first, c.expected.first);
        EXPECT_EQ(r.second, c.expected.second);
    }
}

TEST(GeneralSizeTest, FloatingAndSignedResults) {
    struct Case {
        const char* name;
        std::function<D()> op;  // float results are widened exactly to double
        double first, second;
    };
    // Floating and signed forms accept negative results that the unsigned form refuses. 16777217
    // is 2^24 + 1, the first whole number a float cannot hold, so it turns into 16777216 in float
    // and stays exact in double. Integer division cuts toward zero: -3 / 2 is -1, not -2.
    const Case cases[] = {
        {"float (1.5,2) - (2,1)", [] { const F r = F(1.5f, 2) - F(2, 1); return D(r.first, r.second); }, -0.5, 1},
        {"double (3,4) / -2", [] { return D(3, 4) / -2; }, -1.5, -2},
        {"double (1,2) + 0.5", [] { return D(1, 2) + 0.5; }, 1.5, 2.5},
        {"double (1,-2) * 3.0", [] { return D(1, -2) * 3.0; }, 3, -6},
        {"double (3,4) / (2,8)", [] { return D(3, 4) / D(2, 8); }, 1.5, 0.5},
        {"double (1,2) / 3.0", [] { return D(1, 2) / 3.0; }, 1.0 / 3.0, 2.0 / 3.0},
        // The float form divides in double and rounds the quotient once.
        {"float (1,2) / 3.0",
         [] { const F r = F(1, 2) / 3.0; return D(r.first, r.second); },
         static_cast<double>(static_cast<float>(1.0 / 3.0)), static_cast<double>(static_cast<float>(2.0 / 3.0))},
        {"float (1,3) / 4.0f", [] { const F r = F(1, 3) / 4.0f; return D(r.first, r.second); }, 0.25, 0.75},
        {"float (3,-4) / 2", [] { const F r = F(3, -4) / 2; return D(r.first, r.second); }, 1.5, -2},
        {"float (3,4) / (2,8)", [] { const F r = F(3, 4) / F(2, 8); return D(r.first, r.second); }, 1.5, 0.5},
        // Unsigned scaled to floating point: float converts to nearest, double exactly.
        {"(3,5) * 0.5f", [] { const F r = U(3, 5) * 0.5f; return D(r.first, r.second); }, 1.5, 2.5},
        {"(16777217,1) * 1.0f", [] { const F r = U(16777217, 1) * 1.0f; return D(r.first, r.second); }, 16777216, 1},
        {"(16777217,1) * 1.0", [] { return U(16777217, 1) * 1.0; }, 16777217, 1},
        {"convert<float> (16777217,3)",
         [] { const F r = U(16777217, 3).convert<float>(); return D(r.first, r.second); }, 16777216, 3},
        {"convert<double> (16777217,3)", [] { return U(16777217, 3).convert<double>(); }, 16777217, 3},
        // The signed form of the overlap-add offsets: nothing is refused.
        {"int (-3,5) / 2", [] { const I r = I(-3, 5) / 2; return D(r.first, r.second); }, -1, 2},
        {"int (-3,5) - 4", [] { const I r = I(-3, 5) - 4; return D(r.first, r.second); }, -7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D r = c.op();
        // The comparison is exact on purpose: the expected values are rounded the same way as the
        // results, so a second rounding on the way would show up.
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.second, c.second);
    }
}

TEST(GeneralSizeTest, QueriesAndMemberwiseComparisons) {
    // One zero side is enough to make a size empty.
    EXPECT_TRUE(U(0, 7).isEmpty());
    EXPECT_TRUE(U(7, 0).isEmpty());
    EXPECT_FALSE(U(3, 4).isEmpty());
    EXPECT_EQ(U(3, 4).area(), 12u);
    // 65536 * 65536 is 2^32, which is 0 in 32 bits. An area of 0 therefore does not prove that a
    // size is empty; isEmpty looks at the sides.
    EXPECT_EQ(U(65536, 65536).area(), 0u);  // wraps
    // The position is the object and the image size is the argument: row 1 of a 3 wide image,
    // column 2, gives 1 * 3 + 2 = 5.
    EXPECT_EQ(U(2, 1).linearIndex(U(3, 2)), 5u);
    EXPECT_EQ(U(3, 9).maxSide(), 9u);
    EXPECT_EQ(U(9, 3).maxSide(), 9u);
    EXPECT_FALSE(U(2, 4).anyOdd());
    EXPECT_TRUE(U(2, 5).anyOdd());
    EXPECT_TRUE(U(3, 4).anyOdd());

    struct Case {
        U a, b;
        bool eq, gt, smaller, notSmaller, notGreater;
    };
    // Each test must hold for both members, so they are not opposites of each other. (2,5) against
    // (3,4) fails all of them, and (3,5) against (3,4) is not greater because the first members
    // tie, yet it is not smaller either. Do not replace isNotGreaterThan by a negated operator>.
    const Case cases[] = {
        {U(3, 4), U(3, 4), true, false, false, true, true},
        {U(4, 5), U(3, 4), false, true, false, true, false},
        {U(2, 3), U(3, 4), false, false, true, false, true},
        {U(2, 5), U(3, 4), false, false, false, false, false},
        {U(3, 5), U(3, 4), false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a.first << "," << c.a.second << ") vs (" << c.b.first << ","
                                        << c.b.second << ")");
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, !c.eq);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a.isSmallerThan(c.b), c.smaller);
        EXPECT_EQ(c.a.isNotSmallerThan(c.b), c.notSmaller);
        EXPECT_EQ(c.a.isNotGreaterThan(c.b), c.notGreater);
    }
}

TEST(GeneralSizeTest, MapOrder) {
    // The second member decides and the first only breaks ties, which is row order when the pair
    // is a position.
    EXPECT_TRUE(U(3, 1) < U(1, 2));
    EXPECT_FALSE(U(1, 2) < U(3, 1));
    EXPECT_TRUE(U(2, 5) < U(3, 5));
    EXPECT_FALSE(U(4, 4) < U(4, 4));
    // operator> is the member-wise test, not the mirror of the map order.
    EXPECT_FALSE(U(3, 1) > U(1, 2));

    // For keys that do not wrap, the order is the documented packed key:
    // m = 2 * max(a.first, b.first) + 100, key = second * m + first.
    for (unsigned int a1 = 0; a1 < 6; ++a1)
        for (unsigned int a2 = 0; a2 < 6; ++a2)
            for (unsigned int b1 = 0; b1 < 6; ++b1)
                for (unsigned int b2 = 0; b2 < 6; ++b2) {
                    // The reference key is built in 64 bits so that it cannot wrap itself. Since m
                    // is larger than either first member, the second member dominates: (3,1)
                    // against (1,2) has m = 106 and keys 109 and 213.
                    const std::uint64_t m = 2 * std::uint64_t{std::max(a1, b1)} + 100;
                    const bool packed = a2 * m + a1 < b2 * m + b1;
                    EXPECT_EQ(U(a1, a2) < U(b1, b2), packed) << a1 << "," << a2 << " vs " << b1 << "," << b2;
                }

    // Keys whose packed form would wrap still get a strict weak ordering:
    // by second, then by first.
    const std::vector<U> keys = {U(50000, 1), U(1, 50000), U(4000000000u, 7), U(7, 4000000000u),
                                 U(4000000000u, 4000000000u), U(0, 0), U(46000, 46000), U(46001, 46000)};
    // The map needs an order in which no key precedes itself and no two keys precede each other. A
    // packed key in 32 bits could break this: for (50000,1) and (1,50000), m is 100100 and the
    // larger key is above 5000000000, beyond 2^32.
    for (const U& a : keys) {
        EXPECT_FALSE(a < a);
        for (const U& b : keys) {
            EXPECT_EQ(a < b, std::make_tuple(a.second, a.first) < std::make_tuple(b.second, b.first));
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
        }
    }
    std::map<U, int> map;
    for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i);
    // The keys differ from each other, so a smaller map would mean that the order treats two of
    // them as equal.
    ASSERT_EQ(map.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map.at(keys[i]), static_cast<int>(i));
}

// ---- Complex and RawImage -------------------------------------------------------

TEST(ComplexTest, TwoInterleavedMembers) {
    Complex<double> c{1.5, -2.5};
    double parts[2];
    // Copying the bytes reads the layout without accessing the object through another type. Real
    // part first, imaginary part second, is what lets a buffer of Complex values be used as pairs
    // of plain numbers.
    std::memcpy(parts, &c, sizeof c);
    EXPECT_EQ(parts[0], 1.5);
    EXPECT_EQ(parts[1], -2.5);
    // No padding is allowed between or after the members, or an array of them would no longer be
    // evenly interleaved.
    EXPECT_EQ(sizeof(Complex<float>), 2 * sizeof(float));
    EXPECT_EQ(sizeof(Complex<double>), 2 * sizeof(double));
}

// The same header and zeroing checks run for real, byte and complex elements, which differ in size
// from 1 to 16 bytes.
template <typename T>
class RawImageLayoutTest : public testing::Test {};
using ElementTypes = testing::Types<float, double, unsigned char, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(RawImageLayoutTest, ElementTypes);

TYPED_TEST(RawImageLayoutTest, ZeroedHeaderAndBlock) {
    // 3 x 2 pixels of 4 channels are 24 elements, so the byte count is 24 times the element size:
    // 24 * 4 = 96 for float, 24 * 16 = 384 for Complex<double>.
    const unsigned int expectedBytes = std::is_same_v<TypeParam, float>            ? 96
                                       : std::is_same_v<TypeParam, double>         ? 192
                                       : std::is_same_v<TypeParam, unsigned char>  ? 24
                                       : std::is_same_v<TypeParam, Complex<float>> ? 192
                                                                                   : 384;
    const RawImage<TypeParam> image(U(3, 2), 4, true);
    EXPECT_EQ(image.getByteSize(), expectedBytes);
    EXPECT_EQ(image.numberOfElements(), 24u);
    EXPECT_EQ(image.getChannels(), 4u);
    EXPECT_EQ(image.width(), 3u);
    EXPECT_EQ(image.height(), 2u);
    EXPECT_EQ(image.getSize(), U(3, 2));
    // The plane size counts one channel, 3 * 2 = 6, while numberOfElements covers all four.
    EXPECT_EQ(image.planeSize(), 6u);
    EXPECT_FALSE(image.isEmpty());
    ASSERT_NE(image.data(), nullptr);
    // Looking at bytes gives one check for all element types and also catches a negative zero,
    // which compares equal to 0 as a number.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image.data());
    for (unsigned int i = 0; i < expectedBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;

    // One channel unless given.
    EXPECT_EQ(RawImage<TypeParam>(U(3, 2)).getChannels(), 1u);
    // The unsigned 2u is taken as a channel count. A second argument of the element type is taken
    // as a fill value instead, as the next test shows, so the type of the literal matters.
    EXPECT_EQ(RawImage<TypeParam>(U(3, 2), 2u).numberOfElements(), 12u);
}

TEST(RawImageTest, FillValue) {
    for (const float value : {0.0f, -0.0f, 1.5f, -3.25f}) {
        SCOPED_TRACE(value);
        const RawImage<float> f(U(2, 2), value);
        const RawImage<double> d(U(2, 2), static_cast<double>(value));
        EXPECT_EQ(f.getChannels(), 1u);
        EXPECT_EQ(f.numberOfElements(), 4u);
        for (unsigned int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.data()[i], value);
            EXPECT_EQ(d.data()[i], static_cast<double>(value));
            // A zero value, negative zero included, gives a zeroed block.
            if (value == 0.0f) {
                // -0.0f equals 0.0f, so the comparison above cannot tell them apart; only the sign
                // bit shows that the block was zeroed and not filled with the value given.
                EXPECT_FALSE(std::signbit(f.data()[i]));
                EXPECT_FALSE(std::signbit(d.data()[i]));
            }
        }
    }
}

TEST(RawImageTest, SourceBufferIsCopied) {
    const unsigned char source[6] = {1, 2, 3, 4, 5, 6};
    // The buffer must hold width * height * channels elements, here 3 * 1 * 2 = 6, because that
    // many are read from it.
    const RawImage<unsigned char> image(source, U(3, 1), 2);
    EXPECT_EQ(image.getByteSize(), 6u);
    EXPECT_EQ(std::memcmp(image.data(), source, 6), 0);
    const double values[4] = {0.5, -1, 2, 8};
    const RawImage<double> one(values, U(2, 2));
    EXPECT_EQ(one.getChannels(), 1u);
    EXPECT_EQ(std::memcmp(one.data(), values, sizeof values), 0);
}

TEST(RawImageTest, NullSourceIsRefused) {
    // The cast gives the null pointer the element type, so that the call reaches the constructor
    // taking a source buffer.
    expectStatus(thrownStatus([] { RawImage<float> image(static_cast<const float*>(nullptr), U(2, 2)); }), true,
                 false, "Incorrect parameters", "RawImage: source buffer cannot be null", 0);
    // Nothing to copy: an empty header from a null source is fine.
    const RawImage<float> empty(static_cast<const float*>(nullptr), U(0, 3));
    // A null source is refused only when there is something to read, so callers may pass an empty
    // buffer along with an empty size.
    EXPECT_EQ(empty.numberOfElements(), 0u);
}

TEST(RawImageTest, ReshapeAcceptsEqualAreasOnly) {
    struct Case {
        U source, target, expected;
    };
    // A target of another area is ignored without an error and the view keeps the size of its
    // source: (4,3) with target (5,2) stays (4,3). Callers have to look at getSize to learn
    // whether the reshape took place. The last case needs the areas compared in more than 32 bits;
    // otherwise the view would claim far more elements than its block holds.
    const Case cases[] = {
        {U(4, 3), U(6, 2), U(6, 2)},
        {U(4, 3), U(12, 1), U(12, 1)},
        {U(4, 3), U(5, 2), U(4, 3)},
        {U(4, 3), U(0, 0), U(4, 3)},
        // 65536 * 65537 wraps to 65536 in 32 bits; the block holds 65536 elements.
        {U(65536, 1), U(65536, 65537), U(65536, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target.first << "x" << c.target.second);
        const RawImage<float> source(c.source, 2u);
        const RawImage<float> view(source, c.target);
        EXPECT_EQ(view.getSize(), c.expected);
        EXPECT_EQ(view.getChannels(), 2u);
        EXPECT_EQ(view.numberOfElements(), source.numberOfElements());
        EXPECT_EQ(view.getByteSize(), source.getByteSize());
        // Reshaping copies no pixels, so a write through the view also changes the source.
        EXPECT_TRUE(view.sharesBlockWith(source));
    }
}

TEST(RawImageTest, EmptyImages) {
    const RawImage<float> empty;
    // A default image has no block at all, which is why even its channel count is 0 and not the
    // usual 1.
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.getChannels(), 0u);
    EXPECT_EQ(empty.getByteSize(), 0u);
    EXPECT_EQ(empty.numberOfElements(), 0u);
    EXPECT_EQ(empty.getSize(), U(0, 0));

    // A zero-area image still holds a block: it is not empty.
    const RawImage<float> zeroArea(U(0, 5), 1, false);
    // isEmpty tells whether there is a block, not whether there are pixels. Code that must not
    // touch an image without pixels has to check numberOfElements instead.
    EXPECT_FALSE(zeroArea.isEmpty());
    EXPECT_NE(zeroArea.data(), nullptr);
    EXPECT_EQ(zeroArea.numberOfElements(), 0u);

    RawImage<float> cleared(U(2, 2), 1.0f);
    const RawImage<float> other(cleared);
    // clear gives up this object's hold on the block only; the other image keeps its pixels.
    cleared.clear();
    EXPECT_TRUE(cleared.isEmpty());
    EXPECT_EQ(other.data()[3], 1.0f);
}

TEST(RawImageTest, CopiesShareTheBlock) {
    // Held by pointer so that the original can be destroyed in the middle of the test while its
    // copies live on.
    auto first = std::make_unique<RawImage<float>>(U(2, 2), 0.0f);
    first->data()[0] = 7.0f;
    RawImage<float> copy(*first);
    RawImage<float> assigned;
    assigned = copy;
    EXPECT_TRUE(copy.sharesBlockWith(*first));
    EXPECT_TRUE(assigned.sharesBlockWith(*first));
    // Copying an image never separates the pixels. A write through one handle is seen by all of
    // them, so code that needs its own pixels has to build a new image from the data.
    copy.data()[1] = 8.0f;
    EXPECT_EQ(first->data()[1], 8.0f);
    // The block lives as long as its last handle, whichever image created it.
    first.reset();
    EXPECT_EQ(copy.data()[0], 7.0f);
    EXPECT_EQ(assigned.data()[1], 8.0f);
}

TEST(RawImageTest, PixelPtr) {
    const RawImage<float> image(U(4, 3), 3u);
    // Pixel (1,2) of a 4 wide image with 3 channels starts at (2 * 4 + 1) * 3 = 27 elements. The
    // result counts elements, not bytes.
    EXPECT_EQ(image.pixelPtr(U(1, 2)) - image.data(), 27);
    EXPECT_EQ(image.pixelPtr(U(0, 0)), image.data());
    const RawImage<double> gray(U(5, 2));
    EXPECT_EQ(gray.pixelPtr(U(4, 1)) - gray.data(), 9);
}

// ---- BatchImage ---------------------------------------------------------------

TEST(BatchImageTest, DefaultIsEmpty) {
    BatchImage<float> batch;
    EXPECT_TRUE(batch.isEmpty());
    EXPECT_TRUE(batch.images.empty());
    // -1 is the index of a batch as constructed; the constructor with a grid and an image leaves
    // the same value.
    EXPECT_EQ(batch.index, -1);
    EXPECT_FALSE(batch.begin() != batch.end());
}

TEST(BatchImageTest, OneImageSharedByTheGrid) {
    BatchImage<float> batch(U(3, 2), RawImage<float>(U(2, 2), 0.0f));
    ASSERT_EQ(batch.images.size(), 6u);
    EXPECT_EQ(batch.index, -1);
    // Only the handle is repeated for the six places, so they all show one block.
    for (const RawImage<float>& image : batch.images) EXPECT_TRUE(image.sharesBlockWith(batch[0]));
    // Writing at (1,1), which is image 1 * 3 + 1 = 4, has to show in all six. A batch meant to
    // hold different pixels needs the constructor that takes a vector.
    batch.at(1, 1).data()[3] = 4.5f;
    for (const RawImage<float>& image : batch.images) EXPECT_EQ(image.data()[3], 4.5f);

    // Copies of the batch share the pixels too.
    const BatchImage<float> copy(batch);
    EXPECT_TRUE(copy[5].sharesBlockWith(batch[0]));
    EXPECT_EQ(copy.size, U(3, 2));
}

TEST(BatchImageTest, IterationOrder) {
    std::vector<RawImage<double>> images;
    // Each image holds its own index as its pixel, so the value read back tells which image was
    // reached.
    for (int i = 0; i < 6; ++i) images.emplace_back(U(1, 1), static_cast<double>(i));
    BatchImage<double> batch(U(3, 2), images);

    const unsigned int expected[6][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    unsigned int visited = 0;
    for (BatchImage<double>::iterator it = batch.begin(); it != batch.end(); ++it) {
        // Stops the test before a runaway iterator reads past the end of the expected table.
        ASSERT_LT(visited, 6u);
        EXPECT_EQ(it.index, visited);
        EXPECT_EQ(it.x, expected[visited][0]);
        EXPECT_EQ(it.y, expected[visited][1]);
        EXPECT_EQ((*it).data()[0], static_cast<double>(visited));
        // The addresses are compared, so the iterator has to give the stored image itself and not
        // a copy of it.
        EXPECT_EQ(&*it, &batch.at(U(it.x, it.y)));
        ++visited;
    }
    EXPECT_EQ(visited, 6u);
    // Rows follow one another in the vector: (2,1) in a 3 wide grid is 1 * 3 + 2 = 5.
    EXPECT_EQ(&batch.at(2, 1), &batch.images[5]);
    EXPECT_EQ(&batch[4], &batch.images[4]);

    // A copy taken after two steps derives its position from the index.
    BatchImage<double>::iterator it = batch.begin();
    ++it;
    it++;
    // Index 2 in a 3 wide grid gives x = 2 and y = 0. The next step gives index 3, where x returns
    // to 0 and y becomes 1.
    const BatchImage<double>::iterator copy(it);
    EXPECT_EQ(copy.index, 2u);
    EXPECT_EQ(copy.x, 2u);
    EXPECT_EQ(copy.y, 0u);
    BatchImage<double>::iterator next = copy;
    // The postfix form returns the position before the step, so only next moves on.
    const BatchImage<double>::iterator before = next++;
    EXPECT_EQ(before.index, 2u);
    EXPECT_EQ(next.index, 3u);
    EXPECT_EQ(next.x, 0u);
    EXPECT_EQ(next.y, 1u);
}

TEST(BatchImageTest, GridAndVectorAreIndependent) {
    const std::vector<RawImage<float>> three(3, RawImage<float>(U(1, 1), 1.0f));
    // The grid has four places but the vector holds three images, and the constructor accepts
    // this. Iteration follows the vector and stops after three.
    BatchImage<float> batch(U(2, 2), three);
    EXPECT_EQ(batch.size, U(2, 2));
    EXPECT_EQ(batch.images.size(), 3u);
    EXPECT_FALSE(batch.isEmpty());
    unsigned int visited = 0;
    for (auto it = batch.begin(); it != batch.end(); ++it) ++visited;
    EXPECT_EQ(visited, 3u);

    // The grid alone decides emptiness.
    const BatchImage<float> flat(U(0, 5), three);
    // A grid without columns makes the batch empty although it still holds three images, so
    // isEmpty and the length of the vector must not be used for one another.
    EXPECT_TRUE(flat.isEmpty());
    EXPECT_EQ(flat.images.size(), 3u);
}

TEST(BatchImageTest, AccessOutsideTheVectorIsRefused) {
    BatchImage<float> batch(U(2, 2), std::vector<RawImage<float>>(3, RawImage<float>(U(1, 1), 1.0f)));
    // (1,1) lies inside the 2 x 2 grid, but its index 1 * 2 + 1 = 3 is past the three images. The
    // check is against the vector, which keeps a batch with too few images from being read out of
    // bounds.
    expectStatus(thrownStatus([&] { (void)batch.at(1, 1); }), true, false, "Incorrect parameters",
                 "BatchImage::at: position lies outside the batch", 0);
    expectStatus(thrownStatus([&] { (void)batch.at(U(0, 0xFFFFFFFFu)); }), true, false, "Incorrect parameters",
                 "BatchImage::at: position lies outside the batch", 0);
    expectStatus(thrownStatus([&] { (void)batch[3]; }), true, false, "Incorrect parameters",
                 "BatchImage::operator[]: index lies outside the batch", 0);
    // (0,1) maps to index 2, the last image held, so it must still be accepted.
    EXPECT_EQ(&batch.at(0, 1), &batch.images[2]);
}

// ---- IntImage -----------------------------------------------------------------

TEST(IntImageTest, DefaultIsEmpty) {
    const IntImage<unsigned char> image;
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.numberOfElements(), 0u);
    EXPECT_EQ(image.getByteSize(), 0u);
    EXPECT_EQ(image.getChannels(), 0u);
    // The bit depth is stored next to the size and is 0 as well when there is no image.
    EXPECT_EQ(image.getBitsPerChannel(), 0u);
}

TEST(IntImageTest, HeaderAndPixelAddress) {
    const IntImage<unsigned short> image(U(4, 3), 3, 16, true);
    // 4 * 3 pixels of 3 channels are 36 samples, and 2 bytes each make 72.
    EXPECT_EQ(image.getByteSize(), 72u);
    EXPECT_EQ(image.numberOfElements(), 36u);
    EXPECT_EQ(image.getBitsPerChannel(), 16u);
    EXPECT_EQ(image.getSize(), U(4, 3));
    EXPECT_FALSE(image.isEmpty());
    // The offset is (2 * 4 + 1) * 3 = 27 samples. Seen as bytes it doubles to 54, because a sample
    // is an unsigned short here.
    EXPECT_EQ(image.pixelAddress(U(1, 2)) - image.data(), 27);
    EXPECT_EQ(reinterpret_cast<const char*>(image.pixelAddress(U(1, 2))) - reinterpret_cast<const char*>(image.data()),
              54);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image.data());
    for (unsigned int i = 0; i < 72; ++i) ASSERT_EQ(bytes[i], 0) << i;

    EXPECT_EQ(IntImage<unsigned int>(U(5, 2), 4, 32, false).getByteSize(), 160u);
    EXPECT_EQ(IntImage<unsigned char>(U(5, 2), 4, 8, false).getByteSize(), 40u);
}

TEST(IntImageTest, BufferCopyAndSharing) {
    const unsigned int source[6] = {1, 2, 3, 0xFFFFFFFFu, 5, 6};
    IntImage<unsigned int> image(source, U(2, 1), 3, 32);
    // 2 pixels of 3 channels are 6 samples of 4 bytes.
    EXPECT_EQ(image.getByteSize(), 24u);
    EXPECT_EQ(std::memcmp(image.data(), source, sizeof source), 0);

    IntImage<unsigned int> copy(image);
    IntImage<unsigned int> assigned;
    assigned = image;
    // Pixel (1,0) starts at sample 3, so its third channel is sample 5. The write has to appear in
    // the original and in the assigned image, since the three share one block.
    copy.pixelAddress(U(1, 0))[2] = 42;
    EXPECT_EQ(image.data()[5], 42u);
    EXPECT_EQ(assigned.data()[5], 42u);
    // reset lets go of this handle only. The copy still reads the changed sample and the untouched
    // 0xFFFFFFFF before it.
    image.reset();
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(copy.data()[5], 42u);
    EXPECT_EQ(copy.data()[3], 0xFFFFFFFFu);

    expectStatus(thrownStatus([] { IntImage<unsigned char> bad(nullptr, U(2, 2), 1, 8); }), true, false,
                 "Incorrect parameters", "IntImage: source buffer cannot be null", 0);
}

// ---- Allocation failure ------------------------------------------------------------

// The error-log line of an allocation failure: the timestamp, the text and
// its separating blank, the newline of a level-1 record.
std::string criticalLine() {
    return std::string(fixedTimestamp) + "Critical error: Not enough memory to allocate image object \n";
}

// The heap seam records what it was asked for and refuses it.
std::vector<std::size_t> requestedBytes;
// A plain function in place of the heap; it records into a variable at namespace scope because it
// has no object to write to. Its second argument, the request for zeroed memory, makes no
// difference to a refusal.
void* refuseAllocation(std::size_t bytes, bool) {
    requestedBytes.push_back(bytes);
    return nullptr;
}

// Replaces the clock, the heap and both log sinks, which are shared by the whole process, and puts
// them back after each test. The clock is fixed so that the logged line can be compared as a
// whole, timestamp included.
class AllocationFailureTest : public testing::Test {
protected:
    void SetUp() override {
        // The list outlives the fixture, so requests from an earlier test have to be dropped
        // first.
        requestedBytes.clear();
        platform::setLocalTimeFunction(&fixedLocalTime);
        platform::setAllocateFunction(&refuseAllocation);
        logging::setSinks(&messages, &errors);
    }
    // Runs before the members are destroyed, so the logger no longer points at the two sinks when
    // they go away. Leaving the refusing heap in place would make image allocations in later tests
    // fail.
    void TearDown() override {
        platform::setAllocateFunction(nullptr);
        platform::setLocalTimeFunction(nullptr);
        logging::setSinks(nullptr, nullptr);
    }

    // Runs `make`, which must fail with the critical error after exactly one
    // error-log record delivered before the throw.
    void expectCriticalError(const std::function<void()>& make) {
        expectStatus(thrownStatus(make), true, false, "Critical error", "Not enough memory to allocate image object",
                     0);
        // This helper is called once per case and expects a single record each time, so take has
        // to leave the sink empty behind it.
        const std::vector<CapturedRecord> records = errors.take();
        // ASSERT protects the access to records[0] below. It leaves this helper only, and the
        // calling test goes on with its own checks.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, criticalLine());
        EXPECT_EQ(records[0].level, 1);
        EXPECT_EQ(records[0].uncaughtExceptions, 0) << "delivered while the Status was already in flight";
        // The failure goes to the error log alone and must not appear in the message log as well.
        EXPECT_TRUE(messages.take().empty());
    }

    CaptureSink messages;
    CaptureSink errors;
};

TEST_F(AllocationFailureTest, HeapRefusal) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::size_t bytes;
    };
    // The bytes are width * height * channels * element size: 3 * 2 * 4 * 4 = 96 for the first
    // case and 4 * 3 * 3 * 2 = 72 for the unsigned short one. Zeroed, plain and copying
    // constructors are all listed because each of them has to end in the same error.
    const Case cases[] = {
        {"RawImage<float>", [] { RawImage<float> image(U(3, 2), 4, false); }, 96},
        {"RawImage<double> zeroed", [] { RawImage<double> image(U(3, 2), 4, true); }, 192},
        {"RawImage<Complex<float>>", [] { RawImage<Complex<float>> image(U(5, 1)); }, 40},
        {"RawImage<unsigned char>", [] { RawImage<unsigned char> image(U(7, 3), 1u); }, 21},
        {"IntImage<unsigned short>", [] { IntImage<unsigned short> image(U(4, 3), 3, 16, true); }, 72},
        {"IntImage<unsigned char> from a buffer",
         [] {
             // A real buffer is needed here, since a null one would be refused before the heap is
             // asked.
             const unsigned char pixels[4] = {};
             IntImage<unsigned char> image(pixels, U(2, 2), 1, 8);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count below belongs to this image alone.
        requestedBytes.clear();
        expectCriticalError(c.make);
        // One request only: a refusal is reported at once and not tried again.
        ASSERT_EQ(requestedBytes.size(), 1u);
        EXPECT_EQ(requestedBytes[0], c.bytes);
    }
}

TEST_F(AllocationFailureTest, OversizedHeaderIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // The byte count has to fit in 32 bits. Most cases come to exactly 2^32, one more than the
    // largest: 65536 * 16384 * 4, or 16 * 2^28 for the complex one. The case with 2^32 - 1 in all
    // three places would overflow even 64 bits, so the limit has to be checked without trusting a
    // plain product.
    const Case cases[] = {
        {"float 65536x16384", [] { RawImage<float> image(U(65536, 16384)); }},
        {"unsigned char 65536x65536", [] { RawImage<unsigned char> image(U(65536, 65536), 1u); }},
        {"Complex<double> 1x1 with 2^28 channels", [] { RawImage<Complex<double>> image(U(1, 1), 1u << 28); }},
        {"double 2^32-1 x 2^32-1", [] { RawImage<double> image(U(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu, true); }},
        {"float filled", [] { RawImage<float> image(U(32768, 32768), 2.0f); }},
        {"IntImage<unsigned int> 32768x32768", [] { IntImage<unsigned int> image(U(32768, 32768), 1, 32, false); }},
        {"IntImage<unsigned char> 65536x65536x1", [] { IntImage<unsigned char> image(U(65536, 65536), 1, 8, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requestedBytes.clear();
        expectCriticalError(c.make);
        // The text after << is evaluated only when the check fails, and then the list has a first
        // element to print.
        EXPECT_TRUE(requestedBytes.empty()) << "the heap was asked for " << requestedBytes[0] << " bytes";
    }
}

TEST_F(AllocationFailureTest, LargestHeaderReachesTheHeapWithItsByteCount) {
    // 65535 * 65537 = 2^32 - 1 bytes: the header fits, so the heap is asked
    // for exactly that many bytes (and refuses here).
    expectCriticalError([] { RawImage<unsigned char> image(U(65535, 65537), 1u); });
    // This is the counterpart of the 2^32 cases above: one byte less has to pass the size check
    // and reach the heap.
    ASSERT_EQ(requestedBytes.size(), 1u);
    EXPECT_EQ(requestedBytes[0], 4294967295u);
    EXPECT_EQ(detail::checkedElementCount(U(65535, 65537), 1, 1), 4294967295u);
    EXPECT_EQ(detail::checkedElementCount(U(0, 65537), 7, 16), 0u);
    // A zero factor makes the count 0 even though the remaining factors multiply to far more than
    // 2^32. The order in which they are multiplied must therefore not cause a refusal.
    EXPECT_EQ(detail::checkedElementCount(U(65537, 65535), 0, 16), 0u);
}

}  // namespace
