/*
 * Checks when a saturation mask is built and which pixels it clears, for float and double images.
 * The tests plant samples at or above the level in a plane, convert it to the image type and run
 * the workflow on it. The single-image results are compared with an independent box count or with
 * fixed regions around the planted samples. The last test does the same for interleaved
 * three-channel images, which yield one mask per channel and one common flag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "support/WorkflowSupport.h"

namespace {

using namespace workflowtest;
using oracle::Plane;

template <typename T>
class SaturationMask : public ::testing::Test {
protected:
    CPUCalculationWorkflow<T, unsigned char> workflow{installedBundle<T>(), nullptr};

    // Starts from zeroed parameters and sets only what these tests need. The result is returned by
    // value, so a test can add to its own copy, as the lens test does with psfGrid.
    static CalculationParameters<T> parameters(double level, Size kernel) {
        auto params = zeroParameters<T>();
        params.saturationLevel = level;
        params.kernelSize = kernel;
        params.overlap = 0.5;
        params.windowFunction = 1;
        return params;
    }
    // The expected mask: 1 where no sample at or above the level lies in the
    // kernel window that shape 1 places on the pixel (floor(M / 2) after it,
    // the rest before), i.e. where the box count is zero.
    static Plane expectedMask(const Plane& image, double level, Size kernel) {
        Plane saturated(image.width, image.height);
        // A NaN sample compares false and therefore counts as not saturated.
        for (std::size_t i = 0; i < image.v.size(); ++i) saturated.v[i] = image.v[i] >= level ? 1.0 : 0.0;
        const int kx = static_cast<int>(kernel.first), ky = static_cast<int>(kernel.second);
        // The extents are before and after the pixel on each axis. A kernel side of 6 gives 2
        // before and 3 after, 6 with the pixel itself, so a clipped sample at x = 20 clears x = 17
        // to 22: the cleared area is the window mirrored.
        const Plane count = oracle::boxSum(saturated, kx - 1 - kx / 2, kx / 2, ky - 1 - ky / 2, ky / 2);
        Plane mask(image.width, image.height);
        // Counts are whole numbers, so a threshold of one half separates zero from one even if the
        // summation leaves a small rounding error.
        for (std::size_t i = 0; i < count.v.size(); ++i) mask.v[i] = count.v[i] < 0.5 ? 1.0 : 0.0;
        return mask;
    }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SaturationMask, Precisions);

TYPED_TEST(SaturationMask, MaximumDecidesWhetherAMaskIsBuilt) {
    using T = TypeParam;
    Plane p(40, 30, 0.5);
    p.at(20, 15) = 0.9;
    const RawImage<T> image = oracle::toImage<T>(p);
    // The first level is 0.9 rounded to T, exactly the maximum stored in the image, so reaching
    // the level is enough. The second is the next double above it. For float it would round back
    // to the same value, so this case passes only if the comparison is made in double. A NaN level
    // is never reached.
    const struct {
        double level;
        bool present;
    } cases[] = {{static_cast<double>(static_cast<T>(0.9)), true},
                 {std::nextafter(static_cast<double>(static_cast<T>(0.9)), 1.0), false},
                 {0.95, false},
                 {std::numeric_limits<double>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const SmartImage<T> mask = this->workflow.computeSaturationMask(image, this->parameters(c.level, {5, 5}));
        EXPECT_EQ(mask.maskPresent(), c.present);
        if (c.present) {
            EXPECT_EQ(mask.getSize(), image.getSize());
        } else {
            EXPECT_TRUE(mask.image().isEmpty());
        }
    }
    // An image made of NaN has no sample that reaches the level, so no mask is built.
    const Plane allNaN(8, 8, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(this->workflow.computeSaturationMask(oracle::toImage<T>(allNaN), this->parameters(0.5, {3, 3}))
                     .maskPresent());
}

TYPED_TEST(SaturationMask, ClippedSamplesClearTheirKernelWindow) {
    using T = TypeParam;
    const struct {
        int width, height;
        Size kernel;
        std::vector<std::pair<int, int>> clipped;
    } cases[] = {
        {40, 30, {7, 7}, {{20, 15}}},
        {40, 30, {6, 4}, {{20, 15}}},
        {40, 30, {5, 8}, {{0, 0}, {39, 29}, {10, 20}}},
        // Wider than the largest tile: two patches across, one clipped sample on their seam.
        {1100, 24, {5, 5}, {{550, 12}, {1099, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " kernel " << c.kernel.first << "x"
                                          << c.kernel.second);
        Plane p = oracle::syntheticScene(c.width, c.height, 7);
        // Scaling has to come before planting: done afterwards, it would turn the clipped 1.0 into
        // 0.9, below the level 0.95.
        for (double& v : p.v) v *= 0.9;
        for (const auto& [x, y] : c.clipped) p.at(x, y) = 1.0;
        const auto params = this->parameters(0.95, c.kernel);
        const SmartImage<T> mask = this->workflow.computeSaturationMask(oracle::toImage<T>(p), params);
        ASSERT_TRUE(mask.maskPresent());
        const Plane got = oracle::toPlane(mask.image());
        const Plane expected = this->expectedMask(p, 0.95, c.kernel);
        // Both planes hold exact zeros and ones, so they can be compared without a tolerance.
        // Counting the differences gives one failure line instead of up to 26400 for the widest
        // case.
        int wrong = 0;
        for (std::size_t i = 0; i < got.v.size(); ++i) wrong += got.v[i] != expected.v[i];
        EXPECT_EQ(wrong, 0);
    }
}

TYPED_TEST(SaturationMask, LevelOfOneLeavesPracticallyNothing) {
    using T = TypeParam;
    Plane p(40, 30, 0.5);
    // The region checked below follows from this position and the 7 x 7 kernel: 3 pixels each way
    // give x from 17 to 23 and y from 12 to 18. Moving the sample or changing the kernel means
    // changing those bounds too.
    p.at(20, 15) = 1.0;
    const SmartImage<T> mask = this->workflow.computeSaturationMask(oracle::toImage<T>(p), this->parameters(1.0, {7, 7}));
    ASSERT_TRUE(mask.maskPresent());
    const Plane got = oracle::toPlane(mask.image());
    // A pixel passes only where the count's rounding noise is negative: never
    // inside the window, and for a minority of pixels elsewhere.
    for (int y = 12; y <= 18; ++y)
        for (int x = 17; x <= 23; ++x) EXPECT_EQ(got.at(x, y), 0.0) << x << "," << y;
    for (double v : got.v) EXPECT_TRUE(v == 0.0 || v == 1.0);
    // Of 40 x 30 = 1200 pixels, fewer than 600 may pass.
    EXPECT_LT(got.sum(), 0.5 * got.v.size());
}

TYPED_TEST(SaturationMask, LensMasksPerChannel) {
    using T = TypeParam;
    const int w = 48, h = 36;
    auto params = this->parameters(0.95, {5, 5});
    params.psfGrid = {2, 2};
    std::vector<Plane> planes;
    for (int c = 0; c < 3; ++c) {
        // A different seed for each channel keeps the planes distinct.
        Plane p = oracle::syntheticScene(w, h, 11 + c);
        for (double& v : p.v) v *= 0.9;
        planes.push_back(p);
    }
    auto interleave = [&](const std::vector<Plane>& ps) {
        RawImage<T> image(Size(w, h), 3u);
        // Channel c of pixel i goes to index 3 * i + c, so pixel 2 of channel 1 lands at 7.
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) image.data()[i * 3 + c] = static_cast<T>(ps[c].v[i]);
        return image;
    };

    const SmartImageList<T> none = this->workflow.computeSaturationMasks(interleave(planes), params);
    // Unlike the single-image call, which returns an empty image, the list still carries three
    // full-size masks of ones when nothing is clipped. Only the flag tells the two outcomes apart.
    EXPECT_FALSE(none.flag);
    ASSERT_EQ(none.images.size(), 3u);
    for (const RawImage<T>& m : none.images) {
        ASSERT_EQ(m.getSize(), Size(w, h));
        EXPECT_EQ(oracle::toPlane(m).sum(), double(w * h));
    }

    planes[1].at(10, 10) = 1.0;
    // 0.97 is below full scale but above the level 0.95, so it clears its window just as 1.0 does.
    planes[1].at(40, 30) = 0.97;
    const SmartImageList<T> masks = this->workflow.computeSaturationMasks(interleave(planes), params);
    // One clipped channel is enough to set the flag for the whole list, while the masks of the
    // other two stay all ones.
    EXPECT_TRUE(masks.flag);
    ASSERT_EQ(masks.images.size(), 3u);
    EXPECT_EQ(oracle::toPlane(masks.images[0]).sum(), double(w * h));
    EXPECT_EQ(oracle::toPlane(masks.images[2]).sum(), double(w * h));
    const Plane got = oracle::toPlane(masks.images[1]);
    const Plane expected = this->expectedMask(planes[1], 0.95, {5, 5});
    int wrong = 0;
    for (std::size_t i = 0; i < got.v.size(); ++i) wrong += got.v[i] != expected.v[i];
    EXPECT_EQ(wrong, 0);
    // A check that does not depend on expectedMask: the two 5 x 5 windows lie fully inside the
    // image and do not overlap, so 1728 - 50 = 1678 pixels remain.
    EXPECT_EQ(got.sum(), double(w * h - 2 * 25));
}

}  // namespace
