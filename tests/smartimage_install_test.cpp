// Installation of the process-wide SmartImage engines. Each scenario needs a
// process in which nothing was installed yet, so each runs as a death test in
// the "threadsafe" style: the test program is started again for the scenario,
// and the scenario's exit code says whether its checks held.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        ++failures;
    }
}

// True when the call throws the installation Status.
bool throwsNotInstalled(const std::function<void()>& call) {
    try {
        call();
    } catch (const Status& s) {
        return s.isError && s.title == "Calculation error occurred" &&
               s.message == "Calculation delegate was not set for SmartImage" && s.code == 0;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void finish() { std::exit(failures == 0 ? 0 : 1); }

template <typename R>
void checkNothingInstalled() {
    using Real = SmartImage<R>;
    using Cplx = SmartImage<Complex<R>>;
    const RawImage<R> raw(Size(3, 2), R(1));
    const RawImage<Complex<R>> spectrum(Size(3, 2));

    // Values without engines: default construction, copies, image, size, conjugate.
    Real empty;
    Real copy(empty);
    copy = empty;
    check(empty.getSize() == Size(0, 0), "default size");
    check(empty.image().isEmpty(), "default image");
    check(empty.conjugate().getSize() == Size(0, 0), "conjugate of default");
    Cplx emptyComplex;
    check(emptyComplex.conjugate().image().isEmpty(), "complex default");

    // Everything that touches an engine throws the installation Status.
    const long shares = raw.block().use_count();
    check(throwsNotInstalled([&] { Real a(raw); }), "constructor from an image");
    check(raw.block().use_count() == shares, "the refused constructor gives its copy of the image back");
    check(throwsNotInstalled([&] { makeSmartImage(raw); }), "makeSmartImage");
    check(throwsNotInstalled([&] { Real a(Size(2, 2), R(3)); }), "filled constructor");
    check(throwsNotInstalled([&] { Cplx c(spectrum); }), "complex constructor");
    check(throwsNotInstalled([&] { empty + empty; }), "operator+");
    check(throwsNotInstalled([&] { empty *= R(2); }), "operator*= scalar");
    check(throwsNotInstalled([&] { empty.fft(Size(4, 4)); }), "fft");
    check(throwsNotInstalled([&] { empty.maxAbs(); }), "maxAbs");
    check(throwsNotInstalled([&] { empty.gaussianFilter(3, R(1)); }), "gaussianFilter");
    check(throwsNotInstalled([&] { emptyComplex * emptyComplex.conjugate(); }), "complex product");
    check(throwsNotInstalled([&] { emptyComplex.ifft(Size(4, 4)); }), "ifft");
}

// The engines work: a sum computed by the installed math engine.
template <typename R>
bool engineWorks() {
    try {
        const SmartImage<R> a(RawImage<R>(Size(2, 2), R(1.5)));
        const SmartImage<R> sum = a + a;
        const R* p = sum.image().data();
        return p[0] == R(3) && p[3] == R(3);
    } catch (...) {
        return false;
    }
}

void scenarioBeforeInstallation() {
    checkNothingInstalled<float>();
    checkNothingInstalled<double>();
    finish();
}

void scenarioDoubleLeavesFloatUnset() {
    auto* bundle = new IPPCalculationDelegate<double>();
    SmartImage<double>::setCalculationDelegate(bundle);
    SmartImage<Complex<double>>::setCalculationDelegate(bundle);
    check(engineWorks<double>(), "double engines after installation");
    check(!throwsNotInstalled([] { SmartImage<Complex<double>> c(RawImage<Complex<double>>(Size(2, 2))); }),
          "complex double after installation");
    checkNothingInstalled<float>();
    delete bundle;
    finish();
}

void scenarioDeletingTheBundleClearsTheEngines() {
    // One bundle: deleting it makes the operators throw again.
    auto* first = new IPPCalculationDelegate<float>();
    SmartImage<float>::setCalculationDelegate(first);
    SmartImage<Complex<float>>::setCalculationDelegate(first);
    check(engineWorks<float>(), "float engines after installation");
    SmartImage<float> kept(RawImage<float>(Size(2, 2), 1.0f));
    delete first;
    checkNothingInstalled<float>();
    check(throwsNotInstalled([&] { kept + kept; }), "operator of a value built before the deletion");

    // Two bundles: deleting one that is no longer installed leaves the
    // installed one in place.
    auto* a = new IPPCalculationDelegate<float>();
    auto* b = new IPPCalculationDelegate<float>();
    SmartImage<float>::setCalculationDelegate(a);
    SmartImage<Complex<float>>::setCalculationDelegate(a);
    SmartImage<float>::setCalculationDelegate(b);
    SmartImage<Complex<float>>::setCalculationDelegate(b);
    delete a;
    check(engineWorks<float>(), "second bundle still installed");
    delete b;
    checkNothingInstalled<float>();

    // A bundle of the other precision does not touch these pointers.
    auto* other = new IPPCalculationDelegate<double>();
    auto* again = new IPPCalculationDelegate<float>();
    SmartImage<float>::setCalculationDelegate(again);
    SmartImage<Complex<float>>::setCalculationDelegate(again);
    delete other;
    check(engineWorks<float>(), "float engines survive a double bundle's deletion");
    delete again;
    finish();
}

class SmartImageInstall : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SmartImageInstall, OperatorsThrowBeforeAnyInstallation) {
    EXPECT_EXIT(scenarioBeforeInstallation(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SmartImageInstall, InstallingDoubleLeavesFloatUnset) {
    EXPECT_EXIT(scenarioDoubleLeavesFloatUnset(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SmartImageInstall, DeletingTheBundleMakesOperatorsThrowAgain) {
    EXPECT_EXIT(scenarioDeletingTheBundleClearsTheEngines(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
