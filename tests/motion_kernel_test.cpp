#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "support/EstimationSupport.h"
#include "support/LogCapture.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

template <typename T>
class MotionKernelTest : public ::testing::Test {
protected:
    MotionKernelTest()
        : bundle(installedBundle<T>()),
          workflow(bundle, nullptr),
          params(std::make_unique<CalculationParameters<T>>()) {}

    BatchImage<T> step(const Size& latent, const Size& grid, const Size& k, const PredictionResult<T>& prediction) {
        Windows<T> windows(bundle, latent, grid, 0, 0.0);
        const BatchImage<T> kernels(grid, RawImage<T>(k, T(1)));
        return workflow.estimateMotionKernel(kernels, prediction, windows, params.get());
    }

    ICalculationStepsDelegate<T>* bundle;
    CPUEstimationWorkflow<T> workflow;
    std::unique_ptr<CalculationParameters<T>> params;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MotionKernelTest, Precisions);

// Seeded noise that is zero within `margin` of the border of every cell of
// a grid of cells: then each cell's blur stays inside the cell and the data
// of every tile are exactly the convolution of its predicted tile.
Plane cellNoise(int width, int height, int cellsX, int cellsY, int margin, std::uint64_t seed) {
    oracle::Random rng(seed);
    Plane p(width, height);
    const int cw = width / cellsX, ch = height / cellsY;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x % cw, v = y % ch;
            if (u >= margin && u < cw - margin && v >= margin && v < ch - margin) p.at(x, y) = rng.normal();
        }
    return p;
}

// Predicted and observed gradients of known convolutions: the step gives the
// kernels back, whatever the shape, and on a 2 x 2 grid each tile its own.
TYPED_TEST(MotionKernelTest, RecoversKnownKernels) {
    using T = TypeParam;
    struct Case {
        std::string name;
        unsigned int shape;
        int cells;
        int kernelSide;
    };
    const std::vector<Case> cases = {
        {"valid, one tile", 0, 1, 11}, {"same, one tile", 1, 1, 11}, {"valid, 2x2 tiles", 0, 2, 9},
        {"same, 2x2 tiles", 1, 2, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int side = 64 * c.cells, k = c.kernelSide;
        const Plane px = cellNoise(side, side, c.cells, c.cells, k, 11);
        const Plane py = cellNoise(side, side, c.cells, c.cells, k, 12);
        std::vector<Plane> truth;
        const int observedSide = oracle::shapeSide(static_cast<int>(c.shape), side, k);
        Plane bx(observedSide, observedSide), by(observedSide, observedSide);
        for (int q = 0; q < c.cells * c.cells; ++q) {
            truth.push_back(oracle::randomWalkKernel(k, 100 + q));
            // The cell's part of the predicted gradients, blurred by its own kernel.
            Plane cx(side, side), cy(side, side);
            const int x0 = (q % c.cells) * 64, y0 = (q / c.cells) * 64;
            for (int y = y0; y < y0 + 64; ++y)
                for (int x = x0; x < x0 + 64; ++x) {
                    cx.at(x, y) = px.at(x, y);
                    cy.at(x, y) = py.at(x, y);
                }
            const Plane blurredX = oracle::convolve(cx, truth.back(), static_cast<int>(c.shape));
            const Plane blurredY = oracle::convolve(cy, truth.back(), static_cast<int>(c.shape));
            for (std::size_t i = 0; i < bx.v.size(); ++i) {
                bx.v[i] += blurredX.v[i];
                by.v[i] += blurredY.v[i];
            }
        }
        this->params->shape = c.shape;
        const PredictionResult<T> prediction(oracle::toImage<T>(px), oracle::toImage<T>(py), oracle::toImage<T>(bx),
                                             oracle::toImage<T>(by), {}, {});
        const Size grid(c.cells, c.cells);
        const BatchImage<T> result =
            this->step(Size(side, side), grid, Size(k, k), prediction);
        ASSERT_EQ(result.size, grid);
        for (int q = 0; q < c.cells * c.cells; ++q) {
            const Plane estimate = oracle::toPlane(result.images[q]);
            EXPECT_NEAR(estimate.sum(), 1.0, 1e-4) << "tile " << q;
            // Aligned exactly: no shift is allowed here.
            EXPECT_GT(oracle::nccAtShift(estimate, truth[q], 0, 0), 0.99) << "tile " << q;
            if (q > 0) {
                EXPECT_LT(oracle::nccAtShift(estimate, truth[0], 0, 0), 0.9) << "tile " << q;
            }
        }
    }
}

// Post-processing, with predicted x gradients that are a unit impulse at every
// tile's origin, no y gradients and the full shape (observed tiles placed at
// the origin): the raw kernel of a tile is then the top-left 3 x 3 block of
// its observed tile, divided by 1 + epsilon.
TYPED_TEST(MotionKernelTest, PostProcessingTable) {
    using T = TypeParam;
    using Block = std::vector<double>;  // 3 x 3, row-major
    struct Case {
        std::string name;
        Block tile0, tile1;
        unsigned char merge, center, usePatchWeights;
        std::vector<T> weights;  // one per tile, or empty
        Block expected0, expected1;
    };
    const Block zero(9, 0.0);
    const std::vector<Case> cases = {
        {"max/20 over all tiles, negatives cleared, unit sum",
         {1, 0.0501, -0.2, 0.0499, 0, 0, 0, 0, 0.3}, Block(9, 0.04), 0, 0, 0, {},
         {1 / 1.3501, 0.0501 / 1.3501, 0, 0, 0, 0, 0, 0, 0.3 / 1.3501}, zero},
        {"zero-weight tile not solved", {0.5, 0.5, 0, 0, 0, 0, 0, 0, 0}, Block(9, 2.0), 0, 0, 1, {1, 0},
         {0.5, 0.5, 0, 0, 0, 0, 0, 0, 0}, zero},
        {"weights ignored without the switch", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 0,
         {1, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"merge gives every tile the mean", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 3}, 1, 0, 0, {},
         {0.25, 0, 0, 0, 0, 0, 0, 0, 0.75}, {0.25, 0, 0, 0, 0, 0, 0, 0, 0.75}},
        {"centring moves both tiles by the common offset", {0, 0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1, 0},
         0, 1, 0, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"centring ignores a cleared tile", {0, 0, 0, 0, 0, 1, 0, 0, 0}, Block(9, 0.04), 0, 1, 0, {},
         {0, 0, 0, 0, 1, 0, 0, 0, 0}, zero},
    };
    CaptureSink sink;
    logging::setSinks(&sink, nullptr);
    // Centring offsets are (1.5 - (x + 1)) + 0.5 per axis: a spike at (2, 1) gives (-1, 0), one at
    // (1, 2) gives (0, -1); their means -0.5 round to -1 in both axes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->params->shape = 2;
        this->params->mergeTileKernels = c.merge;
        this->params->centerKernels = c.center;
        this->params->usePatchWeights = c.usePatchWeights;
        this->params->patchWeights = c.weights.empty() ? RawImage<T>() : imageOf(c.weights, Size(2, 1));
        const PredictionResult<T> prediction = twoTilePrediction<T>(c.tile0, c.tile1);
        sink.take();
        const BatchImage<T> result = this->step(Size(16, 8), Size(2, 1), Size(3, 3), prediction);
        ASSERT_EQ(result.size, Size(2, 1));
        ASSERT_EQ(result.images.size(), 2u);
        for (int t = 0; t < 2; ++t) {
            const Block& want = t == 0 ? c.expected0 : c.expected1;
            ASSERT_EQ(result.images[t].getSize(), Size(3, 3));
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(result.images[t].data()[i], want[i], 1e-6) << "tile " << t << " element " << i;
        }
        // The step's record is written whatever the verbose switch says.
        const std::vector<CapturedRecord> records = sink.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, "Performing motion blur estimation step ");
        EXPECT_EQ(records[0].level, 0);
    }
    logging::setSinks(nullptr, nullptr);
}

// A gradient weight of 0, below 0 or NaN adds no gradient term: the tile's
// raw kernel is its observed block (over 1 + epsilon), as in the table above;
// a positive weight filters it.
TYPED_TEST(MotionKernelTest, NoGradientTermUnlessTheWeightIsPositive) {
    using T = TypeParam;
    const std::vector<double> block = {0.1, 0.5, 0, 0.2, 0.9, 0, 0, 0, 0.3};
    const std::vector<double> zero(9, 0.0);
    for (const T weight : {T(0), T(-1), std::numeric_limits<T>::quiet_NaN(), T(1)}) {
        SCOPED_TRACE(weight);
        this->params->shape = 2;
        this->params->gradientWeight = weight;
        const BatchImage<T> result =
            this->step(Size(16, 8), Size(2, 1), Size(3, 3), twoTilePrediction<T>(block, zero));
        double error = 0.0;
        for (int i = 0; i < 9; ++i) error = std::max(error, std::fabs(result.images[0].data()[i] - block[i] / 2.0));
        if (weight > T(0))
            EXPECT_GT(error, 0.01);
        else
            EXPECT_LT(error, 1e-6);
    }
}

TYPED_TEST(MotionKernelTest, Refusals) {
    using T = TypeParam;
    const RawImage<T> g(Size(16, 8), T(0));
    const PredictionResult<T> prediction(g, g, g, g, {}, {});
    this->params->shape = 3;
    expectStatus([&] { this->step(Size(16, 8), Size(2, 1), Size(3, 3), prediction); }, "Incorrect parameters",
                 "shape2paddingOffset: unknown shape");
    // A weight map that does not hold one value per tile.
    this->params->shape = 1;
    this->params->usePatchWeights = 1;
    this->params->patchWeights = RawImage<T>(Size(3, 1), T(1));
    expectStatus([&] { this->step(Size(16, 8), Size(2, 1), Size(3, 3), prediction); },
                 "Incorrect configuration parameters",
                 "patchWeights: the weight map must hold one value per tile of the grid");
}

TEST(ShapePaddingOffset, Table) {
    using W = CPUEstimationWorkflow<float>;
    EXPECT_EQ(W::shape2paddingOffset(0, Size(7, 5)), Size(6, 4));
    EXPECT_EQ(W::shape2paddingOffset(1, Size(7, 5)), Size(3, 2));
    EXPECT_EQ(W::shape2paddingOffset(1, Size(8, 1)), Size(4, 0));
    EXPECT_EQ(W::shape2paddingOffset(2, Size(7, 5)), Size(0, 0));
    expectStatus([] { W::shape2paddingOffset(-1, Size(7, 5)); }, "Incorrect parameters",
                 "shape2paddingOffset: unknown shape");
}

}  // namespace
