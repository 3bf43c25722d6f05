// The final deconvolution of a 24-megapixel 8-bit RGB photograph (6000 x 4000)
// with a 31 x 31 motion PSF, each method at its usual settings, single
// precision, all cores: seconds per call and the peak resident memory of the
// process, which must stay within 2 GiB (all that a 32-bit host has). The
// fast method's call is also held against three times the fast method alone on
// one padded channel over the same patch grid: the channel run should add
// nothing but the channels.
//
// Every measurement runs in a child process of its own, so that its peak
// resident memory is its own and no OpenMP runtime is forked.
//
//   finaldeconvolution_bench [fast]
// With "fast", only the fast method's call and its one-channel counterpart run.
//
// Build with -DDRAVIK_BENCH=ON, run build-<name>/bench/finaldeconvolution_bench.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/BorderWeights.h"
#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ImageAdapter.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/TileJobPlanes.h"
#include "Calculation/Windows.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"

namespace {

using Size = GeneralSize<unsigned int>;
using T = float;

constexpr unsigned int width = 6000;
constexpr unsigned int height = 4000;
constexpr unsigned int kernelSide = 31;
constexpr double memoryLimit = 2.0 * 1024 * 1024 * 1024;

// A diagonal motion streak with a bend, summing to one.
RawImage<T> motionKernel() {
    RawImage<T> k(Size{kernelSide, kernelSide}, 1u, true);
    double sum = 0.0;
    for (int i = 0; i < 24; ++i) {
        const int x = 3 + i, y = 8 + i / 2 + (i > 12 ? (i - 12) : 0);
        k.data()[y * kernelSide + x] = 1.0f;
        sum += 1.0;
    }
    for (std::size_t i = 0; i < k.planeSize(); ++i) k.data()[i] = static_cast<T>(k.data()[i] / sum);
    return k;
}

// A blurred photograph: blocks and gradients per channel, blurred with the
// kernel by the library's own operator (the input need only look like one).
IntImage<unsigned char> photograph(IPPCalculationDelegate<T>& bundle, const RawImage<T>& kernel) {
    IntImage<unsigned char> photo(Size{width, height}, 3, 8, false);
    const Size size{width, height};
    const Size grid = computeTileGrid<T>(size, kernel.getSize(), 0.5f);
    Windows<T> windows(&bundle, size, grid, 1, 0.5);
    OverlapAddConst<T> blur(&bundle, BatchImage<T>(grid, kernel), 1, 1, windows, nullptr, RawImage<T>(), false);
    for (unsigned int c = 0; c < 3; ++c) {
        RawImage<T> sharp(size);
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x) {
                const unsigned int block = ((x / 97) * 31 + (y / 61) * 17 + c * 7) % 11;
                sharp.data()[static_cast<std::size_t>(y) * width + x] =
                    static_cast<T>(0.1 + 0.07 * block + 0.1 * std::sin(0.01 * x + 0.02 * y + c));
            }
        const RawImage<T> blurred = blur.mtimes(sharp);
        for (std::size_t i = 0; i < blurred.planeSize(); ++i) {
            const double v = std::round(static_cast<double>(blurred.data()[i]) * 255.0);
            photo.data()[i * 3 + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return photo;
}

CalculationParameters<T> usualParameters(unsigned int method) {
    CalculationParameters<T> params{};
    params.bitsPerChannel = 8;
    params.kernelSize = {kernelSide, kernelSide};
    params.psfGrid = {1, 1};
    params.windowFunction = 1;
    params.overlap = 0.5;
    params.saturationLevel = 1.0;
    params.deconvolutionMethod = method;
    params.weightIsSlider = 1;
    params.deconvolutionWeight = T(0);
    params.fastDeconvolutionParameter = T(0.8);
    params.regularizedDeconvolutionParameter = T(0.001);
    params.lucyRichardsonIterations = 10;
    return params;
}

// Runs `work` in a child process; returns the "name value" lines that it
// printed and, as "peak_bytes", the child's peak resident memory.
std::map<std::string, double> inChild(const std::function<void(FILE*)>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        FILE* out = ::fdopen(fds[1], "w");
        work(out);
        std::fclose(out);
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    std::map<std::string, double> values = bench::parseNamedValues(text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) values["failed"] = 1;
    values["peak_bytes"] = static_cast<double>(usage.ru_maxrss) * 1024.0;
    return values;
}

// Notes the time of every channel report, so that the call's seconds can be
// split by channel (the first one also plans the transforms and fills the pools).
class ChannelClock : public IProgressDelegate {
public:
    std::vector<std::chrono::steady_clock::time_point> reports;
    void reportProgress(unsigned int, unsigned int, bool*) override { reports.push_back(std::chrono::steady_clock::now()); }
    void reportIterations(unsigned int, unsigned int, unsigned int, unsigned int, bool*) override {}
};

// One call of the final deconvolution with `method`.
void deconvolveOnce(unsigned int method, FILE* out) {
    IPPCalculationDelegate<T> bundle;
    SmartImage<T>::setCalculationDelegate(&bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(&bundle);
    const RawImage<T> kernel = motionKernel();
    const IntImage<unsigned char> photo = photograph(bundle, kernel);
    ChannelClock clock;
    CPUCalculationWorkflow<T, unsigned char> workflow(&bundle, &clock);
    const std::deque<BatchImage<T>> psfs{BatchImage<T>(Size{1, 1}, kernel)};
    CalculationParameters<T> params = usualParameters(method);
    params.progress = 1;
    try {
        IntImage<unsigned char> result;
        const double seconds = bench::bestSeconds(1, [&] { result = workflow.finalDeconvolution(photo, psfs, params); });
        const auto end = std::chrono::steady_clock::now();
        for (std::size_t c = 0; c < clock.reports.size(); ++c)
            std::fprintf(out, "channel%zu %.6f\n", c,
                         std::chrono::duration<double>((c + 1 < clock.reports.size() ? clock.reports[c + 1] : end) -
                                                       clock.reports[c]).count());
        // Agreement check: the restored photograph stays close to the blurred one on average.
        double difference = 0.0;
        for (std::size_t i = 0; i < photo.numberOfElements(); ++i)
            difference += std::fabs(static_cast<double>(result.data()[i]) - photo.data()[i]);
        double channel0 = 0.0;
        for (std::size_t i = 0; i < result.numberOfElements(); i += 3) channel0 += result.data()[i];
        std::fprintf(out, "seconds %.6f\nmean_difference %.6f\nchannel0_mean %.6f\n", seconds,
                     difference / photo.numberOfElements(), channel0 / (result.numberOfElements() / 3));
    } catch (const Status& s) {
        std::fprintf(stderr, "method %u: %s: %s\n", method, s.title.c_str(), s.message.c_str());
        std::fprintf(out, "error 1\n");
    }
}

// The fast method alone on channel 0 of the same photograph, prepared as the
// channel run prepares it (padded, border tapered) over the same patch grid.
void fastMethodOneChannel(FILE* out) {
    IPPCalculationDelegate<T> bundle;
    SmartImage<T>::setCalculationDelegate(&bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(&bundle);
    const RawImage<T> kernel = motionKernel();
    const IntImage<unsigned char> photo = photograph(bundle, kernel);
    const Size k{kernelSide, kernelSide};
    const Size margin = deconvolutionMargin(Size{kernelSide, kernelSide}, false);
    const Size padded = Size{width, height} + margin * 2;
    const Size grid = computeTileGrid<T>(padded, k, 0.5f);
    Windows<T> windows(&bundle, padded, grid, 1, 0.5);
    OverlapAddConst<T> op(&bundle, BatchImage<T>(grid, kernel), 1, 1, windows, nullptr, RawImage<T>(), false);
    const ImageAdapter<T, unsigned char> adapter;
    RawImage<T> channel = padForDeconvolution<T>(&bundle, adapter.getChannel(photo, 0, false), margin);
    const T weight = deconvolutionWeight<T>(1, T(0), true);
    try {
        RawImage<T> restored;
        const double seconds = bench::bestSeconds(1, [&] { restored = op.fastDeconvolution(channel, false, weight, T(0.8)); });
        const RawImage<T> cut = bundle.getResizeEngine()->cutImage(restored, Size{width, height}, margin);
        const IntImage<unsigned char> eight = adapter.toIntImage(cut, T(255));
        double sum = 0.0;
        for (std::size_t i = 0; i < eight.numberOfElements(); ++i) sum += eight.data()[i];
        std::fprintf(out, "seconds %.6f\nchannel0_mean %.6f\n", seconds, sum / eight.numberOfElements());
    } catch (const Status& s) {
        std::fprintf(stderr, "fast method: %s: %s\n", s.title.c_str(), s.message.c_str());
        std::fprintf(out, "error 1\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool fastOnly = argc > 1 && std::string(argv[1]) == "fast";
    std::printf("final deconvolution, %u x %u RGB 8-bit, %u x %u PSF, single precision, all cores\n", width, height,
                kernelSide, kernelSide);
    std::printf("(one run each; the machine may be shared)\n");
    {
        // The workers of the fast method's patch runs (spectra and x-step): its
        // jobs state their planes to the tile-parallel engine's memory budget.
        const Size k{kernelSide, kernelSide};
        const Size padded = Size{width, height} + deconvolutionMargin(k, false) * 2;
        const Size grid = computeTileGrid<T>(padded, k, 0.5f);
        const Size patch = Windows<T>::computePatchSize(padded, grid, 0.5);
        const unsigned int threads = platform::hardwareThreadCount();
        const unsigned int usual = tileRunWorkers(threads, patch, sizeof(T), grid.area());
        const TileJobPlanes stated(OverlapAddMatrix<T>::fastPatchJobPlanes);
        std::printf("fast method: %u x %u patches of %u x %u; its patch runs get %u workers of %u hardware threads "
                    "(%u with the usual %u planes per job)\n",
                    grid.first, grid.second, patch.first, patch.second,
                    tileRunWorkers(threads, patch, sizeof(T), grid.area()), threads, usual, TileJobPlanes::usual);
    }
    std::printf("\n");
    const char* names[] = {"regularised", "fast", "Lucy-Richardson (10 iterations)"};
    double fastSeconds = 0.0;
    double fastChannel0 = -1.0;
    bool allFit = true;
    for (unsigned int method = 0; method < 3; ++method) {
        if (fastOnly && method != 1) continue;
        const auto values = inChild([method](FILE* out) { deconvolveOnce(method, out); });
        if (values.count("failed") || values.count("error") || !values.count("seconds")) {
            std::printf("%-34s failed\n", names[method]);
            allFit = false;
            continue;
        }
        const double peak = values.at("peak_bytes");
        const bool fits = peak <= memoryLimit;
        allFit = allFit && fits;
        if (method == 1) {
            fastSeconds = values.at("seconds");
            fastChannel0 = values.at("channel0_mean");
        }
        std::printf("%-34s %8.2f s   peak %7.1f MiB (limit 2048 MiB: %s)   mean |result - input| %.2f\n",
                    names[method], values.at("seconds"), peak / (1024.0 * 1024.0), fits ? "meets" : "misses",
                    values.count("mean_difference") ? values.at("mean_difference") : -1.0);
        std::printf("%-34s channels %.2f s, %.2f s, %.2f s\n", "",
                    values.count("channel0") ? values.at("channel0") : -1.0,
                    values.count("channel1") ? values.at("channel1") : -1.0,
                    values.count("channel2") ? values.at("channel2") : -1.0);
    }
    const auto single = inChild(fastMethodOneChannel);
    if (single.count("seconds") && fastSeconds > 0.0) {
        const double ratio = fastSeconds / (3.0 * single.at("seconds"));
        std::printf("\nfast method: call %.2f s against 3 x one channel %.2f s = %.2f s: ratio %.2f (target <= 1.10: %s)\n",
                    fastSeconds, single.at("seconds"), 3.0 * single.at("seconds"), ratio,
                    ratio <= 1.10 ? "meets" : "misses");
        const double gap = std::fabs(fastChannel0 - single.at("channel0_mean"));
        std::printf("channel 0: mean %.4f in the call, %.4f alone: %s\n", fastChannel0, single.at("channel0_mean"),
                    gap < 0.01 ? "agree" : "DISAGREE");
    } else {
        std::printf("\nfast method on one channel: failed\n");
    }
    if (fastSeconds > 0.0)
        std::printf("fast method's call (3 channels): %.2f s (target <= 5 s: %s)\n", fastSeconds,
                    fastSeconds <= 5.0 ? "meets" : "misses");
    std::printf("peak memory within 2 GiB for every method: %s\n", allFit ? "meets" : "misses");
    return 0;
}
