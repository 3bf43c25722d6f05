// Fourier engine: FFT-friendly size lookup, real 2-D transforms against NumPy
// references, scaling, the untouched spectrum and concurrent use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Calculation/IPPFourierEngine.h"
#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The file is read on the first call and kept in a function-local static, which C++ initialises
// once even when threads race for it. The map lives until the process ends, so references into it
// stay valid in any test.
const std::map<std::string, std::vector<double>>& fixture() {
    static const auto arrays = readFixture("fourier_fft.txt");
    return arrays;
}

// Uses find() because the map is const and operator[] would need to insert. A misspelt name
// therefore throws with the name in the message, where an empty array would let a comparison loop
// pass without checking anything.
const std::vector<double>& array(const std::string& name) {
    const auto it = fixture().find(name);
    if (it == fixture().end()) throw std::runtime_error("missing fixture array " + name);
    return it->second;
}

// Turns interleaved pairs into complex elements: values 2i and 2i + 1 become the real and
// imaginary part of element i. The loop is bounded by the values and not by the size, so the size
// has to cover at least half as many elements as there are values.
template <typename T>
RawImage<Complex<T>> spectrumOf(const std::vector<double>& values, Size size) {
    RawImage<Complex<T>> spectrum(size);
    for (std::size_t i = 0; i < values.size() / 2; ++i)
        spectrum.data()[i] = {static_cast<T>(values[2 * i]), static_cast<T>(values[2 * i + 1])};
    return spectrum;
}

// Repeatable noise in [-1, 1): the same size and seed give the same image on every run. The
// generator relies on unsigned arithmetic wrapping modulo 2^32.
template <typename T>
RawImage<T> randomImage(Size size, unsigned int seed) {
    RawImage<T> image(size);
    unsigned int state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < image.planeSize(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state are mapped to steps of 2^-23: 0 gives -1, 2^23 gives 0 and
        // 2^24 - 1 gives 1 - 2^-23. Each of these values is exact in float too, so both precisions
        // get the same image from one seed.
        image.data()[i] = static_cast<T>((state >> 8) / double(1u << 24) * 2.0 - 1.0);
    }
    return image;
}

// ---- size lookup ------------------------------------------------------------

bool smooth13(unsigned int n) {
    // Divides out each allowed prime until none is left, so only a product of them ends at 1: 208
    // = 2^4 * 13 does, 201 = 3 * 67 stops at 67. The argument must not be 0, which every prime
    // divides and the inner loop would never leave.
    for (unsigned int p : {2u, 3u, 5u, 7u, 11u, 13u})
        while (n % p == 0) n /= p;
    return n == 1;
}

TEST(FFTSizeTable, MatchesTheLengthsWithPrimeFactorsUpTo13) {
    // The expected table is rebuilt by brute force from the definition, so it does not depend on
    // the lookup code being tested.
    std::vector<unsigned int> expected;
    for (unsigned int n = 200; n <= 1980; ++n)
        if (smooth13(n)) expected.push_back(n);
    // Both lengths are asserted, not merely expected, since the loop after them reads 248 entries
    // from each array.
    ASSERT_EQ(expected.size(), 248u);
    ASSERT_EQ(fftSizeTableLength, 248u);
    for (unsigned int i = 0; i < 248; ++i) EXPECT_EQ(fftSizeTable[i], expected[i]) << "position " << i;

    ASSERT_EQ(fftSizeIndexLength, 36u);
    // Band k starts at length 200 + 50k, and its index entry is the position of the first table
    // length at or above that start. The last band starts at 1950, still below the final entry
    // 1980, so the inner search stops inside the vector.
    for (unsigned int k = 0; k < 36; ++k) {
        unsigned int first = 0;
        while (expected[first] < 200 + 50 * k) ++first;
        EXPECT_EQ(fftSizeIndex[k], first) << "band " << k;
    }
}

TEST(FFTSizeTable, Lookups) {
    // Lengths outside 200..1980 come back unchanged, even from the even lookup: 199 stays 199.
    // Inside the range the two lookups can differ: 225 = 3^2 * 5^2 is already a table length,
    // while the next even one is 234 = 2 * 3^2 * 13.
    const struct {
        unsigned int n, next, nextEven;
    } cases[] = {
        {0, 0, 0},          {199, 199, 199},     {200, 200, 200},     {201, 208, 208},     {225, 225, 234},
        {243, 243, 250},    {249, 250, 250},     {1979, 1980, 1980},  {1980, 1980, 1980},  {1981, 1981, 1981},
        {5000, 5000, 5000}, {4294967295u, 4294967295u, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(nextFFTSize(c.n), c.next);
        EXPECT_EQ(nextEvenFFTSize(c.n), c.nextEven);
    }
    // Every length of the range against a plain search of the table.
    for (unsigned int n = 200; n <= 1980; ++n) {
        // Both searches end at 1980 = 2^2 * 3^2 * 5 * 11 at the latest, as it is even and has only
        // allowed factors.
        unsigned int next = n, nextEven = n;
        while (!smooth13(next)) ++next;
        while (!smooth13(nextEven) || nextEven % 2 != 0) ++nextEven;
        ASSERT_EQ(nextFFTSize(n), next) << n;
        ASSERT_EQ(nextEvenFFTSize(n), nextEven) << n;
    }
    EXPECT_TRUE(isFFTSizeInTable(200));
    EXPECT_TRUE(isFFTSizeInTable(1980));
    EXPECT_FALSE(isFFTSizeInTable(199));
    EXPECT_FALSE(isFFTSizeInTable(1981));

    // The engine asks for an even length along the width only: 225 x 225 becomes 234 x 225. In the
    // second case 100 and 3000 both lie outside the table and are kept.
    IPPFourierEngine<float> engine;
    EXPECT_EQ(engine.optimalFFTSize(Size(225, 225)), Size(234, 225));
    EXPECT_EQ(engine.optimalFFTSize(Size(100, 3000)), Size(100, 3000));
    EXPECT_EQ(optimalFFTSize(Size(201, 201)), Size(208, 208));
}

// ---- transforms ---------------------------------------------------------------

template <typename T>
class FourierTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees an engine used by
    // another one.
    IPPFourierEngine<T> engine;
    // Single precision: inputs of magnitude 1 and sums of up to ~60 terms.
    static constexpr double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-12;
    // A wave image of `size` in the split form (see the test below).
    void expectClosedFormOnAnyThreadCount(const Size& size);
};
using Precisions = ::testing::Types<float, double>;
// Every TYPED_TEST below runs once per listed precision. The fixture is a dependent base class
// there, which is why its members are reached through this->.
TYPED_TEST_SUITE(FourierTest, Precisions);

TYPED_TEST(FourierTest, ForwardMatchesNumPy) {
    using T = TypeParam;
    for (const char* name : {"odd", "even", "padded", "cropped", "mixed"}) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string("forward.") + name;
        // Four numbers: image width and height, then transform width and height. Where the two
        // sizes differ, the engine has to pad or crop.
        const std::vector<double>& shape = array(prefix + ".shape");
        const Size imageSize(static_cast<unsigned int>(shape[0]), static_cast<unsigned int>(shape[1]));
        const Size size(static_cast<unsigned int>(shape[2]), static_cast<unsigned int>(shape[3]));
        const RawImage<T> image = makeImage<T>(imageSize.first, imageSize.second, array(prefix + ".image"));
        // The copy is held in double, which represents every float exactly, so the comparison at
        // the end of the loop is exact in both precisions.
        const std::vector<double> before(image.data(), image.data() + image.planeSize());

        const RawImage<Complex<T>> spectrum = this->engine.forwardFFT(image, size);
        // The spectrum of a real image is conjugate symmetric, so only width / 2 + 1 columns are
        // stored: 2 for width 3, 3 for width 4. All rows are kept.
        ASSERT_EQ(spectrum.getSize(), Size(size.first / 2 + 1, size.second));
        EXPECT_EQ(spectrum.getChannels(), 1u);
        const std::vector<double>& expected = array(prefix + ".spectrum");
        // The reference holds two numbers per element; asserting this first keeps the indexing
        // below within the array.
        ASSERT_EQ(expected.size(), 2 * spectrum.planeSize());
        for (std::size_t i = 0; i < spectrum.planeSize(); ++i) {
            EXPECT_NEAR(spectrum.data()[i].re, expected[2 * i], this->tolerance) << i;
            EXPECT_NEAR(spectrum.data()[i].im, expected[2 * i + 1], this->tolerance) << i;
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.data())) << "input changed";
    }
}

TYPED_TEST(FourierTest, BackwardMatchesNumPyAndLeavesTheSpectrum) {
    using T = TypeParam;
    for (const char* name : {"odd", "even"}) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string("backward.") + name;
        const std::vector<double>& shape = array(prefix + ".shape");
        const Size size(static_cast<unsigned int>(shape[0]), static_cast<unsigned int>(shape[1]));
        // The transform width must be passed separately to the inverse, because half a spectrum
        // does not determine it: widths 2 and 3 both have 2 columns.
        const RawImage<Complex<T>> spectrum = spectrumOf<T>(array(prefix + ".spectrum"), Size(size.first / 2 + 1, size.second));
        std::vector<Complex<T>> before(spectrum.data(), spectrum.data() + spectrum.planeSize());

        const RawImage<T> image = this->engine.backwardFFT(spectrum, size);
        ASSERT_EQ(image.getSize(), size);
        const std::vector<double>& expected = array(prefix + ".image");
        for (std::size_t i = 0; i < image.planeSize(); ++i)
            EXPECT_NEAR(image.data()[i], expected[i], this->tolerance) << i;
        // Compared byte by byte, so even a change of sign on a zero would count.
        EXPECT_EQ(std::memcmp(before.data(), spectrum.data(), before.size() * sizeof(Complex<T>)), 0)
            << "the spectrum was changed";
    }
}

TYPED_TEST(FourierTest, BackwardOfForwardIsTheImage) {
    using T = TypeParam;
    // Covers a single element, a single row, and both odd and even widths, for which the last
    // stored column has a different meaning.
    for (const Size size : {Size(1, 1), Size(3, 2), Size(15, 9), Size(16, 10), Size(225, 7), Size(64, 1)}) {
        SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
        const RawImage<T> image = randomImage<T>(size, size.first * 31 + size.second);
        const RawImage<T> back = this->engine.backwardFFT(this->engine.forwardFFT(image, size), size);
        ASSERT_EQ(back.getSize(), size);
        // Passing requires the engine's inverse to divide by the number of elements. The bound is
        // ten times the one-way tolerance, since rounding from both transforms adds up.
        for (std::size_t i = 0; i < image.planeSize(); ++i)
            ASSERT_NEAR(back.data()[i], image.data()[i], 10 * this->tolerance) << i;
    }
}

TYPED_TEST(FourierTest, PaddingAndCroppingOfASmallImage) {
    using T = TypeParam;
    const T values[] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const RawImage<T> image(values, Size(3, 2));

    const RawImage<Complex<T>> same = this->engine.forwardFFT(image, Size(3, 2));
    EXPECT_EQ(same.getSize(), Size(2, 2));
    EXPECT_NEAR(same.data()[0].re, 21, this->tolerance);  // element (0, 0) is the sum

    // Padding adds only zeros, so element (0, 0) remains 21 while the other frequencies are
    // sampled at new positions. Element 1 is width frequency 1 in the first row.
    const RawImage<Complex<T>> padded = this->engine.forwardFFT(image, Size(4, 4));
    EXPECT_EQ(padded.getSize(), Size(3, 4));
    EXPECT_NEAR(padded.data()[0].re, 21, this->tolerance);
    // Frequency (1, 0) of the zero-padded image: sum of x * exp(-2 pi i u / 4) over the rows.
    // Columns 0..2 hold (1 + 4), (2 + 5), (3 + 6): 5 + 7 (-i) + 9 (-1) = -4 - 7i.
    EXPECT_NEAR(padded.data()[1].re, -4, this->tolerance);
    EXPECT_NEAR(padded.data()[1].im, -7, this->tolerance);

    const RawImage<Complex<T>> cropped = this->engine.forwardFFT(image, Size(2, 2));
    EXPECT_EQ(cropped.getSize(), Size(2, 2));
    // Top-left 2 x 2 part (1 2 / 4 5): sum 12, width frequency 1: (1 - 2) + (4 - 5) = -2.
    EXPECT_NEAR(cropped.data()[0].re, 12, this->tolerance);
    EXPECT_NEAR(cropped.data()[1].re, -2, this->tolerance);
    // At width 2 the factors are 1 and -1, both real, so this element has no imaginary part.
    EXPECT_NEAR(cropped.data()[1].im, 0, this->tolerance);
}

TYPED_TEST(FourierTest, Failures) {
    using T = TypeParam;
    IPPFourierEngine<T>& engine = this->engine;

    // A spectrum smaller than the transform needs is refused before anything is read.
    const RawImage<Complex<T>> small(Size(4, 5));
    // Width 8 needs 8 / 2 + 1 = 5 columns, one more than the spectrum has.
    expectStatus([&] { engine.backwardFFT(small, Size(8, 5)); }, "Incorrect parameters",
                 "backwardFFT: spectrum is smaller than the transform size", 0);
    // These two calls sit exactly on the limit: 5 columns suffice for width 8, and the same 4
    // columns refused above suffice for width 7, as 7 / 2 + 1 = 4.
    EXPECT_NO_THROW(engine.backwardFFT(RawImage<Complex<T>>(Size(5, 5)), Size(8, 5)));
    EXPECT_NO_THROW(engine.backwardFFT(RawImage<Complex<T>>(Size(4, 5)), Size(7, 5)));

    // An image with a size but no channels holds no elements to transform, as it stands or padded.
    const RawImage<T> hollow(Size(4, 4), 0u);
    for (const Size size : {Size(4, 4), Size(8, 8)})
        expectStatus([&] { engine.forwardFFT(hollow, size); }, "Incorrect parameters",
                     "forwardFFT: image holds fewer elements than its size", 0);

    // A transform of zero length cannot be set up: the size error.
    expectStatus([&] { engine.forwardFFT(RawImage<T>(Size(3, 3)), Size(0, 3)); }, "Unable to create FFT descriptor",
                 "", kSizeErrorCode);
    // A height of 0 needs no rows, so the 2 x 2 spectrum passes the size check and the error comes
    // from setting up the transform.
    expectStatus([&] { engine.backwardFFT(RawImage<Complex<T>>(Size(2, 2)), Size(2, 0)); },
                 "Unable to create FFT descriptor", "", kSizeErrorCode);

    expectStatus([&] { engine.forwardBatchFFT(BatchImage<T>(), Size(4, 4)); }, "Not implemented",
                 "'forwardBatchFFT' method is not implemented", 0);
    expectStatus([&] { engine.backwardBatchFFT(BatchImage<Complex<T>>(), Size(4, 4)); }, "Not implemented",
                 "'backwardBatchFFT' method is not implemented", 0);
}

// The overwriting inverse: unscaled, on the caller's own spectrum, refusing a
// missing array or an output that is the spectrum.
TEST(FourierPlatform, OverwritingInverseIsTheUnscaledInverse) {
    for (const Size size : {Size(6, 5), Size(7, 4)}) {
        const RawImage<double> image = randomImage<double>(size, 9);
        // The platform functions take bare pointers and lengths, so the caller has to allocate the
        // half spectrum at the right size.
        RawImage<Complex<double>> spectrum(Size(size.first / 2 + 1, size.second));
        ASSERT_EQ(platform::fft::forward(image.data(), spectrum.data(), size.first, size.second), platform::StsNoErr);
        RawImage<double> back(size);
        // The spectrum's contents must be treated as lost after this call. The result is still
        // multiplied by the element count, 30 and 28 for the two sizes, hence the division by the
        // area below.
        ASSERT_EQ(platform::fft::backwardOverwriting(spectrum.data(), back.data(), size.first, size.second),
                  platform::StsNoErr);
        for (std::size_t i = 0; i < image.planeSize(); ++i)
            EXPECT_NEAR(back.data()[i] / size.area(), image.data()[i], 1e-13);
    }
    // A 3 x 4 array is the half spectrum of a 4 x 4 image, so in the first two calls only the
    // output pointer is at fault.
    RawImage<Complex<float>> spectrum(Size(3, 4));
    RawImage<float> out(Size(4, 4));
    EXPECT_EQ(platform::fft::backwardOverwriting<float>(spectrum.data(), nullptr, 4, 4), platform::StsNullPtrErr);
    EXPECT_EQ(platform::fft::backwardOverwriting(spectrum.data(), reinterpret_cast<float*>(spectrum.data()), 4, 4),
              platform::StsBadArgErr);
    EXPECT_EQ(platform::fft::backwardOverwriting(spectrum.data(), out.data(), 0, 4), platform::StsSizeErr);
}

TEST(FourierPlans, AreMadeOncePerSize) {
    IPPFourierEngine<double> engine;
    const RawImage<double> image = randomImage<double>(Size(37, 11), 5);
    engine.forwardFFT(image, Size(37, 11));
    // Read after the first transform, so the plan for 37 x 11 is already counted. The count is
    // compared with itself and not with a fixed number, because other tests in the process may
    // have made plans too.
    const unsigned int plans = platform::fft::planCount();
    for (int i = 0; i < 3; ++i) engine.forwardFFT(image, Size(37, 11));
    EXPECT_EQ(platform::fft::planCount(), plans);
}

// Eight threads transform different images at once, with sizes whose plans
// are new to the process, and must reproduce the single-thread results.
TEST(FourierThreads, ConcurrentTransformsGiveTheSingleThreadResults) {
    constexpr int threads = 8;
    IPPFourierEngine<float> singleEngine;
    IPPFourierEngine<double> doubleEngine;
    // Gives each thread its own size: widths run through 41, 43, 45, 47 and repeat, while the
    // heights 23 to 30 are all different. Thread 5 gets 43 x 28.
    auto sizeOf = [](int t) { return Size(41 + 2 * (t % 4), 23 + t); };

    // Reference results on this thread (single precision forward, double
    // precision round trip at a padded size).
    std::vector<RawImage<Complex<float>>> expectedSingle;
    std::vector<RawImage<double>> expectedDouble;
    std::vector<RawImage<float>> singleImages;
    std::vector<RawImage<double>> doubleImages;
    for (int t = 0; t < threads; ++t) {
        singleImages.push_back(randomImage<float>(sizeOf(t), 100 + t));
        doubleImages.push_back(randomImage<double>(sizeOf(t), 200 + t));
        expectedSingle.push_back(singleEngine.forwardFFT(singleImages[t], sizeOf(t)));
        expectedDouble.push_back(
            doubleEngine.backwardFFT(doubleEngine.forwardFFT(doubleImages[t], sizeOf(t) + 100u), sizeOf(t) + 100u));
    }
    // Sized before the threads start, so each one assigns to its own element and the vector never
    // reallocates. Every round overwrites the element, leaving the result of the last round.
    std::vector<RawImage<float>> firstSeen(threads);

    // One counter per thread, so no lock is needed; the assertions on them are made on the main
    // thread after the join.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. Everything else is captured by reference and outlives them, as they are
        // joined before the test returns.
        pool.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const RawImage<Complex<float>> s = singleEngine.forwardFFT(singleImages[t], sizeOf(t));
                // Bits are compared, not values within a tolerance: the same input and size must
                // give the same result whatever the other threads are doing.
                if (std::memcmp(s.data(), expectedSingle[t].data(), s.getByteSize()) != 0) ++mismatches[t];
                const RawImage<double> d = doubleEngine.backwardFFT(
                    doubleEngine.forwardFFT(doubleImages[t], sizeOf(t) + 100u), sizeOf(t) + 100u);
                if (std::memcmp(d.data(), expectedDouble[t].data(), d.getByteSize()) != 0) ++mismatches[t];
                // A size only this thread uses, planned while the others transform.
                const Size own(300 + 7 * t + round, 3);
                // The width of 300 or more pads the image while the height of 3 crops it, so both
                // paths run concurrently as well.
                firstSeen[t] = singleEngine.backwardFFT(singleEngine.forwardFFT(singleImages[t], own), own);
            }
        });
    }
    // The joins must come before the results are read, and a std::thread destroyed while still
    // joinable would end the process.
    for (std::thread& thread : pool) thread.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        // The last round is number 19, so thread 2 ends with width 300 + 14 + 19 = 333.
        EXPECT_EQ(firstSeen[t].getSize(), Size(300 + 7 * t + 19, 3));
    }
}

// Transforms above the measuring limit, or above a lower limit that the
// calling thread set, run as row and column passes shared out over threads.
// Odd sizes just above each limit: a constant, a cosine and a sine wave have a
// spectrum of three bins (closed form); both inverses return the image; a run
// on a thread whose loops run alone, with the same limit, gives the same bits.
TYPED_TEST(FourierTest, LargeTransformsMatchTheClosedFormOnAnyThreadCount) {
    // The second case has 1031 * 1029 = 1060899 elements, just above its limit of 1024 * 1024 =
    // 1048576.
    const struct {
        Size size;
        unsigned long long splitAbove;
    } cases[] = {{Size(2201, 2203), platform::fft::measureLimit}, {Size(1031, 1029), 1024ull * 1024ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.first << " x " << c.size.second);
        // Has to be a named object that lives through the call below; an unnamed temporary would
        // be destroyed at the end of this statement.
        const platform::fft::SplitAbove split(c.splitAbove);
        // Confirms that the case really takes the split path; below the limit the checks could
        // pass without exercising it.
        ASSERT_GT(static_cast<unsigned long long>(c.size.area()), platform::fft::splitAbove());
        // A failed ASSERT inside the helper returns from the helper only, so the remaining case
        // still runs.
        this->expectClosedFormOnAnyThreadCount(c.size);
    }
}

template <typename T>
void FourierTest<T>::expectClosedFormOnAnyThreadCount(const Size& size) {
    const unsigned int W = size.first, H = size.second;
    // The waves' frequencies along the width and height, inside the half spectrum.
    const unsigned int a = 5, b = 7, c = W * 5 / 11, d = H * 10 / 11;
    const double pi = 3.14159265358979323846;
    RawImage<T> image(size);
    for (unsigned int y = 0; y < H; ++y)
        for (unsigned int x = 0; x < W; ++x)
            image.data()[std::size_t(y) * W + x] = static_cast<T>(
                0.25 + std::cos(2 * pi * (double(a) * x / W + double(b) * y / H)) +
                0.5 * std::sin(2 * pi * (double(c) * x / W + double(d) * y / H)));

    // For width 2201 this is 1101 columns. The waves sit at columns 5 and 1000, while their mirror
    // images at 2196 and 1201 fall outside, so each wave shows up in one stored bin. Rows are not
    // halved, so a row such as 2002 of 2203 is valid.
    const unsigned int half = W / 2 + 1;
    RawImage<Complex<T>> spectrum(Size(half, H));
    ASSERT_EQ(platform::fft::forward(image.data(), spectrum.data(), W, H), platform::StsNoErr);
    const double area = double(W) * H;
    // Forward values are unscaled and grow with the element count, so the tolerance grows with it.
    const double tolerance = (std::is_same_v<T, float> ? 1e-5 : 1e-10) * area;
    for (unsigned int v = 0; v < H; ++v) {
        for (unsigned int u = 0; u < half; ++u) {
            // The constant contributes 0.25 per element. A cosine splits evenly between its
            // frequency and the mirrored one, giving 0.5; a sine of amplitude 0.5 gives -0.25 on
            // the imaginary axis. Every other bin must be near zero.
            double re = 0, im = 0;
            if (u == 0 && v == 0) re = 0.25 * area;
            if (u == a && v == b) re = 0.5 * area;
            if (u == c && v == d) im = -0.25 * area;
            const Complex<T> got = spectrum.data()[std::size_t(v) * half + u];
            ASSERT_NEAR(got.re, re, tolerance) << u << ", " << v;
            ASSERT_NEAR(got.im, im, tolerance) << u << ", " << v;
        }
    }

    // Not multiplied by the area, because both inverses are compared in the units of the image.
    const double backTolerance = std::is_same_v<T, float> ? 1e-4 : 1e-11;
    RawImage<Complex<T>> work(Size(half, H));
    RawImage<T> back(size), overwritten(size);
    const std::vector<Complex<T>> before(spectrum.data(), spectrum.data() + spectrum.planeSize());
    // This inverse takes the scale as an argument and a separate work array, so the spectrum must
    // come through unchanged, which the next check confirms.
    ASSERT_EQ(platform::fft::backward(spectrum.data(), work.data(), back.data(), W, H, T(1 / area)),
              platform::StsNoErr);
    EXPECT_EQ(std::memcmp(before.data(), spectrum.data(), before.size() * sizeof(Complex<T>)), 0);
    RawImage<Complex<T>> scratch(Size(half, H));
    // The overwriting inverse gets a copy, since the original spectrum is compared again at the
    // end.
    std::memcpy(scratch.data(), spectrum.data(), before.size() * sizeof(Complex<T>));
    ASSERT_EQ(platform::fft::backwardOverwriting(scratch.data(), overwritten.data(), W, H), platform::StsNoErr);
    for (std::size_t i = 0; i < image.planeSize(); ++i) {
        ASSERT_NEAR(back.data()[i], image.data()[i], backTolerance) << i;
        ASSERT_NEAR(overwritten.data()[i] / area, image.data()[i], backTolerance) << i;
    }

    // The same transforms on a thread whose loops run alone.
    RawImage<Complex<T>> alone(Size(half, H));
    RawImage<T> backAlone(size);
    // The limit belongs to the calling thread, so it is read here and set again on the new thread.
    // Otherwise that thread could choose a different path and the bits would not be comparable.
    const unsigned long long split = platform::fft::splitAbove();
    // Joined in the same statement, so the captured references stay valid and both results are
    // complete before they are compared.
    std::thread([&] {
        platform::useSingleOpenMPThread();
        const platform::fft::SplitAbove same(split);
        platform::fft::forward(image.data(), alone.data(), W, H);
        platform::fft::backward(alone.data(), work.data(), backAlone.data(), W, H, T(1 / area));
    }).join();
    // Bitwise equality means that sharing the passes out over threads must not alter the order of
    // any rounding that affects the result.
    EXPECT_EQ(std::memcmp(alone.data(), spectrum.data(), alone.getByteSize()), 0);
    EXPECT_EQ(std::memcmp(backAlone.data(), back.data(), back.getByteSize()), 0);
}

}  // namespace
