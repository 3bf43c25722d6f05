/*
 * Checks SmartImage in float and double against expected values worked out on the spot with plain
 * or standard-library arithmetic. The fixtures install the engines of their precision before a
 * test builds an image, then make fresh operands from fixed value lists and map the same lists
 * through a lambda for the expected result. Copies share one pixel block, so many checks ask who
 * sees a change: new results leave their operands alone, while in-place forms show through earlier
 * copies. A second thread is the conjugation flag, which belongs to the value and not to the block
 * and takes effect on the right operand of a product.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "Plugin/IPPCalculationDelegate.h"
#include "support/Bundle.h"
#include "support/TestSupport.h"
#include "Types/SmartImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Installs the bundle of precision R for SmartImage.
template <typename R>
void install() {
    // The result is dropped: the tests need just the side effect, as SmartImage refuses to wrap an
    // image while no engine is installed.
    installedBundle<R>();
}

// Values run row by row and the size is width first, so pixel (x, y) is values[y * width + x].
template <typename T>
SmartImage<T> smart(const Size& size, const std::vector<T>& values) {
    return SmartImage<T>(imageOf(values, size));
}

// The vector is a snapshot: it keeps the old values when the image is later changed in place. It
// holds one plane, planeSize() elements.
template <typename T>
std::vector<T> valuesOf(const SmartImage<T>& image) {
    const RawImage<T> raw = image.image();
    return std::vector<T>(raw.data(), raw.data() + raw.planeSize());
}

// Bounds for functions that round, such as sqrt or exp: about 17 units of float epsilon and about
// 45 of double epsilon.
template <typename R>
double tolerance() {
    return std::is_same_v<R, float> ? 2e-6 : 1e-14;
}

// Element-wise comparison with a relative tolerance against values computed
// here in double precision.
template <typename R>
void expectNear(const std::vector<R>& actual, const std::vector<double>& expected, double relative) {
    // The loop indexes both vectors by the expected size, so a different length has to end the
    // helper here.
    ASSERT_EQ(actual.size(), expected.size());
    // The bound is relative above magnitude 1 and absolute below it: with 2e-6, an expected 40
    // allows 8e-5 and an expected 0.5 allows 2e-6. A relative value of 0 demands equality.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(static_cast<double>(actual[i]), expected[i], relative * std::max(1.0, std::fabs(expected[i])))
            << "element " << i;
}

// a() and b() wrap the constant lists anew on every call, so a test may change its operand in
// place and still compare with av and bv.
template <typename R>
class SmartImageReal : public ::testing::Test {
protected:
    void SetUp() override { install<R>(); }
    const Size size{3, 2};
    // Both lists hold small integers or halves, so that sums, differences, products and even the
    // quotients av / bv (0.5, 0.5, 3, 0.5, 10, 2) are exact in float. av is positive throughout,
    // which ln and sqrt need.
    const std::vector<R> av{1, 2, 3, 4, 5, 6};
    const std::vector<R> bv{2, 4, 1, 8, 0.5, 3};
    SmartImage<R> a() const { return smart(size, av); }
    SmartImage<R> b() const { return smart(size, bv); }
    // Gives the expected result element by element in double. Functions of one operand use the
    // same signature and ignore y.
    std::vector<double> map(const std::function<double(double, double)>& f) const {
        std::vector<double> out;
        for (std::size_t i = 0; i < av.size(); ++i) out.push_back(f(av[i], bv[i]));
        return out;
    }
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SmartImageReal, Precisions);

// ---- real arithmetic ----------------------------------------------------------------

TYPED_TEST(SmartImageReal, NewResultsLeaveTheOperandsAlone) {
    using R = TypeParam;
    // Const operands: a form that wrote into its left operand through a non-const method would not
    // compile here.
    const SmartImage<R> a = this->a(), b = this->b();
    struct Case {
        const char* name;
        std::function<SmartImage<R>()> run;
        std::function<double(double, double)> expected;
        double tolerance;
    };
    const double exact = 0.0, rounded = tolerance<R>();
    // The run lambdas hold a and b by reference, so the eight cases work on the same two images
    // and a change made by one would reach the next and the final checks.
    const std::vector<Case> cases = {
        {"a + b", [&] { return a + b; }, [](double x, double y) { return x + y; }, exact},
        {"a - b", [&] { return a - b; }, [](double x, double y) { return x - y; }, exact},
        {"a * b", [&] { return a * b; }, [](double x, double y) { return x * y; }, exact},
        {"a * 2.5", [&] { return a * R(2.5); }, [](double x, double) { return x * 2.5; }, exact},
        {"sqr", [&] { return a.sqr(); }, [](double x, double) { return x * x; }, exact},
        {"sqrt", [&] { return a.sqrt(); }, [](double x, double) { return std::sqrt(x); }, rounded},
        {"cos", [&] { return a.cos(); }, [](double x, double) { return std::cos(x); }, rounded},
        {"ln", [&] { return a.ln(); }, [](double x, double) { return std::log(x); }, rounded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmartImage<R> result = c.run();
        EXPECT_EQ(result.getSize(), this->size);
        // Equal values alone would not show it: the result must have a block of its own, or a
        // later in-place change of it would alter a.
        EXPECT_FALSE(result.image().sharesBlockWith(a.image()));
        expectNear(valuesOf(result), this->map(c.expected), c.tolerance);
    }
    // Read after all the cases have run, so one check covers the whole table.
    EXPECT_EQ(valuesOf(a), this->av);
    EXPECT_EQ(valuesOf(b), this->bv);
}

TYPED_TEST(SmartImageReal, InPlaceOperatorsReturnThisValue) {
    using R = TypeParam;
    struct Case {
        const char* name;
        std::function<SmartImage<R>&(SmartImage<R>&, const SmartImage<R>&)> run;
        std::function<double(double, double)> expected;
        double tolerance;
    };
    const double exact = 0.0;
    // The operands are parameters here, since each case changes its left one and needs a new
    // image. The quotient is expected from a division in R, widened afterwards, so that its
    // rounding is that of the element type.
    const std::vector<Case> cases = {
        {"+= b", [](SmartImage<R>& x, const SmartImage<R>& y) -> SmartImage<R>& { return x += y; },
         [](double x, double y) { return x + y; }, exact},
        {"-= b", [](SmartImage<R>& x, const SmartImage<R>& y) -> SmartImage<R>& { return x -= y; },
         [](double x, double y) { return x - y; }, exact},
        {"*= b", [](SmartImage<R>& x, const SmartImage<R>& y) -> SmartImage<R>& { return x *= y; },
         [](double x, double y) { return x * y; }, exact},
        {"/= b", [](SmartImage<R>& x, const SmartImage<R>& y) -> SmartImage<R>& { return x /= y; },
         [](double x, double y) { return static_cast<double>(static_cast<R>(x) / static_cast<R>(y)); }, exact},
        {"*= 0.5", [](SmartImage<R>& x, const SmartImage<R>&) -> SmartImage<R>& { return x *= R(0.5); },
         [](double x, double) { return x * 0.5; }, exact},
        {"+= 1.25", [](SmartImage<R>& x, const SmartImage<R>&) -> SmartImage<R>& { return x += R(1.25); },
         [](double x, double) { return x + 1.25; }, exact},
        {"exp", [](SmartImage<R>& x, const SmartImage<R>&) -> SmartImage<R>& { return x.exp(); },
         [](double x, double) { return std::exp(x); }, tolerance<R>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop: reusing one image would feed the result of a case into the next.
        SmartImage<R> a = this->a();
        const SmartImage<R> copy = a;  // shares the block
        SmartImage<R>& returned = c.run(a, this->b());
        // The operator must hand back the object itself; an equal value sharing the block would
        // have another address.
        EXPECT_EQ(&returned, &a);
        // For exp the bound grows with the value: exp(6) is about 403, which allows about 8e-4 in
        // float.
        expectNear(valuesOf(a), this->map(c.expected), c.tolerance);
        // A copy made before sees the change.
        EXPECT_EQ(valuesOf(copy), valuesOf(a));
    }
}

TYPED_TEST(SmartImageReal, InverseSharesTheBlock) {
    using R = TypeParam;
    // Powers of two, whose reciprocals are exact in binary, so the check below can ask for
    // equality.
    SmartImage<R> a = smart<R>(Size(2, 2), {1, 2, 4, -0.5});
    const SmartImage<R> c = a.inv();
    // inv() overwrites the pixels of a; the returned image is a second view of that block and not
    // a saved inverse.
    EXPECT_TRUE(c.image().sharesBlockWith(a.image()));
    EXPECT_EQ(valuesOf(a), (std::vector<R>{1, 0.5, 0.25, -2}));
}

TYPED_TEST(SmartImageReal, FilledImagesAndScalars) {
    using R = TypeParam;
    const SmartImage<R> filled(Size(3, 2), R(2.5));
    EXPECT_EQ(filled.getSize(), Size(3, 2));
    // The filled constructor takes no channel count and yields one plane.
    EXPECT_EQ(filled.image().getChannels(), 1u);
    EXPECT_EQ(valuesOf(filled), std::vector<R>(6, R(2.5)));
    const SmartImage<R> v = smart<R>(Size(3, 1), {-7, 3, 5});
    // The element of greatest magnitude comes back with its sign: -7 for {-7, 3, 5}, not 7.
    // extremum, by contrast, gives 5 for the same pixels.
    EXPECT_EQ(v.maxAbs(), R(-7));
    EXPECT_EQ(v.extremum(), R(5));
    // Equal data pointers show that neither wrapping the image nor reading it back copies the
    // pixels.
    EXPECT_EQ(makeSmartImage(v.image()).image().data(), v.image().data());
}

TYPED_TEST(SmartImageReal, MultiplyBySmallerImageTouchesTheTopLeftBlockOnly) {
    using R = TypeParam;
    // The values 1 to 16 are all different, so a factor applied to the wrong pixel shows.
    std::vector<R> values(16);
    for (int i = 0; i < 16; ++i) values[i] = R(i + 1);
    SmartImage<R> a = smart(Size(4, 4), values);
    // A smaller right operand is accepted here, whereas += and the other forms in the size test
    // below refuse a mismatch.
    a *= SmartImage<R>(Size(2, 2), R(2));
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x) {
            // Values 1, 2, 5 and 6 form the top left 2 x 2 block and become 2, 4, 10 and 12; the
            // other twelve keep their value.
            const R expected = values[4 * y + x] * ((x < 2 && y < 2) ? R(2) : R(1));
            EXPECT_EQ(valuesOf(a)[4 * y + x], expected) << x << "," << y;
        }
}

TYPED_TEST(SmartImageReal, SizeRefusalsPassThrough) {
    using R = TypeParam;
    // Both images have twelve pixels, 4 x 3 against 3 x 4, so comparing pixel counts would not be
    // enough to refuse them.
    SmartImage<R> a(Size(4, 3), R(1));
    const SmartImage<R> b(Size(3, 4), R(1));
    expectStatus([&] { a + b; }, "Size mismatch", "add: size of values must be the same");
    expectStatus([&] { a - b; }, "Size mismatch", "subtract: size of values must be the same");
    expectStatus([&] { a * b; }, "Size mismatch", "multiply: size of values must be the same");
    expectStatus([&] { a += b; }, "Size mismatch", "addInplace: size of values must be the same");
    expectStatus([&] { a -= b; }, "Size mismatch", "subInplace: size of values must be the same");
    expectStatus([&] { a /= b; }, "Incorrect parameters", "divide: arguments must have the same size");
    // Width 5 does not fit into width 4, though a single row would.
    expectStatus([&] { a.cutImage(Size(5, 1)); }, "Incorrect parameter",
                 "cutImage: Specified image doesn't fit inside source image");
    // The other way round: the target is 3 wide and the source 4.
    expectStatus([&] { a.padImage(Size(3, 3), Size(0, 0)); }, "Incorrect parameter",
                 "padImage: Destination image is too small to hold source image");
    expectStatus([&] { SmartImage<R>().padImage(Size(4, 3), Size(0, 0)); }, "Incorrect parameter",
                 "padImage: Source image cannot be empty");
    // The in-place forms must refuse before they write: after all these calls a still holds
    // nothing but ones.
    EXPECT_EQ(valuesOf(a), std::vector<R>(12, R(1)));
}

// ---- the conjugation flag --------------------------------------------------------

TYPED_TEST(SmartImageReal, FlaggedRealRightOperandsAreRefused) {
    using R = TypeParam;
    // Neither operand is flagged; conjugate() returns a flagged value and leaves the one it is
    // called on as it was.
    SmartImage<R> a = this->a(), b = this->b();
    expectStatus([&] { b * a.conjugate(); }, "Not supported", "multiplyConjugated: Real image is not supported");
    expectStatus([&] { b *= a.conjugate(); }, "Not supported", "multiplyConjugated: Real image is not supported");
    // A second conjugate() does not clear the flag, so the product is refused just as with one.
    expectStatus([&] { b * a.conjugate().conjugate(); }, "Not supported",
                 "multiplyConjugated: Real image is not supported");
    // b was the left side of a refused *=, and its pixels must have survived that.
    EXPECT_EQ(valuesOf(b), this->bv);
    // The left operand's flag is never read; a itself stays unflagged.
    expectNear(valuesOf(a.conjugate() * b), this->map([](double x, double y) { return x * y; }), 0.0);
    // The same a is accepted as a right operand after all the conjugate() calls above.
    expectNear(valuesOf(b * a), this->map([](double x, double y) { return x * y; }), 0.0);
    // Conjugating copies no pixels, so a flagged image follows in-place changes of its source.
    EXPECT_TRUE(a.conjugate().image().sharesBlockWith(a.image()));
}

TYPED_TEST(SmartImageReal, ResultFormsCarryOrDropTheFlag) {
    using R = TypeParam;
    const SmartImage<R> b = this->b();
    // The flag is read through its effect: a real product refuses a flagged right operand as "Not
    // supported". A size mismatch has another title and would count as false, so the images tried
    // below keep the 3 x 2 size of b.
    auto refusesAsRightOperand = [&](const SmartImage<R>& x) {
        try {
            b * x;
        } catch (const Status& s) {
            return s.title == "Not supported";
        }
        return false;
    };
    // New values, wrapped values: flag false.
    SmartImage<R> flagged = this->a().conjugate();
    // Shows that the probe does detect a flag before the checks that expect none.
    EXPECT_TRUE(refusesAsRightOperand(flagged));
    EXPECT_FALSE(refusesAsRightOperand(flagged + b));
    EXPECT_FALSE(refusesAsRightOperand(flagged.sqr()));
    // Cutting to the full size keeps 3 x 2, so the probe's product is not refused for its size.
    EXPECT_FALSE(refusesAsRightOperand(flagged.cutImage(this->size)));
    const SmartImage<R> thresholded = flagged.threshold(R(0), 1);
    EXPECT_FALSE(refusesAsRightOperand(thresholded));
    // The same block seen through two values, one flagged and one not: clearing the flag on a
    // result leaves the flag of the source in place, which the checks further down rely on.
    EXPECT_TRUE(thresholded.image().sharesBlockWith(flagged.image()));
    EXPECT_FALSE(refusesAsRightOperand(flagged.thresholdInplace(R(0), 1, R(0))));
    EXPECT_FALSE(refusesAsRightOperand(flagged.addPatch(Size(0, 0), SmartImage<R>(Size(1, 1), R(0)))));
    // In place and copy forms keep it.
    EXPECT_TRUE(refusesAsRightOperand(flagged += b));
    // The in-place operators return flagged itself, so its flag stays. The pixel values, changed
    // along the way, play no part in these checks.
    EXPECT_TRUE(refusesAsRightOperand(flagged *= R(1)));
    EXPECT_TRUE(refusesAsRightOperand(flagged.inv()));
    EXPECT_TRUE(refusesAsRightOperand(flagged.gaussianFilter(3, R(1))));
}

// ---- sizes, shifts, patches, thresholds and filters ---------------------------------

TYPED_TEST(SmartImageReal, PaddingCuttingAndShifting) {
    using R = TypeParam;
    const SmartImage<R> a = this->a();  // 3 x 2: 1 2 3 / 4 5 6
    // The second argument is where the source's first pixel lands: (1, 1) in a width of 5 is index
    // 6, where the 1 stands. The rest is filled with zeros.
    EXPECT_EQ(valuesOf(a.padImage(Size(5, 3), Size(1, 1))),
              (std::vector<R>{0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 4, 5, 6, 0}));
    // Two rows and two columns, split evenly: the border repeats the nearest pixel.
    EXPECT_EQ(valuesOf(a.padReplicate(Size(2, 2), 0)),
              (std::vector<R>{1, 1, 2, 3, 3, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6}));
    // The cut starts at the top left corner: the first two pixels of the first row.
    EXPECT_EQ(valuesOf(a.cutImage(Size(2, 1))), (std::vector<R>{1, 2}));
    // A shift of one column moves pixels to the right, and the last column wraps round to the
    // first: 1 2 3 becomes 3 1 2.
    EXPECT_EQ(valuesOf(a.circShift(Size(1, 0))), (std::vector<R>{3, 1, 2, 6, 4, 5}));
    // 0xFFFFFFFF has to act as -1, one column to the left. Taken as an unsigned count it is a
    // multiple of the width 3 and would move nothing. The row shift of 1 swaps the two rows,
    // giving 4 5 6 / 1 2 3, and the column shift then gives 5 6 4 / 2 3 1.
    EXPECT_EQ(valuesOf(a.circShift(Size(0xFFFFFFFFu, 1))), (std::vector<R>{5, 6, 4, 2, 3, 1}));
    const SmartImage<Complex<R>> c = a.toComplex();
    const RawImage<Complex<R>> raw = c.image();
    // Pixels keep their order; the real value goes to re and im is set to zero.
    for (unsigned int i = 0; i < 6; ++i) {
        EXPECT_EQ(raw.data()[i].re, this->av[i]);
        EXPECT_EQ(raw.data()[i].im, R(0));
    }
}

TYPED_TEST(SmartImageReal, PatchesAndThresholdsWriteIntoTheBlock) {
    using R = TypeParam;
    SmartImage<R> a = this->a();
    // Taken before the patch, so it shows whether the write went into the shared block.
    const SmartImage<R> copy = a;
    // The 2 x 2 patch at (2, 1) is clipped to the one pixel inside.
    const SmartImage<R> added = a.addPatch(Size(2, 1), SmartImage<R>(Size(2, 2), R(10)));
    // The pixel at (2, 1) is index 1 * 3 + 2 = 5, where 6 + 10 gives 16. The patch is added to the
    // old value and does not replace it.
    EXPECT_TRUE(added.image().sharesBlockWith(a.image()));
    EXPECT_EQ(valuesOf(copy), (std::vector<R>{1, 2, 3, 4, 5, 16}));

    SmartImage<R> t = this->a();
    // The return value is ignored because t itself is changed. The comparison is strict: a 3 stays
    // a 3.
    t.threshold(R(3), 1);  // below 3 raised to 3
    EXPECT_EQ(valuesOf(t), (std::vector<R>{3, 3, 3, 4, 5, 6}));
    // Works on the result of the step before, so the threes written there are still present.
    t.threshold(R(4), 0);  // above 4 lowered to 4
    EXPECT_EQ(valuesOf(t), (std::vector<R>{3, 3, 3, 4, 4, 4}));
    SmartImage<R> v = this->a();
    v.thresholdInplace(R(3), 1, R(-1));  // below 3 replaced by -1
    EXPECT_EQ(valuesOf(v), (std::vector<R>{-1, -1, 3, 4, 5, 6}));
    // The selector for "above" is 2 in this method but 0 in threshold(). The 4 equals the limit
    // and stays.
    v.thresholdInplace(R(4), 2, R(0));  // above 4 replaced by 0
    EXPECT_EQ(valuesOf(v), (std::vector<R>{-1, -1, 3, 4, 0, 0}));
}

TYPED_TEST(SmartImageReal, DilationAndGaussianFilter) {
    using R = TypeParam;
    std::vector<R> spike(25, R(0));
    // Index 12 is 2 * 5 + 2, the centre of the 5 x 5 image, so the 3 x 3 neighbourhood stays clear
    // of the border.
    spike[12] = R(7);
    SmartImage<R> a = smart(Size(5, 5), spike);
    const std::vector<unsigned char> ones(9, 1);
    const SmartImage<R> dilated = a.dilate(RawImage<unsigned char>(ones.data(), Size(3, 3)));
    for (unsigned int y = 0; y < 5; ++y)
        for (unsigned int x = 0; x < 5; ++x) {
            // With a full 3 x 3 mask the maximum spreads one pixel in each direction, filling
            // columns and rows 1 to 3 with 7.
            const R expected = (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? R(7) : R(0);
            EXPECT_EQ(valuesOf(dilated)[5 * y + x], expected);
            // a must hold the same pixels as the result, as dilate() works in place.
            EXPECT_EQ(valuesOf(a)[5 * y + x], expected);
        }

    // A constant image keeps its value one pixel away from the border and
    // loses some at the border (zeros outside).
    SmartImage<R> flat(Size(5, 5), R(2));
    const SmartImage<R> filtered = flat.gaussianFilter(3, R(1));
    // The filter also writes into its source, which is why the checks below read flat and not the
    // returned image.
    EXPECT_TRUE(filtered.image().sharesBlockWith(flat.image()));
    // Index 12 is the centre, whose 3 x 3 window lies wholly inside. At the corner, index 0, four
    // of the nine window pixels are inside, so part of the weight is lost.
    EXPECT_NEAR(static_cast<double>(valuesOf(flat)[12]), 2.0, 1e-5);
    EXPECT_LT(valuesOf(flat)[0], R(1.9));

    SmartImage<R> untouched = this->a();
    // The kernel size is reported as the Status code and the message stays empty. An even size is
    // refused.
    expectStatus([&] { untouched.gaussianFilter(4, R(1)); }, "kernelSize must be odd and greater than or equal to 3.",
                 "", 4);
    // The code is unsigned, so a size of -1 is reported as 4294967295.
    expectStatus([&] { untouched.gaussianFilter(-1, R(1)); }, "kernelSize must be odd and greater than or equal to 3.",
                 "", 4294967295u);
    EXPECT_EQ(valuesOf(untouched), this->av);
}

// ---- complex images ----------------------------------------------------------------

template <typename R>
class SmartImageComplex : public ::testing::Test {
protected:
    void SetUp() override { install<R>(); }
    const Size size{3, 1};
    // Kept as std::complex<double>, so that the expected products, quotients and moduli come from
    // the standard library and not from Complex.
    const std::vector<std::complex<double>> av{{1, 2}, {-3, 0.5}, {0, -1}};
    const std::vector<std::complex<double>> bv{{2, -1}, {4, 3}, {-0.5, 2}};
    // Narrows each part to R. Static and with its own size parameter, so a test can lay the same
    // values out in another shape.
    static SmartImage<Complex<R>> make(const Size& s, const std::vector<std::complex<double>>& v) {
        std::vector<Complex<R>> raw;
        for (const auto& z : v) raw.push_back({R(z.real()), R(z.imag())});
        return smart(s, raw);
    }
    SmartImage<Complex<R>> a() const { return make(size, av); }
    SmartImage<Complex<R>> b() const { return make(size, bv); }
    // Compares re and im separately with an absolute bound of 1e-6, the same for both precisions.
    static void expectValues(const SmartImage<Complex<R>>& x, const std::vector<std::complex<double>>& expected) {
        const std::vector<Complex<R>> v = valuesOf(x);
        ASSERT_EQ(v.size(), expected.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(v[i].re), expected[i].real(), 1e-6) << "element " << i;
            EXPECT_NEAR(static_cast<double>(v[i].im), expected[i].imag(), 1e-6) << "element " << i;
        }
    }
    // The complex counterpart of the real fixture's map: pairs av[i] with bv[i] and computes in
    // double.
    std::vector<std::complex<double>> map(
        const std::function<std::complex<double>(std::complex<double>, std::complex<double>)>& f) const {
        std::vector<std::complex<double>> out;
        for (std::size_t i = 0; i < av.size(); ++i) out.push_back(f(av[i], bv[i]));
        return out;
    }
};
TYPED_TEST_SUITE(SmartImageComplex, Precisions);

TYPED_TEST(SmartImageComplex, ProductsFollowTheRightOperandsFlag) {
    using R = TypeParam;
    using C = std::complex<double>;
    const SmartImage<Complex<R>> a = this->a(), b = this->b();
    // x comes from a and y from b, so this is b times the conjugate of a. For the first pair, 1 +
    // 2i and 2 - i, it gives -5i, while the plain product is 4 + 3i; a wrongly read flag cannot
    // pass unnoticed.
    const auto timesConjA = this->map([](C x, C y) { return y * std::conj(x); });
    const auto product = this->map([](C x, C y) { return x * y; });
    this->expectValues(b * a.conjugate(), timesConjA);
    this->expectValues(b * a.conjugate().conjugate(), timesConjA);  // set, not toggled
    this->expectValues(a.conjugate() * b, product);                 // left flag ignored
    this->expectValues(b * a, product);
    // The in-place product must honour the flag as well; plain below takes the path without it.
    SmartImage<Complex<R>> inPlace = this->b();
    inPlace *= a.conjugate();
    this->expectValues(inPlace, timesConjA);
    SmartImage<Complex<R>> plain = this->b();
    plain *= a;
    this->expectValues(plain, product);
    // conjugate() sets a flag and leaves the pixels alone, so a still holds its own values.
    this->expectValues(a, this->av);
}

TYPED_TEST(SmartImageComplex, InPlaceScalarsAndModulus) {
    using R = TypeParam;
    using C = std::complex<double>;
    const SmartImage<Complex<R>> b = this->b();
    SmartImage<Complex<R>> x = this->a();
    // As for real images, the operator returns the object itself; the pixel values are checked
    // separately.
    EXPECT_EQ(&(x += b), &x);
    this->expectValues(x, this->map([](C p, C q) { return p + q; }));
    SmartImage<Complex<R>> y = this->a();
    EXPECT_EQ(&(y /= b), &y);
    // The first quotient is (1 + 2i) / (2 - i) = i.
    this->expectValues(y, this->map([](C p, C q) { return p / q; }));
    const Complex<R> s{R(0.5), R(-2)};
    const C sc(0.5, -2);
    this->expectValues(this->a() * s, this->map([&](C p, C) { return p * sc; }));
    SmartImage<Complex<R>> z = this->a();
    EXPECT_EQ(&(z *= s), &z);
    this->expectValues(z, this->map([&](C p, C) { return p * sc; }));
    SmartImage<Complex<R>> w = this->a();
    EXPECT_EQ(&(w += s), &w);
    this->expectValues(w, this->map([&](C p, C) { return p + sc; }));
    // The modulus of a complex image is a real one, so it is compared with the real helper. The
    // third element, -i, has modulus 1.
    const SmartImage<R> modulus = this->a().abs();
    expectNear(valuesOf(modulus), {std::abs(this->av[0]), std::abs(this->av[1]), std::abs(this->av[2])},
               tolerance<R>());
}

TYPED_TEST(SmartImageComplex, SizeRefusalsPassThrough) {
    using R = TypeParam;
    SmartImage<Complex<R>> a = this->a();
    // Three pixels like a, but 1 x 3 against 3 x 1.
    const SmartImage<Complex<R>> other = this->make(Size(1, 3), this->bv);
    // A flagged right operand leads to a different refusal from the plain product below, and
    // callers that compare titles see the difference. The in-place product uses one wording for
    // both cases.
    expectStatus([&] { a * other.conjugate(); }, "Incorrect parameters", "multiply: arguments must have the same size");
    expectStatus([&] { a * other; }, "Size mismatch", "multiply: size of values must be the same");
    expectStatus([&] { a *= other; }, "Incorrect parameters", "multiply: arguments must have the same size");
    expectStatus([&] { a *= other.conjugate(); }, "Incorrect parameters",
                 "multiply: arguments must have the same size");
    expectStatus([&] { a += other; }, "Size mismatch", "addInplace: size of values must be the same");
    // The title differs from that of the real division, which reports "Incorrect parameters".
    expectStatus([&] { a /= other; }, "Size mismatch", "divideInplace: size of values must be the same");
    this->expectValues(a, this->av);
}

// ---- transforms: correlation through the spectra -------------------------------------

// (a.fft * b.fft.conjugate).ifft is the circular cross-correlation
// r(dx, dy) = sum over (x, y) of a(x + dx, y + dy) * b(x, y), indices taken
// modulo the transform size, with a and b zero outside their own size.
template <typename R>
void expectCrossCorrelation(const Size& imageSize, const Size& transformSize) {
    const unsigned int w = imageSize.first, h = imageSize.second;
    std::vector<R> av(w * h), bv(w * h);
    // Uneven values built from a sine and a cosine plus small repeating steps, different for a and
    // b, so that a swapped operand or a reversed shift changes the result.
    for (unsigned int i = 0; i < w * h; ++i) {
        av[i] = R(std::sin(0.7 * i) + 0.25 * (i % 5));
        bv[i] = R(std::cos(1.3 * i) - 0.1 * (i % 3));
    }
    const SmartImage<R> a = smart(imageSize, av), b = smart(imageSize, bv);
    // Both spectra need the same transform size for the product, and ifft gets that size again to
    // return to the image domain.
    const SmartImage<R> r = (a.fft(transformSize) * b.fft(transformSize).conjugate()).ifft(transformSize);
    ASSERT_EQ(r.getSize(), transformSize);

    const unsigned int tw = transformSize.first, th = transformSize.second;
    // Reads zero outside the image, which is what padding up to the transform size amounts to.
    auto at = [&](const std::vector<R>& v, unsigned int x, unsigned int y) {
        return (x < w && y < h) ? static_cast<double>(v[y * w + x]) : 0.0;
    };
    const std::vector<R> result = valuesOf(r);
    double scale = 0;
    // Scales the tolerance with the size of the terms, since a correlation value may cancel to
    // nearly zero while its rounding error does not.
    for (unsigned int i = 0; i < w * h; ++i) scale += std::fabs(av[i] * bv[i]);
    for (unsigned int dy = 0; dy < th; ++dy)
        for (unsigned int dx = 0; dx < tw; ++dx) {
            double expected = 0;
            // The direct sum, with only a shifted and its indices wrapped at the transform size.
            // For 12 x 8 that is 96 terms for each of 96 shifts.
            for (unsigned int y = 0; y < th; ++y)
                for (unsigned int x = 0; x < tw; ++x) expected += at(av, (x + dx) % tw, (y + dy) % th) * at(bv, x, y);
            EXPECT_NEAR(static_cast<double>(result[dy * tw + dx]), expected, 1e-5 * scale) << dx << "," << dy;
        }
}

TYPED_TEST(SmartImageReal, CorrelationThroughSpectra) {
    using R = TypeParam;
    expectCrossCorrelation<R>(Size(8, 6), Size(8, 6));
    // Odd in both directions, where width / 2 + 1 columns come from a width that does not halve
    // evenly.
    expectCrossCorrelation<R>(Size(7, 5), Size(7, 5));
    // Shifts of a 6 x 4 image run from -5 to 5 and from -3 to 3. These 11 and 7 values fit into 12
    // and 8 without overlap, so a shift of -1 column appears at dx = 11.
    expectCrossCorrelation<R>(Size(6, 4), Size(12, 8));  // zero-padded: linear correlation
}

TYPED_TEST(SmartImageReal, ForwardAndBackwardTransformsRoundTrip) {
    using R = TypeParam;
    const SmartImage<R> a = this->a();
    const SmartImage<Complex<R>> spectrum = a.fft(this->size);
    // The spectrum of a real image is stored as a half: 3 / 2 + 1 = 2 columns by 2 rows. A width
    // of 2 would give 2 columns too, which is why ifft has to be told the size.
    EXPECT_EQ(spectrum.getSize(), Size(this->size.first / 2 + 1, this->size.second));
    // The pair returns the original values with no factor left for the caller to divide out.
    expectNear(valuesOf(spectrum.ifft(this->size)), this->map([](double x, double) { return x; }), 1e-5);
}

// The quotient of operands beyond the range where |b|^2 is finite: (2 + 0.5i) exactly.
TEST(SmartImageComplexDouble, DivisionOfLargeOperands) {
    // No fixture here, so the engines are installed by hand before the first image is built.
    install<double>();
    using C = Complex<double>;
    // The real part of a * conj(b) would be 2e154 * 1e154 = 2e308, above the largest double of
    // about 1.8e308. The division has to avoid forming that product, or the quotient becomes
    // infinite.
    SmartImage<C> a = smart<C>(Size(1, 1), {C{2e154, 5e153}});
    a /= smart<C>(Size(1, 1), {C{1e154, 0}});
    const C q = a.image().data()[0];
    EXPECT_DOUBLE_EQ(q.re, 2.0);
    EXPECT_DOUBLE_EQ(q.im, 0.5);
}

}  // namespace
