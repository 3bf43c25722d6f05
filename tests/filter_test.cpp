// Filter engine: row, column, 2-D and low-pass convolutions, Gaussian filters,
// Sobel edge weights, the derivative filter and the bilateral filter, and the
// platform filters beneath them. Reference values come from closed forms and
// from tools/filter_fixtures.py (SciPy, OpenCV, a brute-force NumPy bilateral).

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Calculation/IPPFilterEngine.h"
#include "Platform/Filters.h"
#include "Platform/PlatformStatus.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/TestSupport.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// ---- fixtures of tools/filter_fixtures.py -----------------------------------

struct Fixture {
    // The part of the case name before the dot; fixturesOfKind selects by it.
    std::string kind;
    unsigned int width = 0, height = 0, kernelWidth = 0, kernelHeight = 0;
    // The meaning depends on the kind. The Gaussian cases hold kernel size and sigma in p1 and p2,
    // the bilateral cases radius, spatial sigma and range sigma in p1 to p3, and sobel_magnitude
    // its threshold in p1.
    double p1 = 0, p2 = 0, p3 = 0;
    // Kept in double for both precisions; the tests convert image and kernel to T and compare the
    // result with expected in double.
    std::vector<double> image, kernel, expected;
};

// The cases by name; a case "<kind>.<name>" of the file has the fields
// params (width height kernelWidth kernelHeight p1 p2 p3), image, kernel and
// expected.
const std::map<std::string, Fixture>& fixtures() {
    // The file is read at the first call only. The map lives until the program ends, so tests may
    // hold references into it.
    static const std::map<std::string, Fixture> all = [] {
        std::map<std::string, Fixture> cases;
        for (const FixtureCase& c : readFixtureCases("filter_fixtures.txt")) {
            const std::size_t dot = c.name.find('.');
            const std::vector<double>& p = c["params"];
            // A case without a dot or without exactly seven parameters is left out silently. It
            // then shows up as a missing name, for which at() throws, or as an empty selection.
            if (dot == std::string::npos || p.size() != 7) continue;
            Fixture f;
            f.kind = c.name.substr(0, dot);
            f.width = static_cast<unsigned int>(p[0]);
            f.height = static_cast<unsigned int>(p[1]);
            f.kernelWidth = static_cast<unsigned int>(p[2]);
            f.kernelHeight = static_cast<unsigned int>(p[3]);
            f.p1 = p[4];
            f.p2 = p[5];
            f.p3 = p[6];
            f.image = c["image"];
            f.kernel = c["kernel"];
            f.expected = c["expected"];
            // The key drops the kind, so names must be unique across all kinds: "row.a" and
            // "column.a" would both become "a" and the later one would replace the earlier.
            cases[c.name.substr(dot + 1)] = f;
        }
        return cases;
    }();
    return all;
}

// Returns copies in name order. An unknown kind gives an empty list, and a loop over that checks
// nothing, which is why some tests also check that the list is not empty.
std::vector<std::pair<std::string, Fixture>> fixturesOfKind(const std::string& kind) {
    std::vector<std::pair<std::string, Fixture>> selected;
    for (const auto& [name, f] : fixtures())
        if (f.kind == kind) selected.emplace_back(name, f);
    return selected;
}

// ---- images -------------------------------------------------------------------

// A w x h image whose element (x, y) is f(x, y).
template <typename T>
RawImage<T> sampleImage(unsigned int w, unsigned int h, const std::function<double(unsigned, unsigned)>& f) {
    // The function is evaluated in double and rounded once to T, so the float image holds the
    // nearest floats of the double image.
    RawImage<T> image(Size(w, h));
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x) image.data()[static_cast<std::size_t>(y) * w + x] = static_cast<T>(f(x, y));
    return image;
}

template <typename T>
T at(const RawImage<T>& image, unsigned int x, unsigned int y) {
    // Row-major access without a bounds check; callers keep x and y inside the image. The cast
    // widens the product before the multiplication.
    return image.data()[static_cast<std::size_t>(y) * image.width() + x];
}

template <typename T>
void expectNear(const std::vector<double>& expected, const RawImage<T>& actual, double tolerance) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement. The size check must come first, since the loop reads as many elements as are
    // expected.
    ASSERT_EQ(expected.size(), actual.planeSize());
    // The tolerance is absolute for values up to 1 and relative above. With 3e-5, an expected 0.01
    // may be off by 3e-5 and an expected 200 by 6e-3.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(expected[i], static_cast<double>(actual.data()[i]), tolerance * std::max(1.0, std::abs(expected[i])))
            << "element " << i;
}

template <typename T>
double tolerance() {
    // Roughly 250 machine epsilons in float and 4500 in double, room for filters that add the same
    // products in another order than the reference.
    return std::is_same_v<T, float> ? 3e-5 : 1e-12;
}

// ---- engine under test ----------------------------------------------------------

template <typename T>
class FilterTest : public ::testing::Test {
protected:
    // The bundle must be declared before the engine: members are initialised in this order, and
    // the reference below is taken from the bundle. Each test gets a new fixture object and thus
    // its own bundle.
    IPPCalculationDelegate<T> bundle;
    // The cast is unchecked and relies on the bundle handing out an IPPFilterEngine of the same T.
    IPPFilterEngine<T>& engine = static_cast<IPPFilterEngine<T>&>(*bundle.getFilterEngine());
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FilterTest, Precisions);

// ---- row, column, 2-D and low-pass convolutions ----------------------------------

TYPED_TEST(FilterTest, ConvolutionTable) {
    using T = TypeParam;
    auto& e = this->engine;
    const RawImage<T> row = makeImage<T>(3, 1, {4, 5, 6});
    const RawImage<T> column = makeImage<T>(1, 3, {4, 5, 6});
    struct Case {
        const char* name;
        std::function<RawImage<T>()> run;
        std::vector<double> expected;
    };
    // These are true convolutions with zeros outside the image. For (4,5,6) and (1,2,3) the first
    // element is 1*5 + 2*4 = 13; a correlation would give 2*4 + 3*5 = 23. With the even kernel
    // (1,10), anchor 1 gives 1*5 + 10*4 = 45 first, while anchor 0 gives 1*4 = 4 and moves 45 to
    // the second place.
    const std::vector<Case> cases = {
        {"row (4,5,6)*(1,2,3)", [&] { return e.rowFilter(row, makeImage<T>(3, 1, {1, 2, 3})); }, {13, 28, 27}},
        {"column (4,5,6)*(1,2,3)", [&] { return e.columnFilter(column, makeImage<T>(1, 3, {1, 2, 3})); },
         {13, 28, 27}},
        {"2-D (4,5,6)*(1,2,3)", [&] { return e.gaussianFilter(row, makeImage<T>(3, 1, {1, 2, 3})); }, {13, 28, 27}},
        // The even kernel: the row and column filters anchor element K / 2, the 2-D core K / 2 - 1.
        {"row even kernel", [&] { return e.rowFilter(row, makeImage<T>(2, 1, {1, 10})); }, {45, 56, 60}},
        {"column even kernel", [&] { return e.columnFilter(column, makeImage<T>(1, 2, {1, 10})); }, {45, 56, 60}},
        {"2-D even kernel", [&] { return e.gaussianFilter(row, makeImage<T>(2, 1, {1, 10})); }, {4, 45, 56}},
        {"2-D even column kernel", [&] { return e.gaussianFilter(column, makeImage<T>(1, 2, {1, 10})); },
         {4, 45, 56}},
        {"row 1x1", [&] { return e.rowFilter(row, makeImage<T>(1, 1, {2.5})); }, {10, 12.5, 15}},
        {"column 1x1", [&] { return e.columnFilter(column, makeImage<T>(1, 1, {2.5})); }, {10, 12.5, 15}},
        {"2-D 1x1", [&] { return e.gaussianFilter(row, makeImage<T>(1, 1, {2.5})); }, {10, 12.5, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawImage<T> result = c.run();
        EXPECT_EQ(result.getChannels(), 1u);
        // Exact comparison is possible because the inputs and sums are small integers and halves,
        // which both precisions represent without rounding.
        EXPECT_EQ(elements<double>(result), c.expected);
    }

    // Box sums of a constant: 9c inside, 6c on the edges, 4c in the corners.
    const T value = T(1.25);
    // 1.25 and its multiples up to 9 * 1.25 = 11.25 are exact in binary, so the sums can be
    // compared for equality. The filter returns the sum over the box and does not divide by 9.
    const RawImage<T> constant(Size(5, 4), value);
    const RawImage<T> box = e.lowpassFilter(constant, Size(3, 3));
    for (unsigned int y = 0; y < 4; ++y) {
        for (unsigned int x = 0; x < 5; ++x) {
            const int neighbours = (x == 0 || x == 4 ? 2 : 3) * (y == 0 || y == 3 ? 2 : 3);
            EXPECT_EQ(at(box, x, y), value * T(neighbours)) << x << "," << y;
        }
    }
}

TYPED_TEST(FilterTest, ConvolutionsMatchScipy) {
    using T = TypeParam;
    auto& e = this->engine;
    for (const std::string kind : {"row", "column", "conv2d", "lowpass"}) {
        for (const auto& [name, f] : fixturesOfKind(kind)) {
            SCOPED_TRACE(name);
            const RawImage<T> src = makeImage<T>(f.width, f.height, f.image);
            const RawImage<T> kernel = makeImage<T>(f.kernelWidth, f.kernelHeight, f.kernel);
            // Starts empty, so a kind without a branch below would fail on the size check in
            // expectNear. For "lowpass" only the kernel's size goes to the engine, not its
            // elements.
            RawImage<T> result;
            if (kind == "row") result = e.rowFilter(src, kernel);
            if (kind == "column") result = e.columnFilter(src, kernel);
            if (kind == "conv2d") result = e.gaussianFilter(src, kernel);
            if (kind == "lowpass") result = e.lowpassFilter(src, Size(f.kernelWidth, f.kernelHeight));
            expectNear(f.expected, result, tolerance<T>());
        }
    }
    // With no fixtures the loops above would run zero times and the test would pass without
    // comparing anything.
    EXPECT_FALSE(fixturesOfKind("conv2d").empty()) << "fixture file not found";
}

TYPED_TEST(FilterTest, InPlaceCoreWritesTheSourceBlock) {
    using T = TypeParam;
    const Fixture& f = fixtures().at("conv4x3");
    RawImage<T> src = makeImage<T>(f.width, f.height, f.image);
    // Copying a RawImage does not copy its elements. The copy refers to the same block, so the
    // in-place filter must show through it too, as the last check confirms.
    const RawImage<T> earlierCopy = src;
    const RawImage<T> result = this->engine.gaussianFilterInPlace(src, makeImage<T>(4, 3, f.kernel));
    EXPECT_TRUE(result.sharesBlockWith(src));
    expectNear(f.expected, src, tolerance<T>());
    expectNear(f.expected, earlierCopy, tolerance<T>());
}

// ---- refusals -------------------------------------------------------------------

TYPED_TEST(FilterTest, Refusals) {
    using T = TypeParam;
    auto& e = this->engine;
    const RawImage<T> image(Size(4, 3), T(1));
    // Too small in one dimension only: the five rows would do, the two columns do not. The row
    // with 5 x 2 covers the other direction.
    const RawImage<T> small(Size(2, 5), T(1));
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* title;
        const char* message;
        unsigned int code;
    };
    // The order of the checks shows in the rows. Size 0 is refused by gaussianKernel as even, and
    // only 1, which is odd, reaches the check for at least 3. A negative radius is reported as the
    // code after conversion to unsigned, so -1 becomes 4294967295. The low-pass kernel 5 x 4
    // exceeds the 4 x 3 image in both members, which the refusal needs.
    const std::vector<Case> cases = {
        {"row filter, two rows", [&] { e.rowFilter(image, RawImage<T>(Size(3, 2), T(1))); }, "Invalid parameters",
         "rowFilter: kernel must have only one row", 0},
        {"column filter, one row", [&] { e.columnFilter(image, RawImage<T>(Size(3, 1), T(1))); },
         "Invalid parameters", "columnFilter: kernel must have only one column", 0},
        {"row filter, empty kernel", [&] { e.rowFilter(image, RawImage<T>(Size(0, 1), T(1))); }, "Calculation error",
         "rowFilter: Error occurred during row filter operation", kSizeErrorCode},
        {"column filter, empty kernel", [&] { e.columnFilter(image, RawImage<T>(Size(1, 0), T(1))); },
         "Calculation error", "columnFilter: Error occurred during column filter operation", kSizeErrorCode},
        {"row filter, empty source", [&] { e.rowFilter(RawImage<T>(), RawImage<T>(Size(3, 1), T(1))); },
         "Incorrect parameter", "padImage: Source image cannot be empty", 0},
        // An image without pixels is refused by the padding, as in the new-image form.
        {"in-place Gaussian, empty source",
         [&] {
             // The in-place form needs a named, writable image, so a temporary cannot be passed
             // here as it is in the row for the new-image form.
             RawImage<T> empty;
             e.gaussianFilter2DInPlace(empty, 3, T(1));
         },
         "Incorrect parameter", "padImage: Source image cannot be empty", 0},
        {"Gaussian, empty source", [&] { e.gaussianFilter2D(RawImage<T>(), 3, T(1)); }, "Incorrect parameter",
         "padImage: Source image cannot be empty", 0},
        {"in-place Gaussian, zero width",
         [&] {
             // Unlike a default-constructed image, one of size 0 x 3 is not stopped by the padding
             // check; it gets as far as the filter operation, which reports the size error.
             RawImage<T> flat(Size(0, 3), 1, true);
             e.gaussianFilter2DInPlace(flat, 3, T(1));
         },
         "Calculation error", "gaussianFilter: Error occurred during ippiFilter() operation", kSizeErrorCode},
        {"2-D core, zero kernel dimension", [&] { e.gaussianFilter(image, RawImage<T>(Size(0, 3), T(1))); },
         "Size overflow", "Size cannot be negative", 0},
        {"low-pass, kernel larger in both members", [&] { e.lowpassFilter(image, Size(5, 4)); },
         "Invalid parameters", "lowpassFilter: kernel must be smaller than image", 0},
        {"gaussianKernel 2", [&] { e.gaussianKernel(2, T(1)); }, "kernelSize must be odd.", "", 0},
        {"gaussianKernel 0", [&] { e.gaussianKernel(0, T(1)); }, "kernelSize must be odd.", "", 0},
        {"gaussianKernel 1", [&] { e.gaussianKernel(1, T(1)); }, "kernelSize must be greater than or equal to 3.", "",
         0},
        {"replicateBorderInplace 2x5", [&] { RawImage<T> s = small; e.replicateBorderInplace(s); },
         "replicateBorderInplace", "Image should be larger then 2x2", 0},
        {"sobelEdgeWeights 2x5", [&] { e.sobelEdgeWeights(small, T(0)); }, "replicateBorderInplace",
         "Image should be larger then 2x2", 0},
        {"sobelEdgeWeights 5x2", [&] { e.sobelEdgeWeights(RawImage<T>(Size(5, 2), T(1)), T(0)); },
         "replicateBorderInplace", "Image should be larger then 2x2", 0},
        {"bilateral, radius -1", [&] { e.bilateralFilter(image, -1, T(1), T(1)); }, "Invalid parameters",
         "bilateralFilter: radius must not be negative", 4294967295u},
        {"bilateral, radius -7", [&] { e.bilateralFilter(image, -7, T(1), T(1)); }, "Invalid parameters",
         "bilateralFilter: radius must not be negative", static_cast<unsigned int>(-7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectStatus(c.call, c.title, c.message, c.code);
    }
    // The blur functions have one title for both conditions and report the refused size as the
    // code. 1 is odd but below 3; the other values are even.
    for (unsigned int n : {0u, 1u, 2u, 4u, 20u}) {
        SCOPED_TRACE(n);
        const char* title = "kernelSize must be odd and greater than or equal to 3.";
        expectStatus([&] { e.gaussianFilter2D(image, n, T(1)); }, title, "", n);
        // Filled with 7, which must still be there after the refusal, to show that the size is
        // checked before the image is touched.
        RawImage<T> target(Size(4, 3), T(7));
        expectStatus([&] { e.gaussianFilter2DInPlace(target, n, T(1)); }, title, "", n);
        EXPECT_EQ(at(target, 0, 0), T(7)) << "refused before anything is written";
    }

    // Accepted neighbours of the refusals.
    EXPECT_NO_THROW(e.columnFilter(image, RawImage<T>(Size(1, 1), T(2))));
    // Wider than the image but of equal height. One member that is not larger is enough for the
    // kernel to be accepted.
    EXPECT_NO_THROW(e.lowpassFilter(image, Size(5, 3)));
    EXPECT_NO_THROW(e.lowpassFilter(image, Size(4, 3)));
    EXPECT_NO_THROW(e.gaussianFilter2D(image, 3, T(1)));
    // 3 x 3 is the smallest image whose border can be filled from an inner neighbour.
    EXPECT_NO_THROW(e.sobelEdgeWeights(RawImage<T>(Size(3, 3), T(1)), T(0)));
}

// ---- platform filters --------------------------------------------------------------

TEST(PlatformFilters, Statuses) {
    using platform::FilterPoint;
    using platform::FilterSize;
    using platform::Plane;
    // The offset 9 used for the source is one row of 8 plus one column. A 3 x 3 kernel around the
    // 4 x 4 region then reads rows and columns 0 to 5, all inside the 8 x 8 block.
    std::vector<float> src(64, 1.0f), dst(64, 0.0f), kernel(9, 1.0f);
    // 4 x 4 regions in 8 x 8 blocks; the source starts one row and one column in.
    const Plane<float> in{src.data() + 9, 4, 4, 8};
    const Plane<float> out{dst.data(), 4, 4, 8};
    // The plane is taken by value, so a row changes its own copy and the in and out planes stay
    // valid for the rows after it.
    auto with = [](Plane<float> plane, auto change) {
        change(plane);
        return plane;
    };
    struct Case {
        const char* name;
        std::function<platform::StatusCode()> call;
        platform::StatusCode status;
    };
    // The table isolates the conditions. For the empty region both planes get width 0, because
    // changing one alone would be a mismatch of sizes. A stride of 3 is shorter than the 4
    // elements of a row. With three kernel elements the valid anchors are 0 to 2, so 3 is refused.
    // The empty kernel has no valid anchor either, yet the size error is the one reported.
    const std::vector<Case> cases = {
        {"ok", [&] { return platform::filterRow<float>(in, out, kernel.data(), 3, 1); }, platform::StsNoErr},
        {"null source",
         [&] {
             return platform::filterRow<float>(with(in, [](auto& p) { p.data = nullptr; }), out, kernel.data(), 3, 1);
         },
         platform::StsNullPtrErr},
        {"null kernel", [&] { return platform::filterColumn<float>(in, out, nullptr, 3, 1); }, platform::StsNullPtrErr},
        {"empty region",
         [&] {
             return platform::filterRow<float>(with(in, [](auto& p) { p.width = 0; }),
                                               with(out, [](auto& p) { p.width = 0; }), kernel.data(), 3, 1);
         },
         platform::StsSizeErr},
        {"source of another size",
         [&] { return platform::filterRow<float>(with(in, [](auto& p) { p.height = 3; }), out, kernel.data(), 3, 1); },
         platform::StsSizeErr},
        {"empty kernel", [&] { return platform::filterColumn<float>(in, out, kernel.data(), 0, 0); },
         platform::StsSizeErr},
        {"stride shorter than a row",
         [&] { return platform::filterRow<float>(with(in, [](auto& p) { p.stride = 3; }), out, kernel.data(), 3, 1); },
         platform::StsStepErr},
        {"negative stride",
         [&] { return platform::filterRow<float>(in, with(out, [](auto& p) { p.stride = -8; }), kernel.data(), 3, 1); },
         platform::StsStepErr},
        {"anchor beyond the kernel", [&] { return platform::filterRow<float>(in, out, kernel.data(), 3, 3); },
         platform::StsAnchorErr},
        {"negative anchor",
         [&] { return platform::filter2D(in, out, kernel.data(), FilterSize{3, 3}, FilterPoint{1, -1}); },
         platform::StsAnchorErr},
        {"separable, null column kernel",
         [&] { return platform::filterSeparable<float>(in, out, kernel.data(), 3, 1, nullptr, 3, 1); },
         platform::StsNullPtrErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.status);
    }

    int bytes = 0;
    EXPECT_EQ(platform::filter2DGetBufferSize({3, 3}, 4, &bytes), platform::StsNoErr);
    // Only a lower limit of 72 bytes is asked for; the exact size is left to the platform.
    EXPECT_GE(bytes, 9 * 8);
    EXPECT_EQ(platform::filter2DGetBufferSize({0, 3}, 4, &bytes), platform::StsSizeErr);
    EXPECT_EQ(platform::filter2DGetBufferSize({3, 3}, 0, &bytes), platform::StsSizeErr);
    EXPECT_EQ(platform::filter2DGetBufferSize({3, 3}, 4, nullptr), platform::StsNullPtrErr);
    // Everything except the last pointer is valid in the call below, so the null status can only
    // come from that one.
    std::vector<double> d(64, 1.0), dd(64), dk(9, 1.0);
    EXPECT_EQ(platform::filter2D(Plane<const double>{d.data() + 9, 4, 4, 8}, Plane<double>{dd.data(), 4, 4, 8},
                                 dk.data(), {3, 3}, {1, 1}, nullptr),
              platform::StsNullPtrErr);
}

// The separable filter with unequal, off-centre kernels, out of place and in
// place, against the direct sum of its definition (zeros outside the region).
TEST(PlatformFilters, SeparableMatchesDirectSum) {
    // At 2 KiB per tile, 256 doubles, 700 columns span three tiles, the last of them partly
    // filled.
    const int w = 700, h = 60;
    std::vector<double> src(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::sin(0.013 * i) + 0.001 * (i % 7);
    // The kernels differ in length and are not symmetric, and their anchors lie off the centre.
    // Swapped axes, an unflipped kernel or an assumed middle anchor would therefore change the
    // result.
    const std::vector<double> rowKernel = {0.5, -1.25, 2.0, 0.75};
    const std::vector<double> columnKernel = {1.5, 0.25, -0.5};
    const int rowAnchor = 1, columnAnchor = 2;
    // The coordinates are signed because the kernel reaches past the edges; elements outside count
    // as 0.
    auto s0 = [&](int x, int y) { return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0 : src[y * w + x]; };
    std::vector<double> expected(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Convolution order: kernel element i meets the sample at x + anchor - i. At x = 0
            // with row anchor 1, elements 0 and 1 read columns 1 and 0, while elements 2 and 3
            // fall outside and add nothing.
            double sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 4; ++i)
                    sum += columnKernel[j] * rowKernel[i] * s0(x + rowAnchor - i, y + columnAnchor - j);
            expected[y * w + x] = sum;
        }
    // The thread count is a setting that outlasts this test, so it is kept here and put back at
    // the end for the tests that follow.
    const int threads = omp_get_max_threads();
    // Asks for at least four threads even where the default is lower, so the split between threads
    // is exercised on small machines too.
    for (int team : {1, std::max(4, threads)}) {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        // Filled with -1 rather than 0, so that an element the filter does not write stands out.
        std::vector<double> out(src.size(), -1.0);
        ASSERT_EQ(platform::filterSeparable(platform::densePlane(src.data(), w, h),
                                            platform::densePlane(out.data(), w, h), rowKernel.data(), 4, rowAnchor,
                                            columnKernel.data(), 3, columnAnchor),
                  platform::StsNoErr);
        // Here source and destination are the same plane, so the filter must not read neighbours
        // it has already overwritten. The result has to equal the one computed out of place.
        std::vector<double> inPlace = src;
        const platform::Plane<double> whole = platform::densePlane(inPlace.data(), w, h);
        ASSERT_EQ(platform::filterSeparable(whole, whole, rowKernel.data(), 4, rowAnchor, columnKernel.data(), 3,
                                            columnAnchor),
                  platform::StsNoErr);
        for (std::size_t i = 0; i < src.size(); ++i) {
            ASSERT_NEAR(out[i], expected[i], 1e-12) << i;
            ASSERT_NEAR(inPlace[i], expected[i], 1e-12) << i;
        }
    }
    omp_set_num_threads(threads);
}

// Results do not depend on the number of threads, nor on the tiles of the
// separable filter: the separable Gaussian equals a direct sum in the same
// order, and every filter gives the same bits on one thread and on several.
TYPED_TEST(FilterTest, ResultsIndependentOfThreadsAndTiles) {
    using T = TypeParam;
    auto& e = this->engine;
    // 613 and 157 are not multiples of the tile sizes, so the last tile is a partial one in both
    // directions.
    const unsigned int w = 613, h = 157, n = 9;
    const RawImage<T> src = sampleImage<T>(w, h, [](unsigned x, unsigned y) { return std::sin(0.37 * x + 0.11 * y * y); });

    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    // Widening float to double is exact, so comparing these lists for equality compares the values
    // in T without any tolerance.
    const std::vector<double> single2D = elements<double>(e.gaussianFilter2D(src, n, T(1.7)));
    // Built from the elements and not copied from src, because a copy would share the block and
    // the in-place filter would overwrite the source of the later runs.
    RawImage<T> copy1 = makeImage<T>(w, h, elements<double>(src));
    const std::vector<double> singleSeparable = elements<double>(e.gaussianFilter2DInPlace(copy1, n, T(1.7)));
    const std::vector<double> singleBilateral = elements<double>(e.bilateralFilter(src, 3, T(2), T(0.3)));
    omp_set_num_threads(std::max(4, threads));
    EXPECT_EQ(single2D, elements<double>(e.gaussianFilter2D(src, n, T(1.7))));
    RawImage<T> copy2 = makeImage<T>(w, h, elements<double>(src));
    EXPECT_EQ(singleSeparable, elements<double>(e.gaussianFilter2DInPlace(copy2, n, T(1.7))));
    EXPECT_EQ(singleBilateral, elements<double>(e.bilateralFilter(src, 3, T(2), T(0.3))));
    // Blocks of one row each, far shorter than the kernel: every block takes the
    // rows around it from the copies made before anything was overwritten.
    {
        // The kernel of 21 reaches 10 rows up and down in an image of 12 rows, so nearly every row
        // contributes to every other. The comparison needs a tolerance because the separable and
        // the 2-D form add in different orders.
        const RawImage<T> flat = sampleImage<T>(600, 12, [](unsigned x, unsigned y) { return std::cos(0.05 * x * y); });
        RawImage<T> target = makeImage<T>(600, 12, elements<double>(flat));
        e.gaussianFilter2DInPlace(target, 21, T(3));
        expectNear(elements<double>(e.gaussianFilter2D(flat, 21, T(3))), target, tolerance<T>());
    }
    omp_set_num_threads(threads);

    // Away from the thread and tile boundaries and across them (tiles of 64
    // rows and 2 KiB of columns), the separable result is the 2-D convolution
    // with the Gaussian kernel, summed here directly.
    const int c = static_cast<int>(n / 2);
    // Signed coordinates are needed because x + c - i goes below 0 near the edge; in unsigned
    // arithmetic it would wrap to a huge index.
    auto s0 = [&](int x, int y) -> T {
        if (x < 0 || y < 0 || x >= static_cast<int>(w) || y >= static_cast<int>(h)) return T(0);
        return at(src, x, y);
    };
    const RawImage<T> kernel2D = e.gaussianKernel(n, T(1.7));
    // Rows 63 and 64 lie on either side of a tile boundary. Columns 255 and 256 do so in double,
    // 511 and 512 in float as well, since 2 KiB hold 256 doubles or 512 floats. Rows 0 and 156 and
    // columns 0 and 612 are the image edges.
    for (unsigned int y : {0u, 1u, 63u, 64u, 70u, 156u}) {
        for (unsigned int x : {0u, 3u, 255u, 256u, 300u, 511u, 512u, 612u}) {
            double expected = 0;
            for (int j = 0; j < static_cast<int>(n); ++j)
                for (int i = 0; i < static_cast<int>(n); ++i)
                    expected += static_cast<double>(at(kernel2D, i, j)) * s0(x + c - i, y + c - j);
            EXPECT_NEAR(singleSeparable[static_cast<std::size_t>(y) * w + x], expected, tolerance<T>())
                << x << "," << y;
        }
    }
}

// ---- Gaussian filters ------------------------------------------------------------------

TYPED_TEST(FilterTest, GaussianKernelMatchesOpenCV) {
    using T = TypeParam;
    for (const auto& [name, f] : fixturesOfKind("gausskernel")) {
        SCOPED_TRACE(name);
        const unsigned int n = static_cast<unsigned int>(f.p1);
        const T sigma = static_cast<T>(f.p2);
        const RawImage<T> kernel = this->engine.gaussianKernel(n, sigma);
        EXPECT_EQ(kernel.getSize(), Size(n, n));
        // Tighter than the general tolerance: the weights are at most 1, so the limit acts as an
        // absolute one on each weight.
        expectNear(f.expected, kernel, std::is_same_v<T, float> ? 1e-6 : 1e-14);
        // Sigma enters only through its square, so the sign must make no difference, not even in
        // the last bit.
        EXPECT_EQ(elements<double>(kernel), elements<double>(this->engine.gaussianKernel(n, -sigma))) << "sigma and -sigma";
    }
}

TYPED_TEST(FilterTest, GaussianKernelLimits) {
    using T = TypeParam;
    auto& e = this->engine;
    // Index 4 is the centre of the 3 x 3 kernel stored row by row.
    const std::vector<double> impulse = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // A sigma of 0 is the limit of ever smaller sigmas: the unit impulse.
    EXPECT_EQ(elements<double>(e.gaussianKernel(3, T(0))), impulse);
    EXPECT_EQ(elements<double>(e.gaussianKernel(3, T(-0.0))), impulse);
    // The nearest neighbours get exp(-1 / (2 * 0.0004)) = exp(-1250), which is below the smallest
    // double as well as the smallest float.
    EXPECT_EQ(elements<double>(e.gaussianKernel(3, T(0.02))), impulse);  // every off-centre weight underflows
    // Squared in T this value is 0, so it leads to the same division by zero as a sigma of 0 and
    // must end in the same impulse, not in NaN.
    EXPECT_EQ(elements<double>(e.gaussianKernel(3, std::numeric_limits<T>::denorm_min())), impulse);
    // With a sigma this wide all nine weights are practically equal, so normalising them to a sum
    // of 1 leaves 1/9 each.
    const RawImage<T> wide = e.gaussianKernel(3, T(1e6));
    for (double v : elements<double>(wide)) EXPECT_NEAR(v, 1.0 / 9.0, 1e-6);

    // Through both slots the impulse leaves the image unchanged.
    const RawImage<T> src = sampleImage<T>(6, 5, [](unsigned x, unsigned y) { return 0.5 * x - 0.25 * y * y; });
    // Equality holds without a tolerance: the image consists of multiples of 0.25, and the impulse
    // multiplies each element by 1 and its neighbours by 0.
    EXPECT_EQ(elements<double>(e.gaussianFilter2D(src, 5, T(0))), elements<double>(src));
    RawImage<T> target = makeImage<T>(6, 5, elements<double>(src));
    EXPECT_EQ(elements<double>(e.gaussianFilter2DInPlace(target, 5, T(0))), elements<double>(src));
}

TYPED_TEST(FilterTest, GaussianBlurMatchesScipy) {
    using T = TypeParam;
    auto& e = this->engine;
    for (const auto& [name, f] : fixturesOfKind("gaussblur")) {
        SCOPED_TRACE(name);
        const unsigned int n = static_cast<unsigned int>(f.p1);
        const T sigma = static_cast<T>(f.p2);
        const RawImage<T> src = makeImage<T>(f.width, f.height, f.image);
        // Both forms are held to the same expected values, the new-image one here and the in-place
        // one below.
        expectNear(f.expected, e.gaussianFilter2D(src, n, sigma), tolerance<T>());

        RawImage<T> target = makeImage<T>(f.width, f.height, f.image);
        // Taken before the call and sharing the block, so it must show the blurred values
        // afterwards.
        const RawImage<T> earlierCopy = target;
        const RawImage<T> result = e.gaussianFilter2DInPlace(target, n, sigma);
        EXPECT_TRUE(result.sharesBlockWith(target));
        expectNear(f.expected, target, tolerance<T>());
        expectNear(f.expected, earlierCopy, tolerance<T>());
    }
}

TYPED_TEST(FilterTest, GaussianOfConstantDropsOnlyAtTheBorder) {
    using T = TypeParam;
    const T v = T(3.5);
    const RawImage<T> constant(Size(6, 5), v);
    RawImage<T> target(Size(6, 5), v);
    // One loop holds both forms to the same limits. The in-place call writes target, which is why
    // it is a separate image from constant.
    for (const RawImage<T>& blurred : {this->engine.gaussianFilter2D(constant, 3, T(0.9)),
                                       this->engine.gaussianFilter2DInPlace(target, 3, T(0.9))}) {
        for (unsigned int y = 0; y < 5; ++y) {
            for (unsigned int x = 0; x < 6; ++x) {
                // A kernel of 3 reaches one pixel, so only the outermost ring loses weight to the
                // zeros outside. For sigma 0.9 an outer column holds about 0.26 of the weight, so
                // an edge pixel falls from 3.5 to about 2.6, well below the limit of 0.99 * 3.5.
                const bool border = x == 0 || y == 0 || x == 5 || y == 4;
                if (border)
                    EXPECT_LT(at(blurred, x, y), v * T(0.99)) << x << "," << y;
                else
                    EXPECT_NEAR(at(blurred, x, y), v, 4 * std::numeric_limits<T>::epsilon() * v) << x << "," << y;
            }
        }
    }
}

// ---- Sobel edge weights --------------------------------------------------------------------

TYPED_TEST(FilterTest, SobelEdgeWeightsOnConstantsAndRamps) {
    using T = TypeParam;
    auto& e = this->engine;
    const unsigned int w = 7, h = 6;
    const RawImage<T> constant(Size(w, h), T(0.6));
    const RawImage<T> ramp = sampleImage<T>(w, h, [](unsigned x, unsigned) { return x; });
    const RawImage<T> ramp2 = sampleImage<T>(w, h, [](unsigned x, unsigned) { return 2.0 * x; });
    struct Case {
        const char* name;
        const RawImage<T>* src;
        T threshold;
        double expected;
    };
    // The expected values follow from comparing the squared slope with the squared threshold,
    // which is also why -0.5 acts like 0.5. A slope of 2 has the squared magnitude 4: threshold 1
    // gives the level 1, which 4 exceeds, so the weight is 1; threshold 3 gives the level 9, which
    // 4 does not reach, so it stays 4.
    const std::vector<Case> cases = {
        {"constant, automatic", &constant, T(0), 0},
        {"constant, 0.5", &constant, T(0.5), 0},
        {"constant, 3", &constant, T(3), 0},
        {"ramp x, 0.5", &ramp, T(0.5), 1},
        {"ramp x, -0.5", &ramp, T(-0.5), 1},
        {"ramp 2x, 1", &ramp2, T(1), 1},
        {"ramp 2x, 3", &ramp2, T(3), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawImage<T> weights = e.sobelEdgeWeights(*c.src, c.threshold);
        EXPECT_EQ(weights.getSize(), Size(w, h));
        // The whole image is compared, edges included. That works because the border takes the
        // inner values; a ramp cut off by zeros would give other magnitudes there.
        EXPECT_EQ(elements<double>(weights), std::vector<double>(w * h, c.expected));
    }

    // Automatic level: 4 times the mean squared magnitude. Two vertical edges of
    // a one-column line on 0 give m = 0.25 in columns 3 and 5, mean 0.05, level 0.2.
    const RawImage<T> line = sampleImage<T>(10, 6, [](unsigned x, unsigned) { return x == 4 ? 1.0 : 0.0; });
    const RawImage<T> mask = e.sobelEdgeWeights(line, T(0));
    // Column 4, the line itself, has equal neighbours left and right, so its horizontal difference
    // cancels and its weight is 0.
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 10; ++x)
            EXPECT_EQ(at(mask, x, y), (x == 3 || x == 5) ? T(1) : T(0)) << x << "," << y;
}

TYPED_TEST(FilterTest, SobelMagnitudeMatchesOpenCV) {
    using T = TypeParam;
    const Fixture& f = fixtures().at("sobel_magnitude");
    const RawImage<T> src = makeImage<T>(f.width, f.height, f.image);
    // With a huge threshold every squared magnitude of at least 1 passes unchanged.
    const RawImage<T> m = this->engine.sobelEdgeWeights(src, static_cast<T>(f.p1));
    // The border takes the values of the inner neighbours (corners the diagonal ones).
    for (unsigned int y = 0; y < f.height; ++y) {
        for (unsigned int x = 0; x < f.width; ++x) {
            // Maps an edge pixel to its inner neighbour: column 0 to 1 and the last column to the
            // one before it. This needs a width of at least 3, as clamp requires its lower limit
            // not to exceed the upper.
            const unsigned int ix = std::clamp(x, 1u, f.width - 2);
            const unsigned int iy = std::clamp(y, 1u, f.height - 2);
            const double expected = f.expected[static_cast<std::size_t>(iy) * f.width + ix];
            // The tolerance is purely relative, so where 0 is expected the result must be exactly
            // 0.
            EXPECT_NEAR(at(m, x, y), expected, (std::is_same_v<T, float> ? 2e-6 : 1e-12) * expected) << x << "," << y;
        }
    }
}

TYPED_TEST(FilterTest, ReplicateBorder) {
    using T = TypeParam;
    const unsigned int w = 5, h = 4;
    // The digits name the source pixel: 10 * y + x is 11 at (1, 1). After the call the corner (0,
    // 0) must hold 11 and the corner (4, 3) must hold 23, taken from (3, 2).
    RawImage<T> image = sampleImage<T>(w, h, [](unsigned x, unsigned y) { return 10.0 * y + x; });
    const RawImage<T> result = this->engine.replicateBorderInplace(image);
    EXPECT_TRUE(result.sharesBlockWith(image));
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            EXPECT_EQ(at(image, x, y), T(10.0 * std::clamp(y, 1u, h - 2) + std::clamp(x, 1u, w - 2))) << x << "," << y;
}

// ---- derivative filter --------------------------------------------------------------------

TYPED_TEST(FilterTest, DerivativeFilterDirections) {
    using T = TypeParam;
    auto& e = this->engine;
    const unsigned int w = 9, h = 8;
    const RawImage<T> rampX = sampleImage<T>(w, h, [](unsigned x, unsigned) { return x; });
    const RawImage<T> rampY = sampleImage<T>(w, h, [](unsigned, unsigned y) { return y; });
    const RawImage<T> wavy = sampleImage<T>(w, h, [](unsigned x, unsigned y) { return std::cos(0.7 * x * y + x); });
    // Derivative gain times the sum of the smoothing taps: -0.991798 * 0.999999.
    const double slope = -(2 * 0.276691 + 4 * 0.109604) * 0.999999;
    // The slope above follows from a ramp with step 1: the taps at distance 1 contribute 2 *
    // 0.276691 and those at distance 2 contribute 4 * 0.109604, which is 0.991798 together. The
    // minus sign means that a rising ramp gives a negative derivative.
    struct Case {
        int direction;
        const RawImage<T>* src;
        double expected;
    };
    // Direction 0 differentiates along x and 3 along y. A ramp across the chosen axis gives 0,
    // because the taps on both sides of the centre cancel.
    for (const Case& c : std::vector<Case>{{0, &rampX, slope}, {3, &rampX, 0.0}, {3, &rampY, slope}, {-7, &rampY, 0.0}}) {
        SCOPED_TRACE(c.direction);
        const RawImage<T> d = e.derivativeFilter(*c.src, c.direction);
        // The taps reach two pixels, so the two outer rows and columns are influenced by the
        // border and are left out. Adding 2 on the left side avoids an unsigned subtraction.
        for (unsigned int y = 2; y + 2 < h; ++y)
            for (unsigned int x = 2; x + 2 < w; ++x) EXPECT_NEAR(at(d, x, y), c.expected, 1e-5) << x << "," << y;
    }
    EXPECT_NEAR(slope, -0.991797, 1e-6);
    // Only 3 switches the axis.
    const std::vector<double> reference = elements<double>(e.derivativeFilter(wavy, 0));
    for (int direction : {1, 2, -7, 4, 1000}) EXPECT_EQ(elements<double>(e.derivativeFilter(wavy, direction)), reference);
    // Shows that this image tells the two axes apart; otherwise the equalities above would prove
    // nothing.
    EXPECT_NE(elements<double>(e.derivativeFilter(wavy, 3)), reference);
}

// ---- bilateral filter -----------------------------------------------------------------------

TYPED_TEST(FilterTest, BilateralMatchesBruteForce) {
    using T = TypeParam;
    // Each precision has its own reference cases, and their expected values are held to much
    // tighter limits than the general tolerance allows.
    const std::string kind = std::is_same_v<T, float> ? "bilateral_f32" : "bilateral_f64";
    const auto cases = fixturesOfKind(kind);
    ASSERT_FALSE(cases.empty());
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        const RawImage<T> src = makeImage<T>(f.width, f.height, f.image);
        const RawImage<T> result =
            this->engine.bilateralFilter(src, static_cast<int>(f.p1), static_cast<T>(f.p2), static_cast<T>(f.p3));
        expectNear(f.expected, result, std::is_same_v<T, float> ? 1e-6 : 1e-13);
    }
}

// The bilateral filter evaluated directly, as written: per pixel, its window
// cut at the border, weights from the single-precision exponential.
template <typename T>
std::vector<double> bilateralDirect(const RawImage<T>& src, int r, T spatialSigma, T rangeSigma) {
    // Argument and result are both rounded to float, in the double version too, so the weights
    // carry single precision whatever T is.
    auto e = [](double argument) {
        return static_cast<double>(static_cast<float>(std::exp(static_cast<double>(static_cast<float>(argument)))));
    };
    // Rounds to T after a step, so the double arithmetic of this function follows a calculation
    // done in T. For double it changes nothing.
    auto toT = [](double v) { return static_cast<double>(static_cast<T>(v)); };
    const int w = static_cast<int>(src.width()), h = static_cast<int>(src.height());
    const double sigma = static_cast<double>(spatialSigma);
    // Sigma is widened before the multiplication, so the product is a double. The range
    // denominator in the next line is different: it is formed in T and widened afterwards.
    const double spatialDenominator = (sigma + sigma) * sigma;
    const double q = static_cast<double>((rangeSigma + rangeSigma) * rangeSigma);
    std::vector<double> out(src.planeSize());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double c = at(src, x, y);
            double sum = 0, weightSum = 0;
            // The limits cut the window at the image edge. Pixels outside add neither value nor
            // weight, so a border pixel is an average of fewer pixels and does not darken.
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                    const double v = at(src, xx, yy);
                    const double k = toT(e(-static_cast<double>((xx - x) * (xx - x) + (yy - y) * (yy - y)) /
                                           spatialDenominator));
                    const double d = toT(v - c);
                    const double weight = toT(e(-d * d / q) * k);
                    // Rounded after every addition, row by row. The test for the spatial
                    // denominator compares for equality and so depends on this order.
                    sum = toT(sum + weight * v);
                    weightSum = toT(weightSum + weight);
                }
            }
            // The centre pixel has weight 1 as long as both sigmas are above 0, so the divisor is
            // then at least 1.
            out[static_cast<std::size_t>(y) * w + x] = toT(sum / weightSum);
        }
    }
    return out;
}

// The spatial quotient is formed in double: at sigma 1.2 a single-precision
// denominator changes the float weight of the offset (2, 1), which enters the
// weight sum of pixel (0, 0) of a 3 x 2 image with radius 2 and so its value.
// Range weights are all 1 here.
TYPED_TEST(FilterTest, BilateralSpatialDenominatorInDouble) {
    using T = TypeParam;
    // The only 1 is at (1, 1); the pixel at offset (2, 1) from (0, 0) is 0 and acts through the
    // weight sum alone. The effect is a matter of the last bits, so the comparison below is for
    // equality.
    const RawImage<T> src = makeImage<T>(3, 2, {0, 0, 0, 0, 1, 0});
    EXPECT_EQ(elements<double>(this->engine.bilateralFilter(src, 2, T(1.2), T(1e5))),
              bilateralDirect(src, 2, T(1.2), T(1e5)));
}

// Images wide and tall enough for every path: several column tiles and row
// blocks, pixels in lanes, the radii whose pair weights are shared and one
// beyond them, on one thread and on several.
TYPED_TEST(FilterTest, BilateralMatchesDirectEvaluation) {
    using T = TypeParam;
    const unsigned int w = 531, h = 23;
    // The steps of 0.2 exceed the range sigma of 0.15. A pixel across a step gets the range weight
    // exp(-0.04 / 0.045), about 0.41, so a wrong range term would be noticed.
    const RawImage<T> src = sampleImage<T>(w, h, [](unsigned x, unsigned y) {
        return 0.5 + 0.3 * std::sin(0.21 * x + 0.7 * y) + (x % 97 < 40 ? 0.2 : 0.0);
    });
    const int threads = omp_get_max_threads();
    for (int r : {1, 3, 5, 8, 9}) {
        SCOPED_TRACE(r);
        // Computed once per radius, by a plain loop on one thread, and then used for both thread
        // counts.
        const std::vector<double> expected = bilateralDirect(src, r, T(2.2), T(0.15));
        for (int team : {1, std::max(4, threads)}) {
            omp_set_num_threads(team);
            expectNear(expected, this->engine.bilateralFilter(src, r, T(2.2), T(0.15)),
                       std::is_same_v<T, float> ? 1e-6 : 1e-13);
        }
    }
    omp_set_num_threads(threads);
}

TYPED_TEST(FilterTest, BilateralEdgeCases) {
    using T = TypeParam;
    auto& e = this->engine;
    const unsigned int w = 8, h = 6;
    const RawImage<T> src = sampleImage<T>(w, h, [](unsigned x, unsigned y) { return std::sin(1.3 * x + 0.4 * y); });

    // Radius 0: the pixel alone, with weight 1.
    EXPECT_EQ(elements<double>(e.bilateralFilter(src, 0, T(1), T(0.1))), elements<double>(src));

    // A constant stays.
    const RawImage<T> constant(Size(w, h), T(0.37));
    // The quotient of two rounded sums can miss the constant by a few last bits, hence the 8
    // epsilons.
    for (double v : elements<double>(e.bilateralFilter(constant, 2, T(1.5), T(0.1))))
        EXPECT_NEAR(v, 0.37, 8 * std::numeric_limits<T>::epsilon());

    // With very wide Gaussians every weight is 1: each pixel becomes the mean of
    // its window, cut at the border, so a corner averages (r + 1)^2 pixels.
    const int r = 2;
    // The strongest spatial exponent is -8 / 2e8 at the offset (2, 2), so the weights differ from
    // 1 by about 4e-8, far below the tolerance of 1e-5.
    const RawImage<T> mean = e.bilateralFilter(src, r, T(1e4), T(1e4));
    double corner = 0, inner = 0;
    for (unsigned int y = 0; y <= r; ++y)
        for (unsigned int x = 0; x <= r; ++x) corner += at(src, x, y);
    // The window of pixel (3, 3) with radius 2 covers rows and columns 1 to 5, 25 pixels. Row 5 is
    // the last one, so the window just fits into the image uncut.
    for (unsigned int y = 1; y <= 5; ++y)
        for (unsigned int x = 1; x <= 5; ++x) inner += at(src, x, y);
    EXPECT_NEAR(at(mean, 0, 0), corner / ((r + 1) * (r + 1)), 1e-5);
    EXPECT_NEAR(at(mean, 3, 3), inner / 25, 1e-5);

    // A radius far beyond the image gives the window of the whole image.
    EXPECT_EQ(elements<double>(e.bilateralFilter(src, 1000000, T(1.5), T(0.3))),
              elements<double>(e.bilateralFilter(src, std::max(w, h), T(1.5), T(0.3))));

    // An image without pixels gives an image without pixels.
    EXPECT_EQ(e.bilateralFilter(RawImage<T>(), 2, T(1), T(1)).planeSize(), 0u);

    // Sigma 0 is not refused: 0 / 0 at the centre makes every element NaN.
    for (const auto& [spatial, range] : std::vector<std::pair<T, T>>{{T(0), T(0.2)}, {T(1), T(0)}}) {
        // One NaN weight at the centre spoils both sums of its pixel, and every pixel is the
        // centre of its own window. isnan is needed because NaN does not equal itself.
        for (double v : elements<double>(e.bilateralFilter(src, 1, spatial, range))) EXPECT_TRUE(std::isnan(v));
    }

    // A multi-channel source: its first w x h elements as one channel.
    RawImage<T> twoChannels(Size(w, h), 2, false);
    // Fills both channels, so an element read from beyond the first w x h would change the result.
    for (std::size_t i = 0; i < 2 * src.planeSize(); ++i) twoChannels.data()[i] = static_cast<T>(std::cos(0.3 * i));
    // Takes the first w x h elements of the block as they lie, without picking out every second
    // one.
    const RawImage<T> firstPlane(twoChannels.data(), Size(w, h));
    const RawImage<T> filtered = e.bilateralFilter(twoChannels, 1, T(1), T(0.5));
    EXPECT_EQ(filtered.getChannels(), 1u);
    EXPECT_EQ(elements<double>(filtered), elements<double>(e.bilateralFilter(firstPlane, 1, T(1), T(0.5))));
}

}  // namespace
