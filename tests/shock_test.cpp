// Shock filter (filter engine slots 8-10) and its tile machinery, in both precisions.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Calculation/IFilterEngine.h"
#include "Calculation/ShockFilter.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Equality here is bytewise, so +0 and -0 count as different and NaNs with the same bits count as
// equal. The size and element count are compared first, which keeps memcmp inside both buffers.
template <typename T>
bool sameBits(const RawImage<T>& a, const RawImage<T>& b) {
    return a.getSize() == b.getSize() && a.numberOfElements() == b.numberOfElements() &&
           std::memcmp(a.data(), b.data(), a.numberOfElements() * sizeof(T)) == 0;
}

// The per-pixel reference of tools/shock_fixtures.py.
struct Reference {
    unsigned int w = 0, h = 0;
    // Three planes of w * h values in row order, with pixel (x, y) at y * w + x. loadReference
    // checks their lengths before it adds any case.
    std::vector<double> a, b, c;
    struct Case {
        std::string form, precision;
        int iterations = 0;
        double step = 0;
        int scale = 0;
        // A "list" case holds three whole images one after the other in list order, so pixel i of
        // image k is at k * n + i. Any other form holds n values.
        std::vector<double> expected;
    };
    std::vector<Case> cases;
};

// The images "size", "imageA", "imageB", "imageC" and the cases
// "<case>.<form>.<precision>" with their params (iterations step scale) and
// expected values.
Reference loadReference() {
    // A missing array name makes at() throw, so a test fails at this point instead of running on
    // empty data.
    const auto arrays = readFixture("shock_reference.txt");
    Reference ref;
    ref.w = static_cast<unsigned int>(arrays.at("size").at(0));
    ref.h = static_cast<unsigned int>(arrays.at("size").at(1));
    const std::size_t n = static_cast<std::size_t>(ref.w) * ref.h;
    ref.a = arrays.at("imageA");
    ref.b = arrays.at("imageB");
    ref.c = arrays.at("imageC");
    // Planes of the wrong length end the load with no cases, and the case count asserted in
    // MatchesPerPixelReferenceForEveryPatchSize then fails.
    if (ref.a.size() != n || ref.b.size() != n || ref.c.size() != n) return ref;
    for (const FixtureCase& f : fixtureCases(arrays)) {
        // The form lies between the first and the last dot. For "x.list.float" the dots are at 1
        // and 6, which gives substr(2, 4) = "list" and substr(7) = "float". A name with one dot or
        // none gives equal positions and is skipped below.
        const std::size_t form = f.name.find('.'), precision = f.name.rfind('.');
        const std::vector<double>& p = f["params"];
        if (form == precision || p.size() != 3) continue;
        Reference::Case c;
        c.form = f.name.substr(form + 1, precision - form - 1);
        c.precision = f.name.substr(precision + 1);
        c.iterations = static_cast<int>(p[0]);
        c.step = p[1];
        c.scale = static_cast<int>(p[2]);
        c.expected = f["expected"];
        // A case whose expected values have the wrong length is dropped, so the tests can index
        // expected by pixel without another range check.
        if (c.expected.size() == (c.form == "list" ? 3 * n : n)) ref.cases.push_back(std::move(c));
    }
    return ref;
}

template <typename T>
class Shock : public ::testing::Test {
protected:
    IFilterEngine<T>* filter() { return bundle.getFilterEngine(); }
    static const char* precision() { return std::is_same_v<T, float> ? "float" : "double"; }
    // A few units in the last place of values of order 10.
    static double tolerance() { return std::is_same_v<T, float> ? 4e-6 : 1e-14; }
    // The fixture is built anew for each test, so no test sees a filter engine that an earlier one
    // has used. The pointer from filter() is used only while this member lives.
    IPPCalculationDelegate<T> bundle;
};

using Precisions = ::testing::Types<float, double>;
// Each test below runs once per precision. The fixture is a dependent base class there, which is
// why its members are reached through this->.
TYPED_TEST_SUITE(Shock, Precisions);

// Width comes first, then height. The 1x1 patch must stay at the front, because the tests keep the
// result of the first patch as the one that all later patches must equal bit for bit. The others
// mix shapes that are long in one direction with shapes that are nearly square.
const Size patches[] = {Size(1, 1), Size(2, 3), Size(13, 1), Size(4, 5), Size(13, 11), Size(20, 4), Size(5, 30)};

// Checks the single form in two ways: against the reference within a tolerance, and between patch
// sizes with no tolerance at all, since the way an image is cut into tiles must not show in the
// result.
TYPED_TEST(Shock, MatchesPerPixelReferenceForEveryPatchSize) {
    using T = TypeParam;
    const Reference ref = loadReference();
    // The count covers both forms and both precisions. Without it, a case that loadReference
    // skipped would simply not be tested, and the loop below would still pass.
    ASSERT_EQ(ref.cases.size(), 14u);
    for (const Reference::Case& c : ref.cases) {
        if (c.form != "single" || c.precision != this->precision()) continue;
        RawImage<T> first;
        for (const Size& patch : patches) {
            SCOPED_TRACE(std::to_string(c.iterations) + " iterations, step " + std::to_string(c.step) + ", scale " +
                         std::to_string(c.scale) + ", patch " + std::to_string(patch.first) + "x" +
                         std::to_string(patch.second));
            // The source is rebuilt for every patch because shock leaves its result in the image
            // passed in; reusing it would filter an already filtered image.
            RawImage<T> source = makeImage<T>(ref.w, ref.h, ref.a);
            const RawImage<T> out = this->filter()->shock(source, c.iterations, c.step, c.scale, 0, patch);
            EXPECT_TRUE(out.sharesBlockWith(source));
            // This has to be an ASSERT: the loop below indexes the output by pixel and must not
            // run on an image of another size.
            ASSERT_EQ(out.getSize(), Size(ref.w, ref.h));
            for (std::size_t i = 0; i < c.expected.size(); ++i)
                ASSERT_NEAR(out.data()[i], c.expected[i], this->tolerance()) << "pixel " << i;
            if (first.isEmpty())
                first = out;
            else
                EXPECT_TRUE(sameBits(out, first)) << "differs from the 1x1 patch";
        }
    }
}

// Rows of tiles run on the thread team: every form gives the bits of one
// thread, with tiles that do not divide the image.
TYPED_TEST(Shock, EveryFormGivesTheSameBitsOnOneThreadAndOnTheTeam) {
    using T = TypeParam;
    // With 50x37 patches, 640 columns make 13 tiles across, the last 40 wide, and 300 rows make 9
    // tiles down, the last 4 high. Both edges therefore have cut tiles.
    const unsigned int w = 640, h = 300;
    oracle::Random random(17);
    std::vector<double> a(static_cast<std::size_t>(w) * h), b(a.size());
    // The index i % w is the column and i / w the row, so a waves along x and b along y. The noise
    // comes from a generator with a fixed seed, and both runs share the same two planes.
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(0.05 * static_cast<double>(i % w)) + 0.2 * random.uniform();
        b[i] = std::cos(0.03 * static_cast<double>(i / w)) + 0.2 * random.uniform();
    }
    const Size patch(50, 37);
    // Runs all three forms with the given team size and returns four images: one from the single
    // form, two from the list and one with two elements per pixel. Inputs are made inside, since
    // each form updates the images it is given.
    auto run = [&](int team) {
        omp_set_num_threads(team);
        std::vector<RawImage<T>> results;
        RawImage<T> single = makeImage<T>(w, h, a);
        results.push_back(this->filter()->shock(single, 2, 0.3, 1, 0, patch));
        std::deque<RawImage<T>> list = {makeImage<T>(w, h, a), makeImage<T>(w, h, b)};
        for (RawImage<T>& image : this->filter()->shock(list, 2, 0.3, 1, 0, patch)) results.push_back(image);
        std::vector<double> interleaved;
        // Stores the pixels as a0, b0, a1, b1 and so on, which puts b at element one, the guide,
        // just as it is at index one in the list above.
        for (std::size_t i = 0; i < a.size(); ++i) interleaved.insert(interleaved.end(), {a[i], b[i]});
        RawImage<T> pairs = makeImage<T>(w, h, interleaved, 2);
        results.push_back(this->filter()->shockMultiElement(pairs, 2, 0.3, 1, 0, patch));
        return results;
    };
    // The OpenMP thread setting outlives the test, so it is kept here and put back once both runs
    // are done.
    const int threads = omp_get_max_threads();
    // Both runs see a reported hardware count of eight, so the team size passed to run is the only
    // thing that differs between them.
    platform::setHardwareThreadCountFunction([]() -> unsigned int { return 8; });
    const std::vector<RawImage<T>> one = run(1), team = run(8);
    platform::setHardwareThreadCountFunction(nullptr);
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), team.size());
    for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(sameBits(one[k], team[k])) << "result " << k;
}

// The list is passed as c, a, b, so image a is the guide that steers all three. The expected
// values follow that same order.
TYPED_TEST(Shock, ListFormMatchesReferenceWithTheGuideAtIndexOne) {
    using T = TypeParam;
    const Reference ref = loadReference();
    const std::size_t n = static_cast<std::size_t>(ref.w) * ref.h;
    for (const Reference::Case& c : ref.cases) {
        if (c.form != "list" || c.precision != this->precision()) continue;
        std::deque<RawImage<T>> first;
        for (const Size& patch : patches) {
            SCOPED_TRACE(std::to_string(c.iterations) + " iterations, patch " + std::to_string(patch.first) + "x" +
                         std::to_string(patch.second));
            std::deque<RawImage<T>> images{makeImage<T>(ref.w, ref.h, ref.c), makeImage<T>(ref.w, ref.h, ref.a),
                                           makeImage<T>(ref.w, ref.h, ref.b)};
            // These copies keep hold of the blocks passed in. After the call each list entry must
            // have a new block, shared with the returned image, while the old block still has its
            // input values.
            const std::deque<RawImage<T>> before = images;
            const std::deque<RawImage<T>> out = this->filter()->shock(images, c.iterations, c.step, c.scale, 0, patch);
            ASSERT_EQ(out.size(), 3u);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_TRUE(out[k].sharesBlockWith(images[k]));
                EXPECT_FALSE(out[k].sharesBlockWith(before[k]));
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_NEAR(out[k].data()[i], c.expected[k * n + i], this->tolerance()) << k << " " << i;
            }
            // The old blocks are only read.
            EXPECT_EQ(elements(before[1]), elements(makeImage<T>(ref.w, ref.h, ref.a)));
            // Filled by the 1x1 patch and reset for each case; every later patch must then give
            // the same bits in all three images.
            if (first.empty()) {
                first = out;
            } else {
                for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(sameBits(out[k], first[k])) << k;
            }
        }
    }
}

// Ties the list form to the single form without reference data: index one is the guide and index
// zero has the same pixels, so both must come out exactly like the image filtered alone. Image b
// only makes the list longer.
TYPED_TEST(Shock, GuideAndItsTwinFollowTheSingleForm) {
    using T = TypeParam;
    const Reference ref = loadReference();
    RawImage<T> single = makeImage<T>(ref.w, ref.h, ref.a);
    this->filter()->shock(single, 3, 0.4, 1, 0, Size(4, 3));
    // The guide and an image with the guide's pixels are filtered as the single form filters the guide.
    std::deque<RawImage<T>> images{makeImage<T>(ref.w, ref.h, ref.a), makeImage<T>(ref.w, ref.h, ref.a),
                                   makeImage<T>(ref.w, ref.h, ref.b)};
    this->filter()->shock(images, 3, 0.4, 1, 0, Size(4, 3));
    EXPECT_TRUE(sameBits(images[1], single));
    EXPECT_TRUE(sameBits(images[0], single));
}

TYPED_TEST(Shock, FlatAndIntegerRampImagesAreUnchanged) {
    using T = TypeParam;
    struct Case {
        const char* name;
        unsigned int w, h;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        double (*value)(unsigned int x, unsigned int y);
    };
    // All values are small multiples of a quarter, which float and double hold exactly, so the
    // test can ask for exact equality. The images one pixel wide or high have borders on both
    // sides of every pixel in that direction.
    const Case table[] = {
        {"constant", 9, 7, [](unsigned int, unsigned int) { return 3.25; }},
        {"ramp in x", 9, 7, [](unsigned int x, unsigned int) { return 2.0 * x - 5.0; }},
        {"ramp in y", 9, 7, [](unsigned int, unsigned int y) { return 7.0 - 3.0 * y; }},
        {"one column ramp", 1, 8, [](unsigned int, unsigned int y) { return 1.0 * y; }},
        {"one row ramp", 8, 1, [](unsigned int x, unsigned int) { return 4.0 * x; }},
        {"one-pixel spike", 7, 6, [](unsigned int x, unsigned int y) { return x == 3 && y == 2 ? 9.0 : 1.0; }},
    };
    for (const Case& c : table) {
        std::vector<double> v;
        for (unsigned int y = 0; y < c.h; ++y)
            for (unsigned int x = 0; x < c.w; ++x) v.push_back(c.value(x, y));
        // The 50x50 patch is larger than any image in the table and covers it in one tile, while
        // the smaller ones put tile edges inside the image.
        for (const Size& patch : {Size(1, 1), Size(2, 2), Size(3, 5), Size(50, 50)}) {
            SCOPED_TRACE(std::string(c.name) + " patch " + std::to_string(patch.first) + "x" +
                         std::to_string(patch.second));
            RawImage<T> source = makeImage<T>(c.w, c.h, v);
            const RawImage<T> out = this->filter()->shock(source, 2, 0.8, 1, 0, patch);
            EXPECT_EQ(elements(out), elements(makeImage<T>(c.w, c.h, v)));
        }
    }
}

// One iteration from the same input changes each pixel by an amount proportional to step / scale.
// Scale 2 therefore halves the change, and a negative step or a negative scale flips its sign.
TYPED_TEST(Shock, ScaleDividesAndNegativeStepReverses) {
    using T = TypeParam;
    const Reference ref = loadReference();
    const std::size_t n = static_cast<std::size_t>(ref.w) * ref.h;
    auto change = [&](double step, int scale) {
        RawImage<T> source = makeImage<T>(ref.w, ref.h, ref.a);
        const RawImage<T> out = this->filter()->shock(source, 1, step, scale, 0, Size(5, 4));
        std::vector<double> d(n);
        // Subtracts the input as rounded to T, not the double from the fixture; otherwise the
        // rounding of the input would count as a change made by the filter.
        for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<double>(out.data()[i]) - static_cast<T>(ref.a[i]);
        return d;
    };
    const std::vector<double> base = change(0.5, 1);
    const std::vector<double> halved = change(0.5, 2);
    const std::vector<double> reversed = change(-0.5, 1);
    const std::vector<double> negativeScale = change(0.5, -1);
    // A filter that changed nothing would satisfy all three comparisons, since half of zero and
    // minus zero are both zero. At least one pixel has to move.
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(halved[i], base[i] / 2, this->tolerance()) << i;
        EXPECT_NEAR(reversed[i], -base[i], this->tolerance()) << i;
        EXPECT_NEAR(negativeScale[i], -base[i], this->tolerance()) << i;
        moved = moved || base[i] != 0;
    }
    EXPECT_TRUE(moved);
}

struct Refusal {
    int method;
    Size patch;
    int scale;
    const char* message;
};

// Arguments are tested in the order method, patch, scale. Rows with two bad arguments fix that
// order: the first has a bad method and an empty patch and must report the method, the third has
// an empty patch and a zero scale and must report the patch.
const Refusal refusals[] = {
    {1, Size(0, 3), 1, "Shock method not supported"},  // the method is tested first
    {-1, Size(4, 4), 0, "Shock method not supported"},
    {0, Size(0, 3), 0, "shock: patch size must be non-zero"},
    {0, Size(3, 0), 1, "shock: patch size must be non-zero"},
    {0, Size(3, 3), 0, "shock: scale must be non-zero"},
};

// The shock forms refuse bad arguments as "Incorrect parameters" with code 0.
void expectRefusal(const std::function<void()>& call, const char* message) {
    // Code 0 comes from leaving out the last argument of expectStatus; the checks that expect code
    // 1 pass it explicitly.
    expectStatus(call, "Incorrect parameters", message);
}

TYPED_TEST(Shock, RefusalsComeBeforeAnyWorkInEveryForm) {
    using T = TypeParam;
    const std::vector<double> v{1, 2, 4, 8, 3, 1, 0, 5, 2, 2, 7, 1};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        // With 0 iterations there would be nothing to compute, yet the call must still be refused,
        // so the arguments have to be tested before the early return for no iterations.
        for (int iterations : {0, 2}) {
            RawImage<T> source = makeImage<T>(4, 3, v);
            // A second handle on the block. Together with the element comparison it shows that a
            // refused call neither swapped the block nor wrote into it.
            const RawImage<T> held = source;
            expectRefusal([&] { this->filter()->shock(source, iterations, 0.5, r.scale, r.method, r.patch); },
                          r.message);
            EXPECT_TRUE(source.sharesBlockWith(held));
            EXPECT_EQ(elements(source), elements(makeImage<T>(4, 3, v)));

            // Two images of equal size, so the refusal can only come from the argument under test
            // and not from the rules for the list itself.
            std::deque<RawImage<T>> images{makeImage<T>(4, 3, v), makeImage<T>(4, 3, v)};
            const std::deque<RawImage<T>> before = images;
            expectRefusal([&] { this->filter()->shock(images, iterations, 0.5, r.scale, r.method, r.patch); },
                          r.message);
            EXPECT_TRUE(images[0].sharesBlockWith(before[0]) && images[1].sharesBlockWith(before[1]));

            // Twelve values make 2x2 pixels of three elements. This form writes in place, so
            // comparing the elements is what shows that nothing was written.
            RawImage<T> pixels = makeImage<T>(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3);
            expectRefusal(
                [&] { this->filter()->shockMultiElement(pixels, iterations, 0.5, r.scale, r.method, r.patch); },
                r.message);
            EXPECT_EQ(elements(pixels), elements(makeImage<T>(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3)));
        }
    }
}

TYPED_TEST(Shock, NoIterationsReturnsTheCallersBlock) {
    using T = TypeParam;
    // A negative count is treated like zero: the image comes back in its own block, with no error.
    for (int iterations : {0, -3}) {
        RawImage<T> source = makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3});
        const RawImage<T> held = source;
        const RawImage<T> out = this->filter()->shock(source, iterations, 0.5, 1, 0, Size(2, 2));
        EXPECT_TRUE(out.sharesBlockWith(held));
        EXPECT_TRUE(source.sharesBlockWith(held));

        std::deque<RawImage<T>> images{makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3})};  // one image is enough here
        const std::deque<RawImage<T>> list = this->filter()->shock(images, iterations, 0.5, 1, 0, Size(2, 2));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].sharesBlockWith(images[0]));

        RawImage<T> single = makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3});  // one element per pixel is not refused
        const RawImage<T> same = this->filter()->shockMultiElement(single, iterations, 0.5, 1, 0, Size(2, 2));
        EXPECT_TRUE(same.sharesBlockWith(single));
    }
}

TYPED_TEST(Shock, TheBlockPassedInIsOnlyRead) {
    using T = TypeParam;
    const Reference ref = loadReference();
    RawImage<T> source = makeImage<T>(ref.w, ref.h, ref.a);
    // The copy keeps the original block alive, so the test can see that source moved to a new
    // block and that the old one still has its input.
    const RawImage<T> before = source;
    const RawImage<T> out = this->filter()->shock(source, 2, 0.4, 1, 0, Size(3, 3));
    EXPECT_FALSE(source.sharesBlockWith(before));
    EXPECT_TRUE(out.sharesBlockWith(source));
    EXPECT_EQ(elements(before), elements(makeImage<T>(ref.w, ref.h, ref.a)));
}

TYPED_TEST(Shock, ListRefusesShortAndMixedLists) {
    using T = TypeParam;
    // A list that is too short is refused with code 1, unlike the mixed list below, which gets
    // code 0.
    std::deque<RawImage<T>> one{makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3})};
    expectStatus([&] { this->filter()->shock(one, 1, 0.5, 1, 0, Size(2, 2)); }, "Incorrect parameters",
                 "shock: the image list must hold at least two images", 1);
    // The last image is 2x3 and the others 3x2. All have six elements, so comparing element counts
    // would not find the difference; the sizes themselves must be compared.
    std::deque<RawImage<T>> mixed{makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3}), makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3}),
                                  makeImage<T>(2, 3, {1, 5, 2, 8, 0, 3})};
    const std::deque<RawImage<T>> before = mixed;
    expectRefusal([&] { this->filter()->shock(mixed, 1, 0.5, 1, 0, Size(2, 2)); },
                  "shock: all images of the list must have the same size");
    // The odd image is the last one, so this also shows that no earlier image was replaced before
    // the whole list had been checked.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(mixed[k].sharesBlockWith(before[k]));
}

// The guide alone decides where the list form acts. With the ramp at index one, the other two
// images must keep their exact values wherever U is 0, however much detail they have there.
TYPED_TEST(Shock, ListPixelsWhereTheGuideIsStillKeepTheirValues) {
    using T = TypeParam;
    const Reference ref = loadReference();
    // An integer ramp in x has U = 0 away from its left and right columns.
    std::vector<double> ramp;
    for (unsigned int y = 0; y < ref.h; ++y)
        for (unsigned int x = 0; x < ref.w; ++x) ramp.push_back(3.0 * x);
    std::deque<RawImage<T>> images{makeImage<T>(ref.w, ref.h, ref.b), makeImage<T>(ref.w, ref.h, ramp),
                                   makeImage<T>(ref.w, ref.h, ref.c)};
    this->filter()->shock(images, 1, 0.9, 1, 0, Size(4, 4));
    // Shows that the filter really ran: some pixel of image b must change in the left or right
    // column, or the equality checks would also pass for a call that did nothing.
    bool borderMoved = false;
    for (unsigned int y = 0; y < ref.h; ++y)
        for (unsigned int x = 0; x < ref.w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * ref.w + x;
            // In these two columns U need not be 0, so they are left out of the equality check and
            // used only to look for a change.
            if (x == 0 || x + 1 == ref.w) {
                borderMoved = borderMoved || images[0].data()[i] != static_cast<T>(ref.b[i]);
                continue;
            }
            EXPECT_EQ(images[0].data()[i], static_cast<T>(ref.b[i])) << x << "," << y;
            EXPECT_EQ(images[2].data()[i], static_cast<T>(ref.c[i])) << x << "," << y;
        }
    EXPECT_TRUE(borderMoved);
}

// Stores c, a, b per pixel, so a is element one and steers the others. Each element must equal the
// matching image of the list form exactly, not just within the tolerance.
TYPED_TEST(Shock, MultiElementFollowsTheListFormWithElementOneAsGuide) {
    using T = TypeParam;
    const Reference ref = loadReference();
    const std::size_t n = static_cast<std::size_t>(ref.w) * ref.h;
    std::vector<double> interleaved(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        interleaved[3 * i] = ref.c[i];
        interleaved[3 * i + 1] = ref.a[i];
        interleaved[3 * i + 2] = ref.b[i];
    }
    for (const Size& patch : {Size(1, 1), Size(4, 3), Size(30, 2)}) {
        SCOPED_TRACE(std::to_string(patch.first) + "x" + std::to_string(patch.second));
        RawImage<T> image = makeImage<T>(ref.w, ref.h, interleaved, 3);
        // Unlike the other two forms, this one keeps the block, so an earlier handle sees the
        // filtered values. The comparison below reads through this handle on purpose.
        const RawImage<T> earlier = image;
        const RawImage<T> out = this->filter()->shockMultiElement(image, 2, 0.25, 1, 0, patch);
        EXPECT_TRUE(out.sharesBlockWith(image));
        EXPECT_TRUE(image.sharesBlockWith(earlier));  // written in place
        std::deque<RawImage<T>> list{makeImage<T>(ref.w, ref.h, ref.c), makeImage<T>(ref.w, ref.h, ref.a),
                                     makeImage<T>(ref.w, ref.h, ref.b)};
        this->filter()->shock(list, 2, 0.25, 1, 0, patch);
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(earlier.data()[3 * i + k], list[k].data()[i]) << k << " " << i;
    }
}

TYPED_TEST(Shock, MultiElementWithEqualElementsGivesTheSingleForm) {
    using T = TypeParam;
    const Reference ref = loadReference();
    const std::size_t n = static_cast<std::size_t>(ref.w) * ref.h;
    std::vector<double> interleaved(3 * n);
    // With the same value in all elements, the guide equals the image it steers, and each element
    // must follow the single form bit for bit over three iterations.
    for (std::size_t i = 0; i < n; ++i) interleaved[3 * i] = interleaved[3 * i + 1] = interleaved[3 * i + 2] = ref.a[i];
    RawImage<T> image = makeImage<T>(ref.w, ref.h, interleaved, 3);
    this->filter()->shockMultiElement(image, 3, 0.4, 1, 0, Size(5, 5));
    RawImage<T> single = makeImage<T>(ref.w, ref.h, ref.a);
    this->filter()->shock(single, 3, 0.4, 1, 0, Size(5, 5));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(image.data()[3 * i + k], single.data()[i]) << k << " " << i;
}

// The guide is element one, which an image with one element per pixel does not have. It is needed
// only when an iteration runs, so the same image is accepted with 0 iterations.
TYPED_TEST(Shock, MultiElementRefusesOneElementOnlyWhenItIterates) {
    using T = TypeParam;
    RawImage<T> image = makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3});
    expectStatus([&] { this->filter()->shockMultiElement(image, 1, 0.5, 1, 0, Size(2, 2)); }, "Incorrect parameters",
                 "getChannel: Requested color channel was not found", 1);
    // The failed call must leave the image as it was.
    EXPECT_EQ(elements(image), elements(makeImage<T>(3, 2, {1, 5, 2, 8, 0, 3})));
    EXPECT_NO_THROW(this->filter()->shockMultiElement(image, 0, 0.5, 1, 0, Size(2, 2)));
}

TYPED_TEST(Shock, SignMaskAndRemoveZerosFollowTheirTables) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    //                                     +0    -0    pos   neg   NaN   +inf  -inf
    const RawImage<T> mask = makeImage<T>(7, 1, {0.0, -0.0, 2.5, -1.0, nan, inf, -inf});
    RawImage<T> image = makeImage<T>(7, 1, {3, 3, 3, 3, 3, 3, 3});
    ShockFilter<T>::signMask(image, mask);
    // For an image value of 3, a mask of either zero gives 0, a positive mask gives -3, and a
    // negative or NaN mask leaves 3. Infinities go by their sign.
    const std::vector<T> signed_{0, 0, -3, 3, 3, -3, 3};
    EXPECT_EQ(elements(image), signed_);

    RawImage<T> target = makeImage<T>(7, 1, {1, 1, 1, 1, 1, 1, 1});
    const RawImage<T> values = makeImage<T>(7, 1, {9, 8, 7, 6, 5, 4, 3});
    ShockFilter<T>::removeZeros(target, mask, values);
    // Only the two zeros of the mask, +0 and -0, take the new values 9 and 8. NaN is not equal to
    // zero, so that element keeps its 1.
    const std::vector<T> replaced{9, 8, 1, 1, 1, 1, 1};
    EXPECT_EQ(elements(target), replaced);

    RawImage<T> wide = makeImage<T>(7, 2, std::vector<double>(14, 1.0));
    const RawImage<T> before = wide;
    expectStatus([&] { ShockFilter<T>::signMask(wide, mask); }, "Size mismatch",
                 "signMask: source image and mask must be of the same size");
    expectStatus([&] { ShockFilter<T>::removeZeros(wide, mask, values); }, "Size mismatch",
                 "removeZeros: source image and mask must be of the same size");
    // Here target and mask agree and only the value matrix has another size, so this reaches the
    // second of the two size checks.
    expectStatus([&] { ShockFilter<T>::removeZeros(target, mask, wide); }, "Size mismatch",
                 "removeZeros: source image and value matrix must be of the same size");
    EXPECT_EQ(elements(wide), std::vector<T>(14, T(1)));
}

// Equal sizes are not enough: an image with a size but no channels holds none of its elements.
TYPED_TEST(Shock, SignMaskAndRemoveZerosRefuseImagesWithoutChannels) {
    using T = TypeParam;
    // Its size is 7x1 like that of the full image, so a size check passes, but with zero channels
    // it has no elements to read or write.
    const RawImage<T> hollow(Size(7, 1), 0u);
    const RawImage<T> full = makeImage<T>(7, 1, std::vector<double>(7, 1.0));
    RawImage<T> image = full;
    RawImage<T> hollowImage = hollow;
    expectStatus([&] { ShockFilter<T>::signMask(image, hollow); }, "Incorrect parameters",
                 "signMask: mask holds fewer elements than its size");
    expectStatus([&] { ShockFilter<T>::signMask(hollowImage, full); }, "Incorrect parameters",
                 "signMask: image holds fewer elements than its size");
    expectStatus([&] { ShockFilter<T>::removeZeros(image, hollow, full); }, "Incorrect parameters",
                 "removeZeros: mask holds fewer elements than its size");
    expectStatus([&] { ShockFilter<T>::removeZeros(image, full, hollow); }, "Incorrect parameters",
                 "removeZeros: value matrix holds fewer elements than its size");
    expectStatus([&] { ShockFilter<T>::removeZeros(hollowImage, full, full); }, "Incorrect parameters",
                 "removeZeros: image holds fewer elements than its size");
}

TYPED_TEST(Shock, ShockUpdateIsTheSecondDerivativeAlongTheGradient) {
    using T = TypeParam;
    // One interior pixel with a one-pixel ring: Ix, Iy, L1 are 3x3, the others 1x1.
    auto ring = [](double centre) { return makeImage<T>(3, 3, {9, 9, 9, 9, centre, 9, 9, 9, 9}); };
    struct Case {
        double ix, iy, ixx, iyy, ixy, l1, u;
    };
    // The expected U is (ix * ix * ixx + 2 * ix * iy * ixy + iy * iy * iyy) / (ix * ix + iy * iy +
    // 1e-8). For the second row that is 2 * 2 * -4 = -16 over 4 + 1e-8. When L1 is 0 there is no
    // gradient direction, and U is Ixx.
    const Case table[] = {
        {1, 0, 2, 5, 7, 1, 2.0 / (1 + 1e-8)},               // along x: U is Ixx
        {0, 2, 3, -4, 1, 2, -16.0 / (4 + 1e-8)},            // along y: U is Iyy
        {1, 1, 1, 1, 1, 2, 4.0 / (2 + 1e-8)},               // (1 + 2 + 1) / 2
        {0, 0, 6, 3, 1, 0, 6},                              // L1 = 0: Ixx
    };
    for (const Case& c : table) {
        const RawImage<T> U = ShockFilter<T>::shockUpdate(ring(c.ix), ring(c.iy), makeImage<T>(1, 1, {c.ixx}),
                                                          makeImage<T>(1, 1, {c.iyy}), makeImage<T>(1, 1, {c.ixy}),
                                                          ring(c.l1));
        ASSERT_EQ(U.getSize(), Size(1, 1));
        EXPECT_NEAR(U.data()[0], c.u, 1e-6) << c.ix << " " << c.iy;
    }
}

TYPED_TEST(Shock, TileWalkCutsAprons) {
    using T = TypeParam;
    // A 3 x 2 image walked with 1 x 1 tiles: every tile holds its pixel at (2, 2)
    // and a 5 x 5 neighbourhood with replicated borders.
    const std::vector<double> v{1, 2, 3, 4, 5, 6};
    const RawImage<T> source = makeImage<T>(3, 2, v);
    // A tile is the patch plus two pixels on each side, so a 1x1 patch needs 5x5. The caller
    // allocates both the tile and the interior.
    RawImage<T> tile(Size(5, 5));
    RawImage<T> interior(Size(1, 1));
    // The cursor carries the walk from call to call and must start at (0, 0) to visit the whole
    // image. Position and extent are outputs that describe the tile just cut.
    Size cursor(0, 0), position(0, 0), extent(0, 0);
    unsigned int count = 0;
    while (ShockFilter<T>::extractTileWithApron(source, interior, tile, cursor, position, extent)) {
        SCOPED_TRACE(std::to_string(position.first) + "," + std::to_string(position.second));
        // Tiles come row by row from left to right: the fifth call, with count 4, gives (1, 1).
        EXPECT_EQ(position, Size(count % 3, count / 3));
        EXPECT_EQ(extent, Size(1, 1));
        for (int b = 0; b < 5; ++b)
            for (int a = 0; a < 5; ++a) {
                // Coordinates outside the image take the nearest border pixel. At position 0 the
                // first tile column asks for x = -2 and gets 0; at position 2 the last asks for x
                // = 4 and gets 2.
                const int x = std::clamp(static_cast<int>(position.first) + a - 2, 0, 2);
                const int y = std::clamp(static_cast<int>(position.second) + b - 2, 0, 1);
                EXPECT_EQ(tile.data()[b * 5 + a], static_cast<T>(v[y * 3 + x])) << a << "," << b;
            }
        EXPECT_EQ(interior.data()[0], static_cast<T>(v[position.second * 3 + position.first]));
        ++count;
    }
    EXPECT_EQ(count, 6u);
    // After the last tile the cursor is at the start of a row equal to the image height, which is
    // what ends the walk.
    EXPECT_EQ(cursor, Size(0, 2));

    // A 2 x 3 patch over a 3 x 2 image: the interior is cut at the right and bottom edges.
    RawImage<T> big(Size(6, 7));
    RawImage<T> inner(Size(2, 3));
    // Starting at column 2 of a 3x2 image leaves one column and two rows, so the 2x3 patch is cut
    // to 1x2. The cursor still moves down by the full patch height of 3, past the image.
    cursor = Size(2, 0);
    ASSERT_TRUE(ShockFilter<T>::extractTileWithApron(source, inner, big, cursor, position, extent));
    EXPECT_EQ(position, Size(2, 0));
    EXPECT_EQ(extent, Size(1, 2));
    EXPECT_EQ(cursor, Size(0, 3));

    // A source without pixels gets no tile, and nothing changes.
    const RawImage<T> empty(Size(0, 4));
    // The values 7 are markers: a refused call must leave position and extent untouched, and any
    // write to them would show.
    Size c2(0, 0), p2(7, 7), e2(7, 7);
    EXPECT_FALSE(ShockFilter<T>::extractTileWithApron(empty, interior, tile, c2, p2, e2));
    EXPECT_EQ(p2, Size(7, 7));
    EXPECT_EQ(e2, Size(7, 7));
}

}  // namespace
