// Element-wise hot paths of the arithmetic engine on 24-megapixel images,
// each reported as a ratio to the memory-bandwidth bound measured in the same
// run: the faster of a one-thread streaming (non-temporal) copy and memcpy of as many bytes as the
// operation reads and writes. The engine's element-wise loops run on the
// calling thread, so the bound runs on one thread too.
//
// Every result is checked against the element-wise formula computed here in
// double (a, b, a * conj(b), a / b) before its ratio is printed. The operands
// are set again in place after every case: no image is reassigned, so the
// process holds the operands, one pooled result of each size and nothing else.
//
// Usage: math_bench [repetitions]   (default 5; the best time of each counts)

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/IPPMathEngine.h"
#include "Types/MemoryPool.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Best time after one untimed warm-up call: first touch of every page, pool
// blocks in place.
double warmBestSeconds(int repetitions, const std::function<void()>& run, const std::function<void()>& setup) {
    setup();
    run();
    return bench::bestSeconds(repetitions, run, setup);
}

// Operand values that are exact in float and stay normal under every case.
float realAt(std::size_t i, int which) { return 0.5f + static_cast<float>((i * (which ? 37u : 11u)) % 97) / 64.0f; }

void setReal(RawImage<float>& img, int which) {
    float* p = img.data();
    for (std::size_t i = 0; i < img.planeSize(); ++i) p[i] = realAt(i, which);
}
void setComplex(RawImage<Complex<float>>& img, int which) {
    Complex<float>* p = img.data();
    for (std::size_t i = 0; i < img.planeSize(); ++i) p[i] = {realAt(i, which), realAt(i + 5, which) - 1.0f};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Size size{6000, 4000};  // 24 megapixels
    const std::size_t n = static_cast<std::size_t>(size.first) * size.second;
    const std::size_t realBytes = n * sizeof(float);
    const std::size_t complexBytes = n * sizeof(Complex<float>);

    // Result images of the new-image forms come from the pool, as in the
    // system's hot loops, so the benchmark measures arithmetic, not page faults.
    MemoryPool<float>::registerSize(size);
    MemoryPool<Complex<float>>::registerSize(size);

    IPPMathEngine<float> concrete;
    IMathEngine<float>& engine = concrete;

    RawImage<float> a(size), b(size);
    RawImage<Complex<float>> ca(size), cb(size);
    setReal(b, 1);
    setComplex(cb, 1);

    // The bound: a one-thread streaming copy of one complex image gives the
    // rate at which a core moves bytes (read + written).
    bench::AlignedBuffer<char> from(complexBytes), to(complexBytes);
    std::memset(from.data(), 1, complexBytes);
    const double copySeconds = 1e-3 * bench::copyBoundMs(to.data(), from.data(), complexBytes, 1, repetitions);
    const double bytesPerSecond = 2.0 * static_cast<double>(complexBytes) / copySeconds;
    std::printf("math_bench: copy bound, %zu bytes on 1 thread: %.2f ms, %.2f GB/s moved (read + write)\n",
                complexBytes, copySeconds * 1e3, bytesPerSecond / 1e9);

    enum class Op { Add, Multiply, MultiplyConjugated, Divide };
    struct Case {
        std::string name;
        Op op;
        bool complex;
        std::function<void()> run;
        // The result to check: the new image, or the operand changed in place.
        std::function<const void*()> result;
    };
    std::optional<RawImage<float>> realResult;
    std::optional<RawImage<Complex<float>>> complexResult;
    const std::vector<Case> cases = {
        {"add (new image, slot 3)", Op::Add, false, [&] { const RawImage<float> r = engine.add(std::as_const(a), b); },
         [&] { return realResult.emplace(engine.add(std::as_const(a), b)).data(); }},
        {"addInplace (slot 8)", Op::Add, false, [&] { engine.addInplace(a, b); }, [&] { engine.addInplace(a, b); return a.data(); }},
        {"multiply (new image, slot 15)", Op::Multiply, false,
         [&] { const RawImage<float> r = engine.multiply(std::as_const(a), b); },
         [&] { return realResult.emplace(engine.multiply(std::as_const(a), b)).data(); }},
        {"multiply in place (slot 11)", Op::Multiply, false, [&] { engine.multiply(a, b); }, [&] { engine.multiply(a, b); return a.data(); }},
        {"multiplyConjugated (new image, slot 39)", Op::MultiplyConjugated, true,
         [&] { const RawImage<Complex<float>> r = engine.multiplyConjugated(std::as_const(ca), cb); },
         [&] { return complexResult.emplace(engine.multiplyConjugated(std::as_const(ca), cb)).data(); }},
        {"multiplyConjugated in place (slot 42)", Op::MultiplyConjugated, true,
         [&] { engine.multiplyConjugated(ca, cb); }, [&] {
             engine.multiplyConjugated(ca, cb);
             return ca.data();
         }},
        {"divide (new image, slot 44)", Op::Divide, false,
         [&] { const RawImage<float> r = engine.divide(std::as_const(a), b); },
         [&] { return realResult.emplace(engine.divide(std::as_const(a), b)).data(); }},
        {"divideInplace (slot 22)", Op::Divide, false, [&] { engine.divideInplace(a, b); }, [&] { engine.divideInplace(a, b); return a.data(); }},
    };

    std::printf("\n%-42s %10s %10s %8s %12s\n", "operation", "ms", "bound ms", "ratio", "max abs diff");
    bool allMeet = true;
    for (const Case& c : cases) {
        // In-place cases change their operand: it is set again before every run.
        const auto reset = [&] { c.complex ? setComplex(ca, 0) : setReal(a, 0); };
        const double seconds = warmBestSeconds(repetitions, c.run, reset);
        reset();
        const void* result = c.result();
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double d = 0;
            if (c.complex) {
                const std::complex<double> x(realAt(i, 0), realAt(i + 5, 0) - 1.0f);
                const std::complex<double> y(realAt(i, 1), realAt(i + 5, 1) - 1.0f);
                const std::complex<double> want = x * std::conj(y);
                const Complex<float>& got = static_cast<const Complex<float>*>(result)[i];
                d = std::abs(std::complex<double>(got.re, got.im) - want);
            } else {
                const double x = realAt(i, 0), y = realAt(i, 1);
                const double want = c.op == Op::Add ? x + y : c.op == Op::Multiply ? x * y : x / y;
                d = std::fabs(static_cast<const float*>(result)[i] - want);
            }
            worst = std::max(worst, d);
        }
        realResult.reset();
        complexResult.reset();
        const bool agree = worst <= 1e-6 * 8;  // a few float roundings of values below 8
        const double bytes = 3.0 * static_cast<double>(c.complex ? complexBytes : realBytes);
        const double bound = bytes / bytesPerSecond;
        std::printf("%-42s %10.2f %10.2f %8.2f %12.3g\n", c.name.c_str(), seconds * 1e3, bound * 1e3, seconds / bound,
                    worst);
        allMeet = bench::verdict(c.name.c_str(), seconds / bound, 1.5, agree) && allMeet;
    }
    std::printf("\nmath_bench: every target %s\n", allMeet ? "meets" : "not met");
    return 0;
}
