// The forward overlap-add product on a 24-megapixel single-channel image with
// one 31 x 31 PSF over the tiling rule's grid at overlap 0.5, all cores, against
//   scipy   scipy.signal.fftconvolve of the same image and PSF in float32 ("same")
//   opencv  cv2.filter2D with the flipped kernel (a convolution), zero border
//   fft     the FFT bound: raw FFTW r2c + c2r at the product's block size, one
//           pair per cell, spread over as many threads as the product uses
// An optional argument sets the worker-thread count of ours and of the bound.
// Every result is checked against the others; the peak resident memory of this
// process is printed at the end.
//
// Targets: ours <= 0.2 x SciPy, <= 0.5 x OpenCV, <= 1.5 x the FFT bound.

#include <fftw3.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"

namespace {

using Size = GeneralSize<unsigned int>;

const char* verdict(double ratio, double target) { return ratio <= target ? "meets" : "misses"; }

// Raw FFTW: `cells` r2c + c2r pairs at `block`, on `threads` threads, each
// with its own arrays (new-array execute on shared estimate-mode plans).
double fftBound(const Size& block, unsigned int cells, unsigned int threads) {
    const int w = static_cast<int>(block.first), h = static_cast<int>(block.second);
    const std::size_t reals = static_cast<std::size_t>(w) * h, complexes = static_cast<std::size_t>(w / 2 + 1) * h;
    struct Arrays {
        float* image;
        float* result;
        fftwf_complex* spectrum;
    };
    std::vector<Arrays> arrays(threads);
    for (Arrays& a : arrays) {
        a.image = fftwf_alloc_real(reals);
        a.result = fftwf_alloc_real(reals);
        a.spectrum = fftwf_alloc_complex(complexes);
        for (std::size_t i = 0; i < reals; ++i) a.image[i] = static_cast<float>(i % 97) * 0.01f;
    }
    const fftwf_plan forward = fftwf_plan_dft_r2c_2d(h, w, arrays[0].image, arrays[0].spectrum, FFTW_ESTIMATE);
    const fftwf_plan backward = fftwf_plan_dft_c2r_2d(h, w, arrays[0].spectrum, arrays[0].result, FFTW_ESTIMATE);
    const double seconds = bench::bestSeconds(3, [&] {
        std::atomic<unsigned int> next{0};
        std::vector<std::thread> pool;
        for (unsigned int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                while (next.fetch_add(1) < cells) {
                    fftwf_execute_dft_r2c(forward, arrays[t].image, arrays[t].spectrum);
                    fftwf_execute_dft_c2r(backward, arrays[t].spectrum, arrays[t].result);
                }
            });
        for (std::thread& th : pool) th.join();
    });
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    for (Arrays& a : arrays) {
        fftwf_free(a.image);
        fftwf_free(a.result);
        fftwf_free(a.spectrum);
    }
    return seconds;
}

const char* anchorScript = R"(
import sys, time
import numpy as np
image_path, psf_path, ours_path, w, h, m = sys.argv[1:7]
w, h, m = int(w), int(h), int(m)
x = np.fromfile(image_path, dtype=np.float32).reshape(h, w)
k = np.fromfile(psf_path, dtype=np.float32).reshape(m, m)
ours = np.fromfile(ours_path, dtype=np.float32).reshape(h, w)
scale = float(np.abs(ours).max())
def best(f, runs=3):
    t = 1e30
    for _ in range(runs):
        s = time.perf_counter(); r = f(); t = min(t, time.perf_counter() - s)
    return t, r
try:
    from scipy.signal import fftconvolve
    t, r = best(lambda: fftconvolve(x, k, mode='same'))
    print('scipy', t)
    print('scipy_diff', float(np.abs(r - ours).max()) / scale)
except ImportError:
    pass
try:
    import cv2
    t, r = best(lambda: cv2.filter2D(x, -1, k[::-1, ::-1].copy(), borderType=cv2.BORDER_CONSTANT))
    print('opencv', t)
    print('opencv_diff', float(np.abs(r - ours).max()) / scale)
except ImportError:
    pass
)";

// An optional argument sets the number of worker threads (default: every hardware thread).
unsigned int requestedThreads = 0;
unsigned int requestedThreadCount() { return requestedThreads; }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        requestedThreads = static_cast<unsigned int>(std::stoul(argv[1]));
        if (requestedThreads > 0) platform::setHardwareThreadCountFunction(&requestedThreadCount);
    }
    const Size imageSize(6000, 4000);
    const unsigned int m = 31;
    const double overlap = 0.5;

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    RawImage<float> image(imageSize);
    for (std::size_t i = 0; i < image.planeSize(); ++i) image.data()[i] = uniform(rng);
    RawImage<float> psf(Size(m, m));
    double sum = 0;
    for (std::size_t i = 0; i < psf.planeSize(); ++i) sum += psf.data()[i] = uniform(rng);
    for (std::size_t i = 0; i < psf.planeSize(); ++i) psf.data()[i] = static_cast<float>(psf.data()[i] / sum);

    IPPCalculationDelegate<float> bundle;
    const Size grid = computeTileGrid<float>(imageSize, Size(m, m), 0.5f);
    Windows<float> windows(&bundle, imageSize, grid, 1, overlap);
    OverlapAddConst<float> op(&bundle, BatchImage<float>(grid, psf), 1, 1, windows, nullptr, RawImage<float>(), false);
    const Size block = bundle.getFourierEngine()->optimalFFTSize(windows.getPatchSize() + Size(m - 1, m - 1));
    const unsigned int threads = platform::hardwareThreadCount();

    RawImage<float> ours;
    const double oursTime = bench::bestSeconds(3, [&] { ours = op.mtimes(image); });
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double boundTime = fftBound(block, grid.area(), threads);

    std::printf("image %ux%u, PSF %ux%u, grid %ux%u (patch %ux%u, block %ux%u), %u threads\n", imageSize.first,
                imageSize.second, m, m, grid.first, grid.second, windows.getPatchSize().first,
                windows.getPatchSize().second, block.first, block.second, threads);
    std::printf("%-8s %10.1f ms\n", "ours", oursTime * 1e3);
    std::printf("%-8s %10.1f ms   ours/fft    %6.3f  target <= 1.5  %s\n", "fft", boundTime * 1e3,
                oursTime / boundTime, verdict(oursTime / boundTime, 1.5));

    const bench::TemporaryFile imageFile("olamat_image", image.data(), image.planeSize() * sizeof(float));
    const bench::TemporaryFile psfFile("olamat_psf", psf.data(), psf.planeSize() * sizeof(float));
    const bench::TemporaryFile oursFile("olamat_ours", ours.data(), ours.planeSize() * sizeof(float));
    const auto output = bench::runPython(anchorScript, {imageFile.path(), psfFile.path(), oursFile.path(),
                                                        std::to_string(imageSize.first),
                                                        std::to_string(imageSize.second), std::to_string(m)});
    bool agree = true;
    if (!output) {
        std::printf("Python anchors unavailable: SciPy and OpenCV comparisons skipped.\n");
    } else {
        const auto values = bench::parseNamedValues(*output);
        struct Anchor {
            const char* name;
            double target;
        };
        for (const Anchor a : {Anchor{"scipy", 0.2}, Anchor{"opencv", 0.5}}) {
            const auto t = values.find(a.name);
            if (t == values.end()) {
                std::printf("%-8s not available\n", a.name);
                continue;
            }
            const double diff = values.at(std::string(a.name) + "_diff");
            const bool close = diff < 1e-4;
            agree = agree && close;
            std::printf("%-8s %10.1f ms   ours/%-6s %6.3f  target <= %.1f  %s   (max difference %.2e of the peak, %s)\n",
                        a.name, t->second * 1e3, a.name, oursTime / t->second, a.target,
                        verdict(oursTime / t->second, a.target), diff, close ? "agree" : "DISAGREE");
        }
    }
    std::printf("peak resident memory %.0f MiB (image and result %.0f MiB each)\n", peakMiB,
                image.planeSize() * sizeof(float) / 1048576.0);
    return agree ? 0 : 1;
}
