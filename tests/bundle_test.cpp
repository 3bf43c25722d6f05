/*
 * Checks, for float and for double, that a calculation bundle holds its fifteen engines as
 * distinct parts of itself. One helper flattens the getters' results into a vector of addresses,
 * so whole bundles can be compared in getter order. The tests compare such vectors from repeated
 * calls, from two bundles alive together and from before and after the hooks. The last test
 * deletes a bundle through a pointer to its interface.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Plugin/IPPCalculationDelegate.h"

namespace {

template <typename T>
class BundleTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BundleTest, Precisions);

// The fifteen getters' results as untyped addresses, in getter order.
template <typename T>
std::vector<const void*> engines(ICalculationStepsDelegate<T>& b) {
    // The position in this list is the number printed as the getter when two bundles are compared.
    return {b.getFilterEngine(),  b.getMathEngine(),    b.getParallelEngine(), b.getCacheEngine(),
            b.getImageEngine(),   b.getSolveEngine(),   b.getFourierEngine(),  b.getResizeEngine(),
            b.getPatchEngine(),   b.getWindowsEngine(), b.getMaskEngine(),     b.getSortEngine(),
            b.getMiscEngine(),    b.getOlamatEngine(),   b.getDeconvolutionEngine()};
}

TYPED_TEST(BundleTest, GettersReturnTheSameEnginesEveryTime) {
    using T = TypeParam;
    IPPCalculationDelegate<T> bundle;
    const std::vector<const void*> first = engines<T>(bundle);
    EXPECT_EQ(engines<T>(bundle), first);
    EXPECT_EQ(bundle.getCacheEngine(), bundle.getCacheEngine());

    // Fifteen distinct engines, none null, all inside the bundle object.
    const std::set<const void*> distinct(first.begin(), first.end());
    // The set drops repeated addresses, so two getters sharing one engine would leave 14 entries
    // against 15.
    EXPECT_EQ(distinct.size(), first.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(&bundle);
    const auto* end = begin + sizeof(bundle);
    for (const void* engine : first) {
        ASSERT_NE(engine, nullptr);
        EXPECT_GE(static_cast<const unsigned char*>(engine), begin);
        EXPECT_LT(static_cast<const unsigned char*>(engine), end);
    }
}

TYPED_TEST(BundleTest, TwoBundlesHaveDistinctEngines) {
    using T = TypeParam;
    // Both bundles must be alive at once, because the address of a destroyed one could be used
    // again.
    IPPCalculationDelegate<T> a;
    IPPCalculationDelegate<T> b;
    EXPECT_NE(a.getCacheEngine(), b.getCacheEngine());
    const std::vector<const void*> ea = engines<T>(a), eb = engines<T>(b);
    for (std::size_t i = 0; i < ea.size(); ++i) EXPECT_NE(ea[i], eb[i]) << "getter " << i;
}

TYPED_TEST(BundleTest, HooksChangeNothing) {
    using T = TypeParam;
    IPPCalculationDelegate<T> bundle;
    const std::vector<const void*> before = engines<T>(bundle);
    for (const unsigned int value : {0u, 1u, 0xFFFFFFFFu}) {
        bundle.hook1(value);
        bundle.hook2(value);
        bundle.hook3(value);
    }
    EXPECT_EQ(engines<T>(bundle), before);
}

TYPED_TEST(BundleTest, DeletedThroughTheInterface) {
    using T = TypeParam;
    // Deleting a derived object through a base pointer needs a virtual destructor in the
    // interface.
    std::unique_ptr<ICalculationStepsDelegate<T>> bundle(new IPPCalculationDelegate<T>());
    EXPECT_NE(bundle->getMathEngine(), nullptr);
    bundle.reset();  // the sanitizer builds check that every member goes with it
}

}  // namespace
