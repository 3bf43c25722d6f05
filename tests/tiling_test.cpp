/*
 * Checks how an image is cut into overlapping tiles: the tile side is a power of two, at least
 * 1024 and at least five times the kernel, and the grid takes the fewest tiles that keep each
 * padded tile within that side. maxTileSize is tested at the kernel sizes where the side doubles.
 * computeTileGrid is tested against worked grids and against countedTiles, a slow loop that
 * applies the same rule one tile at a time. The typed tests run in float and in double, and
 * refused input is checked through the Status it throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "Calculation/TileGrid.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The rule counted up one tile at a time, in double precision.
unsigned int countedTiles(unsigned int s, unsigned int k, double o) {
    // A kernel of 204 needs 1020 and stays at 1024, while 205 needs 1025 and moves on to 2048.
    unsigned int m = 1024;
    while (m < 5.0 * k) m *= 2;
    // n tiles overlapping by the share o span n (1 - o) + o tile lengths, and the kernel adds k -
    // 1. For s = 4000, k = 31, o = 0.5, seven tiles give 1000 + 30 = 1030, too much for 1024;
    // eight give 889 + 30 = 919. Starting at 1 means an empty image still gets one tile.
    unsigned int n = 1;
    while (std::ceil(s / (n * (1.0 - o) + o)) + k - 1.0 > m) ++n;
    return n;
}

TEST(TileGrid, LargestTileSide) {
    const struct {
        unsigned int k, side;
    } cases[] = {{0, 1024}, {1, 1024}, {31, 1024}, {204, 1024}, {205, 2048}, {300, 2048}, {409, 2048},
                 {410, 4096}, {819, 4096}, {820, 8192}, {1638, 8192}, {1639, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        // The 7 on the other side shows that each side follows its own kernel length.
        EXPECT_EQ(maxTileSize(Size{c.k, 7}).first, c.side);
        EXPECT_EQ(maxTileSize(Size{7, c.k}).second, c.side);
    }
    // Five times 429496730 is 2147483650, just above 2^31, and the next power of two does not fit
    // in 32 bits. The Status carries the refused kernel length as its code.
    expectStatus(thrownStatus([] { maxTileSize(Size{429496730u, 1}); }), "Incorrect parameters",
                 "maxTileSize: kernel size is too large", 429496730u);
    EXPECT_EQ(maxTileSize(Size{429496729u, 1}).first, 2147483648u);
}

template <typename T>
class TileGridForm : public ::testing::Test {};
using Forms = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TileGridForm, Forms);

TYPED_TEST(TileGridForm, DocumentedGrids) {
    const struct {
        Size image, kernel;
        double overlap;
        Size grid;
    } cases[] = {
        {{4000, 3000}, {31, 31}, 0.5, {8, 6}}, {{4062, 3062}, {31, 31}, 0.5, {8, 6}},
        {{1024, 1024}, {1, 1}, 0.5, {1, 1}},   {{1025, 1025}, {1, 1}, 0.5, {2, 2}},
        {{5000, 5000}, {300, 300}, 0.25, {4, 4}}, {{0, 0}, {31, 31}, 0.5, {1, 1}},
        {{1024, 2048}, {0, 0}, 0.0, {1, 2}},   {{600, 5000}, {31, 1}, 0.0, {1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.first << "x" << c.image.second << " k" << c.kernel.first);
        const Size grid = computeTileGrid<TypeParam>(c.image, c.kernel, static_cast<TypeParam>(c.overlap));
        EXPECT_EQ(grid.first, c.grid.first);
        EXPECT_EQ(grid.second, c.grid.second);
    }
}

TYPED_TEST(TileGridForm, AgreesWithCountingUp) {
    const double overlaps[] = {0.0, 0.1, 0.25, 0.5, 0.75, 0.9};
    const unsigned int kernels[] = {1, 15, 31, 205, 411};
    for (double o : overlaps)
        for (unsigned int k : kernels)
            for (unsigned int s = 0; s < 30000; s += 977) {
                SCOPED_TRACE(::testing::Message() << "s " << s << " k " << k << " o " << o);
                // The overlaps chosen are exact in single precision.
                const Size grid = computeTileGrid<TypeParam>({s, s}, {k, k}, static_cast<TypeParam>(o));
                EXPECT_EQ(grid.first, countedTiles(s, k, o));
            }
}

TYPED_TEST(TileGridForm, RefusesOverlapOutsideUnitInterval) {
    // NaN compares false with everything, so a test for below 0 or at least 1 alone would let it
    // through.
    const TypeParam bad[] = {TypeParam(1), TypeParam(1.5), TypeParam(-0.25), std::numeric_limits<TypeParam>::quiet_NaN(),
                             std::numeric_limits<TypeParam>::infinity()};
    for (TypeParam o : bad) {
        SCOPED_TRACE(o);
        expectStatus(thrownStatus([&] { computeTileGrid<TypeParam>({4000, 3000}, {31, 31}, o); }),
                     "Incorrect parameters", "computeTileGrid: overlap must lie in [0, 1)");
    }
}

TYPED_TEST(TileGridForm, OverlapCloseToOneEndsQuickly) {
    // n (1 - o) + o grows by 1 - o per tile: counting up would take about 10^8
    // steps for float and 10^9 for double.
    const TypeParam o = std::is_same_v<TypeParam, float> ? std::nextafter(1.0f, 0.0f) : TypeParam(1.0 - std::ldexp(1.0, -28));
    const Size grid = computeTileGrid<TypeParam>({6000, 900}, {31, 31}, o);
    const double step = 1.0 - static_cast<double>(o);
    // Smallest n with ceil(6000 / (n step + o)) + 30 <= 1024, i.e. n step + o >= 6000 / 994.
    EXPECT_NEAR(static_cast<double>(grid.first), (6000.0 / 994.0 - static_cast<double>(o)) / step,
                1e-6 * grid.first + 2);
    // 900 + 30 fits in 1024, so one tile is enough whatever the overlap.
    EXPECT_EQ(grid.second, 1u);
}

TEST(TileGrid, RefusesATileCountBeyond32Bits) {
    // Only the double form gets this close to 1: the step is 2^-53, and about 5 * 2^53 tiles would
    // be needed. The closest float below 1 still gives a count that fits, as the test above shows.
    expectStatus(thrownStatus([] { computeTileGrid<double>({6000, 900}, {31, 31}, std::nextafter(1.0, 0.0)); }),
                 "Incorrect parameters", "computeTileGrid: the tile count does not fit in 32 bits");
}

TEST(TileGrid, SinglePrecisionRoundsTheSize) {
    // 2^24 + 1 becomes 2^24 in single precision: 16384 tiles of exactly 1024
    // suffice there, while the double form needs one more.
    const Size image{16777217u, 1};
    // With 16384 tiles the double form gets ceil(1024.00006) = 1025, one above the limit.
    EXPECT_EQ(computeTileGrid<float>(image, {1, 1}, 0.0f).first, 16384u);
    EXPECT_EQ(computeTileGrid<double>(image, {1, 1}, 0.0).first, 16385u);
}

}  // namespace
