// Forward + backward real 2-D FFT of single-precision images through the
// Fourier engine, against the same transforms called straight on FFTW in the
// same run, and against NumPy's FFT when /usr/bin/python3 has NumPy.
//
//   fourier_bench [repetitions]
//
// Prints, per size, the median time of one forward + backward pair for:
//   engine          IPPFourierEngine<float> (new result images, spectrum kept)
//   engine-pooled   the same with the real and half-spectrum sizes registered
//                   with the memory pools, as the overlap-add operator does
//                   around its transforms: result blocks are reused
//   fftw            FFTW estimate-mode plans on preallocated arrays; the
//                   backward transform runs on a copy of the spectrum, as the
//                   engine's must (FFTW's c2r overwrites its input)
//   fftw-nocopy     the same without the copy (the input is destroyed)
//   fftw-measure    FFTW measure-mode plans (planning time printed apart)
//   numpy           numpy.fft.rfft2 + irfft2 of a float32 image
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/IPPFourierEngine.h"
#include "Types/MemoryPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMedian(int repetitions, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(seconds(start, Clock::now()));
    }
    return median(times);
}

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
        std::memset(static_cast<void*>(spectrum), 0, complexCount * sizeof(fftwf_complex));
        std::memset(static_cast<void*>(work), 0, complexCount * sizeof(fftwf_complex));
        std::memset(result, 0, realCount * sizeof(float));
    }
    ~RawFftw() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(image);
        fftwf_free(result);
        fftwf_free(spectrum);
        fftwf_free(work);
    }
    void pair(bool copy) {
        fftwf_execute(forward);
        if (copy) std::memcpy(static_cast<void*>(work), spectrum, complexCount * sizeof(fftwf_complex));
        fftwf_execute(backward);
    }
};

// Median seconds of rfft2 + irfft2 in NumPy, or a negative value without NumPy.
double numpyTime(unsigned int w, unsigned int h, int repetitions) {
    const std::string script =
        "import sys, time\n"
        "import numpy as np\n"
        "h, w, repetitions = (int(a) for a in sys.argv[1:4])\n"
        "x = np.random.default_rng(1).random((h, w)).astype(np.float32)\n"
        "np.fft.irfft2(np.fft.rfft2(x), s=x.shape)\n"
        "t = []\n"
        "for _ in range(repetitions):\n"
        "    a = time.perf_counter(); np.fft.irfft2(np.fft.rfft2(x), s=x.shape); t.append(time.perf_counter() - a)\n"
        "t.sort(); print('median', t[len(t) // 2])\n";
    const auto output =
        bench::runPython(script, {std::to_string(h), std::to_string(w), std::to_string(repetitions)});
    if (!output) return -1;
    const std::map<std::string, double> values = bench::parseNamedValues(*output);
    const auto median = values.find("median");
    return median != values.end() ? median->second : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const bool haveNumpy = bench::havePythonModule("numpy");
    if (!haveNumpy) std::printf("NumPy not available: the NumPy comparison is skipped.\n");

    IPPFourierEngine<float> engine;
    const struct {
        unsigned int w, h;
    } sizes[] = {{1024, 1024}, {2048, 2048}, {4096, 2730}};

    std::printf("%-10s %10s %10s %10s %10s %10s %10s | %9s %9s %9s %9s\n", "size", "engine", "pooled", "fftw",
                "nocopy", "measure", "numpy", "eng/fftw", "pool/fftw", "pool/noc", "eng/numpy");
    std::printf("%-10s %10s %10s %10s %10s %10s %10s |\n", "", "ms", "ms", "ms", "ms", "ms", "ms");
    for (const auto& s : sizes) {
        const GeneralSize<unsigned int> size(s.w, s.h);
        RawImage<float> image(size);
        fillImage(image.data(), image.planeSize());

        // First engine call: planning (estimate mode) plus the transforms.
        const auto firstStart = Clock::now();
        engine.backwardFFT(engine.forwardFFT(image, size), size);
        const double firstCall = seconds(firstStart, Clock::now());

        const double engineTime =
            timeMedian(repetitions, [&] { RawImage<float> r = engine.backwardFFT(engine.forwardFFT(image, size), size); });

        const GeneralSize<unsigned int> half(s.w / 2 + 1, s.h);
        MemoryPool<float>::registerSize(size);
        MemoryPool<Complex<float>>::registerSize(half);
        engine.backwardFFT(engine.forwardFFT(image, size), size);
        const double pooledTime =
            timeMedian(repetitions, [&] { RawImage<float> r = engine.backwardFFT(engine.forwardFFT(image, size), size); });
        MemoryPool<float>::unregisterSize(size);
        MemoryPool<Complex<float>>::unregisterSize(half);
        MemoryPool<float>::purge();
        MemoryPool<Complex<float>>::purge();

        RawFftw raw(s.w, s.h, FFTW_ESTIMATE, image.data());
        raw.pair(true);
        const double rawTime = timeMedian(repetitions, [&] { raw.pair(true); });
        const double noCopyTime = timeMedian(repetitions, [&] { raw.pair(false); });

        RawFftw measured(s.w, s.h, FFTW_MEASURE, image.data());
        measured.pair(true);
        const double measureTime = timeMedian(repetitions, [&] { measured.pair(true); });

        const double numpy = haveNumpy ? numpyTime(s.w, s.h, repetitions) : -1;

        char label[32];
        std::snprintf(label, sizeof label, "%ux%u", s.w, s.h);
        std::printf("%-10s %10.2f %10.2f %10.2f %10.2f %10.2f ", label, engineTime * 1e3, pooledTime * 1e3,
                    rawTime * 1e3, noCopyTime * 1e3, measureTime * 1e3);
        if (numpy > 0)
            std::printf("%10.2f | %9.3f %9.3f %9.3f %9.3f\n", numpy * 1e3, engineTime / rawTime, pooledTime / rawTime,
                        pooledTime / noCopyTime, engineTime / numpy);
        else
            std::printf("%10s | %9.3f %9.3f %9.3f %9s\n", "-", engineTime / rawTime, pooledTime / rawTime,
                        pooledTime / noCopyTime, "-");
        std::printf("%-10s first engine call %.2f ms; measure-mode planning %.0f ms\n", "", firstCall * 1e3,
                    measured.planSeconds * 1e3);
    }
    std::printf("Target: engine / fftw <= 1.10\n");
    return 0;
}
