#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Calculation/CameraResponseCalculator.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Bundle.h"
#include "support/TestSupport.h"
#include "Types/SmartImage.h"

namespace {

using Size = GeneralSize<unsigned int>;

template <typename T>
class CameraResponseTest : public ::testing::Test {
protected:
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CameraResponseTest, Precisions);

// f(p) = p - ln(1 + exp(50 (p - 1))) / 50 and f'(p) = 1 / (1 + exp(50 (p - 1))),
// at hand-checked points; the tolerance is a few units in the last place of T.
struct ResponseCase {
    double p, responseFloat, responseDouble, derivative;
};

TYPED_TEST(CameraResponseTest, ResponseAndDerivativeValues) {
    using T = TypeParam;
    const std::vector<ResponseCase> cases = {
        {0.0, 0.0, 0.0, 1.0},
        {0.5, 0.5, 0.49999999999972224, 0.999999999986112},
        {0.9, 0.89986569, 0.8998656930302177, 0.9933071490757153},
        {1.0, 0.98613703, 0.9861370563888011, 0.5},
        {1.1, 0.99986569, 0.9998656930302177, 0.006692850924284827},
        {2.0, 1.0, 1.0, 1.9287498479639176e-22},
    };
    std::vector<T> p;
    for (const ResponseCase& c : cases) p.push_back(static_cast<T>(c.p));
    const RawImage<T> reference = row(p);
    CameraResponseCalculator<T> calculator(installedBundle<T>(), reference);

    const RawImage<T> response = calculator.applyResponse();
    RawImage<T> g = row(std::vector<T>(p.size(), T(2)));
    const RawImage<T> weighted = calculator.applyDerivative(g);
    ASSERT_EQ(response.getSize(), reference.getSize());
    const double eps = std::numeric_limits<T>::epsilon();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "p = " << cases[i].p);
        // The documented values (eight digits; p itself is rounded to T).
        const double f = std::is_same_v<T, float> ? cases[i].responseFloat : cases[i].responseDouble;
        const double digits = std::is_same_v<T, float> ? 2e-6 : 1e-8;
        EXPECT_NEAR(response.data()[i], f, digits);
        EXPECT_NEAR(weighted.data()[i], 2 * cases[i].derivative, 2 * digits * cases[i].derivative);
        // The closed form at the stored p, in long double: a few units in T's last place.
        const long double pt = p[i];
        const long double e = std::exp(50.0L * (pt - 1.0L));
        EXPECT_NEAR(response.data()[i], static_cast<double>(pt - std::log1p(e) / 50.0L), 4 * eps);
        const double exact = static_cast<double>(2.0L / (1.0L + e));
        EXPECT_NEAR(weighted.data()[i], exact, 4 * eps * exact);
    }
    // f(0) = 0 and f(2) = 1 exactly: exp(-50) and the lost ln term vanish in T.
    EXPECT_EQ(response.data()[0], T(0));
    EXPECT_EQ(response.data()[5], T(1));
    // The reference keeps its values.
    EXPECT_EQ(elements(reference), p);
}

TYPED_TEST(CameraResponseTest, DerivativeIsWrittenIntoTheArgument) {
    using T = TypeParam;
    const RawImage<T> reference = row<T>({1, 0, 1});
    CameraResponseCalculator<T> calculator(installedBundle<T>(), reference);
    RawImage<T> g = row<T>({3, -4, 0});
    const RawImage<T> callerView = g;
    const RawImage<T> result = calculator.applyDerivative(g);
    EXPECT_TRUE(result.sharesBlockWith(callerView));
    EXPECT_EQ(elements(callerView), (std::vector<T>{T(1.5), T(-4), T(0)}));
}

TYPED_TEST(CameraResponseTest, OverflowingExponential) {
    using T = TypeParam;
    // Beyond about 2.77 (float) or 15.2 (double) D is infinite: f is minus
    // infinity and the weighted gradient 0.
    const T p = std::is_same_v<T, float> ? T(3) : T(16);
    CameraResponseCalculator<T> calculator(installedBundle<T>(), row<T>({p}));
    const RawImage<T> response = calculator.applyResponse();
    EXPECT_TRUE(std::isinf(response.data()[0]) && response.data()[0] < 0);
    EXPECT_EQ(calculator.applyDerivative(row<T>({T(5)})).data()[0], T(0));
}

TYPED_TEST(CameraResponseTest, DerivativeOfAnotherSizeIsRefused) {
    using T = TypeParam;
    CameraResponseCalculator<T> calculator(installedBundle<T>(), row<T>({1, 1}));
    RawImage<T> g = row<T>({1, 1, 1});
    expectStatus([&] { calculator.applyDerivative(g); }, "Incorrect parameters",
                 "divide: arguments must have the same size");
    EXPECT_EQ(elements(g), (std::vector<T>{1, 1, 1}));
}

}  // namespace
