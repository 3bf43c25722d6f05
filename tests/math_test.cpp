// Tests of the arithmetic engine and the platform routines under it.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Calculation/IPPMathEngine.h"
#include "Platform/Blas.h"
#include "Platform/Signal.h"
#include "Platform/SmallMatrix.h"
#include "Platform/VectorMath.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Fills the elements in storage order and stops at the shorter of values and the image. With
// channels above 1 the values run on through the later planes, so a 3 x 2 image with three
// channels takes 18 of them.
template <typename E>
RawImage<E> image(Size size, const std::vector<E>& values, unsigned int channels = 1) {
    RawImage<E> img(size, channels);
    for (std::size_t i = 0; i < values.size() && i < img.numberOfElements(); ++i) img.data()[i] = values[i];
    return img;
}

// Runs the call and checks that it throws the error Status with these texts and
// code, which is no cancellation.
void expectError(const std::function<void()>& call, const std::string& title, const std::string& message,
                 unsigned int code) {
    const Status s = thrownStatus(call);
    EXPECT_FALSE(s.isCancelled);
    expectStatus(s, title, message, code);
}

// Element i is (i + 1) - 2i * i in real and imaginary part: (1, 0), (2, -2), (3, -4) and so on.
// The real part is never zero, so the ramp can also serve as a divisor.
template <typename T>
RawImage<Complex<T>> complexRamp(Size size) {
    std::vector<Complex<T>> v(static_cast<std::size_t>(size.first) * size.second);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<T>(i + 1), static_cast<T>(-2.0 * i)};
    return image(size, v);
}

// The engine reference binds to the concrete member, which therefore has to be declared first.
// Going through the interface means that overloads are resolved among the interface's declarations
// and not among those of the concrete class.
template <typename T>
class MathEngineTest : public ::testing::Test {
protected:
    IPPMathEngine<T> concrete;
    IMathEngine<T>& engine = concrete;  // every call goes through the interface
    using Real = RawImage<T>;
    using Cplx = RawImage<Complex<T>>;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MathEngineTest, Precisions);

// ---------------------------------------------------------------------------
// Two-image slots: every one compares widths and heights separately, throws
// its own (title, message) with code 0 before writing, and accepts equal sizes.
TYPED_TEST(MathEngineTest, TwoImageSlotsRefuseDifferentShapesWithTheirOwnStatus) {
    using T = TypeParam;
    using Real = RawImage<T>;
    using Cplx = RawImage<Complex<T>>;
    IMathEngine<T>& e = this->engine;

    // Exactly one of real and cplx is set in each entry, and complex says which; calling the empty
    // one would throw std::bad_function_call. slot is only a label for the trace.
    struct Case {
        const char* slot;
        const char* title;
        const char* message;
        bool complex;
        std::function<void(Real&, const Real&)> real;
        std::function<void(Cplx&, const Cplx&)> cplx;
    };
    const char* mismatch = "Size mismatch";
    const char* incorrect = "Incorrect parameters";
    // Constness picks the overload: std::as_const(a) reaches the new-image form, a plain a the
    // in-place one. Title and message belong to the slot and cannot be derived from the method's
    // name. For example, multiplyConjugated reports "multiply:", and the two complex multiply
    // forms carry different titles.
    const std::vector<Case> cases = {
        {"2", mismatch, "add: size of values must be the same", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.add(std::as_const(a), b); }},
        {"3", mismatch, "add: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.add(std::as_const(a), b); }, nullptr},
        {"7", mismatch, "addInplace: size of values must be the same", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.addInplace(a, b); }},
        {"8", mismatch, "addInplace: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.addInplace(a, b); }, nullptr},
        {"9", mismatch, "subInplace: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.subInplace(a, b); }, nullptr},
        {"12", incorrect, "multiply: arguments must have the same size", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.multiply(a, b); }},
        {"14", mismatch, "multiply: size of values must be the same", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.multiply(std::as_const(a), b); }},
        {"15", mismatch, "multiply: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.multiply(std::as_const(a), b); }, nullptr},
        {"22", incorrect, "divide: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.divideInplace(a, b); }, nullptr},
        {"23", mismatch, "divideInplace: size of values must be the same", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.divideInplace(a, b); }},
        {"30", mismatch, "addAbs: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.addAbs(a, b); }, nullptr},
        {"32", mismatch, "subtract: size of values must be the same", false,
         [&](Real& a, const Real& b) { e.subtract(a, b); }, nullptr},
        {"39", incorrect, "multiply: arguments must have the same size", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.multiplyConjugated(std::as_const(a), b); }},
        {"42", incorrect, "multiply: arguments must have the same size", true, nullptr,
         [&](Cplx& a, const Cplx& b) { e.multiplyConjugated(a, b); }},
        {"43", incorrect, "divide: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.divide(a, b); }, nullptr},
        {"44", incorrect, "divide: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.divide(std::as_const(a), b); }, nullptr},
        {"45", incorrect, "magnitude: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.magnitude(a, b); }, nullptr},
        {"46", incorrect, "magnitude2: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.magnitude2(a, b); }, nullptr},
        {"47", incorrect, "atan2: arguments must have the same size", false,
         [&](Real& a, const Real& b) { e.atan2(a, b); }, nullptr},
        {"51", "Inconsistent sizes for vector multiplication", "", false,
         [&](Real& a, const Real& b) { e.dot(a, b); }, nullptr},
    };

    // Both shapes hold 6 elements, so a check of the element count alone would let this pair
    // through.
    const Size shapeA{2, 3}, shapeB{3, 2};  // same element count, other shape
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("slot ") + c.slot);
        if (c.complex) {
            Cplx a = complexRamp<T>(shapeA);
            const Cplx b = complexRamp<T>(shapeB);
            // A snapshot taken before the refused call; the real and imaginary parts are compared
            // with it one by one afterwards.
            const auto before = elements(a);
            expectError([&] { c.cplx(a, b); }, c.title, c.message, 0);
            const auto after = elements(a);
            for (std::size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(after[i].re, before[i].re);
                EXPECT_EQ(after[i].im, before[i].im);
            }
            // The accepting run uses equal shapes, so it shows that the refusal above came from
            // the shapes and not from the kind of call.
            Cplx same = complexRamp<T>(shapeA);
            EXPECT_NO_THROW(c.cplx(same, complexRamp<T>(shapeA)));
        } else {
            Real a = sequence<T>(shapeA);
            const Real b = sequence<T>(shapeB);
            expectError([&] { c.real(a, b); }, c.title, c.message, 0);
            // sequence gives the same values each time, so a fresh one stands in for a snapshot of
            // a.
            EXPECT_EQ(elements(a), elements(sequence<T>(shapeA)));
            Real same = sequence<T>(shapeA);
            EXPECT_NO_THROW(c.real(same, sequence<T>(shapeA)));
        }
    }
}

// Element-wise results of the two-image slots on small images.
TYPED_TEST(MathEngineTest, TwoImageSlotsComputeElementByElement) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    const Size s{3, 1};
    // These operands keep each result below exactly representable, so plain equality works in both
    // precisions: -2 / 4 is -0.5, and magnitude2 gives 36 + 9 = 45, 4 + 16 = 20 and 81 + 9 = 90.
    const RawImage<T> a = image<T>(s, {6, -2, 9});
    const RawImage<T> b = image<T>(s, {3, 4, -3});

    EXPECT_EQ(elements(e.add(a, b)), (std::vector<T>{9, 2, 6}));
    EXPECT_EQ(elements(e.subtract(a, b)), (std::vector<T>{3, -6, 12}));
    EXPECT_EQ(elements(e.multiply(a, b)), (std::vector<T>{18, -8, -27}));
    EXPECT_EQ(elements(e.divide(a, b)), (std::vector<T>{2, -0.5, -3}));
    EXPECT_EQ(elements(e.magnitude2(a, b)), (std::vector<T>{45, 20, 90}));

    RawImage<T> x = image<T>(s, {6, -2, 9});
    e.addInplace(x, b);
    EXPECT_EQ(elements(x), (std::vector<T>{9, 2, 6}));
    // Subtracting b again brings back 6, -2, 9 without rounding, and the division below starts
    // from those values. Reordering these steps changes what the later checks see.
    e.subInplace(x, b);
    EXPECT_EQ(elements(x), (std::vector<T>{6, -2, 9}));
    // The in-place form returns a reference to its own argument, so the addresses are compared.
    // Slot 43 below returns a separate image object on the same block, which only sharesBlockWith
    // can show.
    RawImage<T>& same = e.divideInplace(x, b);
    EXPECT_EQ(&same, &x);
    EXPECT_EQ(elements(x), (std::vector<T>{2, -0.5, -3}));

    // Slot 43 writes into a and returns an image sharing it.
    RawImage<T> y = image<T>(s, {6, -2, 9});
    const RawImage<T> shared = e.divide(y, b);
    EXPECT_TRUE(shared.sharesBlockWith(y));
    EXPECT_EQ(elements(y), (std::vector<T>{2, -0.5, -3}));

    // addAbs: both operands enter with their absolute values.
    EXPECT_EQ(elements(e.addAbs(image<T>({2, 1}, {-1, 2}), image<T>({2, 1}, {3, -4}))), (std::vector<T>{4, 6}));
    // magnitude of 3 and 4 is 5, magnitude2 is 25.
    EXPECT_EQ(elements(e.magnitude(image<T>({1, 1}, {3}), image<T>({1, 1}, {4}))), (std::vector<T>{5}));
    EXPECT_EQ(elements(e.magnitude2(image<T>({1, 1}, {3}), image<T>({1, 1}, {4}))), (std::vector<T>{25}));
}

TYPED_TEST(MathEngineTest, ComplexSlots) {
    using T = TypeParam;
    using C = Complex<T>;
    IMathEngine<T>& e = this->engine;
    const Size s{2, 1};
    const RawImage<C> a = image<C>(s, {{1, 2}, {-3, 0.5}});
    const RawImage<C> b = image<C>(s, {{3, 4}, {2, -1}});
    // The ASSERT on the size leaves only this lambda and not the test, but it keeps the loop from
    // reading past a result that is too small.
    auto expectComplex = [](const RawImage<C>& img, const std::vector<C>& expected) {
        ASSERT_EQ(img.width() * img.height(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(img.data()[i].re, expected[i].re, 1e-6);
            EXPECT_NEAR(img.data()[i].im, expected[i].im, 1e-6);
        }
    };
    // (1+2i)(3-4i) = 11+2i; (-3+0.5i)(2+i) = -6.5-2i
    expectComplex(e.multiplyConjugated(a, b), {{11, 2}, {-6.5, -2}});
    // (1+2i)(3+4i) = -5+10i; (-3+0.5i)(2-i) = -5.5+4i
    expectComplex(e.multiply(a, b), {{-5, 10}, {-5.5, 4}});
    expectComplex(e.add(a, b), {{4, 6}, {-1, -0.5}});

    // x starts with a's values and is changed in two steps: multiplied by the conjugate of b, then
    // divided by b itself. The second step does not undo the first, so the result is not a again.
    RawImage<C> x = image<C>(s, {{1, 2}, {-3, 0.5}});
    e.multiplyConjugated(x, b);
    expectComplex(x, {{11, 2}, {-6.5, -2}});
    // (11+2i)/(3+4i) = (33+8 + (6-44)i)/25 = 1.64-1.52i; (-6.5-2i)/(2-i) = (-13+2 + (-4-6.5)i)/5
    e.divideInplace(x, b);
    expectComplex(x, {{1.64, -1.52}, {-2.2, -2.1}});
    RawImage<C> y = image<C>(s, {{1, 2}, {-3, 0.5}});
    e.multiply(y, b);
    expectComplex(y, {{-5, 10}, {-5.5, 4}});
    // Works on the product from the step before: (-5+10i) + (3+4i) = -2+14i and (-5.5+4i) + (2-i)
    // = -3.5+3i.
    e.addInplace(y, b);
    expectComplex(y, {{-2, 14}, {-3.5, 3}});

    // Scalars: slot 5 adds, 16 makes a new product, 18 multiplies in place.
    RawImage<C> z = image<C>(s, {{1, 2}, {-3, 0.5}});
    // The returned reference is z itself, and the following scalar checks build on the changed z.
    EXPECT_EQ(&e.add(z, C{1, -1}), &z);
    expectComplex(z, {{2, 1}, {-2, -0.5}});
    // Multiplying by i turns (2, 1) into (-1, 2) and (-2, -0.5) into (0.5, -2). The const view
    // selects the new-image form, and the next check confirms that z kept its values.
    expectComplex(e.multiply(std::as_const(z), C{0, 1}), {{-1, 2}, {0.5, -2}});
    expectComplex(z, {{2, 1}, {-2, -0.5}});
    EXPECT_EQ(&e.multiply(z, C{2, 0}), &z);
    expectComplex(z, {{4, 2}, {-4, -1}});

    // Modulus of 3+4i is 5.
    EXPECT_EQ(elements(e.abs(image<C>({1, 1}, {{3, 4}}))), (std::vector<T>{5}));
}

// ---------------------------------------------------------------------------
// Region slots: a region ending exactly at the edge is accepted, one column or
// row more in either image is refused with that image's message, and the
// first operand is tested first.
TYPED_TEST(MathEngineTest, RegionSlotsCheckBothRegionsFirstOperandFirst) {
    using T = TypeParam;
    using Real = RawImage<T>;
    IMathEngine<T>& e = this->engine;
    // call takes image a, its offset, image b, its offset and the region size. Offsets are
    // (column, row) pairs, in the same order as width and height.
    struct Case {
        const char* slot;
        const char* title;
        const char* first;
        const char* second;
        std::function<void(Real&, const Size&, const Real&, const Size&, const Size&)> call;
    };
    // In each of these slots a refusal names the image whose region does not fit. For
    // multiplyRegion a is the destination and b the source patch, so its two messages are worded
    // differently.
    const std::vector<Case> cases = {
        {"1", "Size mismatch", "add: first matrix region is too big", "add: second matrix region is too big",
         [&](Real& a, const Size& oa, const Real& b, const Size& ob, const Size& s) {
             e.add(std::as_const(a), oa, b, ob, s);
         }},
        {"6", "Size mismatch", "add: first matrix region is too big", "add: second matrix region is too big",
         [&](Real& a, const Size& oa, const Real& b, const Size& ob, const Size& s) { e.add(a, oa, b, ob, s); }},
        {"31", "Size mismatch", "subtract: first matrix region is too big", "subtract: second matrix region is too big",
         [&](Real& a, const Size& oa, const Real& b, const Size& ob, const Size& s) { e.subtract(a, oa, b, ob, s); }},
        {"37", "Incorrect parameters",
         "multiplyRegion: patch must be smaller than destination starting from specified offset",
         "multiplyRegion: patch is out of source bounds",
         [&](Real& a, const Size& oa, const Real& b, const Size& ob, const Size& s) {
             e.multiplyRegion(a, oa, b, ob, s);
         }},
    };
    // a is 5 x 4, b is 4 x 3; the region is 2 x 2.
    const Size sizeA{5, 4}, sizeB{4, 3}, region{2, 2};
    // (3, 2) + (2, 2) = (5, 4) is exactly the size of a, and (2, 1) + (2, 2) = (4, 3) exactly that
    // of b, so these are the largest offsets that still fit.
    const Size edgeA{3, 2}, edgeB{2, 1};  // regions ending exactly at the right and bottom edges
    struct Offsets {
        const char* what;
        Size offsetA, offsetB;
        int refusal;  // 0 accepted, 1 first message, 2 second message
    };
    // With both regions too big the first message wins, which fixes the order of the checks. In
    // the last entry 0xFFFFFFFF + 2 wraps to 1 in 32 bits and would seem to fit, so a plain
    // unsigned sum of offset and size cannot be the test.
    const std::vector<Offsets> offsets = {
        {"both at the edge", edgeA, edgeB, 0},
        {"one column more in a", {4, 2}, edgeB, 1},
        {"one row more in a", {3, 3}, edgeB, 1},
        {"one column more in b", edgeA, {3, 1}, 2},
        {"one row more in b", edgeA, {2, 2}, 2},
        {"both too big", {4, 3}, {3, 2}, 1},
        {"offset far beyond a", {0xFFFFFFFFu, 0}, edgeB, 1},
    };
    for (const Case& c : cases) {
        for (const Offsets& o : offsets) {
            SCOPED_TRACE(std::string("slot ") + c.slot + ", " + o.what);
            Real a = sequence<T>(sizeA);
            const Real b = sequence<T>(sizeB);
            if (o.refusal == 0) {
                EXPECT_NO_THROW(c.call(a, o.offsetA, b, o.offsetB, region));
            } else {
                expectError([&] { c.call(a, o.offsetA, b, o.offsetB, region); }, c.title,
                             o.refusal == 1 ? c.first : c.second, 0);
                // The in-place slots have a as their destination too, so the check must be
                // finished before the first row is written.
                EXPECT_EQ(elements(a), elements(sequence<T>(sizeA)));
            }
        }
    }
}

TYPED_TEST(MathEngineTest, RegionSlotsComputeOnTheRegionOnly) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // a (4 x 3): 1..12; b (3 x 3): 1..9; region 2 x 2 at (1, 1) of a and (0, 1) of b.
    const RawImage<T> a = sequence<T>({4, 3});
    const RawImage<T> b = sequence<T>({3, 3});
    const Size oa{1, 1}, ob{0, 1}, region{2, 2};
    // a region: 6 7 / 10 11; b region: 4 5 / 7 8
    const RawImage<T> sum = e.add(a, oa, b, ob, region);
    // The new-image form returns an image of the region's size, not of a's, with its rows packed
    // next to each other.
    EXPECT_EQ(sum.getSize(), region);
    EXPECT_EQ(elements(sum), (std::vector<T>{10, 12, 17, 19}));
    const RawImage<T> diff = e.subtract(a, oa, b, ob, region);
    EXPECT_EQ(elements(diff), (std::vector<T>{2, 2, 3, 3}));

    RawImage<T> inPlace = sequence<T>({4, 3});
    // A non-const first operand selects the in-place overload, which writes the sums back into a's
    // region and returns an image on the same block.
    const RawImage<T> shared = e.add(inPlace, oa, b, ob, region);
    EXPECT_TRUE(shared.sharesBlockWith(inPlace));
    // Only indices 5, 6, 9 and 10 change. Rows lie 4 elements apart in a but 3 apart in b, so each
    // image needs its own row stride.
    EXPECT_EQ(elements(inPlace), (std::vector<T>{1, 2, 3, 4, 5, 10, 12, 8, 9, 17, 19, 12}));

    RawImage<T> dst = sequence<T>({4, 3});
    e.multiplyRegion(dst, oa, b, ob, region);
    // The products land on the same four positions: 6 * 4 = 24, 7 * 5 = 35, 10 * 7 = 70 and 11 * 8
    // = 88.
    EXPECT_EQ(elements(dst), (std::vector<T>{1, 2, 3, 4, 5, 24, 35, 8, 9, 70, 88, 12}));
}

// ---------------------------------------------------------------------------
// Library failures carry the size error as 4294967290.
TYPED_TEST(MathEngineTest, PinnedLibraryFailuresCarryTheSizeError) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // Passing the same empty image twice satisfies the size comparison, so the error must come
    // from the routine itself. The code is its negative status read as unsigned: 4294967290 is -6
    // in 32 bits.
    for (const Size s : {Size{0, 0}, Size{0, 3}, Size{3, 0}}) {
        SCOPED_TRACE(std::to_string(s.first) + " x " + std::to_string(s.second));
        const RawImage<T> empty(s);
        expectError([&] { e.magnitude(empty, empty); }, "Error occurred when computing magnitude",
                     "ippsMagnitude returned an error", kSizeErrorCode);
        expectError([&] { e.transpose(empty); }, "Error in matrix transpose", "ippmTranspose returned an error",
                     kSizeErrorCode);
    }
    // stdDev of rows with fewer than two elements.
    for (const Size s : {Size{0, 2}, Size{1, 2}}) {
        SCOPED_TRACE(s.first);
        expectError([&] { e.stdDev(RawImage<T>(s, T(1))); }, "Error in standart deviation calculation",
                     "ippsStdDev returned an error", kSizeErrorCode);
    }
    // Matrix products with a zero dimension.
    expectError([&] { e.matrixMultiply(RawImage<T>(Size{0, 2}), RawImage<T>(Size{3, 0})); },
                 "Error in matrix multipy", "Error calling ippmMul()", kSizeErrorCode);
    // The inner dimensions agree, a's width 2 with b's height 2, so the consistency check passes
    // and the zero height is what fails.
    expectError([&] { e.matrixMultiply(RawImage<T>(Size{2, 0}), RawImage<T>(Size{3, 2})); },
                 "Error in matrix multipy", "Error calling ippmMul()", kSizeErrorCode);
    expectError([&] { e.matrixMultiplyTransposed(RawImage<T>(Size{2, 2}), RawImage<T>(Size{2, 0})); },
                 "Error in matrix multipy", "Error calling ippmMul()", kSizeErrorCode);
}

TYPED_TEST(MathEngineTest, MatrixProductsRefuseInconsistentSizes) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // The plain product needs a's width to equal b's height, and 3 is not 2.
    expectError([&] { e.matrixMultiply(sequence<T>({3, 1}), sequence<T>({4, 2})); },
                 "Inconsistent sizes for matrix multiplication", "", 0);
    // Here a's width 3 does equal b's height 3, which would suit matrixMultiply. The transposed
    // form is still refused, because it pairs the two widths, 3 and 4.
    expectError([&] { e.matrixMultiplyTransposed(sequence<T>({3, 2}), sequence<T>({4, 3})); },
                 "Inconsistent sizes for matrix multiplication", "", 0);
}

// Matrix products against NumPy (tools/math_fixtures.py).
TYPED_TEST(MathEngineTest, MatrixProductsMatchNumPy) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    int cases = 0;
    for (const FixtureCase& c : readFixtureCases("math_products.txt")) {
        SCOPED_TRACE(c.name);
        // The seven numbers are the kind of product, width and height of a, of b and of the
        // result, in that order. Kind 0 is the plain product, any other value the transposed one.
        const std::vector<double>& sizes = c["sizes"];
        ASSERT_EQ(sizes.size(), 7u);
        const int kind = static_cast<int>(sizes[0]);
        const auto dimension = [&](std::size_t i) { return static_cast<unsigned int>(sizes[i]); };
        const unsigned int rw = dimension(5), rh = dimension(6);
        // The fixtures are stored as double and converted to T here. The count is checked with
        // EXPECT because an ASSERT cannot be used in a lambda that returns a value.
        auto read = [&](const std::vector<double>& values, Size s) {
            EXPECT_EQ(values.size(), static_cast<std::size_t>(s.first) * s.second);
            return image<T>(s, std::vector<T>(values.begin(), values.end()));
        };
        const RawImage<T> a = read(c["a"], {dimension(1), dimension(2)});
        const RawImage<T> b = read(c["b"], {dimension(3), dimension(4)});
        const std::vector<double>& expected = c["expected"];
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(rw) * rh);

        const RawImage<T> r = kind == 0 ? e.matrixMultiply(a, b) : e.matrixMultiplyTransposed(a, b);
        // Together with the check of expected.size() this keeps the element loop inside both
        // buffers.
        ASSERT_EQ(r.getSize(), (Size{rw, rh}));
        // The bound is tolerance * (1 + |expected|), relative for large entries and absolute near
        // zero. In float an expected 99 may be off by 2e-4, an expected 0 by 2e-6.
        const double tolerance = std::is_same_v<T, float> ? 2e-6 : 1e-13;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(r.data()[i], expected[i], tolerance * (1.0 + std::fabs(expected[i]))) << "element " << i;
        ++cases;
    }
    // Without this the test would pass with nothing compared when the fixture file yields no
    // cases.
    EXPECT_GT(cases, 0);
}

// ---------------------------------------------------------------------------
TYPED_TEST(MathEngineTest, DivideByScalarRefusesZeroOfEitherSign) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    const RawImage<T> a = sequence<T>({2, 2});
    // -0.0 == 0 holds, so one comparison catches both signs; the trace label needs signbit to tell
    // them apart.
    for (const T zero : {T(0), T(-0.0)}) {
        SCOPED_TRACE(std::signbit(zero) ? "-0.0" : "0");
        expectError([&] { e.divideByScalar(a, zero); }, "Cannot divide by zero", "", 0);
    }
    // NaN does not compare equal to zero, so it gets past the check and turns each element into
    // NaN instead of raising an error.
    const RawImage<T> nan = e.divideByScalar(a, std::numeric_limits<T>::quiet_NaN());
    EXPECT_EQ(nan.getSize(), a.getSize());
    for (const T v : elements(nan)) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(elements(e.divideByScalar(a, T(-2))), (std::vector<T>{-0.5, -1, -1.5, -2}));
}

TYPED_TEST(MathEngineTest, ScalarSlotsResultStyles) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    const Size s{2, 2};

    RawImage<T> a = sequence<T>(s);
    // The in-place scalar slots come in two styles: add returns an image on the same block, while
    // addInPlace returns a reference to the argument itself.
    const RawImage<T> shared = e.add(a, T(10));  // slot 0: argument and result show the sums
    EXPECT_TRUE(shared.sharesBlockWith(a));
    EXPECT_EQ(elements(a), (std::vector<T>{11, 12, 13, 14}));
    EXPECT_EQ(&e.addInPlace(a, T(-10)), &a);  // slot 4
    EXPECT_EQ(elements(a), elements(sequence<T>(s)));
    // The steps from here on build on each other: 1 2 3 4 becomes 3 6 9 12, then half of that, so
    // each expectation depends on the calls before it.
    e.multiply(a, T(3));  // slot 10
    EXPECT_EQ(elements(a), (std::vector<T>{3, 6, 9, 12}));
    EXPECT_EQ(&e.multiplyInPlace(a, T(0.5)), &a);  // slot 19
    EXPECT_EQ(elements(a), (std::vector<T>{1.5, 3, 4.5, 6}));
    // The const view selects the form that makes a new image, so a must still show 1.5, 3, 4.5, 6
    // afterwards.
    const RawImage<T> product = e.multiply(std::as_const(a), T(2));  // slot 17
    EXPECT_FALSE(product.sharesBlockWith(a));
    EXPECT_EQ(elements(product), (std::vector<T>{3, 6, 9, 12}));
    EXPECT_EQ(elements(a), (std::vector<T>{1.5, 3, 4.5, 6}));

    // Empty images: the scalar forms succeed and give empty results.
    RawImage<T> empty(Size{0, 4});
    EXPECT_NO_THROW(e.add(empty, T(1)));
    EXPECT_NO_THROW(e.addInPlace(empty, T(1)));
    EXPECT_NO_THROW(e.multiply(empty, T(2)));
    EXPECT_NO_THROW(e.multiplyInPlace(empty, T(2)));
    // The size is kept as it is, so 0 x 4 stays 0 x 4 and does not collapse to 0 x 0.
    EXPECT_EQ(e.multiply(std::as_const(empty), T(2)).getSize(), empty.getSize());
    EXPECT_EQ(e.divideByScalar(empty, T(2)).getSize(), empty.getSize());
    RawImage<Complex<T>> emptyComplex(Size{3, 0});
    EXPECT_NO_THROW(e.add(emptyComplex, Complex<T>{1, 1}));
    EXPECT_NO_THROW(e.multiply(emptyComplex, Complex<T>{1, 1}));
    EXPECT_EQ(e.multiply(std::as_const(emptyComplex), Complex<T>{1, 1}).getSize(), emptyComplex.getSize());
    // Element-wise forms of empty images give empty results of the same size.
    EXPECT_EQ(e.add(std::as_const(empty), empty).getSize(), empty.getSize());
    EXPECT_EQ(e.sqrt(empty).getSize(), empty.getSize());
    // The engine gives 0 for the sum of nothing, whereas signal::sum reports StsSizeErr for a
    // length of 0. Code that moves from one layer to the other has to handle that difference.
    EXPECT_EQ(e.sum(empty), T(0));
    EXPECT_EQ(e.dot(empty, empty), T(0));
    EXPECT_EQ(e.sum(RawImage<T>()), T(0));
}

// Scalar slots on a three-channel image change only the first w * h elements.
TYPED_TEST(MathEngineTest, ScalarSlotsTouchOnlyTheFirstPlaneOfAMultiChannelImage) {
    using T = TypeParam;
    using C = Complex<T>;
    IMathEngine<T>& e = this->engine;
    const Size s{3, 2};
    // One plane is 3 * 2 = 6 elements and three channels make 18. The start values 1 to 18 differ
    // from each other, so a change in the wrong place shows.
    const std::size_t plane = 6, all = 18;
    std::vector<T> start(all);
    for (std::size_t i = 0; i < all; ++i) start[i] = static_cast<T>(i + 1);

    // expect is a plain function pointer, which works because the lambdas given for it capture
    // nothing. It is applied to the start value, not to the changed element.
    struct Case {
        const char* slot;
        std::function<void(RawImage<T>&)> call;
        T (*expect)(T);
    };
    const std::vector<Case> cases = {
        {"0", [&](RawImage<T>& x) { e.add(x, T(100)); }, [](T v) { return v + T(100); }},
        {"4", [&](RawImage<T>& x) { e.addInPlace(x, T(100)); }, [](T v) { return v + T(100); }},
        {"10", [&](RawImage<T>& x) { e.multiply(x, T(-2)); }, [](T v) { return v * T(-2); }},
        {"19", [&](RawImage<T>& x) { e.multiplyInPlace(x, T(-2)); }, [](T v) { return v * T(-2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("slot ") + c.slot);
        RawImage<T> x = image<T>(s, start, 3);
        c.call(x);
        // Index 5 is the last to change and index 6 must still hold 7. The operation counts width
        // * height elements and leaves the later channels alone.
        for (std::size_t i = 0; i < all; ++i) EXPECT_EQ(x.data()[i], i < plane ? c.expect(start[i]) : start[i]) << i;
    }
    // New-image forms read the first plane and make one-channel results.
    const RawImage<T> x = image<T>(s, start, 3);
    // x is const here, so this picks the new-image form. It drops the later channels: 18 elements
    // go in and 6 come out.
    const RawImage<T> scaled = e.multiply(x, T(2));
    EXPECT_EQ(scaled.getChannels(), 1u);
    EXPECT_EQ(elements(scaled), (std::vector<T>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(elements(e.divideByScalar(x, T(2))), (std::vector<T>{0.5, 1, 1.5, 2, 2.5, 3}));

    std::vector<C> complexStart(all);
    for (std::size_t i = 0; i < all; ++i) complexStart[i] = {static_cast<T>(i), T(1)};
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "slot 5" : "slot 18");
        RawImage<C> z = image<C>(s, complexStart, 3);
        if (form == 0)
            e.add(z, C{1, 0});
        else
            e.multiply(z, C{2, 0});
        for (std::size_t i = 0; i < all; ++i) {
            const T re = complexStart[i].re;
            // The real part starts as its index, so within the first plane index 4 becomes 5 after
            // adding and 8 after multiplying; from index 6 on it stays.
            EXPECT_EQ(z.data()[i].re, i < plane ? (form == 0 ? re + 1 : re * 2) : re) << i;
        }
    }
}

// Slot 11 multiplies the top-left part of a that has b's size; a b wider or
// higher than a is refused before anything is written.
TYPED_TEST(MathEngineTest, RowWiseProductCoversBsSize) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    RawImage<T> a = sequence<T>({3, 3});
    // This slot does not require equal sizes, unlike the complex multiply of the same name. The 2
    // x 2 block of tens scales 1, 2, 4 and 5, and skips the third column and the third row.
    e.multiply(a, RawImage<T>(Size{2, 2}, T(10)));
    EXPECT_EQ(elements(a), (std::vector<T>{10, 20, 3, 40, 50, 6, 7, 8, 9}));
    // Each size exceeds 3 x 3 in one direction only, so width and height must be checked
    // separately. 4 x 2 has fewer elements than a and would pass a comparison of counts.
    for (const Size big : {Size{4, 2}, Size{2, 4}}) {
        RawImage<T> target = sequence<T>({3, 3});
        expectError([&] { e.multiply(target, RawImage<T>(big, T(10))); }, "Size mismatch",
                     "multiply: size of values must be the same", 0);
        EXPECT_EQ(elements(target), elements(sequence<T>({3, 3})));
    }
}

TYPED_TEST(MathEngineTest, FormsThatAlwaysRefuse) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    RawImage<T> a = sequence<T>({2, 2});
    // The arguments are well formed, one image for one cell, so the refusal is about the argument
    // type and not about the contents.
    const BatchImage<T> batch(Size{1, 1}, a);
    expectError([&] { e.multiply(batch, batch); }, "Not implemented",
                 "'multiply' method is not implemented for BatchImage arguments", 0);
    expectError([&] { e.multiplyConjugated(batch, batch); }, "Not implemented",
                 "'multiplyConjugated' is not implemented for BatchImage arguments", 0);
    expectError([&] { e.multiplyConjugated(std::as_const(a), a); }, "Not supported",
                 "multiplyConjugated: Real image is not supported", 0);
    // The const call above and this one reach two different overloads, and both must refuse a real
    // image with the same texts.
    expectError([&] { e.multiplyConjugated(a, a); }, "Not supported",
                 "multiplyConjugated: Real image is not supported", 0);
}

// ---------------------------------------------------------------------------
TYPED_TEST(MathEngineTest, UnaryFunctions) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // The inputs are exact squares in binary, 0.25 included, so the squares and the roots can be
    // compared without a tolerance.
    const RawImage<T> a = image<T>({4, 1}, {4, 0.25, 9, 1});
    EXPECT_EQ(elements(e.sqr(a)), (std::vector<T>{16, 0.0625, 81, 1}));
    EXPECT_EQ(elements(e.sqrt(a)), (std::vector<T>{2, 0.5, 3, 1}));
    EXPECT_EQ(elements(e.abs(image<T>({3, 1}, {-1.5, 0, 2}))), (std::vector<T>{1.5, 0, 2}));

    // Pi is rounded to T first. Cosine is flat around pi, so that error vanishes there, but at pi
    // / 3 it passes through almost in full, hence the wider bound for the third value.
    const std::vector<T> c = elements(e.cos(image<T>({3, 1}, {0, T(std::numbers::pi), T(std::numbers::pi / 3)})));
    EXPECT_NEAR(c[0], 1, 1e-7);
    EXPECT_NEAR(c[1], -1, 1e-7);
    EXPECT_NEAR(c[2], 0.5, 1e-6);
    const std::vector<T> l = elements(e.ln(image<T>({3, 1}, {1, T(std::numbers::e), 0})));
    EXPECT_NEAR(l[0], 0, 1e-7);
    EXPECT_NEAR(l[1], 1, 1e-6);
    // The logarithm of 0 comes back as minus infinity and raises no error.
    EXPECT_TRUE(std::isinf(l[2]) && l[2] < 0);

    // exp works in place and returns nothing.
    RawImage<T> x = image<T>({2, 1}, {0, 1});
    e.exp(x);
    EXPECT_NEAR(x.data()[0], 1, 1e-7);
    EXPECT_NEAR(x.data()[1], std::numbers::e, 1e-6);

    // round: halves away from zero; in place, returned sharing the image.
    RawImage<T> r = image<T>({6, 1}, {0.5, -1.5, 2.4, -0.5, 2.5, -2.6});
    const RawImage<T> rounded = e.round(r);
    EXPECT_TRUE(rounded.sharesBlockWith(r));
    // Rounding halves to even would give 0 for 0.5 and 2 for 2.5; here they become 1 and 3, and
    // -0.5 becomes -1.
    EXPECT_EQ(elements(r), (std::vector<T>{1, -2, 2, -1, 3, -3}));

    RawImage<T> v = image<T>({3, 1}, {2, -0.25, 0});
    // The reciprocal is written into v. A zero element gives infinity, whereas divideByScalar
    // refuses a zero divisor.
    const RawImage<T> inverted = e.inv(v);
    EXPECT_TRUE(inverted.sharesBlockWith(v));
    EXPECT_EQ(v.data()[0], T(0.5));
    EXPECT_EQ(v.data()[1], T(-4));
    EXPECT_TRUE(std::isinf(v.data()[2]));
}

TYPED_TEST(MathEngineTest, Atan2GivesTheAngleOfThePointBA) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // The first image holds the y values and the second the x values. The pair (1, 0) gives pi / 2
    // and (0, -1) gives pi; with the operands swapped these would be 0 and -pi / 2.
    const std::vector<T> r =
        elements(e.atan2(image<T>({4, 1}, {1, 0, -1, 1}), image<T>({4, 1}, {0, -1, 0, 1})));
    EXPECT_NEAR(r[0], std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(r[1], std::numbers::pi, 1e-6);
    EXPECT_NEAR(r[2], -std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(r[3], std::numbers::pi / 4, 1e-6);
}

TYPED_TEST(MathEngineTest, ModGivesRemaindersInZeroToM) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    RawImage<T> a = image<T>({8, 1}, {7.9, -1, -4, -7.9, -7, 0.5, -0.5, 4});
    const RawImage<T> shared = e.mod(a, 4);
    EXPECT_TRUE(shared.sharesBlockWith(a));
    // Each element is first truncated towards zero, then its remainder is moved into 0 to m - 1:
    // 7.9 becomes 7 and then 3, -7.9 becomes -7 and then 1, and -1 becomes 3.
    EXPECT_EQ(elements(a), (std::vector<T>{3, 3, 0, 1, 1, 0, 0, 0}));
    // -0.0 equals 0 for EXPECT_EQ, so the comparison above cannot see the sign and it needs its
    // own check.
    EXPECT_FALSE(std::signbit(a.data()[6]));  // -0.5 truncates to 0, not -0

    // Beyond the 32-bit range: 3e9 = 7 * 428571428 + 4.
    RawImage<T> big = image<T>({2, 1}, {3e9, -3e9});
    // 3e9 lies above 2147483647, so the remainder cannot be taken through a 32-bit int. It is
    // still exact in float. The negative value leaves -4, which becomes 3.
    e.mod(big, 7);
    EXPECT_EQ(elements(big), (std::vector<T>{4, 3}));

    // Elements that are not finite give NaN.
    const T inf = std::numeric_limits<T>::infinity();
    RawImage<T> odd = image<T>({3, 1}, {std::numeric_limits<T>::quiet_NaN(), inf, -inf});
    e.mod(odd, 4);
    for (const T v : elements(odd)) EXPECT_TRUE(std::isnan(v));

    // Both moduli are refused before the first element is written, so x keeps its values.
    for (const int m : {0, -4}) {
        RawImage<T> x = sequence<T>({2, 1});
        expectError([&] { e.mod(x, m); }, "Incorrect parameters", "mod: modulus must be positive", 0);
        EXPECT_EQ(elements(x), elements(sequence<T>({2, 1})));
    }
}

// ---------------------------------------------------------------------------
TYPED_TEST(MathEngineTest, Reductions) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    const RawImage<T> a = sequence<T>({3, 2});  // rows (1, 2, 3) and (4, 5, 6)
    EXPECT_EQ(e.sum(a), T(21));
    // The dot product of the image with itself is the sum of squares, 1 + 4 + 9 + 16 + 25 + 36 =
    // 91.
    EXPECT_EQ(e.dot(a, a), T(91));

    // 1, 0 and -3 all give one sum per row, in an image one element wide; 2 asks for the other
    // direction and is refused.
    for (const int direction : {1, 0, -3}) {
        SCOPED_TRACE(direction);
        const RawImage<T> rows = e.sum(a, direction);
        EXPECT_EQ(rows.getSize(), (Size{1, 2}));
        EXPECT_EQ(elements(rows), (std::vector<T>{6, 15}));
    }
    expectError([&] { e.sum(a, 2); }, "Incorrect parameters", "height direction sum not implemented", 0);
    // Three rows without elements still give three sums, each of them 0.
    const RawImage<T> zeros = e.sum(RawImage<T>(Size{0, 3}), 1);
    EXPECT_EQ(zeros.getSize(), (Size{1, 3}));
    EXPECT_EQ(elements(zeros), (std::vector<T>{0, 0, 0}));

    // Single-precision sums accumulate in double: 2^24 + 1 + 1 stays exact.
    if constexpr (std::is_same_v<T, float>) {
        // In float 16777216 + 1 rounds back to 16777216, so a float accumulator would lose both
        // ones. The total 16777218 is itself a float, which allows an exact comparison.
        EXPECT_EQ(e.sum(image<T>({3, 1}, {16777216.0f, 1.0f, 1.0f})), 16777218.0f);
    }
}

TYPED_TEST(MathEngineTest, StdDevIsThePopulationDeviationOfEachRow) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // Rows: 1 2 3 4 -> sqrt(1.25); constant row -> 0; 2 4 4 4 5 5 7 9 -> 2 (the classic example).
    const RawImage<T> a = image<T>({8, 3}, {1, 2, 3, 4, 4, 3, 2, 1, 5, 5, 5, 5, 5, 5, 5, 5, 2, 4, 4, 4, 5, 5, 7, 9});
    const RawImage<T> r = e.stdDev(a);
    EXPECT_EQ(r.getSize(), (Size{1, 3}));
    // Row 0 is 1 2 3 4 4 3 2 1: mean 2.5, squared deviations 2 * (2.25 + 0.25 + 0.25 + 2.25) = 10, /8.
    EXPECT_NEAR(r.data()[0], std::sqrt(1.25), 1e-6);
    // Equal elements must give exactly 0, with no rounding left over from the mean.
    EXPECT_EQ(r.data()[1], T(0));
    // The mean is 5 and the squared deviations 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 add up to 32; 32 / 8
    // = 4, whose root is 2.
    EXPECT_NEAR(r.data()[2], 2.0, 1e-6);
    // The engine divides by n, so this row gives sqrt(5 / 4). The platform's signal::stdDev
    // divides by n - 1 and gives sqrt(5 / 3) for the same numbers, so the two cannot be exchanged
    // without a correction.
    EXPECT_NEAR(e.stdDev(image<T>({4, 1}, {1, 2, 3, 4})).data()[0], 1.118033988749895, 1e-6);
    // With no rows there is nothing to compute, and the result is an empty column instead of an
    // error.
    const RawImage<T> none = e.stdDev(RawImage<T>(Size{5, 0}));
    EXPECT_EQ(none.getSize(), (Size{1, 0}));
}

TYPED_TEST(MathEngineTest, DiagAndTranspose) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    // A row of n elements becomes an n x n image with the row on its diagonal and zeros elsewhere.
    EXPECT_EQ(elements(e.diag(sequence<T>({3, 1}))), (std::vector<T>{1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_EQ(elements(e.diag(image<T>({1, 1}, {7}))), (std::vector<T>{7}));
    // The height has to be 1: two rows are refused, and so are none. The message is compared
    // letter by letter.
    for (const Size s : {Size{3, 2}, Size{3, 0}}) {
        SCOPED_TRACE(s.second);
        expectError([&] { e.diag(RawImage<T>(s)); }, "Incorrect parameters", "source should be aa vector", 0);
    }

    const RawImage<T> t = e.transpose(sequence<T>({3, 2}));  // (1 2 3 / 4 5 6)
    EXPECT_EQ(t.getSize(), (Size{2, 3}));
    EXPECT_EQ(elements(t), (std::vector<T>{1, 4, 2, 5, 3, 6}));
}

// Double-precision complex quotients of finite operands at any magnitude,
// against closed forms: |b|^2 of the operands below overflows or underflows.
TEST(MathEngineDouble, ComplexDivisionAtExtremeMagnitudes) {
    using C = Complex<double>;
    struct Case {
        const char* name;
        C a, b, expected;
    };
    // The textbook formula divides by |b|^2, which for 3e200 + 4e200i would be 2.5e401 and
    // overflow, although the quotient 0.6 - 0.8i is ordinary. For the subnormal divisor even the
    // reciprocal fails: 1 / 2^-1029 lies beyond the range of double.
    const Case cases[] = {
        {"large", {2e154, 5e153}, {1e154, 0}, {2, 0.5}},
        {"small", {2e-160, 5e-161}, {1e-160, 0}, {2, 0.5}},
        {"large, both parts", {5e200, 0}, {3e200, 4e200}, {0.6, -0.8}},
        {"tiny over tiny", {1e-300, 1e-300}, {1e-300, 1e-300}, {1, 0}},
        {"large over ordinary", {1e300, 1e300}, {1e10, 1e10}, {1e290, 0}},
        {"ordinary", {1, 2}, {3, 4}, {0.44, 0.08}},
        {"subnormal divisor", {0x1p-1030, 0}, {0, 0x1p-1029}, {0, -0.5}},
    };
    IPPMathEngine<double> engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawImage<C> a(Size{1, 1});
        RawImage<C> b(Size{1, 1});
        a.data()[0] = c.a;
        b.data()[0] = c.b;
        engine.divideInplace(a, b);
        // EXPECT_DOUBLE_EQ allows 4 units in the last place, so an expected part of 0 leaves
        // practically no room for leftovers from cancellation.
        EXPECT_DOUBLE_EQ(a.data()[0].re, c.expected.re);
        EXPECT_DOUBLE_EQ(a.data()[0].im, c.expected.im);
    }
}

// An image with no channels holds no elements for its size: refused, not read.
TYPED_TEST(MathEngineTest, ImageWithoutElementsForItsSizeIsRefused) {
    using T = TypeParam;
    IMathEngine<T>& e = this->engine;
    const RawImage<T> hollow(Size{4, 4}, 0u);
    // Confirms the premise: the size says 16 elements and the block holds none. An image whose
    // size itself is empty is another case and sums to 0.
    ASSERT_EQ(hollow.numberOfElements(), 0u);
    expectError([&] { e.sqr(hollow); }, "Incorrect parameters", "sqr: image holds fewer elements than its size", 0);
    expectError([&] { e.sum(hollow); }, "Incorrect parameters", "sum: image holds fewer elements than its size", 0);
}

// ---------------------------------------------------------------------------
// Platform routines other engines call directly.
TEST(PlatformSignal, StatusesAndValues) {
    using namespace platform;
    float v[4] = {1, 5, -2, 5};
    float m = 0;
    std::ptrdiff_t index = -1;
    EXPECT_EQ(signal::maxIndex(v, 4, &m, &index), StsNoErr);
    EXPECT_EQ(m, 5.0f);
    EXPECT_EQ(index, 1);  // the first occurrence
    // Comparisons with NaN are false, so a search that started with this element as its best would
    // never leave it. It has to be passed over until a number turns up.
    const float withNan[3] = {std::nanf(""), 2, 1};
    EXPECT_EQ(signal::maxIndex(withNan, 3, &m, &index), StsNoErr);
    EXPECT_EQ(m, 2.0f);
    EXPECT_EQ(index, 1);
    // There is no largest element among none, so a length of 0 is an error here, while fill below
    // accepts it.
    EXPECT_EQ(signal::max(v, 0, &m), StsSizeErr);
    EXPECT_EQ(signal::max<float>(nullptr, 2, &m), StsNullPtrErr);

    // Long vectors are searched in parts: the winner is still the first of
    // the largest values whatever the part boundaries and the team size,
    // and NaN only when every element is NaN. Positions are set by hand.
    const float nan = std::nanf("");
    const std::ptrdiff_t n = 6'000'001;
    // x is filled with NaN if allNan is set and with -1 otherwise, then set overwrites single
    // positions; want is the winning index. The ties at 2,999,999 and 3,000,000 are neighbours
    // near the middle, where two parts may meet. In the third case -0.0 equals 0.0, so the earlier
    // -0.0 wins.
    const struct {
        const char* name;
        std::vector<std::pair<std::ptrdiff_t, float>> set;  // on a vector of -1
        bool allNan;
        std::ptrdiff_t want;
    } longCases[] = {
        {"ties in later parts", {{4'500'000, 3}, {2'999'999, 3}, {3'000'000, 3}, {5'999'999, 3}}, false, 2'999'999},
        {"NaN head, largest last", {{0, nan}, {1, nan}, {n - 1, 2}}, false, n - 1},
        {"negative zero first", {{10, -0.0f}, {n - 2, 0.0f}}, true, 10},
        {"all NaN", {}, true, 0},
    };
    // Kept so that it can be restored after the loop, because omp_set_num_threads stays in force
    // for whatever runs later on this thread.
    const int team = omp_get_max_threads();
    for (const auto& c : longCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(static_cast<std::size_t>(n), c.allNan ? nan : -1.0f);
        for (const auto& [at, value] : c.set) x[static_cast<std::size_t>(at)] = value;
        for (const int threads : {1, 7, team}) {
            omp_set_num_threads(threads);
            // Both outputs are reset for each team size, so a stale result from the previous run
            // cannot pass.
            float best = 0;
            std::ptrdiff_t at = -1;
            ASSERT_EQ(signal::maxIndex(x.data(), n, &best, &at), StsNoErr);
            EXPECT_EQ(at, c.want) << threads << " threads";
            // The bytes are compared because EXPECT_EQ would fail for a NaN result and could not
            // tell -0.0 from 0.0. The value must be the very element at the winning index.
            EXPECT_EQ(std::memcmp(&best, &x[static_cast<std::size_t>(c.want)], sizeof best), 0);
            ASSERT_EQ(signal::max(x.data(), n, &best), StsNoErr);
            EXPECT_EQ(std::memcmp(&best, &x[static_cast<std::size_t>(c.want)], sizeof best), 0);
        }
    }
    omp_set_num_threads(team);

    double d[4];
    EXPECT_EQ(signal::convert(v, d, 4), StsNoErr);
    EXPECT_EQ(d[2], -2.0);
    const double third = 1.0 / 3.0;
    float f = 0;
    EXPECT_EQ(signal::convert(&third, &f, 1), StsNoErr);
    EXPECT_EQ(f, 1.0f / 3.0f);  // round to nearest

    EXPECT_EQ(signal::fill(2.5, d, 4), StsNoErr);
    EXPECT_EQ(d[3], 2.5);
    // A negative length is an error, but a length of 0 succeeds even with a null pointer, so the
    // length decides before the pointer matters.
    EXPECT_EQ(signal::fill(1.0, d, -1), StsSizeErr);
    EXPECT_EQ(signal::fill<double>(1.0, nullptr, 0), StsNoErr);  // empty: nothing to touch

    // Zero of either sign is refused by the platform too, and d still holds 2.5 afterwards.
    EXPECT_EQ(signal::divideConstant(d, -0.0, d, 4), StsDivByZeroErr);
    EXPECT_EQ(d[0], 2.5);
    // Source and destination are the same array in both calls, and (2.5 + 1) * 2 = 7 shows that
    // the second works on the result of the first.
    EXPECT_EQ(signal::addConstant(d, 1.0, d, 4), StsNoErr);
    EXPECT_EQ(signal::multiplyConstant(d, 2.0, d, 4), StsNoErr);
    EXPECT_EQ(d[1], 7.0);

    double s = 0;
    EXPECT_EQ(signal::sum(d, 0, &s), StsSizeErr);
    double sd = 0;
    const double row[4] = {1, 2, 3, 4};
    EXPECT_EQ(signal::stdDev(row, 4, &sd), StsNoErr);
    EXPECT_NEAR(sd, std::sqrt(5.0 / 3.0), 1e-15);  // sample deviation
    // One element leaves n - 1 = 0 to divide by, so two are the least this routine accepts.
    EXPECT_EQ(signal::stdDev(row, 1, &sd), StsSizeErr);

    void* block = signal::mallocAligned(100);
    ASSERT_NE(block, nullptr);
    // The block starts on a 64-byte boundary. It is handed back through freeAligned, the
    // counterpart of mallocAligned, and not through free.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    signal::freeAligned(block);
}

TEST(PlatformBlas, LevelOne) {
    using namespace platform;
    const double x[5] = {1, -7, 3, 7, -2};
    // Indices count from 0. -7 at index 1 and 7 at index 3 have the same magnitude, and the
    // earlier one wins.
    EXPECT_EQ(blas::indexOfMaxAbs(5, x, 1), 1u);  // first of the largest magnitudes
    // An empty vector also returns 0, the same as a maximum in first place, so a caller has to
    // look at the length to tell them apart.
    EXPECT_EQ(blas::indexOfMaxAbs(0, x, 1), 0u);
    // An increment of 2 over three elements picks x[0], x[2] and x[4], that is 1, 3 and -2.
    EXPECT_EQ(blas::dot(3, x, 2, x, 2), 1.0 + 9.0 + 4.0);
    double y[3] = {0, 0, 0};
    blas::copy(3, x, 2, y, 1);
    EXPECT_EQ(y[2], -2.0);
    // The walk starts at x[4] and ends at x[0], so y becomes -2, 3, 1. The pointer passed is still
    // the start of the array.
    blas::copy(3, x, -2, y, 1);  // a negative increment walks backwards
    EXPECT_EQ(y[0], -2.0);
    EXPECT_EQ(y[2], 1.0);
    blas::scal(3, 2.0, y, 1);
    EXPECT_EQ(y[1], 6.0);
}

TEST(PlatformSmallMatrix, StridesAndStatuses) {
    using namespace platform;
    const float a[6] = {1, 2, 3, 4, 5, 6};
    float out[6] = {};
    // a is 3 x 2 (rows 3 elements apart), its transpose 2 x 3.
    EXPECT_EQ(matrix::transpose<float>(Plane<const float>{a, 3, 2, 3}, Plane<float>{out, 2, 3, 2}), StsNoErr);
    // Row 0 of the transpose is column 0 of a, so its second element is a[3] = 4.
    EXPECT_EQ(out[1], 4.0f);
    EXPECT_EQ(matrix::transpose<float>(Plane<const float>{a, 0, 2, 3}, Plane<float>{out, 2, 0, 2}), StsSizeErr);
    // The destination has the source's shape instead of the swapped one, which counts as a size
    // error although 6 elements would fit.
    EXPECT_EQ(matrix::transpose<float>(Plane<const float>{a, 3, 2, 3}, Plane<float>{out, 3, 2, 3}), StsSizeErr);
    // A step of 2 is shorter than a row of 3, so rows would overlap; this has its own status,
    // apart from the size error.
    EXPECT_EQ(matrix::transpose<float>(Plane<const float>{a, 3, 2, 2}, Plane<float>{out, 2, 3, 2}), StsStepErr);
    EXPECT_EQ(matrix::transpose<float>(Plane<const float>{nullptr, 3, 2, 3}, Plane<float>{out, 2, 3, 2}),
              StsNullPtrErr);
    // Strided sum of a column and strided add.
    float s = 0;
    // Starting at a[1] with stride 3 takes a[1] + a[4] = 2 + 5. A stride of 0 is refused below
    // instead of adding the same element twice.
    EXPECT_EQ(matrix::sum(a + 1, 3, 2, &s), StsNoErr);
    EXPECT_EQ(s, 7.0f);
    EXPECT_EQ(matrix::sum(a + 1, 0, 2, &s), StsStepErr);
    float col[2] = {10, 20};
    // The arguments are two sources with their strides, then the destination with its own, then
    // the count. col is both second source and destination: 3 + 10 = 13 and 6 + 20 = 26.
    EXPECT_EQ(matrix::add(a + 2, 3, col, 1, col, 1, 2), StsNoErr);
    EXPECT_EQ(col[1], 26.0f);
    // Rows are 3 apart in the source and 2 in the destination, so the third column is skipped and
    // out starts with 1, 2, 4, 5.
    EXPECT_EQ(matrix::copy<float>(Plane<const float>{a, 2, 2, 3}, Plane<float>{out, 2, 2, 2}), StsNoErr);
    EXPECT_EQ(out[2], 4.0f);
    // A B with A 3 x 2 and B 2 x 3 against the products written out.
    const float b[6] = {1, 0, -1, 2, 1, 0};
    float c[4] = {};
    EXPECT_EQ(matrix::multiply<float>(Plane<const float>{a, 3, 2, 3}, Plane<const float>{b, 2, 3, 2},
                                      Plane<float>{c, 2, 2, 2}),
              StsNoErr);
    EXPECT_EQ(c[0], 1 * 1 + 2 * -1 + 3 * 1);
    EXPECT_EQ(c[3], 4 * 0 + 5 * 2 + 6 * 0);
    // The destination is one column narrower than the 2 x 2 product, which is refused and not
    // filled in part.
    EXPECT_EQ(matrix::multiply<float>(Plane<const float>{a, 3, 2, 3}, Plane<const float>{b, 2, 3, 2},
                                      Plane<float>{c, 1, 2, 2}),
              StsSizeErr);
}

}  // namespace
