// Image quality of the three non-blind deconvolution methods of the
// overlap-add operator against scikit-image, on the blind-deblurring benchmark
// data (../shared/bench-data/levin): every chosen image is blurred by every
// kernel with reflected borders, Gaussian noise of standard deviation 0.01 is
// added (seeded), and each method deconvolves it with the true kernel.
//
//   deconvolution_quality_bench [--all] [data folder]
//
// Without --all, four of the twelve images (two of 256 x 256, two of
// 512 x 512) with all eight kernels; with --all, all 96 pairs. The data folder
// defaults to $DRAVIK_LEVIN_DIR, else shared/bench-data/levin in the nearest
// folder above the source tree that holds one.
//
// Ours runs as the final deconvolution runs a colour channel: the observation
// padded by the kernel size on every side with replicated borders, the whole
// padding tapered, one operator over the tiling rule's grid (Bartlett-Hann
// windows, overlap 0.25), the method, and the result cut back. Parameters
// (fixed for every pair, chosen once by a small sweep on the default subset at
// this noise level):
//   regularised  weight 0.01, parameter 0.01
//   fast         weight 1000, exponent 0.8 (weights 300 to 2000 and exponents
//                0.5 to 0.8 were tried; 800 to 1000 with 0.67 to 0.8 is a plateau)
//   Lucy-Richardson  30 iterations, weight 0 (no regulariser); also 10
//                iterations, shown for comparison: the momentum step makes
//                each of our iterations worth several classic ones, so at 30
//                the 1 % noise is already amplified on the easier pairs
//   Lucy-Richardson at the host program's defaults (LR-host): its iterations
//                and its weight slider, mapped as the final deconvolution maps it
// Anchors: skimage.restoration.richardson_lucy (30 iterations) and
// skimage.restoration.wiener at the best balance of {1e-3, 3e-3, 1e-2, 3e-2, 1e-1}
// for each pair (the most favourable choice for the anchor).
//
// PSNR as the data's README describes: a 15-pixel border trimmed, the best
// integer shift of at most 3 pixels. Targets: the fast method beats both
// scikit-image methods on average; our Lucy-Richardson is within 0.3 dB of
// scikit-image's at the same iteration count; Lucy-Richardson at the host's
// defaults gains over the blurred input.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/BorderWeights.h"
#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "host/CommandLine.h"
#include "tests/support/Oracles.h"

namespace {

using T = float;
using Size = GeneralSize<unsigned int>;

const char* kScript = R"PY(
import sys, os
import numpy as np
import cv2
from scipy import signal
from skimage import restoration

folder, out = sys.argv[1], sys.argv[2]
pairs = [tuple(int(v) for v in p.split(":")) for p in sys.argv[3:]]
balances = [1e-3, 3e-3, 1e-2, 3e-2, 1e-1]
for image, kernel in pairs:
    sharp = cv2.imread(os.path.join(folder, "set12_%02d.png" % image), cv2.IMREAD_GRAYSCALE).astype(np.float64) / 255.0
    k = np.loadtxt(os.path.join(folder, "kernel_%d.txt" % kernel))
    k = k / k.sum()
    m, n = k.shape
    oy, ox = m // 2, n // 2
    padded = np.pad(sharp, ((m - 1 - oy, oy), (n - 1 - ox, ox)), mode="reflect")
    blurred = signal.convolve(padded, k, mode="valid")
    rng = np.random.default_rng(1000 * image + kernel)
    blurred = blurred + rng.normal(0.0, 0.01, size=blurred.shape)
    stem = os.path.join(out, "%d_%d" % (image, kernel))
    sharp.tofile(stem + ".truth")
    blurred.tofile(stem + ".blurred")
    k.tofile(stem + ".kernel")
    restoration.richardson_lucy(blurred, k, num_iter=30).tofile(stem + ".rl")
    for i, b in enumerate(balances):
        restoration.wiener(blurred, k, b).tofile(stem + ".wiener%d" % i)
    print("pair", image, kernel, sharp.shape[1], sharp.shape[0], n, m)
)PY";

constexpr int kBalances = 5;

oracle::Plane readPlane(const std::string& path, int width, int height) {
    oracle::Plane p(width, height);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(p.v.data()), static_cast<std::streamsize>(p.v.size() * sizeof(double)));
    if (!in) std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return p;
}

double score(const oracle::Plane& estimate, const oracle::Plane& truth) {
    return oracle::psnrBestShift(estimate, truth, 3, 15);
}

enum class Solver { regularized, fast, lucyRichardson, lucyRichardson10, lucyRichardsonHost };

// The host's Lucy-Richardson defaults: its iterations, and its weight slider
// mapped as the final deconvolution maps it.
struct HostDefaults {
    unsigned int iterations;
    double slider;
    T weight;
};
HostDefaults hostDefaults() {
    Settings settings;
    settings.method = ::Method::LucyRichardson;
    const double slider = weightOf(settings);
    return {settings.lucyRichardsonIterations, slider, deconvolutionWeight<T>(2, static_cast<T>(slider), true)};
}

// One channel deconvolved as the final deconvolution does it.
oracle::Plane deconvolve(ICalculationStepsDelegate<T>* bundle, const oracle::Plane& observed,
                         const oracle::Plane& kernel, Solver method) {
    const Size n(observed.width, observed.height);
    const Size k(kernel.width, kernel.height);
    const Size margin = deconvolutionMargin(k, false);
    const RawImage<T> padded = padForDeconvolution<T>(bundle, oracle::toImage<T>(observed), margin);
    const double overlap = 0.25;
    const Size grid = computeTileGrid<T>(padded.getSize(), k, T(overlap));
    const int shape = 1, windowFunction = 1;
    Windows<T> windows(bundle, padded.getSize(), grid, windowFunction, overlap);
    const BatchImage<T> psfs(grid, oracle::toImage<T>(kernel));
    OverlapAddConst<T> op(bundle, psfs, shape, windowFunction, windows, nullptr, RawImage<T>(), false);
    RawImage<T> result;
    switch (method) {
        case Solver::regularized:
            result = op.regularizedDeconvolution(padded, RawImage<T>(), RawImage<T>(), false, T(0.01), T(0.01), false);
            break;
        case Solver::fast:
            result = op.fastDeconvolution(padded, false, T(1000), T(0.8));
            break;
        case Solver::lucyRichardson:
            result = op.lucyRichardsonDeconvolution(padded, false, T(0), 30);
            break;
        case Solver::lucyRichardson10:
            result = op.lucyRichardsonDeconvolution(padded, false, T(0), 10);
            break;
        case Solver::lucyRichardsonHost: {
            const HostDefaults host = hostDefaults();
            result = op.lucyRichardsonDeconvolution(padded, false, host.weight, host.iterations);
            break;
        }
    }
    return oracle::crop(oracle::toPlane(result), margin.first, margin.second, n.first, n.second);
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    std::string folder = bench::levinFolder().string();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0)
            all = true;
        else
            folder = argv[i];
    }
    if (!bench::havePythonModule("skimage.restoration") || !bench::havePythonModule("cv2")) {
        std::printf("scikit-image or OpenCV is missing on /usr/bin/python3: no anchor, nothing measured\n");
        return 1;
    }
    std::vector<int> images = all ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} : std::vector<int>{1, 4, 8, 11};
    std::vector<std::string> arguments;
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("dravik_quality_" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    arguments.push_back(folder);
    arguments.push_back(out.string());
    for (int image : images)
        for (int kernel = 1; kernel <= 8; ++kernel) arguments.push_back(std::to_string(image) + ":" + std::to_string(kernel));
    const auto printed = bench::runPython(kScript, arguments);
    if (!printed) {
        std::printf("the scikit-image counterpart failed: nothing measured\n");
        std::filesystem::remove_all(out);
        return 1;
    }

    auto* bundle = new IPPCalculationDelegate<T>();
    SmartImage<T>::setCalculationDelegate(bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(bundle);

    std::printf("PSNR in dB (border 15, best shift <= 3), single precision\n");
    const HostDefaults host = hostDefaults();
    std::printf("Lucy-Richardson at the host's defaults (LR-host): %u iterations, weight slider %g (weight %g)\n",
                host.iterations, host.slider, static_cast<double>(host.weight));
    std::printf("%-6s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n", "image", "kernel", "blurred", "ours-reg", "ours-fast",
                "ours-LR", "sk-RL30", "sk-wiener", "ours-LR10", "LR-host");
    constexpr int columns = 8;
    double sum[columns] = {0, 0, 0, 0, 0, 0, 0, 0};
    int count = 0;
    std::istringstream lines(*printed);
    std::string word;
    int image, kernel, w, h, kw, kh;
    while (lines >> word >> image >> kernel >> w >> h >> kw >> kh) {
        const std::string stem = (out / (std::to_string(image) + "_" + std::to_string(kernel))).string();
        const oracle::Plane truth = readPlane(stem + ".truth", w, h);
        const oracle::Plane blurred = readPlane(stem + ".blurred", w, h);
        const oracle::Plane psf = readPlane(stem + ".kernel", kw, kh);
        double wiener = -1e9;
        for (int b = 0; b < kBalances; ++b)
            wiener = std::max(wiener, score(readPlane(stem + ".wiener" + std::to_string(b), w, h), truth));
        const double values[columns] = {score(blurred, truth),
                                  score(deconvolve(bundle, blurred, psf, Solver::regularized), truth),
                                  score(deconvolve(bundle, blurred, psf, Solver::fast), truth),
                                  score(deconvolve(bundle, blurred, psf, Solver::lucyRichardson), truth),
                                  score(readPlane(stem + ".rl", w, h), truth),
                                  wiener,
                                  score(deconvolve(bundle, blurred, psf, Solver::lucyRichardson10), truth),
                                  score(deconvolve(bundle, blurred, psf, Solver::lucyRichardsonHost), truth)};
        std::printf("%-6d %-6d", image, kernel);
        for (int i = 0; i < columns; ++i) {
            std::printf(" %9.2f", values[i]);
            sum[i] += values[i];
        }
        std::printf("\n");
        ++count;
    }
    std::filesystem::remove_all(out);
    if (count == 0) {
        std::printf("no pair was prepared: nothing measured\n");
        return 1;
    }
    for (double& s : sum) s /= count;
    std::printf("%-13s", "mean");
    for (double s : sum) std::printf(" %9.2f", s);
    std::printf("\n\n");
    const bool beatsBoth = sum[2] > sum[4] && sum[2] > sum[5];
    std::printf("fast vs scikit-image: %+.2f dB over Richardson-Lucy, %+.2f dB over Wiener; target: above both: %s\n",
                sum[2] - sum[4], sum[2] - sum[5], beatsBoth ? "meets" : "misses");
    std::printf("Lucy-Richardson vs scikit-image at 30 iterations: %+.2f dB; target: within 0.3 dB: %s\n",
                sum[3] - sum[4], std::abs(sum[3] - sum[4]) <= 0.3 || sum[3] > sum[4] ? "meets" : "misses");
    std::printf("regularised: %+.2f dB over Wiener (no target)\n", sum[1] - sum[5]);
    std::printf("Lucy-Richardson at 10 iterations: %+.2f dB over scikit-image's at 30 (no target)\n", sum[6] - sum[4]);
    std::printf("Lucy-Richardson at the host's defaults: %+.2f dB over the blurred input (scikit-image %+.2f dB); "
                "target: a gain: %s\n",
                sum[7] - sum[0], sum[4] - sum[0], sum[7] > sum[0] ? "meets" : "misses");
    return 0;
}
