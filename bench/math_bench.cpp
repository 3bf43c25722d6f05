// Element-wise hot paths of the arithmetic engine on 24-megapixel images,
// each reported as a ratio to the memory-bandwidth bound measured in the same
// run: the time a plain memcpy needs to move as many bytes as the operation
// reads and writes. Single-threaded (the engine starts no threads).
//
// Usage: math_bench [repetitions]   (default 5; the best time of each counts)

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
double warmBestSeconds(int repetitions, const std::function<void()>& run) {
    run();
    return bench::bestSeconds(repetitions, run);
}

template <typename E>
RawImage<E> filled(Size size, E value) {
    RawImage<E> img(size);
    for (std::size_t i = 0; i < img.planeSize(); ++i) img.data()[i] = value;
    return img;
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

    RawImage<float> a = filled(size, 1.25f);
    const RawImage<float> b = filled(size, 0.75f);
    RawImage<Complex<float>> ca = filled(size, Complex<float>{1.0f, 0.5f});
    const RawImage<Complex<float>> cb = filled(size, Complex<float>{0.75f, -0.25f});

    // The bound: memcpy of one complex image (the largest block) gives the
    // rate at which a core moves bytes (read + written).
    std::vector<char> from(complexBytes, 1), to(complexBytes, 0);
    const double copySeconds = warmBestSeconds(repetitions, [&] { std::memcpy(to.data(), from.data(), complexBytes); });
    const double bytesPerSecond = 2.0 * static_cast<double>(complexBytes) / copySeconds;
    std::printf("memcpy of %zu bytes: %.2f ms, %.2f GB/s moved (read + write)\n", complexBytes, copySeconds * 1e3,
                bytesPerSecond / 1e9);

    struct Case {
        std::string name;
        double bytesMoved;  // read + written
        std::function<void()> run;
    };
    // New results are locals: their destructor hands the block back to the
    // pool for the next call.
    const double r3 = 3.0 * static_cast<double>(realBytes), c3 = 3.0 * static_cast<double>(complexBytes);
    const std::vector<Case> cases = {
        {"add (new image, slot 3)", r3, [&] { const RawImage<float> r = engine.add(std::as_const(a), b); }},
        {"addInplace (slot 8)", r3, [&] { engine.addInplace(a, b); }},
        {"multiply (new image, slot 15)", r3, [&] { const RawImage<float> r = engine.multiply(std::as_const(a), b); }},
        {"multiply in place (slot 11)", r3, [&] { engine.multiply(a, b); }},
        {"multiplyConjugated (new image, slot 39)", c3,
         [&] { const RawImage<Complex<float>> r = engine.multiplyConjugated(std::as_const(ca), cb); }},
        {"multiplyConjugated in place (slot 42)", c3, [&] { engine.multiplyConjugated(ca, cb); }},
        {"divide (new image, slot 44)", r3, [&] { const RawImage<float> r = engine.divide(std::as_const(a), b); }},
        {"divideInplace (slot 22)", r3, [&] { engine.divideInplace(a, b); }},
    };

    std::printf("\n%-42s %10s %10s %8s\n", "operation", "ms", "bound ms", "ratio");
    bool allWithin = true;
    for (const Case& c : cases) {
        const double seconds = warmBestSeconds(repetitions, c.run);
        const double bound = c.bytesMoved / bytesPerSecond;
        const double ratio = seconds / bound;
        allWithin = allWithin && ratio <= 1.5;
        std::printf("%-42s %10.2f %10.2f %8.2f\n", c.name.c_str(), seconds * 1e3, bound * 1e3, ratio);
        // Reset the in-place operands so values stay finite and normal.
        a = filled(size, 1.25f);
        ca = filled(size, Complex<float>{1.0f, 0.5f});
    }
    std::printf("\ntarget: every ratio within 1.5: %s\n", allWithin ? "met" : "NOT met");
    return 0;
}
