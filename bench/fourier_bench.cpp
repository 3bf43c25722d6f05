// Forward + backward real 2-D FFT of single-precision images on one thread:
// the Fourier engine against the same transforms called straight on FFTW and
// against SciPy's single-precision FFT (one worker), all in the same run.
//
//   fourier_bench [repetitions]
//
// Prints, per size, the best time of one forward + backward pair for:
//   engine          IPPFourierEngine<float>, result blocks from the memory
//                   pools (sizes registered, as the overlap-add operator does)
//   fftw-estimate   FFTW estimate-mode plans on preallocated arrays
//   fftw-measure    FFTW measure-mode plans on preallocated arrays
//   scipy           scipy.fft.rfft2 + irfft2 of a float32 image, workers=1
// Both FFTW rows run the backward transform on a copy of the spectrum and
// scale the result by 1 / (width * height), as the engine must (FFTW's c2r
// overwrites its input). Every row's result is checked against the input
// (the pair is the identity) and against each other before a ratio is shown.
// Target: engine <= 1.10 x fftw-measure.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/IPPFourierEngine.h"
#include "Platform/Fft.h"
#include "Types/MemoryPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void fillImage(float* p, std::size_t n) {
    unsigned int state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        p[i] = static_cast<float>((state >> 8) / double(1u << 24));
    }
}

struct RawFftw {
    unsigned int w, h;
    std::size_t realCount, complexCount;
    float* image;
    fftwf_complex* spectrum;
    fftwf_complex* work;
    float* result;
    fftwf_plan forward = nullptr, backward = nullptr;
    double planSeconds = 0;

    RawFftw(unsigned int w_, unsigned int h_, unsigned int flags, const float* source) : w(w_), h(h_) {
        realCount = std::size_t(w) * h;
        complexCount = (std::size_t(w) / 2 + 1) * h;
        image = fftwf_alloc_real(realCount);
        result = fftwf_alloc_real(realCount);
        spectrum = fftwf_alloc_complex(complexCount);
        work = fftwf_alloc_complex(complexCount);
        const auto start = Clock::now();
        forward = fftwf_plan_dft_r2c_2d(int(h), int(w), image, spectrum, flags);
        backward = fftwf_plan_dft_c2r_2d(int(h), int(w), work, result, flags);
        planSeconds = seconds(start, Clock::now());
        std::memcpy(image, source, realCount * sizeof(float));  // measuring planners overwrite the arrays
    }
    ~RawFftw() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(image);
        fftwf_free(result);
        fftwf_free(spectrum);
        fftwf_free(work);
    }
    // The engine's work: forward, scaled copy of the spectrum, backward.
    void pair() {
        fftwf_execute(forward);
        const float scale = static_cast<float>(1.0 / static_cast<double>(realCount));
        for (std::size_t i = 0; i < complexCount; ++i) {
            work[i][0] = spectrum[i][0] * scale;
            work[i][1] = spectrum[i][1] * scale;
        }
        fftwf_execute(backward);
    }
};

// Best milliseconds of rfft2 + irfft2 in SciPy (float32, one worker); the
// round trip of the image in `input` is written to `output`. Negative without SciPy.
double scipyTime(const std::string& input, const std::string& output, unsigned int w, unsigned int h,
                 int repetitions) {
    const std::string script = std::string(bench::pythonBest) +
                               "import sys\n"
                               "import numpy as np, scipy.fft as F\n"
                               "path, out = sys.argv[1], sys.argv[2]\n"
                               "h, w, n = (int(a) for a in sys.argv[3:6])\n"
                               "x = np.fromfile(path, dtype=np.float32).reshape(h, w)\n"
                               "f = lambda: F.irfft2(F.rfft2(x, workers=1), s=x.shape, workers=1)\n"
                               "assert f().dtype == np.float32\n"
                               "f().astype(np.float32).tofile(out)\n"
                               "print('best', best(f, n))\n";
    const auto text = bench::runPython(
        script, {input, output, std::to_string(h), std::to_string(w), std::to_string(repetitions)});
    if (!text) return -1;
    const std::map<std::string, double> values = bench::parseNamedValues(*text);
    const auto best = values.find("best");
    return best != values.end() ? best->second : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const bool haveScipy = bench::havePythonModule("scipy.fft");
    if (!haveScipy) std::printf("SciPy not available: the SciPy comparison is skipped.\n");
    bench::ThreadScope oneThread(1);

    IPPFourierEngine<float> engine;
    const unsigned int sides[][2] = {{128, 128}, {512, 512}, {1080, 1080}, {2048, 2048}};
    std::printf("fourier_bench: forward + backward, float, 1 thread, best of %d; planning: %s\n", repetitions,
                platform::fft::planning() == platform::fft::Planning::Measure ? "measured plans kept as wisdom"
                                                                              : "estimate only");

    // The estimated plans of raw FFTW are made before the engine's first
    // transform: once the engine has read or made measured wisdom, FFTW's
    // estimating planner would take those plans too.
    std::vector<std::unique_ptr<RawFftw>> estimatedPlans;
    std::vector<std::vector<float>> inputs;
    for (const auto& s : sides) {
        inputs.emplace_back(std::size_t(s[0]) * s[1]);
        fillImage(inputs.back().data(), inputs.back().size());
        estimatedPlans.push_back(std::make_unique<RawFftw>(s[0], s[1], FFTW_ESTIMATE, inputs.back().data()));
    }

    bool allMeet = true;
    std::size_t index = 0;
    for (const auto& s : sides) {
        const unsigned int w = s[0], h = s[1];
        const GeneralSize<unsigned int> size(w, h);
        const std::size_t n = std::size_t(w) * h;
        RawImage<float> image(size);
        fillImage(image.data(), image.planeSize());
        std::printf("-- %ux%u\n", w, h);

        const GeneralSize<unsigned int> half(w / 2 + 1, h);
        MemoryPool<float>::registerSize(size);
        MemoryPool<Complex<float>>::registerSize(half);
        // Calls enough to pass the engine's planning: the first calls of a
        // size may plan (and measure) before the timed runs start.
        const auto firstStart = Clock::now();
        RawImage<float> ours = engine.backwardFFT(engine.forwardFFT(image, size), size);
        const double firstCall = seconds(firstStart, Clock::now());
        for (int i = 0; i < 4; ++i) ours = engine.backwardFFT(engine.forwardFFT(image, size), size);
        // Small sizes are timed in batches of pairs, so that one timing spans
        // about a millisecond or more; times are per pair.
        const int batch = static_cast<int>(std::max<std::size_t>(1, (std::size_t(1) << 18) / n));
        auto perPair = [&](const std::function<void()>& f) {
            return 1e3 * bench::bestSeconds(repetitions, [&] {
                       for (int i = 0; i < batch; ++i) f();
                   }) / batch;
        };
        const double engineMs =
            perPair([&] { RawImage<float> r = engine.backwardFFT(engine.forwardFFT(image, size), size); });

        RawFftw& estimated = *estimatedPlans[index++];
        estimated.pair();
        const double estimateMs = perPair([&] { estimated.pair(); });
        RawFftw measured(w, h, FFTW_MEASURE, image.data());
        measured.pair();
        const double measureMs = perPair([&] { measured.pair(); });

        bool agree = true;
        const double tolerance = 1e-5;
        const double toInput = bench::maxAbsDifference(ours.data(), image.data(), n);
        std::printf("  engine round trip vs input         max abs difference %.3g\n", toInput);
        agree = agree && toInput <= tolerance;
        const double toMeasured = bench::maxAbsDifference(ours.data(), measured.result, n);
        std::printf("  engine vs fftw-measure             max abs difference %.3g\n", toMeasured);
        agree = agree && toMeasured <= tolerance;

        double scipyMs = -1;
        if (haveScipy) {
            const bench::TemporaryFile input("dravik_fft_in", image.data(), n * sizeof(float));
            const bench::TemporaryFile output("dravik_fft_out", std::string());
            if (input.valid() && output.valid()) scipyMs = scipyTime(input.path(), output.path(), w, h, repetitions);
            if (scipyMs > 0) agree = bench::agreeWithFile("engine vs scipy", output.path(), ours.data(), n, tolerance) && agree;
        }

        std::printf("  %-16s %9.3f ms   (first call %.1f ms)\n", "engine", engineMs, firstCall * 1e3);
        std::printf("  %-16s %9.3f ms\n", "fftw-estimate", estimateMs);
        std::printf("  %-16s %9.3f ms   (planning %.0f ms; nothing where the wisdom holds the plan)\n", "fftw-measure",
                    measureMs, measured.planSeconds * 1e3);
        if (scipyMs > 0) std::printf("  %-16s %9.3f ms\n", "scipy float32", scipyMs);
        std::printf("  ratio engine / fftw-estimate %.3f\n", engineMs / estimateMs);
        if (scipyMs > 0) std::printf("  ratio engine / scipy         %.3f\n", engineMs / scipyMs);
        char what[64];
        std::snprintf(what, sizeof what, "%ux%u engine / fftw-measure", w, h);
        allMeet = bench::verdict(what, engineMs / measureMs, 1.10, agree) && allMeet;

        MemoryPool<float>::unregisterSize(size);
        MemoryPool<Complex<float>>::unregisterSize(half);
        MemoryPool<float>::purge();
        MemoryPool<Complex<float>>::purge();
    }
    std::printf("fourier_bench: every target %s\n", allMeet ? "meets" : "not met");
    return 0;
}
