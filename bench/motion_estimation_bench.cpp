// Blind motion estimation: quality on the levin protocol and speed on large regions.
//
// Quality: images 01-04 of ../shared/bench-data/levin, each blurred by each of
// the 8 kernels (reflected borders) with Gaussian noise of 0.01, are estimated
// blind with the settings of tests/support/EstimationSupport.h and a 31 x 31
// kernel, then restored by the fast method with the estimated kernel and, as
// the anchor, with the true kernel. PSNR at the best integer shift (at most 5),
// 15 px border trimmed; error ratio = error with the estimate / error with the
// true kernel. Targets: mean gain over the blurred input >= 3 dB and at least
// 75% of the cases at an error ratio <= 3.
//
// Speed: motion estimation of a 1 and a 4 megapixel synthetic region with a
// 31 x 31 kernel, all cores, and the split of one full-resolution iteration
// over prediction (with the denoiser), kernel step and latent step; the
// anchor is one fast deconvolution of the region (see speed()).
//
// Usage: motion_estimation_bench [quality] [speed] [name=value ...]
// A name=value pair overrides one setting (iterations, decay, scaleStep,
// minKernel, kernel, rangeSigma, shockStep, shockIterations, regularization,
// gradientWeight, latentWeight, latentConstant, usefulnessMap, fastWeight,
// fastExponent, images;
// method=0 restores with the regularised method and regularizedWeight instead).
// The levin folder is $DRAVIK_LEVIN_DIR, else shared/bench-data/levin in the
// nearest folder above the source tree that holds one.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/BorderWeights.h"
#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/Windows.h"
#include "tests/support/EstimationSupport.h"
#include "tests/support/Oracles.h"

namespace {

using T = float;
using Size = GeneralSize<unsigned int>;
using oracle::Plane;

std::map<std::string, double> overrides;

double setting(const std::string& name, double fallback) {
    const auto it = overrides.find(name);
    return it == overrides.end() ? fallback : it->second;
}

std::unique_ptr<CalculationParameters<T>> benchParameters() {
    std::unique_ptr<CalculationParameters<T>> p = motionParameters<T>();
    const unsigned int kernel = static_cast<unsigned int>(setting("kernel", 31));
    const unsigned int minimum = static_cast<unsigned int>(setting("minKernel", p->minKernelSize.first));
    p->kernelSize = Size(kernel, kernel);
    p->minKernelSize = Size(minimum, minimum);
    p->iterations = static_cast<unsigned int>(setting("iterations", p->iterations));
    p->decay = static_cast<T>(setting("decay", p->decay));
    p->scaleStep = static_cast<T>(setting("scaleStep", p->scaleStep));
    p->denoiseParameters.bilateralRangeSigma =
        static_cast<T>(setting("rangeSigma", p->denoiseParameters.bilateralRangeSigma));
    p->denoiseParameters.shockStep = static_cast<T>(setting("shockStep", p->denoiseParameters.shockStep));
    p->denoiseParameters.shockIterations =
        static_cast<unsigned int>(setting("shockIterations", p->denoiseParameters.shockIterations));
    p->kernelRegularization = static_cast<T>(setting("regularization", p->kernelRegularization));
    p->gradientWeight = static_cast<T>(setting("gradientWeight", p->gradientWeight));
    p->latentStepParameter1 = static_cast<T>(setting("latentWeight", p->latentStepParameter1));
    p->latentStepParameter2 = static_cast<T>(setting("latentConstant", p->latentStepParameter2));
    p->predictionThresholds.useUsefulnessMap =
        static_cast<unsigned char>(setting("usefulnessMap", p->predictionThresholds.useUsefulnessMap));
    return p;
}

// The grey image of a PNG on the [0, 1] scale, read by OpenCV.
bool readPng(const std::string& path, Plane& out) {
    const std::optional<std::string> text = bench::runPython(
        "import sys, cv2\n"
        "im = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE)\n"
        "print(im.shape[1], im.shape[0])\n"
        "print(' '.join(str(v) for v in im.flatten()))\n",
        {path});
    if (!text) return false;
    std::istringstream in(*text);
    int w = 0, h = 0;
    in >> w >> h;
    out = Plane(w, h);
    for (double& v : out.v) {
        in >> v;
        v /= 255.0;
    }
    return static_cast<bool>(in);
}

bool readKernel(const std::string& path, Plane& out) {
    std::ifstream in(path);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream values(line);
        std::vector<double> row;
        double v;
        while (values >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    if (rows.empty()) return false;
    out = Plane(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.at(x, y) = rows[y][x];
    return true;
}

// Our restoration (the fast method, or the regularised one with method=0),
// the channel prepared as the final deconvolution prepares it.
Plane restore(ICalculationStepsDelegate<T>* bundle, const Plane& blurred, const Plane& kernel) {
    if (setting("method", 1) != 0)
        return restoreFast<T>(bundle, blurred, kernel, setting("fastWeight", 1000), setting("fastExponent", 0.8));
    const Size margin = deconvolutionMargin(Size(kernel.width, kernel.height), false);
    const RawImage<T> observed = padForDeconvolution<T>(bundle, oracle::toImage<T>(blurred), margin);
    Windows<T> windows(bundle, observed.getSize(), Size(1, 1), 0, 0.0);
    OverlapAddConst<T> blur(bundle, BatchImage<T>(Size(1, 1), oracle::toImage<T>(kernel)), 1, 0, windows, nullptr,
                            RawImage<T>(), false);
    const RawImage<T> restored = blur.regularizedDeconvolution(
        observed, RawImage<T>(), RawImage<T>(), false, static_cast<T>(setting("regularizedWeight", 0.01)), T(0), false);
    return oracle::crop(oracle::toPlane(restored), static_cast<int>(margin.first), static_cast<int>(margin.second),
                        blurred.width, blurred.height);
}

double bestMse(const Plane& truth, const Plane& estimate) {
    double best = 1e30;
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) best = std::min(best, oracle::mse(truth, estimate, 15, dx, dy));
    return best;
}

double psnrOf(double mse) { return 10.0 * std::log10(1.0 / mse); }

int quality(ICalculationStepsDelegate<T>* bundle) {
    const std::filesystem::path data = bench::levinFolder();
    std::printf("Quality: levin images 01-04 x kernels 1-8, reflected borders, noise 0.01, kernel size %d\n",
                static_cast<int>(setting("kernel", 31)));
    std::printf("%-6s %-6s %9s %9s %9s %8s %8s %7s\n", "image", "kernel", "blurred", "ours", "true", "ratio",
                "ncc", "s");
    double gain = 0;
    int cases = 0, good = 0;
    const int images = static_cast<int>(setting("images", 4));
    for (int image = 1; image <= images; ++image) {
        Plane sharp;
        char name[64];
        std::snprintf(name, sizeof name, "set12_%02d.png", image);
        if (!readPng((data / name).string(), sharp)) {
            std::printf("cannot read %s (python3 with OpenCV needed)\n", name);
            return 1;
        }
        for (int k = 1; k <= 8; ++k) {
            Plane kernel;
            std::snprintf(name, sizeof name, "kernel_%d.txt", k);
            if (!readKernel((data / name).string(), kernel)) {
                std::printf("cannot read %s\n", name);
                return 1;
            }
            Plane blurred = oracle::blurReflect(sharp, kernel);
            oracle::addNoise(blurred, 0.01, static_cast<std::uint64_t>(100 * image + k));
            const RawImage<T> observed = oracle::toImage<T>(blurred);

            std::unique_ptr<CalculationParameters<T>> params = benchParameters();
            CPUEstimationWorkflow<T> workflow(bundle, nullptr);
            const auto start = std::chrono::steady_clock::now();
            const KernelEstimate<T> estimate = workflow.estimateMotionBlur(observed, params.get(), SmartImage<T>());
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const Plane found = oracle::toPlane(estimate.kernels[0]);

            const double errorBlurred = bestMse(sharp, blurred);
            const double errorOurs = bestMse(sharp, restore(bundle, blurred, found));
            const double errorTrue = bestMse(sharp, restore(bundle, blurred, kernel));
            const double ratio = errorOurs / errorTrue;
            const double ncc = oracle::maxNcc(found, kernel, 6);
            std::printf("%-6d %-6d %9.2f %9.2f %9.2f %8.2f %8.3f %7.2f\n", image, k, psnrOf(errorBlurred),
                        psnrOf(errorOurs), psnrOf(errorTrue), ratio, ncc, secs);
            std::fflush(stdout);
            gain += psnrOf(errorOurs) - psnrOf(errorBlurred);
            good += ratio <= 3.0;
            ++cases;
        }
    }
    const double meanGain = gain / cases, share = 100.0 * good / cases;
    std::printf("mean PSNR gain over the blurred input: %.2f dB (target >= 3 dB): %s\n", meanGain,
                meanGain >= 3.0 ? "meets" : "misses");
    std::printf("cases at error ratio <= 3: %d of %d, %.0f%% (target >= 75%%): %s\n", good, cases, share,
                share >= 75.0 ? "meets" : "misses");
    return 0;
}

// The anchor is our own fast deconvolution of the same region with the
// estimated kernel: the host deblurs a 24-megapixel RGB photograph (three
// channel deconvolutions of 24 MP) after estimating on a region, and wants the
// estimation to take no longer than that deconvolution. With the
// deconvolution's time growing with the area, a region of A megapixels meets
// that when estimation / deconvolution of the region <= 72 / A.
int speed(ICalculationStepsDelegate<T>* bundle) {
    std::printf("Speed: motion estimation with a 31 x 31 kernel, all cores; the split is that of one "
                "full-resolution iteration\n");
    std::printf("%-10s %10s %12s %12s %12s %14s %8s %8s\n", "region", "s / call", "prediction", "kernel step",
                "latent step", "deconvolve s", "ratio", "target");
    for (const int side : {1000, 2000}) {
        Plane scene = oracle::syntheticScene(side, side, 21);
        Plane blurred = oracle::blurReflect(scene, oracle::randomWalkKernel(21, 5));
        oracle::addNoise(blurred, 0.01, 3);
        const RawImage<T> observed = oracle::toImage<T>(blurred);
        std::unique_ptr<CalculationParameters<T>> params = benchParameters();
        CPUEstimationWorkflow<T> workflow(bundle, nullptr);
        KernelEstimate<T> estimate;
        const double total = bench::bestSeconds(1, [&] {
            estimate = workflow.estimateMotionBlur(observed, params.get(), SmartImage<T>());
        });

        // One full-resolution iteration, step by step, from the estimate.
        CPUPredictionWorkflow<T> prediction(bundle, nullptr);
        const Size k = estimate.kernels[0].getSize();
        PredictionResult<T> predicted;
        RawImage<T> denoised;
        const double predict = bench::bestSeconds(1, [&] {
            denoised = prediction.denoise(estimate.latentImage, params->denoiseParameters);
            predicted = prediction.predictMotion(denoised, observed, k, params->predictionThresholds, SmartImage<T>());
        });
        Windows<T> windows(bundle, estimate.latentImage.getSize(), estimate.kernels.size,
                           static_cast<int>(params->windowFunction), params->overlap);
        BatchImage<T> kernels;
        const double kernelStep = bench::bestSeconds(1, [&] {
            kernels = workflow.estimateMotionKernel(estimate.kernels, predicted, windows, params.get());
        });
        const double latentStep = bench::bestSeconds(1, [&] {
            workflow.estimateLatentImage(kernels, observed, predicted, windows, params.get(), SmartImage<T>());
        });
        const double step = predict + kernelStep + latentStep;
        const Plane found = oracle::toPlane(estimate.kernels[0]);
        const double deconvolve = bench::bestSeconds(1, [&] { restore(bundle, blurred, found); });
        const double ratio = total / deconvolve, limit = 72.0 / (side * side / 1e6);
        char label[32];
        std::snprintf(label, sizeof label, "%dx%d", side, side);
        std::printf("%-10s %10.2f %11.0f%% %11.0f%% %11.0f%% %14.2f %8.1f %8.0f %s\n", label, total,
                    100 * predict / step, 100 * kernelStep / step, 100 * latentStep / step, deconvolve, ratio, limit,
                    ratio <= limit ? "meets" : "misses");
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool runQuality = false, runSpeed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t eq = a.find('=');
        if (a == "quality")
            runQuality = true;
        else if (a == "speed")
            runSpeed = true;
        else if (eq != std::string::npos)
            overrides[a.substr(0, eq)] = std::atof(a.substr(eq + 1).c_str());
    }
    if (!runQuality && !runSpeed) runQuality = runSpeed = true;
    ICalculationStepsDelegate<T>* bundle = installedBundle<T>();
    try {
        int status = 0;
        if (runQuality) status |= quality(bundle);
        if (runSpeed) status |= speed(bundle);
        return status;
    } catch (const Status& s) {
        std::printf("failed: %s: %s\n", s.title.c_str(), s.message.c_str());
        return 1;
    }
}
