// The vector level: every loop with an AVX2 form gives the bits of its
// baseline form (element-wise, complex, colour, gamma, filters, bilateral,
// shock, non-local means), the level can be chosen and read back, and no
// vector crosses a function call in the built library.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Platform/VectorMath.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/Oracles.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"

namespace {

using Size = GeneralSize<unsigned int>;
using Bytes = std::vector<unsigned char>;

// Copies n elements, not n bytes, into a buffer of its own, so the result outlives the array and
// can be compared after the source is overwritten. Comparing bytes is stricter than comparing
// numbers: a NaN equals itself when its bits agree, while 0 and -0, equal as numbers, count as
// different.
template <typename E>
Bytes bytesOf(const E* p, std::size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return Bytes(b, b + n * sizeof(E));
}
// numberOfElements() counts channel values rather than pixels, so all channels of an interleaved
// image are in the bytes.
template <typename T>
Bytes bytesOf(const RawImage<T>& image) {
    return bytesOf(image.data(), image.numberOfElements());
}

// Values that take every path: ordinary numbers of both signs, zeros, NaN,
// infinities, subnormals and, in double, magnitudes whose squares overflow.
template <typename T>
std::vector<T> operands(std::size_t n, std::uint64_t seed) {
    // The seed fixes the sequence, so a case that builds its operands again for its second run
    // gets the same input.
    oracle::Random random(seed);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(random.uniform(-4, 4));
    const T specials[] = {T(0), -T(0), std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::denorm_min(),
                          std::numeric_limits<T>::max() / T(3), std::numeric_limits<T>::min()};
    // Step 37 spreads the eight specials over indices 0, 37, 74 up to 259, in vector bodies and in
    // different lanes. The modulo keeps the index inside a short array, but n must not be zero.
    // Two operand arrays of equal length hold the same special at the same index, so a division
    // meets 0/0 and infinity/infinity there.
    for (std::size_t i = 0; i < sizeof specials / sizeof specials[0]; ++i) v[i * 37 % n] = specials[i];
    return v;
}

// A smooth scene with edges and noise, in [0, 1].
template <typename T>
RawImage<T> scene(unsigned int w, unsigned int h, unsigned int channels = 1) {
    oracle::Random random(7);
    RawImage<T> image(Size(w, h), channels);
    for (std::size_t i = 0; i < image.numberOfElements(); ++i) {
        // Channels are interleaved, so element i belongs to pixel i / channels. With w = 203 and 3
        // channels, element 610 is channel 1 of pixel 203, which is column 0 of row 1.
        const std::size_t p = i / channels;
        const double x = static_cast<double>(p % w), y = static_cast<double>(p / w);
        // The sign of the wave flips at half the width, which makes the vertical edge. The last
        // term lifts each channel by 0.05 over the one before, so a mix-up of channels changes the
        // result.
        image.data()[i] = static_cast<T>(0.4 + 0.3 * std::sin(0.07 * x + 0.05 * y) * ((p % w) < w / 2 ? 1 : -1) +
                                         0.1 * random.uniform() + 0.05 * (i % channels));
    }
    return image;
}

// One comparison of the two levels. run is called once per level, so it has to build its inputs
// afresh and return the bytes of every result that is to be compared; name only labels a failure.
struct Case {
    std::string name;
    std::function<Bytes()> run;
};

// Adds the cases that exist in both precisions. Each lambda owns its data and its delegate, so
// nothing computed at one level is reused at the other.
template <typename T>
void addCases(std::vector<Case>& cases, const char* precision) {
    const std::string p = precision;
    // An AVX2 register holds eight floats or four doubles, and 1003 = 8 * 125 + 3 = 4 * 250 + 3,
    // so three elements remain for the tail in either precision.
    const std::size_t n = 1003;  // vector bodies and scalar tails
    cases.push_back({"real add, mul, div " + p, [n] {
                         const std::vector<T> a = operands<T>(n, 1), b = operands<T>(n, 2);
                         // The three results lie one after the other in r, at offsets 0, n and 2 *
                         // n, and are compared in one go.
                         std::vector<T> r(3 * n);
                         platform::vec::add(n, a.data(), b.data(), r.data());
                         platform::vec::mul(n, a.data(), b.data(), r.data() + n);
                         platform::vec::div(n, a.data(), b.data(), r.data() + 2 * n);
                         return bytesOf(r.data(), r.size());
                     }});
    cases.push_back({"complex mul, mulByConj, div " + p, [n] {
                         const std::vector<T> a = operands<T>(2 * n, 3), b = operands<T>(2 * n, 4);
                         // The 2 * n scalars are read as n complex numbers, real part first. The
                         // specials fall on both parts: index 37 is the imaginary part of element
                         // 18, index 74 the real part of element 37.
                         const auto* ca = reinterpret_cast<const Complex<T>*>(a.data());
                         const auto* cb = reinterpret_cast<const Complex<T>*>(b.data());
                         std::vector<Complex<T>> r(3 * n);
                         platform::vec::mul(n, ca, cb, r.data());
                         platform::vec::mulByConj(n, ca, cb, r.data() + n);
                         platform::vec::div(n, ca, cb, r.data() + 2 * n);
                         return bytesOf(r.data(), r.size());
                     }});
    cases.push_back({"sqrt, exp, round " + p, [n] {
                         // About half of these operands are negative, so sqrt also has to give the
                         // same NaN bits in both forms.
                         const std::vector<T> a = operands<T>(n, 5);
                         std::vector<T> r(3 * n);
                         platform::vec::sqrt(n, a.data(), r.data());
                         platform::vec::exp(n, a.data(), r.data() + n);
                         platform::vec::round(n, a.data(), r.data() + 2 * n);
                         return bytesOf(r.data(), r.size());
                     }});
    cases.push_back({"grey and sRGB curves " + p, [] {
                         IPPCalculationDelegate<T> bundle;
                         IImageEngine<T>* image = bundle.getImageEngine();
                         const RawImage<T> rgb = scene<T>(203, 31, 3);
                         Bytes out = bytesOf(image->toGrayscale(rgb));
                         RawImage<T> curve = scene<T>(203, 31, 3);
                         image->gammaDecompress(curve);
                         // The curve is worked on in place, so the decoded values are copied out
                         // before gammaCompress overwrites them.
                         const Bytes decoded = bytesOf(curve);
                         image->gammaCompress(curve);
                         out.insert(out.end(), decoded.begin(), decoded.end());
                         const Bytes encoded = bytesOf(curve);
                         out.insert(out.end(), encoded.begin(), encoded.end());
                         return out;
                     }});
    cases.push_back({"Gaussian 2-D and separable " + p, [] {
                         IPPCalculationDelegate<T> bundle;
                         IFilterEngine<T>* filter = bundle.getFilterEngine();
                         RawImage<T> image = scene<T>(301, 77);
                         Bytes out = bytesOf(filter->gaussianFilter2D(image, 7, T(1.5)));
                         // The in-place filter comes second, so the filter above reads the scene
                         // as it was built, whatever this call leaves in image.
                         const Bytes separable = bytesOf(filter->gaussianFilter2DInPlace(image, 9, T(2)));
                         out.insert(out.end(), separable.begin(), separable.end());
                         return out;
                     }});
    cases.push_back({"bilateral shared and direct radii " + p, [] {
                         IPPCalculationDelegate<T> bundle;
                         IFilterEngine<T>* filter = bundle.getFilterEngine();
                         const RawImage<T> image = scene<T>(283, 41);
                         Bytes out = bytesOf(filter->bilateralFilter(image, 3, T(2), T(0.2)));
                         const Bytes wide = bytesOf(filter->bilateralFilter(image, 9, T(3), T(0.3)));
                         out.insert(out.end(), wide.begin(), wide.end());
                         return out;
                     }});
    cases.push_back({"shock " + p, [] {
                         IPPCalculationDelegate<T> bundle;
                         RawImage<T> image = scene<T>(150, 90);
                         return bytesOf(bundle.getFilterEngine()->shock(image, 3, 0.4, 1, 0, Size(32, 24)));
                     }});
}

// Both colour conversions of P pixels (an odd width), the way back also from
// YCbCr planes with values beyond the range, NaN, infinities and zeros of both signs.
template <typename P>
Bytes colourBytes(IImageEngine<float>& image, double top) {
    // An odd width of 131 pixels is no multiple of any vector width, so a row cannot be covered by
    // whole vectors alone.
    const Size size(131, 17);
    const std::size_t n = std::size_t(131) * 17 * 3;
    oracle::Random random(9);
    IntImage<P> rgb(size, 3, 8 * sizeof(P), false);
    // top is the largest value of P, such as 255 for 8 bits, which keeps the conversion to P in
    // range.
    for (std::size_t i = 0; i < n; ++i) rgb.data()[i] = static_cast<P>(random.uniform(0, top));
    float luma = 0, chroma = 0;
    RawImage<float> ycc = image.RGBToYCbCr(rgb, luma, chroma);
    Bytes out = bytesOf(ycc);
    IntImage<P> back(size, 3, 8 * sizeof(P), false);
    image.YCbCrToRGB(ycc, back);
    Bytes b = bytesOf(back.data(), n);
    out.insert(out.end(), b.begin(), b.end());
    const std::vector<float> odd = operands<float>(n, 10);
    // Two scales go past the range by different amounts: for 8-bit pixels, every fifth value
    // reaches about 2040 in size (4 * 510) and the others about 4e9, near the limits of 32-bit
    // integers. Zeros, NaN and infinities stay what they are when scaled.
    for (std::size_t i = 0; i < n; ++i) ycc.data()[i] = static_cast<float>(odd[i] * (i % 5 == 0 ? 2.0 * top : 1e9));
    // Every eleventh value goes back to its unscaled operand, mostly between -4 and 4. The steps 5
    // and 11 share no factor with the 3 channels, so each channel meets every kind of value.
    for (std::size_t i = 0; i < n; i += 11) ycc.data()[i] = odd[i];
    // back is written a second time here; the bytes of the first conversion are already in out.
    image.YCbCrToRGB(ycc, back);
    b = bytesOf(back.data(), n);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(VectorLevel, TheAvx2AndBaselineFormsGiveTheSameBits) {
    // Without AVX2 a request for that level falls back to the baseline, and the test would compare
    // one form with itself.
    if (!platform::processorHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor: one form only";
    std::vector<Case> cases;
    addCases<float>(cases, "float");
    addCases<double>(cases, "double");
    cases.push_back({"colour conversions", [] {
                         IPPCalculationDelegate<float> bundle;
                         return colourBytes<unsigned char>(*bundle.getImageEngine(), 255);
                     }});
    cases.push_back({"colour conversions 16-bit", [] {
                         IPPCalculationDelegate<float> bundle;
                         return colourBytes<unsigned short>(*bundle.getImageEngine(), 65535);
                     }});
    cases.push_back({"colour conversions 32-bit", [] {
                         IPPCalculationDelegate<float> bundle;
                         return colourBytes<unsigned int>(*bundle.getImageEngine(), 4294967295.0);
                     }});
    cases.push_back({"non-local means", [] {
                         IPPCalculationDelegate<float> bundle;
                         const RawImage<float> ycc = scene<float>(96, 40, 3);
                         return bytesOf(bundle.getFilterEngine()->denoising(ycc, 1, 10.0f, 1.0f, 1.0f, 0.5f, 1.0f));
                     }});

    // The level is set before each run because the previous case ends at Avx2. The sizes are
    // asserted first, since memcmp reads baseline.size() bytes from both buffers. Differing bytes
    // fail only their own case, and the loop goes on to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setVectorLevel(platform::VectorLevel::Baseline);
        const Bytes baseline = c.run();
        platform::setVectorLevel(platform::VectorLevel::Avx2);
        const Bytes avx2 = c.run();
        ASSERT_EQ(baseline.size(), avx2.size());
        EXPECT_EQ(std::memcmp(baseline.data(), avx2.data(), baseline.size()), 0);
    }
}

// Baseline is asked for first, so the second request has to change the level on a processor with
// AVX2, and has to leave it alone on one without.
TEST(VectorLevel, IsChosenAndReadBack) {
    platform::setVectorLevel(platform::VectorLevel::Baseline);
    EXPECT_EQ(platform::vectorLevel(), platform::VectorLevel::Baseline);
    EXPECT_FALSE(platform::useAvx2());
    platform::setVectorLevel(platform::VectorLevel::Avx2);
    // A processor without AVX2 never runs its form.
    EXPECT_EQ(platform::vectorLevel(),
              platform::processorHasAvx2() ? platform::VectorLevel::Avx2 : platform::VectorLevel::Baseline);
}

// Arrays of millions of elements are shared out over threads: every element
// is still the plain formula, and a thread whose loops run alone gets the same bits.
TEST(VectorMath, LargeArraysGiveTheElementFormulaOnAnyThreadCount) {
    // 3 * 2^20 = 3,145,728 floats, which also serve as 1,572,864 complex numbers; n has to be even
    // for that and for the checking loop in steps of two.
    constexpr std::size_t n = std::size_t(3) << 20;
    const std::vector<float> a = operands<float>(n, 3), b = operands<float>(n, 4);
    const auto* ca = reinterpret_cast<const Complex<float>*>(a.data());
    const auto* cb = reinterpret_cast<const Complex<float>*>(b.data());
    auto run = [&] {
        std::vector<float> sum(n), product(n);
        platform::vec::add(static_cast<std::ptrdiff_t>(n), a.data(), b.data(), sum.data());
        platform::vec::mul(static_cast<std::ptrdiff_t>(n / 2), ca, cb, reinterpret_cast<Complex<float>*>(product.data()));
        return std::make_pair(sum, product);
    };
    const auto [sum, product] = run();
    for (std::size_t i = 0; i < n; i += 2) {
        // The bare formula, with no repair of NaN results from infinite operands. Each product is
        // rounded before the sum; a fused multiply-add on one side would round once and could
        // change the last bit.
        const float re = a[i] * b[i] - a[i + 1] * b[i + 1], im = a[i] * b[i + 1] + a[i + 1] * b[i];
        // Bytes are compared because the operands contain NaN. The assertion ends the test at the
        // first mismatch and prints its index, instead of reporting millions of elements.
        ASSERT_EQ(bytesOf(&sum[i], 2), bytesOf(std::vector<float>{a[i] + b[i], a[i + 1] + b[i + 1]}.data(), 2)) << i;
        ASSERT_EQ(bytesOf(&product[i], 2), bytesOf(std::vector<float>{re, im}.data(), 2)) << i;
    }
    std::pair<std::vector<float>, std::vector<float>> alone;
    std::thread([&] {
        // Called inside the new thread and ahead of run(), since OpenMP keeps its thread count
        // setting per thread. The join then makes alone complete before it is read below.
        platform::useSingleOpenMPThread();
        alone = run();
    }).join();
    EXPECT_EQ(bytesOf(alone.first.data(), n), bytesOf(sum.data(), n));
    EXPECT_EQ(bytesOf(alone.second.data(), n), bytesOf(product.data(), n));
}

// Vectors never cross a function call (Platform/VectorLevel.h): no function
// that the compiler left out of line in the built library takes or returns a
// vector, whose mangled name holds its vector type ("Dv<lanes>_"). In a Debug
// build such a helper would be compiled for the baseline processor and called
// from AVX2 code in another calling convention.
TEST(VectorLevel, NoFunctionOutOfLineTakesOrReturnsAVector) {
    // The shell starts even when nm is missing or cannot read the library, so the pipe opens and
    // simply delivers nothing; the count of functions at the end catches that. Names stay mangled,
    // as the pattern needs.
    FILE* pipe = popen("nm " DRAVIK_LIBRARY_PATH " 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    // In the mangling a vector of eight floats reads "Dv8_f" and one of four doubles "Dv4_d".
    const std::regex vectorType("Dv[0-9]+_");
    std::size_t functions = 0;
    std::vector<std::string> offenders;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // An undefined symbol has no address, so its line has two fields and the third read fails.
        // The letters keep code symbols: t and T for local and global functions, w and W for weak
        // ones such as inline functions and template instances, i for indirect functions. Data
        // symbols are passed over.
        const bool function = fields >> address >> type >> name && type.size() == 1 &&
                              std::string("tTwWi").find(type[0]) != std::string::npos;
        if (!function) continue;
        ++functions;
        if (!std::regex_search(name, vectorType)) continue;
        int status = 0;
        // Given no buffer, __cxa_demangle allocates the text and the caller frees it. On failure
        // it returns null, which free accepts, and the mangled name is reported instead. The
        // string is copied into offenders before the free.
        char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        offenders.push_back(status == 0 ? readable : name);
        std::free(readable);
    }
    pclose(pipe);
    // Without this check an empty listing would yield no offenders and the test would pass having
    // looked at nothing.
    EXPECT_GT(functions, 1000u) << "nm listed no functions of the library";
    for (const std::string& name : offenders) ADD_FAILURE() << "out of line with a vector: " << name;
}

}  // namespace
