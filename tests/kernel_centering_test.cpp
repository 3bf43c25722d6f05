#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "support/EstimationSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

// A 5 x 5 kernel with unit mass at (x, y), 0-based; x < 0 gives a zero kernel.
template <typename T>
RawImage<T> spike(int x, int y) {
    RawImage<T> k(Size(5, 5), T(0));
    if (x >= 0) k.data()[y * 5 + x] = T(1);
    return k;
}

template <typename T>
class CenteringTest : public ::testing::Test {
protected:
    CenteringTest() : workflow(installedBundle<T>(), nullptr) {}
    CPUEstimationWorkflow<T> workflow;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CenteringTest, Precisions);

// Offsets per kernel: (2.5 - (x + 1)) + 0.5 = 2 - x for a spike at 0-based x,
// so a spike on the centre pixel (2) gives 0 and one to its right gives -1.
// The batch moves by the mean offset rounded half away from zero; kernels
// without mass take no part in the mean.
TYPED_TEST(CenteringTest, CommonShiftTable) {
    using T = TypeParam;
    struct Case {
        std::string name;
        Size grid;
        std::vector<std::pair<int, int>> spikes;    // per tile, (-1, .) for a zero kernel
        std::vector<std::pair<int, int>> expected;  // where each spike ends up
    };
    const std::vector<Case> cases = {
        {"centred kernels stay", {2, 1}, {{2, 2}, {2, 2}}, {{2, 2}, {2, 2}}},
        {"one right of centre moves left", {1, 1}, {{3, 2}}, {{2, 2}}},
        {"below centre moves up", {1, 1}, {{2, 4}}, {{2, 2}}},
        {"mean -0.5 rounds to -1, centred tile moves too", {2, 1}, {{3, 2}, {2, 2}}, {{2, 2}, {1, 2}}},
        {"mean +0.5 rounds to +1", {1, 2}, {{1, 2}, {2, 2}}, {{2, 2}, {3, 2}}},
        {"mean 2/3 rounds to 1 and wraps at the edge", {3, 1}, {{0, 2}, {0, 2}, {4, 2}}, {{1, 2}, {1, 2}, {0, 2}}},
        {"zero kernel does not drag the shift", {2, 1}, {{-1, 0}, {3, 2}}, {{-1, 0}, {2, 2}}},
        {"all zero stays zero", {2, 2}, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawImage<T>> kernels;
        for (auto [x, y] : c.spikes) kernels.push_back(spike<T>(x, y));
        const BatchImage<T> input(c.grid, kernels);
        const BatchImage<T> result = this->workflow.centerKernels(input);
        ASSERT_EQ(result.size, c.grid);
        ASSERT_EQ(result.images.size(), kernels.size());
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            ASSERT_EQ(result.images[i].getSize(), Size(5, 5));
            const RawImage<T> want = spike<T>(c.expected[i].first, c.expected[i].second);
            for (int e = 0; e < 25; ++e)
                EXPECT_EQ(result.images[i].data()[e], want.data()[e]) << "tile " << i << " element " << e;
            // The input kernels are not changed.
            const RawImage<T> before = spike<T>(c.spikes[i].first, c.spikes[i].second);
            for (int e = 0; e < 25; ++e) ASSERT_EQ(input.images[i].data()[e], before.data()[e]);
        }
    }
}

// A kernel whose mass is split 0.51 / 0.49 between columns 3 and 2: centroid
// 1-based column 3.51, offset -0.01 + ... = 2.5 - 3.51 + 0.5 = -0.51 -> -1.
// At 0.49 / 0.51 the offset is -0.49 and the kernel stays.
TYPED_TEST(CenteringTest, FractionalCentroid) {
    using T = TypeParam;
    for (const auto& [right, shift] : std::vector<std::pair<double, int>>{{0.51, -1}, {0.49, 0}}) {
        SCOPED_TRACE(right);
        RawImage<T> k(Size(5, 5), T(0));
        k.data()[2 * 5 + 3] = static_cast<T>(right);
        k.data()[2 * 5 + 2] = static_cast<T>(1.0 - right);
        const BatchImage<T> result = this->workflow.centerKernels(BatchImage<T>(Size(1, 1), k));
        EXPECT_EQ(result.images[0].data()[2 * 5 + 3 + shift], static_cast<T>(right));
        EXPECT_EQ(result.images[0].data()[2 * 5 + 2 + shift], static_cast<T>(1.0 - right));
    }
}

}  // namespace
