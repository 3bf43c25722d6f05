// Lens estimation on a 12-megapixel, three-channel synthetic photograph blurred
// by a radially varying PSF field (kernel 21, PSF grid 6 x 4, per-channel
// Gaussians stretched along the radius, applied through the overlap-add
// operator), all cores.
//
// Prints the seconds of one estimateLensBlur call; the split of one
// full-resolution iteration over its steps (lens prediction, kernel step,
// projection and latent-image step, each run once per channel on the finest
// level's images); and the median per-patch NCC of the estimated PSFs to the
// true ones (best over shifts of up to 2 pixels). The anchor of the quality
// figure is the NCC of the uniform first kernels; the target is a median NCC
// of at least 0.8.
//
// The estimation runs as `dravik estimate-lens --kernel-size 21 --grid 6x4`
// runs it: the host's settings, declared in host/Parameters.h.
//
// Usage: lens_estimation_bench [iterations per level] [coarsest kernel side] [float|double] [workers]
//        (defaults: the host's, 7 iterations from a 5 x 5 kernel, five pyramid
//        levels; single precision; one worker per hardware thread in every
//        tile run)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "host/Parameters.h"
#include "tests/support/EstimationSupport.h"
#include "tests/support/Oracles.h"

namespace {

unsigned int workerCount = 0;  // 0: the machine's hardware threads

using Size = GeneralSize<unsigned int>;
using oracle::Plane;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when unreadable.
long statusKilobytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long value = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

// Starts a new peak of the resident set ("VmHWM") at the current size.
void resetPeakResidentSet() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The record that `dravik estimate-lens --kernel-size K --grid CxR` sends
// (host/Parameters.h); `iterations` and `coarsest` change the pyramid when
// given on the command line.
template <typename T>
CalculationParameters<T> lensSettings(unsigned int kernel, const Size& grid, unsigned int iterations,
                                      unsigned int coarsest) {
    CalculationParameters<T> p{};
    setEstimationSettings(p, kernel, kernel, iterations);
    setLensSettings(p, grid.first, grid.second);
    p.minKernelSize = Size(coarsest, coarsest);
    return p;
}

template <typename T>
int run(unsigned int iterations, unsigned int coarsest) {
    auto* bundle = new IPPCalculationDelegate<T>();
    SmartImage<T>::setCalculationDelegate(bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(bundle);

    const int width = 4000, height = 3000, kernel = 21;
    const Size grid(6, 4), size(width, height);
    std::printf("lens estimation, %d x %d x 3 (%s), kernel %d, grid %u x %u, %u iterations per level, "
                "coarsest kernel %u, %d workers per tile run\n",
                width, height, sizeof(T) == 4 ? "float" : "double", kernel, grid.first, grid.second, iterations,
                coarsest, workerCount != 0 ? static_cast<int>(workerCount) : bench::allThreads());

    // The photograph: channel c a scene of its own under channel c's PSF field.
    auto start = std::chrono::steady_clock::now();
    RawImage<T> input(size, 3u);
    std::vector<std::vector<Plane>> truth;
    std::deque<RawImage<T>> channels;
    SmartImageList<T> masks;
    for (unsigned int c = 0; c < 3; ++c) {
        const Plane scene = oracle::syntheticScene(width, height, 11 + c, 600);
        truth.push_back(oracle::radialPsfField(grid.first, grid.second, kernel, width, height, c));
        std::vector<RawImage<T>> psfs;
        for (const Plane& p : truth.back()) psfs.push_back(oracle::toImage<T>(p));
        Windows<T> windows(bundle, size, grid, 1, 0.5);
        OverlapAddMatrix<T> blur(bundle, BatchImage<T>(grid, psfs), 1, 1, windows, nullptr, RawImage<T>(), false);
        const RawImage<T> blurred = blur.mtimes(oracle::toImage<T>(scene));
        for (std::size_t i = 0; i < blurred.planeSize(); ++i) input.data()[i * 3 + c] = blurred.data()[i];
        channels.push_back(blurred);
        masks.images.push_back(RawImage<T>(size, T(1)));
    }
    std::printf("  photograph built in %.1f s\n", seconds(start));

    CPUEstimationWorkflow<T> estimation(bundle, nullptr);
    CalculationParameters<T> params = lensSettings<T>(kernel, grid, iterations, coarsest);

    // The anchor: the uniform first kernels.
    const std::deque<BatchImage<T>> uniform =
        estimation.initializeLensKernels(Size(kernel, kernel), &params, 3);
    const double anchorNcc = medianNcc(uniform, truth);

    resetPeakResidentSet();
    const long residentBefore = statusKilobytes("VmRSS");
    start = std::chrono::steady_clock::now();
    const std::deque<BatchImage<T>> grids = estimation.estimateLensBlur(input, params, masks);
    const double total = seconds(start);
    const long peakGrowth = statusKilobytes("VmHWM") - residentBefore;
    const double ncc = medianNcc(grids, truth);

    // One full-resolution iteration, step by step, from the estimated kernels
    // and the observations as latent images.
    CalculationParameters<T> stepParams = lensSettings<T>(kernel, grid, 1, coarsest);
    stepParams.patchWeights = RawImage<T>(grid, T(1));
    Windows<T> windows(bundle, size, grid, 1, 0.5);
    const StepImages<T> geometry = estimation.computePatchGeometry(Size(kernel, kernel), windows);
    CPUPredictionWorkflow<T> prediction(bundle, nullptr);
    double predictSeconds = 0, kernelSeconds = 0, projectSeconds = 0, latentSeconds = 0;
    PredictionThresholds<T> thresholds = stepParams.predictionThresholds;
    for (unsigned int c = 0; c < 3; ++c) {
        start = std::chrono::steady_clock::now();
        const PredictionResult<T> predicted = prediction.predictLens(
            channels[c], channels[c], Size(kernel, kernel), windows, thresholds, SmartImage<T>(), &stepParams);
        predictSeconds += seconds(start);
        thresholds.usefulnessThresholds = predicted.usefulnessThresholds;
        thresholds.gradientThresholds = predicted.gradientThresholds;
        start = std::chrono::steady_clock::now();
        BatchImage<T> kernels = estimation.estimateLensKernels(grids[c], predicted, windows, &stepParams);
        kernelSeconds += seconds(start);
        start = std::chrono::steady_clock::now();
        kernels = estimation.projectKernels(kernels, geometry);
        projectSeconds += seconds(start);
        start = std::chrono::steady_clock::now();
        estimation.estimateLensLatentImage(kernels, channels[c], predicted, windows, &stepParams, SmartImage<T>());
        latentSeconds += seconds(start);
    }
    const double iteration = predictSeconds + kernelSeconds + projectSeconds + latentSeconds;

    std::printf("  estimateLensBlur: %.1f s per call; resident set grew by at most %.2f GiB during the call "
                "(the photograph, its channels and masks held before it)\n",
                total, static_cast<double>(peakGrowth) / (1024.0 * 1024.0));
    std::printf("  one full-resolution iteration over 3 channels: %.1f s = prediction %.1f s (%.0f%%), kernel step "
                "%.1f s (%.0f%%), projection %.1f s (%.0f%%), latent step %.1f s (%.0f%%)\n",
                iteration, predictSeconds, 100 * predictSeconds / iteration, kernelSeconds,
                100 * kernelSeconds / iteration, projectSeconds, 100 * projectSeconds / iteration, latentSeconds,
                100 * latentSeconds / iteration);
    std::printf("  median per-patch NCC to the true PSFs: %.3f (anchor, uniform first kernels: %.3f; ratio %.2f)\n",
                ncc, anchorNcc, ncc / anchorNcc);
    const bool meets = ncc >= 0.8;
    std::printf("  target median NCC >= 0.80: %s\n", meets ? "meets" : "misses");
    return meets ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned int iterations =
        argc > 1 ? static_cast<unsigned int>(std::atoi(argv[1])) : HostChoices::lensIterations;
    const unsigned int coarsest =
        argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : std::min(HostChoices::minKernelSize, 21u);
    const bool useDouble = argc > 3 && std::strcmp(argv[3], "double") == 0;
    if (argc > 4) {
        workerCount = static_cast<unsigned int>(std::atoi(argv[4]));
        if (workerCount != 0) platform::setHardwareThreadCountFunction([] { return workerCount; });
    }
    try {
        return useDouble ? run<double>(iterations, coarsest) : run<float>(iterations, coarsest);
    } catch (const Status& s) {
        std::fprintf(stderr, "failed: %s: %s\n", s.title.c_str(), s.message.c_str());
        return 2;
    }
}
