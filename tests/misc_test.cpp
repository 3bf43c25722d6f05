// Misc engine: circular shifts and centroids against NumPy/SciPy references
// (tools/misc_fixtures.py), row medians, fills and the complex conversion.

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// A negative shift travels as its two's-complement pattern.
Size shiftOf(long long x, long long y) {
    // A shift of -1 becomes 4294967295, and reading that pattern back as a signed 32-bit number
    // gives -1 again. Shifts beyond the 32-bit signed range would not survive the first cast.
    return {static_cast<unsigned int>(static_cast<std::int32_t>(x)), static_cast<unsigned int>(static_cast<std::int32_t>(y))};
}

template <typename T>
std::vector<T> as(const std::vector<double>& values) {
    // The range constructor converts element by element, so for float both source and expected
    // values are rounded in the same way. A shift only moves values, which is why the roll test
    // can compare exactly.
    return std::vector<T>(values.begin(), values.end());
}

template <typename T>
class MiscTest : public ::testing::Test {
protected:
    // The bundle has to stay declared before the engine pointer: members are initialised in
    // declaration order, and the pointer is obtained from the bundle. The fixture itself never
    // deletes the engine.
    IPPCalculationDelegate<T> bundle;
    IMiscEngine<T>* misc = bundle.getMiscEngine();
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MiscTest, Precisions);

TYPED_TEST(MiscTest, CircShiftMatchesNumpyRoll) {
    using T = TypeParam;
    int cases = 0;
    for (const FixtureCase& c : readFixtureCases("misc_roll.txt")) {
        const std::vector<double>& roll = c["roll"];
        // An ASSERT returns from the test, so a malformed record stops here before its four
        // numbers (width, height, shift in x, shift in y) are indexed.
        ASSERT_EQ(roll.size(), 4u) << c.name;
        const auto w = static_cast<unsigned int>(roll[0]), h = static_cast<unsigned int>(roll[1]);
        // The shifts go through a signed type because converting a negative double straight to
        // unsigned is undefined behaviour.
        const auto sx = static_cast<long long>(roll[2]), sy = static_cast<long long>(roll[3]);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " by (" << sx << ", " << sy << ")");
        const std::vector<T> source = as<T>(c["source"]);
        const std::vector<T> expected = as<T>(c["expected"]);
        ASSERT_EQ(source.size(), std::size_t(w) * h);
        const RawImage<T> input = imageOf(source, {w, h});
        const RawImage<T> shifted = this->misc->circShift(input, shiftOf(sx, sy));
        ASSERT_EQ(shifted.getSize(), (Size{w, h}));
        EXPECT_EQ(elements(shifted), expected);
        // The shift must return a new image and leave its input as it was.
        EXPECT_EQ(elements(input), source);
        ++cases;
    }
    // The exact count keeps the test from passing on an empty or shortened fixture file, where the
    // loop would check little or nothing.
    EXPECT_EQ(cases, 72);
}

TYPED_TEST(MiscTest, CircShiftHandExamples) {
    using T = TypeParam;
    const RawImage<T> five = row<T>({1, 2, 3, 4, 5});
    // The element at x moves to (x + 2) mod 5, so 1 lands at index 2 and the last two values wrap
    // round to the front.
    EXPECT_EQ(elements(this->misc->circShift(five, shiftOf(2, 0))), (std::vector<T>{4, 5, 1, 2, 3}));
    // This case tells signed from unsigned handling: 4294967295 mod 5 is 0 and would leave the row
    // unchanged, while -1 mod 5 has to act as a shift by 4.
    EXPECT_EQ(elements(this->misc->circShift(five, shiftOf(-1, 0))), (std::vector<T>{2, 3, 4, 5, 1}));
    EXPECT_EQ(elements(this->misc->circShift(five, shiftOf(7, 0))), (std::vector<T>{4, 5, 1, 2, 3}));
    // A vertical shift of a single row wraps onto itself, since 3 mod 1 is 0.
    EXPECT_EQ(elements(this->misc->circShift(five, shiftOf(0, 3))), (std::vector<T>{1, 2, 3, 4, 5}));
    const RawImage<T> column = imageOf<T>({1, 2, 3}, {1, 3});
    EXPECT_EQ(elements(this->misc->circShift(column, shiftOf(0, 1))), (std::vector<T>{3, 1, 2}));
}

TYPED_TEST(MiscTest, CircShiftRefusesAnImageWithAZeroSide) {
    using T = TypeParam;
    // Zero width, zero height and a default-constructed image are separate cases, because a check
    // of one side alone would let another through.
    for (const RawImage<T>& empty : {RawImage<T>(Size{0, 3}), RawImage<T>(Size{3, 0}), RawImage<T>()}) {
        const Status status = thrownStatus([&] { this->misc->circShift(empty, shiftOf(1, 1)); });
        EXPECT_EQ(status.title, "Incorrect parameters");
        // Searching backwards from position 0 can match only at position 0, so this tests that the
        // message starts with the method's name.
        EXPECT_EQ(status.message.rfind("circShift:", 0), 0u);
    }
}

// A header with a size but no channels has no width x height elements to read.
TYPED_TEST(MiscTest, ImagesWithoutTheirPlaneAreRefused) {
    using T = TypeParam;
    const RawImage<T> hollow(Size{4, 3}, 0u);
    // The calls are stored as functions so that each runs inside its own thrownStatus; one refusal
    // does not keep the remaining calls from being tried. They capture by reference and must not
    // outlive the image.
    const std::vector<std::function<void()>> calls{
        [&] { this->misc->circShift(hollow, Size{1, 1}); },
        [&] { this->misc->toComplex(hollow); },
        [&] { this->misc->rowMedians(hollow); },
        [&] { this->misc->centroid(hollow, true); },
        [&] { this->misc->centroid(hollow, false); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(thrownStatus(calls[i]).title, "Incorrect parameters");
    }
}

TYPED_TEST(MiscTest, BatchCircShiftShiftsEveryImageAlike) {
    using T = TypeParam;
    const BatchImage<T> batch(Size{2, 1}, {row<T>({1, 2, 3}), row<T>({4, 5, 6})});
    const BatchImage<T> shifted = this->misc->circShift(batch, shiftOf(1, 0));
    ASSERT_EQ(shifted.size, (Size{2, 1}));
    ASSERT_EQ(shifted.images.size(), 2u);
    EXPECT_EQ(elements(shifted.images[0]), (std::vector<T>{3, 1, 2}));
    EXPECT_EQ(elements(shifted.images[1]), (std::vector<T>{6, 4, 5}));
    EXPECT_EQ(elements(batch.images[0]), (std::vector<T>{1, 2, 3}));

    // The 2 x 2 grid calls for four images but the batch holds three, so the call is refused. The
    // 0 x 0 grid further down agrees with its empty list and gives an empty batch instead.
    const BatchImage<T> tooFew(Size{2, 2}, {row<T>({1}), row<T>({2}), row<T>({3})});
    const Status status = thrownStatus([&] { this->misc->circShift(tooFew, shiftOf(1, 0)); });
    EXPECT_EQ(status.title, "Incorrect parameters");
    EXPECT_EQ(status.message.rfind("circShift:", 0), 0u);
    const BatchImage<T> none(Size{0, 0}, std::vector<RawImage<T>>{});
    EXPECT_TRUE(this->misc->circShift(none, shiftOf(1, 0)).images.empty());
}

TYPED_TEST(MiscTest, CentroidMatchesScipyCenterOfMass) {
    using T = TypeParam;
    // The tolerance is relative, as it is multiplied by the expected coordinate below: for float,
    // a centroid at 100 may be off by 0.002.
    const double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-12;
    int cases = 0;
    for (const FixtureCase& f : readFixtureCases("misc_centroid.txt")) {
        const std::vector<double>& p = f["params"];
        ASSERT_EQ(p.size(), 5u) << f.name;
        const auto w = static_cast<unsigned int>(p[0]), h = static_cast<unsigned int>(p[1]);
        const int binarize = static_cast<int>(p[2]);
        const double cx = p[3], cy = p[4];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " binarize " << binarize);
        const std::vector<double>& values = f["image"];
        ASSERT_EQ(values.size(), std::size_t(w) * h);
        const RawImage<T> input = imageOf(as<T>(values), {w, h});
        const GeneralSize<T> c = this->misc->centroid(input, binarize != 0);
        EXPECT_NEAR(c.first, cx, tolerance * cx);
        EXPECT_NEAR(c.second, cy, tolerance * cy);
        ++cases;
    }
    // Only a lower bound is set here, so fixture cases can be added without touching the test.
    EXPECT_GE(cases, 8);
}

TYPED_TEST(MiscTest, CentroidHandExamples) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    // Coordinates count from 1, x first: the lone pixel at index 2 sits in column 3 of row 1.
    const RawImage<T> dot = imageOf<T>({0, 0, 1, 0, 0, 0, 0, 0, 0}, {3, 3});
    GeneralSize<T> c = this->misc->centroid(dot, false);
    EXPECT_NEAR(c.first, 3, tolerance);
    EXPECT_NEAR(c.second, 1, tolerance);

    // The total is 2.5, so x = (0.5 * 2 + 2 * 1) / 2.5 = 1.2 and y = (0.5 * 1 + 2 * 2) / 2.5 =
    // 1.8. Binarized, both pixels weigh the same and the centroid falls midway, at 1.5 in each
    // direction.
    const RawImage<T> square = imageOf<T>({0, T(0.5), 2, 0}, {2, 2});
    c = this->misc->centroid(square, false);
    EXPECT_NEAR(c.first, 1.2, 2 * tolerance);
    EXPECT_NEAR(c.second, 1.8, 2 * tolerance);
    c = this->misc->centroid(square, true);
    EXPECT_NEAR(c.first, 1.5, tolerance);
    EXPECT_NEAR(c.second, 1.5, tolerance);

    // With no mass there is nothing to divide by; the result is (0, 0), which cannot be mistaken
    // for a pixel position because those start at 1.
    const RawImage<T> zeros(Size{4, 3}, T(0));
    for (const bool binarize : {false, true}) {
        c = this->misc->centroid(zeros, binarize);
        EXPECT_EQ(c.first, T(0));
        EXPECT_EQ(c.second, T(0));
    }
}

TYPED_TEST(MiscTest, RowMedians) {
    using T = TypeParam;
    // An even row takes the mean of its two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and
    // gives (2 + 3) / 2 = 2.5.
    const std::vector<std::pair<std::vector<T>, T>> rows{
        {{3, 1, 2}, T(2)}, {{4, 1, 3, 2}, T(2.5)}, {{5}, T(5)}, {{5, 1, 4, 2, 3}, T(3)}};
    for (const auto& [values, median] : rows) {
        const RawImage<T> medians = this->misc->rowMedians(row(values));
        ASSERT_EQ(medians.getSize(), (Size{1, 1}));
        EXPECT_EQ(medians.data()[0], median);
    }
    // The result is one column wide with a value per row: 3, 1, 2 gives 2 and 9, 7, 8 gives 8.
    const RawImage<T> twoRows = this->misc->rowMedians(imageOf<T>({3, 1, 2, 9, 7, 8}, {3, 2}));
    EXPECT_EQ(twoRows.getSize(), (Size{1, 2}));
    EXPECT_EQ(elements(twoRows), (std::vector<T>{2, 8}));
    // The even mean is formed in double: the single-precision engine does not overflow.
    if constexpr (std::is_same_v<T, float>) {
        // Added in float, the two maxima would give infinity; in double the sum fits and halves
        // back to exactly the same value.
        const T big = std::numeric_limits<T>::max();
        EXPECT_EQ(this->misc->rowMedians(row<T>({big, big})).data()[0], big);
    }

    const Status status = thrownStatus([&] { this->misc->rowMedians(RawImage<T>(Size{0, 2})); });
    EXPECT_EQ(status.title, "Incorrect parameters");
    EXPECT_EQ(status.message.rfind("rowMedians:", 0), 0u);
}

TYPED_TEST(MiscTest, FillsAndComplexConversion) {
    using T = TypeParam;
    const RawImage<T> sevens = this->misc->createFilled({3, 2}, T(7));
    EXPECT_EQ(sevens.getSize(), (Size{3, 2}));
    EXPECT_EQ(sevens.getChannels(), 1u);
    EXPECT_EQ(elements(sevens), std::vector<T>(6, T(7)));
    EXPECT_EQ(elements(this->misc->createFilled({2, 2}, T(0))), std::vector<T>(4, T(0)));

    std::vector<T> buffer{1, 1, 1, 1};
    // The fourth element lies beyond the count and must keep its 1.
    this->misc->fill(buffer.data(), 3, T(9));
    EXPECT_EQ(buffer, (std::vector<T>{9, 9, 9, 1}));
    // A zero or negative count writes nothing, so even a null pointer is accepted along with one.
    this->misc->fill(buffer.data(), 0, T(5));
    this->misc->fill(buffer.data(), -2, T(5));
    this->misc->fill(nullptr, -2, T(5));
    EXPECT_EQ(buffer, (std::vector<T>{9, 9, 9, 1}));

    const RawImage<Complex<T>> z = this->misc->toComplex(row<T>({T(1.5), T(-2)}));
    ASSERT_EQ(z.getSize(), (Size{2, 1}));
    EXPECT_EQ(z.data()[0].re, T(1.5));
    EXPECT_EQ(z.data()[0].im, T(0));
    EXPECT_EQ(z.data()[1].re, T(-2));
    EXPECT_EQ(z.data()[1].im, T(0));
}

// The tile-parallel engine's workers share the hardware threads among their
// OpenMP loops: one each when every thread has a worker, the rest divided when
// the grid or the memory budget of large tiles allows fewer workers. Kept out
// of parallel_test, which is also built under ThreadSanitizer without OpenMP work.
TEST(ParallelWorkersTest, WorkersShareTheThreadsTheyLeaveToTheirLoops) {
    // The count is fixed at 12 before the bundle is created, so the expected shares do not depend
    // on the machine running the test.
    platform::setHardwareThreadCountFunction([]() -> unsigned int { return 12; });
    IPPCalculationDelegate<float> bundle;
    struct Case {
        Size grid, tile;
        // The expected share is 12 divided by the number of workers, rounded down: 64 tiles occupy
        // 12 workers with 1 thread each, 3 tiles give 4, 5 tiles give 2, and a single worker keeps
        // all 12.
        int loopThreads;
    };
    // 4096 x 4096 floats: one job is estimated above the 512 MiB of a run, so one worker.
    const Case cases[] = {{{8, 8}, {1, 1}, 1}, {{3, 1}, {1, 1}, 4}, {{5, 1}, {1, 1}, 2}, {{2, 2}, {4096, 4096}, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.grid.first << "x" << c.grid.second << " tiles of " << c.tile.first);
        // Producers run on several workers at once, so inserting into the shared set needs the
        // lock.
        std::mutex seenMutex;
        std::set<int> seen;
        CroppingTileProducer<float> producer = [&](const Size&, TileCropper<float>) {
            std::lock_guard<std::mutex> lock(seenMutex);
            // OpenMP keeps this setting per thread, so it has to be read inside the producer, on
            // the worker itself.
            seen.insert(omp_get_max_threads());
            return RawImage<float>(Size{1, 1}, 0.f);
        };
        TileConsumer<float> consumer = [](const RawImage<float>&, const Size&) {};
        bundle.getParallelEngine()->runParallel(producer, consumer, c.grid, c.tile, c.tile);
        // Comparing the whole set demands that every producer call saw the same share. As an
        // EXPECT, a mismatch still lets the test go on to withdraw the thread count override.
        EXPECT_EQ(seen, std::set<int>{c.loopThreads});
    }
    platform::setHardwareThreadCountFunction(nullptr);
}

// The threads of a parallel run and the parts of a parallel loop take the
// transform split limit of the thread that started them.
TEST(ParallelWorkersTest, WorkersAndLoopPartsInheritTheTransformSplitLimit) {
    IPPCalculationDelegate<float> bundle;
    // The limit needs a named object that lives to the end of the test; a temporary would be gone
    // before the runs start.
    const platform::fft::SplitAbove split(12345);
    std::mutex seenMutex;
    std::set<unsigned long long> seen;
    auto note = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.insert(platform::fft::splitAbove());
    };
    CroppingTileProducer<float> producer = [&](const Size&, TileCropper<float>) {
        note();
        return RawImage<float>(Size{1, 1}, 0.f);
    };
    TileConsumer<float> consumer = [](const RawImage<float>&, const Size&) {};
    bundle.getParallelEngine()->runParallel(producer, consumer, Size{4, 4}, Size{1, 1}, Size{1, 1});
    // The lock is released when note returns, so the sleep does not hold up the other parts.
    platform::runParts(8, [&](unsigned int) {
        note();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that helpers take parts too
    });
    // Both runs record into one set, so a single thread with a different limit would add a second
    // element and fail the comparison.
    EXPECT_EQ(seen, std::set<unsigned long long>{12345});
}

// A scoped loop share holds while it lives and gives back the share the
// thread had, also when an exception leaves its scope.
TEST(ParallelWorkersTest, ScopedLoopShareRestoresThePreviousShare) {
    const int start = omp_get_max_threads();
    // A share of 3 is set first, so that restoring the previous share can be told apart from
    // falling back to a default.
    platform::useOpenMPThreads(3);
    {
        const platform::LoopThreads all(7);
        EXPECT_EQ(omp_get_max_threads(), 7);
    }
    EXPECT_EQ(omp_get_max_threads(), 3);
    try {
        // Unwinding destroys this object before the handler is entered, so the share is already
        // back at 3 when the test continues.
        const platform::LoopThreads one(1);
        EXPECT_EQ(omp_get_max_threads(), 1);
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(omp_get_max_threads(), 3);
    // The setting belongs to the thread running the tests and would otherwise carry over into
    // later ones.
    omp_set_num_threads(start);
}

}  // namespace
