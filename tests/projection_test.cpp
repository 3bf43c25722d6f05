#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/KernelProjection.h"
#include "Calculation/PatchGeometry.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "support/Oracles.h"
#include "support/LensSupport.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using lenstest::geometry;
using oracle::Plane;

template <typename T>
BatchImage<T> batchOf(const std::vector<Plane>& kernels, const Size& grid) {
    std::vector<RawImage<T>> images;
    for (const Plane& k : kernels) images.push_back(oracle::toImage<T>(k));
    return BatchImage<T>(grid, images);
}

// The projection by its definition, in plain loops: samples from the usable
// kernels (sum positive), half-widths of the population spreads of the turned
// coordinates and of the largest radius gap, the box test on single-precision
// coordinates scaled in T by the reciprocal bandwidths, Gaussian weights and
// the weighted mean in double, each kernel scaled to unit sum.
template <typename T>
std::vector<Plane> referenceProjection(const std::vector<Plane>& kernels, const StepImages<T>& g) {
    struct Sample {
        T c[3];
        double value;
    };
    const std::size_t G = kernels.size();
    const int kw = kernels[0].width, kh = kernels[0].height;
    auto coordinates = [&](std::size_t p, int u, int v, T* c) {
        const std::size_t at = static_cast<std::size_t>(v) * kw + u;
        c[0] = g.rotatedX[p].data()[at];
        c[1] = g.rotatedY[p].data()[at];
        c[2] = g.radius[p].data()[at];
    };
    std::vector<Sample> samples;
    for (std::size_t p = 0; p < G; ++p) {
        const double s = kernels[p].sum();
        if (!(s > 0)) continue;
        for (int v = 0; v < kh; ++v)
            for (int u = 0; u < kw; ++u) {
                Sample sample;
                coordinates(p, u, v, sample.c);
                sample.value = static_cast<double>(static_cast<T>(kernels[p].at(u, v)));
                samples.push_back(sample);
            }
    }
    std::vector<Plane> out(G, Plane(kw, kh));
    if (samples.empty()) return out;
    T halfWidth[3];
    for (int c = 0; c < 2; ++c) {
        double mean = 0, squares = 0;
        for (const Sample& s : samples) mean += s.c[c];
        mean /= samples.size();
        for (const Sample& s : samples) squares += (s.c[c] - mean) * (s.c[c] - mean);
        halfWidth[c] = static_cast<T>(std::sqrt(squares / samples.size()));
    }
    std::set<T> radii;
    for (const Sample& s : samples) radii.insert(s.c[2]);
    T largest = 0;
    for (std::size_t p = 0; p < G; ++p) largest = std::max(largest, g.radius[p].data()[0]);
    T gap = 0;
    for (auto it = radii.begin(); std::next(it) != radii.end(); ++it) gap = std::max(gap, static_cast<T>(*std::next(it) - *it));
    if (gap < *radii.begin()) gap = *radii.begin();
    if (gap < static_cast<T>(largest - *radii.rbegin())) gap = static_cast<T>(largest - *radii.rbegin());
    halfWidth[2] = gap;

    const T inverse[3] = {T(1) / static_cast<T>(0.3), T(1) / static_cast<T>(0.3), T(1) / static_cast<T>(150.0)};
    for (std::size_t p = 0; p < G; ++p) {
        for (int v = 0; v < kh; ++v)
            for (int u = 0; u < kw; ++u) {
                T q[3];
                coordinates(p, u, v, q);
                double num = 0, den = 0;
                for (const Sample& s : samples) {
                    bool inside = true;
                    double d2 = 0;
                    for (int c = 0; c < 3; ++c) {
                        const T zs = q[c] * inverse[c], xs = s.c[c] * inverse[c], rs = halfWidth[c] * inverse[c];
                        const float point = static_cast<float>(xs);
                        inside = inside && static_cast<float>(static_cast<T>(zs - rs)) <= point &&
                                 point <= static_cast<float>(static_cast<T>(zs + rs));
                        d2 += (static_cast<double>(zs) - xs) * (static_cast<double>(zs) - xs);
                    }
                    if (!inside) continue;
                    const double w = std::exp(-0.5 * d2);
                    num += w * s.value;
                    den += w;
                }
                out[p].at(u, v) = den > 0 ? num / den : 0.0;
            }
        const double s = out[p].sum();
        for (double& e : out[p].v) e = s > 0 ? e / s : 0.0;
    }
    return out;
}

template <typename T>
void expectNearReference(const BatchImage<T>& projected, const std::vector<Plane>& reference) {
    ASSERT_EQ(projected.images.size(), reference.size());
    const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-10;
    for (std::size_t p = 0; p < reference.size(); ++p) {
        const Plane got = oracle::toPlane(projected.images[p]);
        ASSERT_EQ(got.width, reference[p].width);
        ASSERT_EQ(got.height, reference[p].height);
        const double scale = std::max(reference[p].maxValue(), 1e-30);
        for (std::size_t e = 0; e < got.v.size(); ++e)
            ASSERT_NEAR(got.v[e] / scale, reference[p].v[e] / scale, tolerance) << "patch " << p << " element " << e;
    }
}

std::vector<Plane> randomKernels(std::size_t count, int kw, int kh, unsigned int seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::vector<Plane> kernels(count, Plane(kw, kh));
    for (Plane& k : kernels)
        for (double& e : k.v) e = value(rng);
    return kernels;
}

// The middle pixel of patch (x, y) measured from the image centre, and the
// kernel elongated along that direction: the same kernel turned with the patch.
Plane radialKernel(const Size& image, const Size& grid, unsigned int x, unsigned int y, int side) {
    const double pw = std::ceil(double(image.first) / grid.first), ph = std::ceil(double(image.second) / grid.second);
    const double dx = x * pw + std::floor(pw / 2) + 0.5 - image.first / 2.0;
    const double dy = y * ph + std::floor(ph / 2) + 0.5 - image.second / 2.0;
    return oracle::gaussianKernel(side, 2.0, 0.8, std::atan2(dy, dx));
}

template <typename T>
class KernelProjectionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(KernelProjectionTest, Precisions);

// Against the definition on grids whose largest radius gap puts a ring of
// patches exactly on the edge of the radius box (3 x 3 over 63 x 45: radii 0,
// 15, 21 and 25.8, gap 15, so the centre's box ends on the ring at 15) and on
// grids where it does not; with unusable kernels (zero, negative and NaN sums)
// and a kernel that is not square.
TYPED_TEST(KernelProjectionTest, EqualsTheDefinition) {
    using T = TypeParam;
    struct Case {
        Size image, grid, kernel;
        std::vector<unsigned int> unusable;
    };
    const Case cases[] = {{{63, 45}, {3, 3}, {5, 5}, {}},
                          {{63, 45}, {3, 3}, {5, 5}, {2, 3}},
                          {{100, 80}, {2, 2}, {7, 5}, {}},
                          {{100, 80}, {2, 2}, {3, 3}, {1}},
                          {{120, 90}, {4, 3}, {5, 3}, {0, 5, 11}},
                          {{51, 41}, {1, 1}, {5, 5}, {}}};
    unsigned int seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "grid " << k.grid.first << "x" << k.grid.second << ", " << k.unusable.size()
                                          << " unusable");
        const StepImages<T> g = geometry<T>(k.image, k.grid, k.kernel);
        std::vector<Plane> kernels = randomKernels(k.grid.area(), k.kernel.first, k.kernel.second, seed++);
        for (std::size_t i = 0; i < k.unusable.size(); ++i) {
            Plane& bad = kernels[k.unusable[i]];
            if (i == 0) std::fill(bad.v.begin(), bad.v.end(), 0.0);
            if (i == 1) bad.v[0] = -1e6;
            if (i == 2) bad.v[3] = std::numeric_limits<double>::quiet_NaN();
        }
        BatchImage<T> input = batchOf<T>(kernels, k.grid);
        const BatchImage<T> projected = projectKernels<T>(*installedBundle<T>(), input, g);
        EXPECT_TRUE(input.images.empty());
        EXPECT_EQ(input.size, (Size{0, 0}));
        EXPECT_EQ(projected.size, k.grid);
        EXPECT_EQ(projected.index, -1);
        expectNearReference(projected, referenceProjection<T>(kernels, g));
        for (const RawImage<T>& kernel : projected.images) {
            EXPECT_EQ(kernel.getSize(), k.kernel);
            EXPECT_NEAR(oracle::toPlane(kernel).sum(), 1.0, 1e-5);
        }
    }
}

// The same edge, stated on its own: the centre patch's radius box ends exactly
// at the ring at radius 15 (the largest gap), so a centre whose own kernel is
// unusable is refilled from that ring alone (the ring at 21 lies beyond).
TYPED_TEST(KernelProjectionTest, RingOnTheBoxEdgeIsPooled) {
    using T = TypeParam;
    const Size image{63, 45}, grid{3, 3}, kernel{5, 5};
    const StepImages<T> g = geometry<T>(image, grid, kernel);
    ASSERT_EQ(g.radius[1].data()[0], T(15));
    ASSERT_EQ(g.radius[4].data()[0], T(0));
    std::vector<Plane> kernels(9, Plane(5, 5, 1.0));
    kernels[4] = Plane(5, 5, 0.0);
    kernels[1] = kernels[7] = oracle::gaussianKernel(5, 0.7, 0.7);  // the ring at 15
    BatchImage<T> input = batchOf<T>(kernels, grid);
    const BatchImage<T> projected = projectKernels<T>(*installedBundle<T>(), input, g);
    expectNearReference(projected, referenceProjection<T>(kernels, g));
    const Plane centre = oracle::toPlane(projected.images[4]);
    EXPECT_NEAR(centre.sum(), 1.0, 1e-5);
    EXPECT_GE(oracle::nccAtShift(centre, kernels[1], 0, 0), 0.99);
}

// Kernels that are one kernel turned with each patch come back as themselves,
// and when three of every four are zeroed, the others refill them.
TYPED_TEST(KernelProjectionTest, TurnedCopiesAndRefilledPatches) {
    using T = TypeParam;
    const Size image{400, 300}, grid{4, 4}, kernel{9, 9};
    const StepImages<T> g = geometry<T>(image, grid, kernel);
    std::vector<Plane> truth;
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x) truth.push_back(radialKernel(image, grid, x, y, 9));

    BatchImage<T> whole = batchOf<T>(truth, grid);
    const BatchImage<T> same = projectKernels<T>(*installedBundle<T>(), whole, g);
    for (std::size_t p = 0; p < 16; ++p)
        EXPECT_GE(oracle::nccAtShift(oracle::toPlane(same.images[p]), truth[p], 0, 0), 0.99) << p;

    std::vector<Plane> sparse = truth;
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x)
            if ((x + y) % 4 != 0) std::fill(sparse[y * 4 + x].v.begin(), sparse[y * 4 + x].v.end(), 0.0);
    BatchImage<T> input = batchOf<T>(sparse, grid);
    const BatchImage<T> refilled = projectKernels<T>(*installedBundle<T>(), input, g);
    expectNearReference(refilled, referenceProjection<T>(sparse, g));
    for (std::size_t p = 0; p < 16; ++p) {
        const Plane k = oracle::toPlane(refilled.images[p]);
        EXPECT_GE(oracle::nccAtShift(k, truth[p], 0, 0), 0.95) << p;
        EXPECT_NEAR(k.sum(), 1.0, 1e-5) << p;
    }
}

// Patches straight left, right, above and below the centre turn the support by
// multiples of a quarter turn, so their turned supports fall on one another
// exactly. A kernel shifted outwards along the radius, turned with each patch,
// then meets its own copies at every element and comes back nearly unchanged
// (the next support positions, one pixel away, weigh exp(-0.5 / 0.09) each);
// a kernel turned the wrong way would land on the other side of the centre.
TYPED_TEST(KernelProjectionTest, QuarterTurnedCopiesComeBackAsThemselves) {
    using T = TypeParam;
    struct Case {
        Size image, grid;
    };
    const Case cases[] = {{{45, 15}, {3, 1}}, {{15, 45}, {1, 3}}, {{75, 15}, {5, 1}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "grid " << k.grid.first << "x" << k.grid.second);
        const StepImages<T> g = geometry<T>(k.image, k.grid, {7, 7});
        std::vector<Plane> truth;
        for (unsigned int p = 0; p < k.grid.area(); ++p) {
            // f(a, b) = exp(-0.5 ((a - 1.5)^2 / 1.2^2 + b^2 / 0.7^2)) on the turned support.
            Plane kernel(7, 7);
            for (std::size_t e = 0; e < kernel.v.size(); ++e) {
                const double a = g.rotatedX[p].data()[e] - 1.5, b = g.rotatedY[p].data()[e];
                kernel.v[e] = std::exp(-0.5 * (a * a / 1.44 + b * b / 0.49));
            }
            const double s = kernel.sum();
            for (double& e : kernel.v) e /= s;
            truth.push_back(kernel);
        }
        BatchImage<T> input = batchOf<T>(truth, k.grid);
        const BatchImage<T> projected = projectKernels<T>(*installedBundle<T>(), input, g);
        for (std::size_t p = 0; p < truth.size(); ++p) {
            const Plane got = oracle::toPlane(projected.images[p]);
            for (std::size_t e = 0; e < got.v.size(); ++e)
                ASSERT_NEAR(got.v[e], truth[p].v[e], 0.01 * truth[p].maxValue()) << "patch " << p << " element " << e;
        }
    }
}

TYPED_TEST(KernelProjectionTest, EveryKernelUnusableGivesZeroKernels) {
    using T = TypeParam;
    const StepImages<T> g = geometry<T>({63, 45}, {3, 3}, {3, 3});
    BatchImage<T> input(Size{3, 3}, RawImage<T>(Size{3, 3}, T(0)));
    const BatchImage<T> projected = projectKernels<T>(*installedBundle<T>(), input, g);
    ASSERT_EQ(projected.images.size(), 9u);
    for (const RawImage<T>& k : projected.images) EXPECT_EQ(elements<double>(k), std::vector<double>(9, 0.0));
}

TYPED_TEST(KernelProjectionTest, SizeCheckComparesTotalsOnly) {
    using T = TypeParam;
    // 3 x 3 kernels over 2 x 2 patches against 5 x 5 supports: refused, kernels kept.
    const StepImages<T> g = geometry<T>({100, 80}, {2, 2}, {4, 4});
    BatchImage<T> input(Size{2, 2}, RawImage<T>(Size{3, 3}, T(1)));
    expectStatus([&] { projectKernels<T>(*installedBundle<T>(), input, g); }, "Incorrect parameters",
                 "geometry size is not equal to kernelArray size");
    EXPECT_EQ(input.images.size(), 4u);
    // 9 x 1 kernels over a 1 x 4 grid hold as many elements as 3 x 3 supports over
    // 2 x 2 patches: the totals agree and the call runs.
    const StepImages<T> g3 = geometry<T>({100, 80}, {2, 2}, {3, 3});
    BatchImage<T> reshaped(Size{1, 4}, RawImage<T>(Size{9, 1}, T(1)));
    const BatchImage<T> projected = projectKernels<T>(*installedBundle<T>(), reshaped, g3);
    EXPECT_EQ(projected.size, (Size{1, 4}));
    for (const RawImage<T>& k : projected.images) EXPECT_EQ(k.getSize(), (Size{9, 1}));
}

// The estimator's members run the same steps on its own bundle.
TYPED_TEST(KernelProjectionTest, EstimatorMembers) {
    using T = TypeParam;
    CPUEstimationWorkflow<T> estimator(installedBundle<T>(), nullptr);
    const int windowFunction = 0;
    const Windows<T> windows(installedBundle<T>(), Size{100, 80}, Size{2, 2}, windowFunction, 0.0);
    const StepImages<T> g = estimator.computePatchGeometry(Size{5, 5}, windows);
    const std::vector<Plane> kernels = randomKernels(4, 5, 5, 99);
    BatchImage<T> input = batchOf<T>(kernels, Size{2, 2});
    const BatchImage<T> projected = estimator.projectKernels(input, g);
    EXPECT_TRUE(input.images.empty());
    expectNearReference(projected, referenceProjection<T>(kernels, g));
}

}  // namespace
