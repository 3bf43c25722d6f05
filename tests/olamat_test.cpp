/*
 * Checks the overlap-add blur operators, built from a PSF array or from an image, against direct
 * sums in double precision, for float and for double images. A test draws seeded data as planes,
 * converts them to images of the tested precision, sends them through an operator and converts the
 * product back to compare it with the reference. The operators get the fixture's delegate by
 * address and a tiling of the image into windowed cells, which are numbered row by row. Direction
 * is state of the operator: transpose() flips it, so forward sizes and products are taken before
 * the flip. The memory pool is shared state as well, so the pool test compares with counts taken
 * at its start and undoes its own registration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Calculation/IOlamatEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Plugin/Exports.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/MemoryPool.h"
#include "support/ForwardingWindows.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

// Fixture shared by the typed tests. Its helpers hand out windows and operators that hold or
// receive the address of `bundle`, so these must not outlive the test body; as locals of the tests
// they are destroyed before the fixture is.
template <typename T>
class OlamatTest : public ::testing::Test {
protected:
    IPPCalculationDelegate<T> bundle;

    // The defaults, window function 1 and an overlap of 0.5, give overlapping cells. Tests that
    // need cells with sharp borders pass 0 and 0.0 instead.
    Windows<T> windowsFor(Size image, Size grid, int windowFunction = 1, double overlap = 0.5) {
        return Windows<T>(&bundle, image, grid, windowFunction, overlap);
    }
    // An operator with the same PSF in every cell of `grid`.
    std::unique_ptr<OverlapAddMatrix<T>> op(Size image, Size grid, const Plane& psf, int shape, int wf = 1) {
        // The same `wf` goes to the windows and to the operator below; keep the two equal when
        // changing one. The empty weight image and the final false mean that no cell is skipped.
        Windows<T> w = windowsFor(image, grid, wf);
        return std::make_unique<OverlapAddMatrix<T>>(&bundle, BatchImage<T>(grid, oracle::toImage<T>(psf)), shape, wf,
                                                     w, nullptr, RawImage<T>(), false);
    }
    // An absolute bound for data of magnitude about 1. Tests that add up many products or combine
    // two results multiply it by 10 or 50 rather than loosening it for all of them.
    static double tolerance() { return std::is_same_v<T, float> ? 2e-5 : 1e-11; }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(OlamatTest, Precisions);

// Values are drawn in double whatever the tested precision, so the float and double runs start
// from the same numbers and differ just by the conversion to the image type. A fixed seed makes a
// failure repeatable.
Plane randomPlane(int w, int h, std::uint64_t seed, double lo = 0.0, double hi = 1.0) {
    oracle::Random rng(seed);
    Plane p(w, h);
    for (double& v : p.v) v = rng.uniform(lo, hi);
    return p;
}

// The largest |a - b| over a, with b zero outside its extent; a's extent may be larger.
double maxDifference(const Plane& a, const Plane& b) {
    // The loop runs over the extent of a, so the order of the arguments matters: elements of b
    // beyond a are not looked at. A product that came out too small would pass, which is why tests
    // also compare sizes where the extent is in question.
    double worst = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) worst = std::max(worst, std::fabs(a.at(x, y) - b.get(x, y)));
    return worst;
}

// Inner product for the adjoint tests. It indexes b by the length of a, so both planes must hold
// the same number of elements.
double dot(const Plane& a, const Plane& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) s += a.v[i] * b.v[i];
    return s;
}

// The overlap-add of every cell's windowed tile convolved with the cell's PSF,
// shifted by the shape's offset: a direct windowed sum. Cells listed in `skip`
// contribute nothing.
template <typename T>
Plane windowedSum(const Plane& x, const Windows<T>& windows, const std::vector<Plane>& psfs, int shape,
                  Size outSize, const std::set<unsigned int>& skip = {}) {
    // Patch size and step are read from the windows under test, so the reference uses the same
    // tiling as the operator. What it checks is the arithmetic on the tiles, not the choice of the
    // tiling.
    const Size grid = windows.getPatchesCount(), patch = windows.getPatchSize(), step = windows.getOffset();
    Plane out(static_cast<int>(outSize.first), static_cast<int>(outSize.second));
    for (unsigned int cy = 0; cy < grid.second; ++cy)
        for (unsigned int cx = 0; cx < grid.first; ++cx) {
            // Row-major cell number, the one by which `psfs` and `skip` are indexed: in a 3 x 2
            // grid the cell (2, 1) is 1 * 3 + 2 = 5.
            const unsigned int index = cy * grid.first + cx;
            if (skip.count(index)) continue;
            const Plane& k = psfs[index];
            const Plane window = oracle::toPlane(windows.getWindow(Size(cx, cy)));
            const int x0 = static_cast<int>(cx * step.first), y0 = static_cast<int>(cy * step.second);
            Plane tile = oracle::crop(x, x0, y0, static_cast<int>(patch.first), static_cast<int>(patch.second));
            // The window is applied before the convolution. The transposed reference further down
            // applies it after the correlation, and swapping the two would give a different
            // operator.
            for (std::size_t i = 0; i < tile.v.size(); ++i) tile.v[i] *= window.v[i];
            const Plane full = oracle::convolveFull(tile, k);
            // The full convolution of a tile starts at the cell's origin; subtracting the offset
            // moves it to where the chosen shape begins. With a 5 wide PSF and shape 1 the offset
            // is 2, so element i = 0 of cell 0 lands at column -2 and is dropped by the inside()
            // test. Neighbouring cells overlap, hence the +=.
            const int ox = oracle::shapeOffset(shape, k.width), oy = oracle::shapeOffset(shape, k.height);
            for (int j = 0; j < full.height; ++j)
                for (int i = 0; i < full.width; ++i)
                    if (out.inside(x0 + i - ox, y0 + j - oy)) out.at(x0 + i - ox, y0 + j - oy) += full.at(i, j);
        }
    return out;
}

// ---- shape table ---------------------------------------------------------------------

TYPED_TEST(OlamatTest, ShapeTableGivesSizesAndOffsets) {
    using T = TypeParam;
    // One row per image size N, PSF size M and shape. Shape 0 keeps N - M + 1 (100 - 15 + 1 = 86)
    // from offset M - 1 = 14, shape 1 keeps N from offset M / 2 rounded down (15 gives 7, 4 gives
    // 2), and shape 2 keeps N + M - 1 = 114 from offset 0.
    struct Case {
        Size image, psf;
        int shape;
        Size product, offset;
    };
    // Besides the square odd PSF the rows hold even and non-square ones, which tell M / 2 from (M
    // - 1) / 2 and width from height. The last two have a PSF wider than the image, which is
    // accepted for shapes 1 and 2; shape 0 refuses it, as a later test checks.
    const Case cases[] = {
        {{100, 80}, {15, 15}, 0, {86, 66}, {14, 14}},   {{100, 80}, {15, 15}, 1, {100, 80}, {7, 7}},
        {{100, 80}, {15, 15}, 2, {114, 94}, {0, 0}},    {{100, 80}, {4, 4}, 1, {100, 80}, {2, 2}},
        {{100, 80}, {5, 3}, 1, {100, 80}, {2, 1}},      {{100, 80}, {4, 6}, 0, {97, 75}, {3, 5}},
        {{8, 100}, {9, 9}, 1, {8, 100}, {4, 4}},        {{8, 100}, {9, 9}, 2, {16, 108}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M " << c.psf.first << "x" << c.psf.second << " shape " << c.shape);
        // With a single cell the patch is the whole image, so the output size of a patch and the
        // size of the product must agree.
        auto o = this->op(c.image, {1, 1}, Plane(c.psf.first, c.psf.second, 1.0), c.shape);
        EXPECT_EQ(o->getProductSize(), c.product);
        EXPECT_EQ(o->patchOutputSize(), c.product);
        EXPECT_EQ(o->shape2offset(c.shape), c.offset);
        EXPECT_EQ(o->outputOffset(), c.offset);
        // The working size is the opposite question: how much input is needed for a 10 x 10
        // output. Shapes 0 and 1 add M - 1 per axis, 10 + 15 - 1 = 24 for the first row, while
        // shape 2 adds nothing.
        const Size working = c.shape == 2 ? Size(10, 10) : Size(10 + c.psf.first - 1, 10 + c.psf.second - 1);
        EXPECT_EQ(o->workingSize({10, 10}, c.shape), working);
    }
    // The static function takes the PSF size as an argument: 10 + 5 - 1 = 14 and 10 + 3 - 1 = 12.
    // For shape 2 the PSF size plays no part, so even a 31 x 7 PSF leaves 10 x 10.
    EXPECT_EQ(OverlapAddMatrix<T>::shape2size({10, 10}, 0, {5, 3}), Size(14, 12));
    EXPECT_EQ(OverlapAddMatrix<T>::shape2size({10, 10}, 1, {5, 3}), Size(14, 12));
    EXPECT_EQ(OverlapAddMatrix<T>::shape2size({10, 10}, 2, {31, 7}), Size(10, 10));
}

TYPED_TEST(OlamatTest, FullShapeOutputCoversEveryBlock) {
    // (P + M - 1) + (G - 1) * S, not N + M - 1.
    auto o = this->op({37, 29}, {3, 2}, Plane(5, 4, 0.05), 2);
    const Windows<TypeParam>& w = o->getWindows();
    // For the 5 x 4 PSF, M - 1 is 4 and 3; for the 3 x 2 grid, G - 1 is 2 and 1.
    const Size expected(w.getPatchSize().first + 4 + 2 * w.getOffset().first,
                        w.getPatchSize().second + 3 + 1 * w.getOffset().second);
    EXPECT_EQ(o->outputSize(), expected);
    // 41 x 32 is N + M - 1, that is 37 + 5 - 1 by 29 + 4 - 1. This image and grid are such that
    // the two formulas differ, so an operator that used the plain one would fail here.
    EXPECT_NE(o->outputSize(), Size(41, 32));
}

TYPED_TEST(OlamatTest, UnknownShapesAndOversizedValidPsfsAreRefused) {
    using T = TypeParam;
    // Shape 3 at construction, and through the export (which keeps no operator).
    expectStatus([&] { this->op({20, 20}, {1, 1}, Plane(3, 3, 1.0), 3); }, "Shape not implemented", "", 3);
    // The exports take their settings by pointer, so these need to be named variables that live
    // through the call.
    const int shape = 3, wf = 1;
    const Size imageSize(20, 20);
    const BatchImage<T> psfs(Size(1, 1), RawImage<T>(Size(3, 3), T(1)));
    if constexpr (std::is_same_v<T, float>)
        expectStatus([&] { olamat_PSF_SINGLE(&this->bundle, &psfs, &shape, &wf, &imageSize, 0.5, nullptr); },
                     "Shape not implemented", "", 3);
    else
        expectStatus([&] { olamat_PSF_DOUBLE(&this->bundle, &psfs, &shape, &wf, &imageSize, 0.5, nullptr); },
                     "Shape not implemented", "", 3);

    // A valid operator is built first, so that the unknown shape reaches the conversion functions
    // themselves. They refuse it with another title than the constructor does.
    auto o = this->op({20, 20}, {1, 1}, Plane(3, 3, 1.0), 1);
    expectStatus([&] { o->shape2offset(3); }, "Incorrect parameters", "shape2offset: unknown shape");
    expectStatus([&] { OverlapAddMatrix<T>::shape2size({10, 10}, 3, {3, 3}); }, "Incorrect parameters",
                 "shape2size: unknown shape");
    expectStatus([&] { OverlapAddMatrix<T>::shape2size({10, 10}, -1, {3, 3}); }, "Incorrect parameters",
                 "shape2size: unknown shape");

    // Valid shape with a PSF wider than the image.
    expectStatus([&] { this->op({8, 100}, {1, 1}, Plane(9, 9, 1.0), 0); }, "Size overflow", "Size cannot be negative");
}

// ---- forward product -------------------------------------------------------------------

TYPED_TEST(OlamatTest, ForwardProductWithOnePsfIsThePlainConvolution) {
    using T = TypeParam;
    const Plane x = randomPlane(37, 29, 11);
    // An odd, an even and a non-square PSF: the even one exposes a wrong rounding of the shape 1
    // offset, the 6 x 3 one a swap of the axes.
    const Plane odd = oracle::randomWalkKernel(5, 3), even = oracle::randomWalkKernel(4, 5);
    const Plane wide = randomPlane(6, 3, 7, 0.0, 0.3);
    // The reference does not depend on the grid. The product can match it on several cells only if
    // the windows of overlapping cells add up to one over the image, so this loop tests the
    // windows along with the convolution.
    for (const Size grid : {Size(1, 1), Size(2, 2), Size(3, 2)})
        for (const Plane* k : {&odd, &even, &wide})
            for (int shape = 0; shape <= 2; ++shape) {
                SCOPED_TRACE(testing::Message() << "grid " << grid.first << "x" << grid.second << " M " << k->width
                                                << "x" << k->height << " shape " << shape);
                auto o = this->op({37, 29}, grid, *k, shape);
                const Plane got = oracle::toPlane(o->mtimes(oracle::toImage<T>(x)));
                // Needed besides the comparison below, which does not notice missing rows or
                // columns of `got`.
                EXPECT_EQ(Size(got.width, got.height), o->outputSize());
                // For the full shape the blocks may reach past N + M - 1; there they are zero.
                EXPECT_LT(maxDifference(got, oracle::convolve(x, *k, shape)), this->tolerance());
            }
}

TYPED_TEST(OlamatTest, ForwardProductVariesByCellAndSkipsZeroWeights) {
    using T = TypeParam;
    const Plane x = randomPlane(40, 31, 21);
    const Size grid(3, 2), image(40, 31);
    std::vector<Plane> psfs;
    std::vector<RawImage<T>> cells;
    for (unsigned int i = 0; i < grid.area(); ++i) {
        // A different seed per cell gives a different PSF, so using the PSF of the wrong cell
        // shows up as a difference.
        psfs.push_back(oracle::randomWalkKernel(5, 100 + i));
        cells.push_back(oracle::toImage<T>(psfs.back()));
    }
    const BatchImage<T> batch(grid, cells);
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Cells 1 and 5 hold zero and are the ones skipped. NaN does not count as zero, so cell 2
    // still contributes. Weights 2 and 0.5 select their cells but do not scale them: the reference
    // below never multiplies by a weight.
    const RawImage<T> weights = makeImage<T, T>(3, 2, {T(1), T(0), nan, T(2), T(0.5), T(0)});

    struct Case {
        RawImage<T> weights;
        bool skip;
        std::set<unsigned int> skipped;
    };
    // The four cases combine an empty or filled weight map with skipping off or on. Cells are
    // dropped only in the last one; an empty map with skipping on must drop none, and a filled map
    // with skipping off must be ignored.
    const Case cases[] = {{RawImage<T>(), false, {}}, {RawImage<T>(), true, {}}, {weights, false, {}},
                          {weights, true, {1, 5}}};
    for (int shape = 0; shape <= 2; ++shape)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " skip " << c.skip << " cells " << c.skipped.size());
            Windows<T> w = this->windowsFor(image, grid);
            OverlapAddMatrix<T> o(&this->bundle, batch, shape, 1, w, nullptr, c.weights, c.skip);
            const Plane got = oracle::toPlane(o.mtimes(oracle::toImage<T>(x)));
            // The reference gets the operator's own output size, so for shape 2 it also covers the
            // part of the blocks that lies past the plain convolution.
            const Plane expected = windowedSum(x, w, psfs, shape, o.outputSize(), c.skipped);
            EXPECT_LT(maxDifference(got, expected), this->tolerance());
        }
}

TYPED_TEST(OlamatTest, UnitPsfReturnsTheSource) {
    using T = TypeParam;
    // With a 1 x 1 PSF of value 1 the offset is 0 and the product is just the sum of the windowed
    // tiles. It returns the source only if the overlapping windows of the 3 x 3 grid sum to one at
    // each pixel.
    const Plane x = randomPlane(33, 20, 4);
    auto o = this->op({33, 20}, {3, 3}, Plane(1, 1, 1.0), 1);
    EXPECT_LT(maxDifference(oracle::toPlane(o->mtimes(oracle::toImage<T>(x))), x), this->tolerance());
}

// ---- transposed product ---------------------------------------------------------------

TYPED_TEST(OlamatTest, TransposeIsTheAdjointOnOneCell) {
    using T = TypeParam;
    // Signed data, so that terms cancel and a missing or misplaced term is less likely to vanish
    // within the tolerance.
    const Plane x = randomPlane(23, 17, 31, -1.0, 1.0);
    for (const Plane& k : {oracle::randomWalkKernel(5, 8), randomPlane(4, 6, 9)})
        for (int shape = 0; shape <= 1; ++shape) {
            SCOPED_TRACE(testing::Message() << "M " << k.width << "x" << k.height << " shape " << shape);
            auto o = this->op({23, 17}, {1, 1}, k, shape);
            const Plane hx = oracle::toPlane(o->mtimes(oracle::toImage<T>(x)));
            // y lives in the output space of H: for shape 0 and a 5 x 5 PSF the 23 x 17 image
            // gives 19 x 13. The transposed product has to lead back to 23 x 17.
            const Plane y = randomPlane(hx.width, hx.height, 77, -1.0, 1.0);
            o->transpose();
            EXPECT_TRUE(o->isTransposed());
            const Plane hty = oracle::toPlane(o->mtimes(oracle::toImage<T>(y)));
            ASSERT_EQ(Size(hty.width, hty.height), Size(23, 17));
            // The defining property of the adjoint, <Hx, y> = <x, H'y>. Both sides add up hundreds
            // of rounded products, hence the wider bound.
            EXPECT_NEAR(dot(hx, y), dot(x, hty), 50 * this->tolerance());
            // Transposing twice gives back the forward direction.
            o->transpose();
            EXPECT_FALSE(o->isTransposed());
            EXPECT_LT(maxDifference(oracle::toPlane(o->mtimes(oracle::toImage<T>(x))), hx), this->tolerance());
        }
}

TYPED_TEST(OlamatTest, TransposedProductIsTheWindowedCorrelationPerCell) {
    using T = TypeParam;
    const Size image(30, 22), grid(2, 2);
    const Plane k = oracle::randomWalkKernel(5, 41);
    for (int shape = 0; shape <= 2; ++shape) {
        SCOPED_TRACE(testing::Message() << "shape " << shape);
        auto o = this->op(image, grid, k, shape, 1);
        // Read before transpose(), because y is an operand of the transposed product and so must
        // have the size of the forward output.
        const Size out = o->outputSize();
        const Plane y = randomPlane(out.first, out.second, 5 + shape);
        o->transpose();
        const Plane got = oracle::toPlane(o->mtimes(oracle::toImage<T>(y)));
        // Reference: per cell, the tile of y at the cell's origin, correlated with k
        // (shape offset) on the tile, windowed, added at the origin.
        const Windows<T>& w = o->getWindows();
        const Size patch = w.getPatchSize(), step = w.getOffset();
        Plane expected(image.first, image.second);
        for (unsigned int cy = 0; cy < grid.second; ++cy)
            for (unsigned int cx = 0; cx < grid.first; ++cx) {
                const int x0 = cx * step.first, y0 = cy * step.second;
                const Plane tile = oracle::crop(y, x0, y0, patch.first, patch.second);
                const Plane window = oracle::toPlane(w.getWindow(Size(cx, cy)));
                const int ox = oracle::shapeOffset(shape, k.width), oy = oracle::shapeOffset(shape, k.height);
                for (int j = 0; j < static_cast<int>(patch.second); ++j)
                    for (int i = 0; i < static_cast<int>(patch.first); ++i) {
                        // Direct correlation: output pixel i reads the tile from i - ox on. With a
                        // 5 wide PSF and shape 1 that is i - 2 to i + 2. Reads outside the tile
                        // count as zero, so nothing of a neighbouring cell enters here.
                        double s = 0.0;  // sum over v of tp(v) k(v - (i, j)), tp = tile at (ox, oy)
                        for (int b = 0; b < k.height; ++b)
                            for (int a = 0; a < k.width; ++a) s += tile.get(i + a - ox, j + b - oy) * k.at(a, b);
                        // The window multiplies the finished correlation sum, and overlapping
                        // cells accumulate. Pixels of a patch that reaches past the image are
                        // dropped.
                        if (expected.inside(x0 + i, y0 + j)) expected.at(x0 + i, y0 + j) += window.at(i, j) * s;
                    }
            }
        EXPECT_LT(maxDifference(got, expected), this->tolerance());
    }
}

// ---- refusals ---------------------------------------------------------------------------

TYPED_TEST(OlamatTest, MismatchedPsfArraysAndWeightsAreRefusedBeforeAnyProduct) {
    using T = TypeParam;
    // The 2 x 2 grid asks for four PSFs and four weights. In turn the cases offer three PSFs, a 1
    // x 1 grid, a fourth PSF of 4 x 3 among 3 x 3 ones, and three weights.
    const Size image(30, 20), grid(2, 2);
    const RawImage<T> psf(Size(3, 3), T(0.1));
    const RawImage<T> x(image, T(1));
    struct Case {
        BatchImage<T> psfs;
        RawImage<T> weights;
        const char* message;
    };
    const Case cases[] = {
        {BatchImage<T>(Size(2, 2), std::vector<RawImage<T>>{psf, psf, psf}), RawImage<T>(),
         "mtimes: batch holds fewer images than its grid has cells"},
        {BatchImage<T>(Size(1, 1), psf), RawImage<T>(), "mtimes: grid of the PSF array must be the patch grid"},
        {BatchImage<T>(Size(2, 2), std::vector<RawImage<T>>{psf, psf, psf, RawImage<T>(Size(4, 3), T(0))}),
         RawImage<T>(), "mtimes: PSF is larger than the PSF size"},
        {BatchImage<T>(Size(2, 2), psf), RawImage<T>(Size(3, 1), T(1)), "mtimes: weights must hold one value per patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Windows<T> w = this->windowsFor(image, grid);
        // Construction must succeed with these arrays: it stands outside expectStatus, and the
        // refusal is expected from the product, with the same message in both directions. Skipping
        // is on so that the weight map is in use.
        OverlapAddMatrix<T> o(&this->bundle, c.psfs, 1, 1, w, nullptr, c.weights, true);
        expectStatus([&] { o.mtimes(x); }, "Incorrect parameters", c.message);
        o.transpose();
        expectStatus([&] { o.mtimes(x); }, "Incorrect parameters", c.message);
    }
    // The engine refuses the same arrays under its own name.
    Windows<T> w = this->windowsFor(image, grid);
    const BatchImage<T> three(Size(2, 2), std::vector<RawImage<T>>{psf, psf, psf});
    expectStatus([&] { this->bundle.getOlamatEngine()->multiplyPatches(x, image, {1, 1}, {3, 3}, three, w,
                                                                       RawImage<T>(), false, 0); },
                 "Incorrect parameters", "multiplyPatches: batch holds fewer images than its grid has cells");
    expectStatus([&] { this->bundle.getOlamatEngine()->multiplyPatchesTransposed(x, image, {3, 3}, three, w,
                                                                                 RawImage<T>(), false, 1, {1, 1}, 0); },
                 "Incorrect parameters", "multiplyPatchesTransposed: batch holds fewer images than its grid has cells");
}

// An empty PSF size would make the FFT blocks narrower than the patches: the
// constructors (and so the exports) and the engine refuse it. A patch grid
// with more cells than the image has pixels is refused as the windows are
// built, before a window or a product holds one block per cell.
TYPED_TEST(OlamatTest, EmptyPsfSizesAndGridsBeyondTheImageAreRefused) {
    using T = TypeParam;
    const Size image(25, 59);
    const int shape = 1, wf = 1;
    const std::string empty = "OverlapAddMatrix: PSF size cannot be empty";
    // A single zero side is enough to make the size empty, so both axes are tried on their own as
    // well as together.
    for (const Size psfSize : {Size(0, 0), Size(0, 5), Size(5, 0)}) {
        SCOPED_TRACE(testing::Message() << psfSize.first << "x" << psfSize.second);
        Windows<T> w = this->windowsFor(image, {1, 1});
        const BatchImage<T> psfs(Size(1, 1), RawImage<T>(psfSize, 1u, true));
        expectStatus([&] { OverlapAddMatrix<T>(&this->bundle, psfs, shape, wf, w, nullptr, RawImage<T>(), false); },
                     "Incorrect parameters", empty);
        // An operator built from an image takes the PSF size as an argument rather than from an
        // array, so it is checked as a separate way in.
        expectStatus([&] { OverlapAddMatrix<T>(&this->bundle, RawImage<T>(image, T(1)), psfSize, shape, wf, w, nullptr,
                                               RawImage<T>(), false); },
                     "Incorrect parameters", empty);
        expectStatus([&] { this->bundle.getOlamatEngine()->multiplyPatches(RawImage<T>(image, T(1)), image, {0, 0},
                                                                           psfSize, psfs, w, RawImage<T>(), false, 0); },
                     "Incorrect parameters", "multiplyPatches: PSF size cannot be empty");
        if constexpr (std::is_same_v<T, float>)
            expectStatus([&] { olamat_PSF_SINGLE(&this->bundle, &psfs, &shape, &wf, &image, 0.5, nullptr); },
                         "Incorrect parameters", empty);
        else
            expectStatus([&] { olamat_PSF_DOUBLE(&this->bundle, &psfs, &shape, &wf, &image, 0.5, nullptr); },
                         "Incorrect parameters", empty);
    }
    // An operator without a PSF array has no PSF size either.
    Windows<T> w = this->windowsFor(image, {1, 1});
    expectStatus([&] { OverlapAddMatrix<T>(&this->bundle, BatchImage<T>(), shape, wf, w, nullptr, RawImage<T>(), false); },
                 "Incorrect parameters", empty);

    // 25 x 59 = 1475 pixels: a grid of 1475 cells is kept, one more is refused.
    const RawImage<T> x(image, T(1));
    const Size psfSize(3, 3);
    struct Case {
        Size grid;
        bool refused;
    };
    // The limit is on the number of cells, not on each axis: 1475 x 1 is far wider than the 25
    // columns of the image and is still accepted, while 1476 x 1 is one cell too many. The last
    // case has 10^10 cells, more than a 32-bit count can hold.
    for (const Case c : {Case{{25, 59}, false}, Case{{1475, 1}, false}, Case{{1476, 1}, true},
                         Case{{100000, 100000}, true}}) {
        SCOPED_TRACE(testing::Message() << c.grid.first << "x" << c.grid.second);
        // The exports return a raw pointer that the caller owns; wrapping it here frees the
        // operator after each case.
        const auto build = [&] {
            if constexpr (std::is_same_v<T, float>)
                return std::unique_ptr<IOverlapAddMatrix<T>>(
                    olamat_X_SINGLE(&this->bundle, &x, &psfSize, &shape, &wf, &c.grid, 0.0, nullptr));
            else
                return std::unique_ptr<IOverlapAddMatrix<T>>(
                    olamat_X_DOUBLE(&this->bundle, &x, &psfSize, &shape, &wf, &c.grid, 0.0, nullptr));
        };
        if (c.refused)
            expectStatus([&] { build(); }, "Incorrect parameters",
                         "Windows: the patch grid of " + std::to_string(c.grid.first) + "x" +
                             std::to_string(c.grid.second) + " cells has more cells than the image of 25x59 has pixels");
        else
            EXPECT_NE(build(), nullptr);
    }
}

TYPED_TEST(OlamatTest, TransposedImageOperatorRefusesTheImageProduct) {
    using T = TypeParam;
    Windows<T> w = this->windowsFor({20, 20}, {2, 2});
    OverlapAddMatrix<T> o(&this->bundle, RawImage<T>(Size(20, 20), T(1)), Size(3, 3), 1, 1, w, nullptr,
                          RawImage<T>(), false);
    // In the transposed state a plain image is refused with a message of its own. After the second
    // transpose() that check no longer applies and the refusal comes from the comparison of the
    // grids, under a different title.
    o.transpose();
    expectStatus([&] { o.mtimes(RawImage<T>(Size(20, 20), T(1))); }, "Incorrect parameter",
                 "mtimes: Olamat object expects transposed PSF array as second parameter");
    o.transpose();
    expectStatus([&] { o.mtimes(RawImage<T>(Size(20, 20), T(1))); }, "Incorrect parameters",
                 "mtimes: grid of the PSF array must be the patch grid");
}

// ---- pool registrations ------------------------------------------------------------------

// Windows whose getWindow fails for one cell, to make a product fail inside its jobs.
template <typename T>
class FailingWindows : public ForwardingWindows<T> {
public:
    using ForwardingWindows<T>::ForwardingWindows;

protected:
    // Called with the position of the cell whose window is asked for. Cell (1, 1) is the last of
    // the 2 x 2 grid, so other cells may already have been worked on when the failure comes. The
    // code 7 lets the test recognise this very Status after it has passed through the engine.
    void beforeWindow(const Size& position) const override {
        if (position == Size(1, 1)) throw Status("Calculation error", "window failed", 7);
    }
};

TYPED_TEST(OlamatTest, NoPoolRegistrationOrBlockOutlivesAProduct) {
    using T = TypeParam;
    const Size image(50, 40), grid(2, 2);
    Windows<T> w = this->windowsFor(image, grid);
    const Size patch = w.getPatchSize();
    // The FFT block has to hold a patch plus M - 1 = 4 more elements per axis for the 5 x 5 PSF,
    // rounded up to a size the engine prefers. The test must derive it as the product does, or it
    // would ask the pool about a size nobody registered.
    const Size block = this->bundle.getFourierEngine()->optimalFFTSize(patch + Size(4, 4));
    // The spectrum of real data is symmetric, so a transform W wide keeps W / 2 + 1 columns: 33
    // for W = 64.
    const Size half(block.first / 2 + 1, block.second);
    // Every pooled block that a product took is handed back: none stays listed as in use.
    const std::size_t used = MemoryPool<T>::usedCount(), usedComplex = MemoryPool<Complex<T>>::usedCount();
    // Checks the three block sizes a product works with and compares the counts with those taken
    // at the start, since blocks used elsewhere in the process may be in the pool already.
    auto noneRegistered = [&] {
        EXPECT_FALSE(MemoryPool<T>::isRegistered(block));
        EXPECT_FALSE(MemoryPool<T>::isRegistered(patch));
        EXPECT_FALSE(MemoryPool<Complex<T>>::isRegistered(half));
        EXPECT_EQ(MemoryPool<T>::usedCount(), used);
        EXPECT_EQ(MemoryPool<Complex<T>>::usedCount(), usedComplex);
    };
    const BatchImage<T> psfs(grid, RawImage<T>(Size(5, 5), T(0.04)));
    const RawImage<T> x(image, T(0.5));
    IOlamatEngine<T>* engine = this->bundle.getOlamatEngine();

    engine->multiplyPatches(x, image, {2, 2}, {5, 5}, psfs, w, RawImage<T>(), false, 1);
    noneRegistered();
    engine->multiplyPatchesTransposed(x, image, {5, 5}, psfs, w, RawImage<T>(), false, 1, {2, 2}, 1);
    noneRegistered();

    // Same tiling as `w`, with one failing cell. The exception leaves the engine halfway through a
    // product, and the registrations and blocks must be given back on that path too.
    FailingWindows<T> failing(w);
    expectStatus([&] { engine->multiplyPatches(x, image, {2, 2}, {5, 5}, psfs, failing, RawImage<T>(), false, 1); },
                 "Calculation error", "window failed", 7);
    noneRegistered();
    expectStatus([&] { engine->multiplyPatchesTransposed(x, image, {5, 5}, psfs, failing, RawImage<T>(), false, 1,
                                                         {2, 2}, 1); },
                 "Calculation error", "window failed", 7);
    noneRegistered();

    // A size that the caller registered stays registered after the product:
    // its blocks stay pooled over the caller's many products.
    MemoryPool<T>::registerSize(patch);
    // The product needs `patch` as well, but must not remove a registration it found in place;
    // `block`, which the caller did not register, has to be gone again.
    engine->multiplyPatches(x, image, {2, 2}, {5, 5}, psfs, w, RawImage<T>(), false, 1);
    EXPECT_TRUE(MemoryPool<T>::isRegistered(patch));
    EXPECT_FALSE(MemoryPool<T>::isRegistered(block));
    // The registration belongs to the test, so the test ends it. Otherwise the check below would
    // fail and later tests would find the size still registered.
    MemoryPool<T>::unregisterSize(patch);
    noneRegistered();
}

// ---- image-based products -----------------------------------------------------------------

TYPED_TEST(OlamatTest, ImageProductIsThePsfProductWithRolesSwapped) {
    using T = TypeParam;
    const Size image(36, 27), grid(2, 2);
    const Plane x = randomPlane(36, 27, 51);
    std::vector<RawImage<T>> cells;
    // Different PSFs per cell, so that pairing a tile of the image with the wrong PSF cannot go
    // unnoticed.
    for (unsigned int i = 0; i < grid.area(); ++i) cells.push_back(oracle::toImage<T>(oracle::randomWalkKernel(5, 60 + i)));
    const BatchImage<T> psfs(grid, cells);
    for (int shape = 0; shape <= 2; ++shape) {
        SCOPED_TRACE(testing::Message() << "shape " << shape);
        Windows<T> w = this->windowsFor(image, grid);
        // Convolution is commutative, so it makes no difference which factor the operator holds
        // and which one is passed to mtimes. Both operators share windows and shape, and must
        // agree in size and value.
        OverlapAddMatrix<T> overPsfs(&this->bundle, psfs, shape, 1, w, nullptr, RawImage<T>(), false);
        OverlapAddMatrix<T> overImage(&this->bundle, oracle::toImage<T>(x), Size(5, 5), shape, 1, w, nullptr,
                                      RawImage<T>(), false);
        const Plane a = oracle::toPlane(overPsfs.mtimes(oracle::toImage<T>(x)));
        const Plane b = oracle::toPlane(overImage.mtimes(psfs));
        ASSERT_EQ(Size(a.width, a.height), Size(b.width, b.height));
        EXPECT_LT(maxDifference(a, b), this->tolerance());
    }
}

TYPED_TEST(OlamatTest, ImageCorrelationIsTheAdjointOfTheImageProductOnOneCell) {
    using T = TypeParam;
    const Size image(21, 16);
    const Plane x = randomPlane(21, 16, 61, -1.0, 1.0);
    // Not square, so a result with width and height swapped fails the size check below.
    const Plane k = randomPlane(5, 4, 62, -1.0, 1.0);
    // For the full shape the correlation reads only the patch-sized tile of the
    // operand, so it is not the adjoint there.
    for (int shape = 0; shape <= 1; ++shape) {
        SCOPED_TRACE(testing::Message() << "shape " << shape);
        Windows<T> w = this->windowsFor(image, {1, 1});
        OverlapAddMatrix<T> o(&this->bundle, oracle::toImage<T>(x), Size(5, 4), shape, 1, w, nullptr, RawImage<T>(),
                              false);
        // Here the unknown is the PSF: with the image fixed, the product is linear in k, and its
        // adjoint maps an output-sized image back to one PSF-sized image per cell.
        const Plane hk = oracle::toPlane(o.mtimes(BatchImage<T>(Size(1, 1), oracle::toImage<T>(k))));
        const Plane y = randomPlane(hk.width, hk.height, 63, -1.0, 1.0);
        o.transpose();
        const BatchImage<T> hty = o.mtimesTransposed(oracle::toImage<T>(y));
        ASSERT_EQ(hty.size, Size(1, 1));
        ASSERT_EQ(hty.images[0].getSize(), Size(5, 4));
        // The same identity as for the PSF operator, <Xk, y> = <k, X'y>, with the inner product on
        // the right taken over the 5 x 4 PSF.
        EXPECT_NEAR(dot(hk, y), dot(k, oracle::toPlane(hty.images[0])), 50 * this->tolerance());
    }
}

TYPED_TEST(OlamatTest, ImageProductsRefuseTheirWrongOperators) {
    using T = TypeParam;
    const Size image(20, 20), grid(2, 2);
    Windows<T> w = this->windowsFor(image, grid);
    const BatchImage<T> psfs(grid, RawImage<T>(Size(3, 3), T(0.1)));
    OverlapAddMatrix<T> overPsfs(&this->bundle, psfs, 1, 1, w, nullptr, RawImage<T>(), false);
    OverlapAddConst<T> constant(&this->bundle, psfs, 1, 1, w, nullptr, RawImage<T>(), false);
    OverlapAddMatrix<T> overImage(&this->bundle, RawImage<T>(image, T(1)), Size(3, 3), 1, 1, w, nullptr,
                                  RawImage<T>(), false);
    const RawImage<T> y(image, T(1));
    expectStatus([&] { overPsfs.mtimes(psfs); }, "Incorrect parameter",
                 "mtimes: Olamat object expects image as second parameter");
    // The array has 1 x 2 cells while the operator's grid is 2 x 2.
    expectStatus([&] { overImage.mtimes(BatchImage<T>(Size(1, 2), RawImage<T>(Size(3, 3), T(0.1)))); },
                 "Incorrect parameter", "mtimes: Sizes of source object and PSF array must be the same");
    // Going through the interface lets the plain and the constant operator share the checks.
    for (IOverlapAddMatrix<T>* o : {static_cast<IOverlapAddMatrix<T>*>(&overPsfs),
                                    static_cast<IOverlapAddMatrix<T>*>(&constant)}) {
        // The direction is checked before the kind of operator: untransposed, these operators are
        // refused for their direction, and once transposed for what they were built from.
        expectStatus([&] { o->mtimesTransposed(y); }, "Incorrect parameter",
                     "mtimes: This method can be called only for transposed olamat");
        o->transpose();
        expectStatus([&] { o->mtimesTransposed(y); }, "Incorrect parameter",
                     "mtimes: This method can be called only for olamat based on PSF array");
    }
    // For an operator built from an image the direction decides which product is open:
    // mtimesTransposed needs the transposed state, mtimes with a PSF array the forward one.
    expectStatus([&] { overImage.mtimesTransposed(y); }, "Incorrect parameter",
                 "mtimes: This method can be called only for transposed olamat");
    overImage.transpose();
    expectStatus([&] { overImage.mtimes(psfs); }, "Incorrect parameter", "mtimes: PSF Array cannot by transposed");
}

// ---- saturation blend -------------------------------------------------------------------------

TYPED_TEST(OlamatTest, SaturationBlendSpreadsTheAutocorrelationOfThePsf) {
    using T = TypeParam;
    const Size image(24, 20);
    const Plane k = oracle::randomWalkKernel(5, 71);
    // Values stay below 0.9, so no pixel reaches the saturation level of 1.0 until the test sets
    // one.
    Plane x = randomPlane(24, 20, 72, 0.0, 0.9);
    auto o = this->op(image, {1, 1}, k, 1, 0);

    // Nothing at or above 1.0: bit for bit unchanged.
    const RawImage<T> plain = oracle::toImage<T>(x);
    const RawImage<T> same = o->autocorrelationProduct(plain);
    EXPECT_EQ(elements(same), elements(plain));

    // One saturated pixel: (1 - A) x + A (H x), A the autocorrelation centred on it.
    x.at(10, 9) = 1.0;
    const Plane blurred = oracle::toPlane(o->mtimes(oracle::toImage<T>(x)));
    const Plane got = oracle::toPlane(o->autocorrelationProduct(oracle::toImage<T>(x)));
    // A 5 x 5 PSF has lags from -4 to 4, so the plane is 9 x 9 with lag zero at (4, 4), where the
    // normalised value is 1.
    const Plane a = oracle::normalisedAutocorrelation(k);
    EXPECT_NEAR(a.at(4, 4), 1.0, 1e-12);
    Plane expected = x;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const double m = a.at(dx + 4, dy + 4);
            EXPECT_NEAR(m, a.at(4 - dx, 4 - dy), 1e-12);  // symmetric about its centre
            // The pixel is at least 4 away from the borders: columns 6 to 14 and rows 5 to 13 lie
            // inside the 24 x 20 image, so no bounds check is needed.
            const int px = 10 + dx, py = 9 + dy;
            // A weighted mean of the two images: m = 1 takes the blurred value, m = 0 leaves the
            // source, and m = 0.25 gives three parts of source to one of blur.
            expected.at(px, py) = (1.0 - m) * x.at(px, py) + m * blurred.at(px, py);
        }
    EXPECT_LT(maxDifference(got, expected), 10 * this->tolerance());
    // At the saturated pixel itself m is 1, so the result is the blurred image alone.
    EXPECT_NEAR(got.at(10, 9), blurred.at(10, 9), this->tolerance());

    // Shapes other than same, and images of another size, are refused.
    expectStatus([&] { o->autocorrelationProduct(RawImage<T>(Size(23, 20), T(0))); }, "Incorrect parameters",
                 "autocorrelationProduct: image must have the operator's image size");
    auto valid = this->op(image, {1, 1}, k, 0, 0);
    expectStatus([&] { valid->autocorrelationProduct(plain); }, "Incorrect parameters",
                 "autocorrelationProduct: operator must have the same shape");
}

// A constant operator over several cells: around a saturated pixel of any
// cell the blend takes the autocorrelation of the one PSF.
TYPED_TEST(OlamatTest, SaturationBlendOfAConstantOperatorOverSeveralCells) {
    using T = TypeParam;
    const Size image(48, 40), grid(2, 2);
    const Plane k = oracle::randomWalkKernel(5, 75);
    Plane x = randomPlane(48, 40, 76, 0.0, 0.9);
    // The 9 x 9 neighbourhoods of these pixels neither overlap nor leave their cells. That is why
    // the loop below can assign the blend from x for one hit at a time, without combining the
    // weights of several hits.
    const int hits[][2] = {{10, 9}, {36, 12}, {12, 30}, {35, 29}};  // one in each cell
    for (const auto& h : hits) x.at(h[0], h[1]) = 1.0;
    const Plane a = oracle::normalisedAutocorrelation(k);
    Windows<T> w = this->windowsFor(image, grid, 0, 0.0);
    OverlapAddConst<T> o(&this->bundle, BatchImage<T>(grid, oracle::toImage<T>(k)), 1, 0, w, nullptr, RawImage<T>(),
                         false);
    const Plane blurred = oracle::toPlane(o.mtimes(oracle::toImage<T>(x)));
    const Plane got = oracle::toPlane(o.autocorrelationProduct(oracle::toImage<T>(x)));
    Plane expected = x;
    for (const auto& h : hits)
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const double m = a.at(dx + 4, dy + 4);
                const int px = h[0] + dx, py = h[1] + dy;
                expected.at(px, py) = (1.0 - m) * x.at(px, py) + m * blurred.at(px, py);
            }
    EXPECT_LT(maxDifference(got, expected), 10 * this->tolerance());
}

// Cells that spread nothing: one of zero weight with skipping on, one whose
// PSF is zero everywhere (no lag to normalise by). Around a saturated pixel of
// such a cell the image comes back bit for bit; around one of the other cell
// the blend takes the autocorrelation of that cell's PSF.
TYPED_TEST(OlamatTest, SaturationBlendOfCellsWithoutSpread) {
    using T = TypeParam;
    const Size image(48, 20), grid(2, 1);
    const Plane k = oracle::randomWalkKernel(5, 73);
    Plane x = randomPlane(48, 20, 74, 0.0, 0.9);
    x.at(8, 10) = 1.0;   // in cell 0 (columns 0 to 23)
    x.at(36, 10) = 1.0;  // in cell 1
    const Plane a = oracle::normalisedAutocorrelation(k);
    for (const bool zeroWeight : {true, false}) {
        SCOPED_TRACE(zeroWeight ? "zero weight" : "zero PSF");
        BatchImage<T> psfs(grid, oracle::toImage<T>(k));
        // Replaces the PSF of cell 1 alone; in the other run both cells keep k and the weight map
        // with skipping turns cell 1 off.
        if (!zeroWeight) psfs.images[1] = RawImage<T>(Size(5, 5), T(0));
        const RawImage<T> weights = zeroWeight ? imageOf<T>({T(1), T(0)}, grid) : RawImage<T>();
        Windows<T> w = this->windowsFor(image, grid, 0, 0.0);
        OverlapAddMatrix<T> o(&this->bundle, psfs, 1, 0, w, nullptr, weights, zeroWeight);
        const Plane blurred = oracle::toPlane(o.mtimes(oracle::toImage<T>(x)));
        const Plane got = oracle::toPlane(o.autocorrelationProduct(oracle::toImage<T>(x)));
        // The blend is entered around (8, 10) only. Around (36, 10) the reference keeps x,
        // although the product `blurred` gets nothing from cell 1 there: blending it in would
        // darken the image.
        Plane expected = x;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const double m = a.at(dx + 4, dy + 4);
                expected.at(8 + dx, 10 + dy) = (1.0 - m) * x.at(8 + dx, 10 + dy) + m * blurred.at(8 + dx, 10 + dy);
            }
        // Compares the whole image within tolerance; the loop that follows asks for exact
        // equality. It starts at column 28 because the last column of cell 0, 23, reaches 23 + 4 =
        // 27. Casting x to T and back reproduces the rounding of the conversion to an image.
        EXPECT_LT(maxDifference(got, expected), 10 * this->tolerance());
        // Cell 1 beyond the reach (4) of cell 0's spread.
        for (int yy = 0; yy < 20; ++yy)
            for (int xx = 28; xx < 48; ++xx)
                ASSERT_EQ(got.at(xx, yy), static_cast<double>(static_cast<T>(x.at(xx, yy)))) << xx << "," << yy;
    }
}

// ---- identity and copies --------------------------------------------------------------------------

TYPED_TEST(OlamatTest, InstanceIdsStayInRangeAcrossThreadsAndCopiesKeepThem) {
    using T = TypeParam;
    // One slot per operator. Thread t writes slots t * 50 to t * 50 + 49, so no two threads touch
    // the same element and no lock is needed.
    std::vector<int> ids(8 * 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) ids[t * 50 + i] = this->op({10, 10}, {1, 1}, Plane(1, 1, 1.0), 1)->getInstanceId();
        });
    // The ids may be read only after all threads have been joined.
    for (std::thread& th : threads) th.join();
    for (int id : ids) {
        EXPECT_GE(id, 0);
        EXPECT_LE(id, 32767);
    }
    // Ids may repeat, so the test asks for more than 300 different values among the 400 and not
    // for all of them to differ.
    EXPECT_GT(std::set<int>(ids.begin(), ids.end()).size(), 300u);

    Windows<T> w = this->windowsFor({10, 10}, {1, 1});
    OverlapAddConst<T> constant(&this->bundle, BatchImage<T>(Size(1, 1), RawImage<T>(Size(1, 1), T(1))), 1, 1, w,
                                nullptr, RawImage<T>(), false);
    // Copying the constant operator into its base type keeps both the constant flag and the id, so
    // the copy yields the same cache ids as its source.
    const OverlapAddMatrix<T> copy(constant);
    EXPECT_TRUE(copy.isConstant());
    EXPECT_EQ(copy.getInstanceId(), constant.getInstanceId());
    // The first argument fills the upper 32 bits, the id XOR the second argument the lower 32. An
    // id of at most 32767 changes just the lowest 15 bits of that second value. The unsigned cast
    // keeps the lower half from spilling into the upper one.
    EXPECT_EQ(copy.cacheId(0xABC456u, 0x87EDC123u),
              static_cast<std::int64_t>((0xABC456ull << 32) | (static_cast<std::uint32_t>(constant.getInstanceId()) ^ 0x87EDC123u)));
}

// ---- exports --------------------------------------------------------------------------------------

TYPED_TEST(OlamatTest, ExportsBuildWorkingOperators) {
    using T = TypeParam;
    const Plane x = randomPlane(30, 24, 81);
    const Plane k = oracle::randomWalkKernel(5, 82);
    const Size imageSize(30, 24), grid(2, 2), psfSize(5, 5);
    const int shape = 1, wf = 1;
    const BatchImage<T> psfs(grid, oracle::toImage<T>(k));
    const RawImage<T> image = oracle::toImage<T>(x);
    std::unique_ptr<IOverlapAddMatrix<T>> overPsfs, overImage;
    // The export must match the precision; if constexpr discards the other branch, whose pointer
    // types would not compile. reset() takes ownership of the returned operator.
    if constexpr (std::is_same_v<T, float>) {
        overPsfs.reset(olamat_PSF_SINGLE(&this->bundle, &psfs, &shape, &wf, &imageSize, 0.5, nullptr));
        overImage.reset(olamat_X_SINGLE(&this->bundle, &image, &psfSize, &shape, &wf, &grid, 0.5, nullptr));
    } else {
        overPsfs.reset(olamat_PSF_DOUBLE(&this->bundle, &psfs, &shape, &wf, &imageSize, 0.5, nullptr));
        overImage.reset(olamat_X_DOUBLE(&this->bundle, &image, &psfSize, &shape, &wf, &grid, 0.5, nullptr));
    }
    // With the same PSF in all cells the tiled product equals the plain convolution, so one
    // reference serves both operators.
    const Plane expected = oracle::convolve(x, k, 1);
    EXPECT_LT(maxDifference(oracle::toPlane(overPsfs->mtimes(image)), expected), this->tolerance());
    EXPECT_LT(maxDifference(oracle::toPlane(overImage->mtimes(psfs)), expected), this->tolerance());
    if constexpr (std::is_same_v<T, float>)
        expectStatus([&] { olamat_X_SINGLE(&this->bundle, nullptr, &psfSize, &shape, &wf, &grid, 0.5, nullptr); },
                     "Incorrect parameters", "olamat_X: image cannot be null");
}

}  // namespace
