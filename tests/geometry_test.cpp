#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Calculation/PatchGeometry.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "support/LensSupport.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using lenstest::geometry;

// The support images of one patch against X cos(theta) - Y sin(theta) and
// |X sin(theta) + Y cos(theta)| with X = column - hx and Y = hy - row.
template <typename T>
void expectRotated(const StepImages<T>& g, unsigned int idx, double r, double theta, double tolerance) {
    const RawImage<T>& rx = g.rotatedX[idx];
    const RawImage<T>& ry = g.rotatedY[idx];
    const RawImage<T>& radius = g.radius[idx];
    const int hx = static_cast<int>(rx.width() / 2), hy = static_cast<int>(rx.height() / 2);
    for (unsigned int j = 0; j < rx.height(); ++j)
        for (unsigned int i = 0; i < rx.width(); ++i) {
            const double X = static_cast<int>(i) - hx, Y = hy - static_cast<int>(j);
            const std::size_t at = static_cast<std::size_t>(j) * rx.width() + i;
            EXPECT_NEAR(rx.data()[at], X * std::cos(theta) - Y * std::sin(theta), tolerance) << i << "," << j;
            EXPECT_NEAR(ry.data()[at], std::fabs(X * std::sin(theta) + Y * std::cos(theta)), tolerance) << i << "," << j;
            EXPECT_NEAR(radius.data()[at], r, tolerance * (1 + r));
        }
}

template <typename T>
class PatchGeometryTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PatchGeometryTest, Precisions);

// A 100 x 80 image in 2 x 2 patches of 50 x 40: every patch is measured from
// its middle pixel, right of and below its geometric centre.
TYPED_TEST(PatchGeometryTest, TwoByTwoGrid) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-12;
    const StepImages<T> g = geometry<T>({100, 80}, {2, 2}, {3, 3});
    for (const BatchImage<T>* b : {&g.radius, &g.rotatedX, &g.rotatedY}) {
        EXPECT_EQ(b->size, (Size{2, 2}));
        ASSERT_EQ(b->images.size(), 4u);
        EXPECT_EQ(b->index, -1);
        for (const RawImage<T>& image : b->images) EXPECT_EQ(image.getSize(), (Size{3, 3}));
    }
    struct Row {
        double dx, dy, r;
    };
    const Row table[] = {{-24.5, -19.5, 31.312936623702353},
                         {25.5, -19.5, 32.101401838549044},
                         {-24.5, 20.5, 31.945265689926575},
                         {25.5, 20.5, 32.71849629796577}};
    EXPECT_NEAR(std::atan2(table[0].dy, table[0].dx), -2.4693454717828294, 1e-15);
    for (unsigned int idx = 0; idx < 4; ++idx) {
        SCOPED_TRACE(idx);
        EXPECT_NEAR(g.radius[idx].data()[0], table[idx].r, tolerance * table[idx].r);
        expectRotated(g, idx, table[idx].r, std::atan2(table[idx].dy, table[idx].dx), tolerance);
    }
}

// A 63 x 45 image in 3 x 3 patches of 21 x 15: the middle patch sits on the
// centre and the others in opposite pairs about it, at offsets 21 and 15.
TYPED_TEST(PatchGeometryTest, CentredAndOppositePatches) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-5 : 1e-13;
    const StepImages<T> g = geometry<T>({63, 45}, {3, 3}, {5, 3});
    ASSERT_EQ(g.rotatedX[0].getSize(), (Size{5, 3}));
    // The centre patch: r = 0 and theta = 0, so the support itself, exactly.
    EXPECT_EQ(elements<double>(g.rotatedX[4]), (std::vector<double>{-2, -1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2}));
    EXPECT_EQ(elements<double>(g.rotatedY[4]), (std::vector<double>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(elements<double>(g.radius[4]), std::vector<double>(15, 0.0));
    // Straight right (theta = 0): the same turned support at r = 21.
    EXPECT_EQ(elements<double>(g.rotatedX[5]), elements<double>(g.rotatedX[4]));
    EXPECT_EQ(elements<double>(g.rotatedY[5]), elements<double>(g.rotatedY[4]));
    EXPECT_EQ(elements<double>(g.radius[5]), std::vector<double>(15, 21.0));
    // Straight below (theta = pi / 2): rotatedX = -Y, rotatedY = |X|.
    expectRotated(g, 7, 15.0, M_PI / 2, tolerance);
    for (unsigned int idx = 0; idx < 9; ++idx) {
        SCOPED_TRACE(idx);
        const double dx = 21.0 * (idx % 3) - 21.0, dy = 15.0 * (idx / 3) - 15.0;
        expectRotated(g, idx, std::hypot(dx, dy), std::atan2(dy, dx), tolerance);
        const unsigned int opposite = 8 - idx;
        if (opposite == idx) continue;  // the centre patch
        for (std::size_t e = 0; e < 15; ++e) {
            EXPECT_NEAR(g.radius[idx].data()[e], g.radius[opposite].data()[e], tolerance);
            EXPECT_NEAR(g.rotatedX[idx].data()[e], -g.rotatedX[opposite].data()[e], tolerance);
            EXPECT_NEAR(g.rotatedY[idx].data()[e], g.rotatedY[opposite].data()[e], tolerance);
        }
    }
}

TYPED_TEST(PatchGeometryTest, SupportSizes) {
    using T = TypeParam;
    struct Case {
        Size kernel, support;
    };
    const Case cases[] = {{{3, 3}, {3, 3}}, {{4, 4}, {5, 5}}, {{5, 3}, {5, 3}}, {{1, 1}, {1, 1}}, {{2, 7}, {3, 7}}};
    for (const Case& k : cases) {
        const StepImages<T> g = geometry<T>({40, 30}, {2, 1}, k.kernel);
        for (const BatchImage<T>* b : {&g.radius, &g.rotatedX, &g.rotatedY})
            for (const RawImage<T>& image : b->images) EXPECT_EQ(image.getSize(), k.support);
    }
}

}  // namespace
