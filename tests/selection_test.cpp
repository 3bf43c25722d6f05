#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Calculation/CPUSelectionWorkflow.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "support/WorkflowSupport.h"

namespace {

using namespace workflowtest;
using oracle::Plane;

constexpr double c = 0.707106781186548;

// Summed-area table of a plane: box sums in constant time.
class BoxSums {
public:
    explicit BoxSums(const Plane& p) : w(p.width), h(p.height), s(static_cast<std::size_t>(w + 1) * (h + 1), 0.0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x + 1, y + 1) = p.at(x, y) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    }
    // Sum over [x0, x1] x [y0, y1], clipped to the plane.
    double sum(int x0, int x1, int y0, int y1) const {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w - 1), y1 = std::min(y1, h - 1);
        if (x0 > x1 || y0 > y1) return 0.0;
        return get(x1 + 1, y1 + 1) - get(x0, y1 + 1) - get(x1 + 1, y0) + get(x0, y0);
    }

private:
    double& at(int x, int y) { return s[static_cast<std::size_t>(y) * (w + 1) + x]; }
    double get(int x, int y) const { return s[static_cast<std::size_t>(y) * (w + 1) + x]; }
    int w, h;
    std::vector<double> s;
};

// The score of one tile, computed directly: forward differences (zero past the
// tile), the usefulness over the kernel window as shape 1 places it, the
// squared gradient where the usefulness exceeds 0.5. Pixels whose usefulness
// lies within `margin` of 0.5 are marked NaN (either answer is right there).
Plane tileScore(const Plane& t, int kw, int kh, double margin) {
    Plane gx(t.width, t.height), gy(t.width, t.height), m(t.width, t.height);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            gx.at(x, y) = c * (t.get(x + 1, y) - t.at(x, y));
            gy.at(x, y) = c * (t.get(x, y + 1) - t.at(x, y));
            m.at(x, y) = std::hypot(gx.at(x, y), gy.at(x, y));
        }
    const BoxSums bx(gx), by(gy), bm(m);
    const int l = kw - 1 - kw / 2, r = kw / 2, u = kh - 1 - kh / 2, d = kh / 2;
    Plane score(t.width, t.height);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const double usefulness = std::hypot(bx.sum(x - l, x + r, y - u, y + d), by.sum(x - l, x + r, y - u, y + d)) /
                                      (bm.sum(x - l, x + r, y - u, y + d) + 0.5);
            const double g2 = gx.at(x, y) * gx.at(x, y) + gy.at(x, y) * gy.at(x, y);
            score.at(x, y) = std::fabs(usefulness - 0.5) < margin ? NAN : usefulness > 0.5 ? g2 : 0.0;
        }
    return score;
}

// The whole score map: tiles of `tile` scored on their own, the frame of
// ceil(kernel / 2) cleared.
Plane expectedScores(const Plane& image, int kw, int kh, int tileW, int tileH, double margin) {
    Plane out(image.width, image.height);
    for (int ty = 0; ty < image.height; ty += tileH)
        for (int tx = 0; tx < image.width; tx += tileW) {
            const Plane s = tileScore(oracle::crop(image, tx, ty, tileW, tileH), kw, kh, margin);
            for (int y = 0; y < tileH && ty + y < image.height; ++y)
                for (int x = 0; x < tileW && tx + x < image.width; ++x) out.at(tx + x, ty + y) = s.at(x, y);
        }
    const int fx = (kw + 1) / 2, fy = (kh + 1) / 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (x < fx || y < fy || x >= image.width - fx || y >= image.height - fy) out.at(x, y) = 0.0;
    return out;
}

template <typename T>
class Selection : public ::testing::Test {
protected:
    CPUSelectionWorkflow<T> selection{installedBundle<T>(), nullptr};

    static double tolerance() { return sizeof(T) == 4 ? 2e-4 : 1e-9; }

    // The (x, y) at which `region` lies in `image`, found by its first row and
    // column; (-1, -1) when it lies nowhere.
    static std::pair<int, int> locate(const Plane& image, const Plane& region) {
        for (int y0 = 0; y0 + region.height <= image.height; ++y0)
            for (int x0 = 0; x0 + region.width <= image.width; ++x0) {
                bool same = true;
                for (int x = 0; x < region.width && same; ++x) same = image.at(x0 + x, y0) == region.at(x, 0);
                for (int y = 0; y < region.height && same; ++y) same = image.at(x0, y0 + y) == region.at(0, y);
                if (same) return {x0, y0};
            }
        return {-1, -1};
    }
    // A plane of values exactly representable in T.
    static Plane roundedScene(int w, int h, std::uint64_t seed) {
        return oracle::toPlane(oracle::toImage<T>(oracle::syntheticScene(w, h, seed)));
    }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Selection, Precisions);

TYPED_TEST(Selection, WindowRule) {
    using S = CPUSelectionWorkflow<TypeParam>;
    const struct {
        Size kernel;
        std::int64_t w, h;
    } cases[] = {{{31, 31}, 482, 482}, {{32, 32}, 737, 737}, {{61, 61}, 708, 708}, {{62, 62}, 963, 963},
                 {{31, 40}, 738, 729}, {{62, 10}, 963, 1015}, {{1, 1}, 512, 512},  {{1024, 3}, 1, 1022}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.kernel.first << "x" << k.kernel.second);
        const auto window = S::windowRule(k.kernel, "op");
        EXPECT_EQ(window.width, k.w);
        EXPECT_EQ(window.height, k.h);
    }
    expectStatus([] { S::windowRule({0, 5}, "op"); }, "Incorrect parameters", "op: kernel size cannot be empty");
    expectStatus([] { S::windowRule({1025, 3}, "op"); }, "Incorrect parameters",
                 "op: kernel size must not exceed the window side 1024", 1025);
}

TYPED_TEST(Selection, SmallImagesAreUsedWholeByEveryMode) {
    using T = TypeParam;
    const RawImage<T> image = oracle::toImage<T>(oracle::syntheticScene(400, 300, 3));
    const Size kernel(31, 31);
    const RawImage<T> results[] = {
        this->selection.selectBestRegion(image, kernel, SmartImage<T>()),
        this->selection.cutRegionAroundPoint(image, kernel, {200, 150}),
        // whatever the rectangle, even one that would be refused
        this->selection.cutUserRegion(image, kernel, {10, 10}, {20, 20}),
        this->selection.cutUserRegion(image, kernel, {300, 10}, {20, 20}),
    };
    for (const RawImage<T>& r : results) {
        EXPECT_EQ(r.data(), image.data());
        EXPECT_EQ(r.getSize(), image.getSize());
    }
}

TYPED_TEST(Selection, ScoresMatchDirectSumsPerTile) {
    using T = TypeParam;
    const double margin = sizeof(T) == 4 ? 1e-3 : 1e-9;
    const struct {
        int w, h, kw, kh, tileW, tileH;
    } cases[] = {
        {96, 80, 7, 5, 96, 80},        // one tile
        {120, 70, 31, 30, 120, 70},    // frames 16 and 15
        {1100, 1030, 15, 9, 1010, 1016},  // 2 x 2 tiles of 1025 - kernel: seams score on their own
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " kernel " << k.kw << "x" << k.kh);
        const Plane image = this->roundedScene(k.w, k.h, 11);
        const Plane got = oracle::toPlane(this->selection.scoreRegions(
            oracle::toImage<T>(image), Size(k.kw, k.kh), SmartImage<T>()));
        const Plane expected = expectedScores(image, k.kw, k.kh, k.tileW, k.tileH, margin);
        int compared = 0, scored = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < got.v.size(); ++i) {
            if (std::isnan(expected.v[i])) continue;
            ++compared;
            if (expected.v[i] > 0) ++scored;
            worst = std::max(worst, std::fabs(got.v[i] - expected.v[i]));
        }
        EXPECT_LT(worst, this->tolerance());
        EXPECT_GT(compared, static_cast<int>(got.v.size() * 9 / 10));
        EXPECT_GT(scored, 100);
        // The frame is exactly zero.
        const int fx = (k.kw + 1) / 2, fy = (k.kh + 1) / 2;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                if (x < fx || y < fy || x >= k.w - fx || y >= k.h - fy) {
                    ASSERT_EQ(got.at(x, y), 0.0) << x << "," << y;
                }
    }
}

TYPED_TEST(Selection, ConstantImageScoresNothingAndSelectsTheFirstWindow) {
    using T = TypeParam;
    const RawImage<T> flat(Size(700, 600), T(0.5));
    const Plane scores = oracle::toPlane(this->selection.scoreRegions(flat, {31, 31}, SmartImage<T>()));
    EXPECT_EQ(scores.maxValue(), 0.0);

    // A textured image with a present mask of zeros scores nothing either: the
    // window at (0, 0) wins. With the flag clear the mask's image is ignored.
    const Plane scene = this->roundedScene(700, 600, 5);
    const RawImage<T> image = oracle::toImage<T>(scene);
    const SmartImage<T> zeros(RawImage<T>(Size(700, 600), T(0)));
    const Plane masked = oracle::toPlane(this->selection.selectBestRegion(image, {31, 31}, zeros.conjugate()));
    EXPECT_EQ(masked.width, 482);
    EXPECT_EQ(masked.height, 482);
    EXPECT_EQ(this->locate(scene, masked), std::make_pair(0, 0));

    const Plane ignored = oracle::toPlane(this->selection.selectBestRegion(image, {31, 31}, zeros));
    const Plane unmasked = oracle::toPlane(this->selection.selectBestRegion(image, {31, 31}, SmartImage<T>()));
    EXPECT_EQ(this->locate(scene, ignored), this->locate(scene, unmasked));
    EXPECT_NE(this->locate(scene, unmasked), std::make_pair(0, 0));
}

TYPED_TEST(Selection, SingleEdgeDecidesTheAutomaticWindow) {
    using T = TypeParam;
    // A vertical step at x = 800 whose height grows with y, on a 900 x 700
    // image (one tile). The scores lie on column 799 and grow downwards, so the
    // best 482-row window ends at the last scored row 683 (frame 16): its box
    // is centred on 442 and the cut starts at 442 - 241 = 201. Across, every
    // window that holds the edge column ties; the cut must hold the edge.
    Plane p(900, 700);
    for (int y = 0; y < 700; ++y)
        for (int x = 800; x < 900; ++x) p.at(x, y) = 0.2 + 0.7 * y / 700.0;
    p = oracle::toPlane(oracle::toImage<T>(p));
    const Plane region =
        oracle::toPlane(this->selection.selectBestRegion(oracle::toImage<T>(p), {31, 31}, SmartImage<T>()));
    ASSERT_EQ(region.width, 482);
    ASSERT_EQ(region.height, 482);
    const auto [x0, y0] = this->locate(p, region);
    EXPECT_EQ(y0, 201);
    EXPECT_GE(x0, 800 - 482 + 1);  // the edge pixel 799 and its right side lie inside
    EXPECT_LE(x0, 900 - 482);
}

TYPED_TEST(Selection, AutomaticWindowOfAnImageNarrowerThanTheWindow) {
    using T = TypeParam;
    const Plane scene = this->roundedScene(400, 600, 8);
    const Plane region = oracle::toPlane(
        this->selection.selectBestRegion(oracle::toImage<T>(scene), {31, 31}, SmartImage<T>()));
    EXPECT_EQ(region.width, 400);
    EXPECT_EQ(region.height, 482);
    EXPECT_EQ(this->locate(scene, region).first, 0);
}

TYPED_TEST(Selection, WindowAroundPointIsClamped) {
    using T = TypeParam;
    const Plane scene = this->roundedScene(900, 700, 9);
    const RawImage<T> image = oracle::toImage<T>(scene);
    const struct {
        Size point;
        int x0, y0;
    } cases[] = {{{0, 0}, 0, 0},       {{5000, 5000}, 418, 218}, {{400, 300}, 400 - 241, 300 - 241},
                 {{241, 241}, 0, 0},   {{242, 700}, 1, 218},     {{659, 459}, 418, 218}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.point.first << "," << k.point.second);
        const Plane region = oracle::toPlane(this->selection.cutRegionAroundPoint(image, {31, 31}, k.point));
        EXPECT_EQ(region.width, 482);
        EXPECT_EQ(region.height, 482);
        EXPECT_EQ(this->locate(scene, region), std::make_pair(k.x0, k.y0));
    }
}

TYPED_TEST(Selection, UserRectangle) {
    using T = TypeParam;
    const RawImage<T> image = sequence<T>(Size(3000, 2000));
    const Size kernel(31, 31);
    const RawImage<T> tall = this->selection.cutUserRegion(image, kernel, {100, 0}, {200, 2000});
    EXPECT_EQ(tall.getSize(), Size(100, 2000));
    EXPECT_EQ(tall.data()[0], image.data()[100]);
    EXPECT_EQ(this->selection.cutUserRegion(image, kernel, {0, 0}, {482, 10}).getSize(), Size(482, 10));

    expectStatus([&] { this->selection.cutUserRegion(image, kernel, {100, 100}, {500, 500}); }, "Invalid Region",
                 "Region must be larger for given blur size");
    expectStatus([&] { this->selection.cutUserRegion(image, kernel, {100, 100}, {50, 3000}); }, "Size overflow",
                 "Size cannot be negative");
    expectStatus([&] { this->selection.cutUserRegion(image, kernel, {2900, 0}, {3400, 100}); }, "Incorrect parameter",
                 "cutImage: Specified image doesn't fit inside source image");
}

// Wide enough to be cut, too low for the border frame of the score map.
TYPED_TEST(Selection, ImageLowerThanTheScoreFrameFails) {
    using T = TypeParam;
    const RawImage<T> image = oracle::toImage<T>(oracle::syntheticScene(500, 20, 4));
    expectStatus([&] { this->selection.selectBestRegion(image, {31, 31}, SmartImage<T>()); }, "Size overflow",
                 "Size cannot be negative");
}

TYPED_TEST(Selection, PresentMaskOfAnotherSizeIsRefused) {
    using T = TypeParam;
    const RawImage<T> image(Size(600, 500), T(0.5));
    const SmartImage<T> mask(RawImage<T>(Size(599, 500), T(1)));
    expectStatus([&] { this->selection.selectBestRegion(image, {31, 31}, mask.conjugate()); }, "Incorrect parameters",
                 "selectBestRegion: mask must have the image's size");
}

}  // namespace
