// Filter engine speed on a 24-megapixel single-precision image: the in-place
// 21 x 21 Gaussian (slot 5) and the bilateral filter of radius 5, each as the
// best of a few runs. When python3 with OpenCV is installed, the same run also
// times cv2.GaussianBlur, cv2.filter2D and cv2.bilateralFilter on an image of
// the same size and prints the ratios ours / OpenCV (below 1: we are faster).

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "Calculation/IPPFilterEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

constexpr unsigned int width = 6000;
constexpr unsigned int height = 4000;
constexpr unsigned int gaussianSize = 21;
constexpr float gaussianSigma = 3.0f;
constexpr int bilateralRadius = 5;
constexpr float spatialSigma = 3.0f;
constexpr float rangeSigma = 0.1f;

// Times of the OpenCV counterparts, by name, or nothing when python3 or cv2 is missing.
std::map<std::string, double> openCVTimes() {
    const std::string script =
        "import sys, time\n"
        "import cv2, numpy as np\n"
        "w, h, n, r = (int(a) for a in sys.argv[1:5])\n"
        "sg, ss, sr = (float(a) for a in sys.argv[5:8])\n"
        "y, x = np.mgrid[0:h, 0:w]\n"
        "img = (0.5 + 0.25 * np.sin(0.01 * x) * np.cos(0.013 * y) + 0.05 * np.random.default_rng(1).random((h, w)))"
        ".astype(np.float32)\n"
        "g = cv2.getGaussianKernel(n, sg, ktype=cv2.CV_32F)\n"
        "k2 = (g @ g.T).astype(np.float32)\n"
        "def best(f, runs):\n"
        "    t = 1e30\n"
        "    for _ in range(runs):\n"
        "        s = time.perf_counter(); f(); t = min(t, time.perf_counter() - s)\n"
        "    return t\n"
        "print('gaussianblur', best(lambda: cv2.GaussianBlur(img, (n, n), sg, borderType=cv2.BORDER_CONSTANT), 5))\n"
        "print('filter2d', best(lambda: cv2.filter2D(img, -1, k2, borderType=cv2.BORDER_CONSTANT), 3))\n"
        "print('bilateral', best(lambda: cv2.bilateralFilter(img, 2 * r + 1, sr, ss), 3))\n"
        "print('threads', cv2.getNumThreads())\n";
    const auto output = bench::runPython(
        script, {std::to_string(width), std::to_string(height), std::to_string(gaussianSize),
                 std::to_string(bilateralRadius), std::to_string(gaussianSigma), std::to_string(spatialSigma),
                 std::to_string(rangeSigma)});
    return output ? bench::parseNamedValues(*output) : std::map<std::string, double>{};
}

}  // namespace

int main() {
    try {
        IPPCalculationDelegate<float> bundle;
        auto& filter = static_cast<IPPFilterEngine<float>&>(*bundle.getFilterEngine());

        RawImage<float> source(GeneralSize<unsigned int>(width, height));
        float* p = source.data();
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x)
                p[static_cast<std::size_t>(y) * width + x] = static_cast<float>(
                    0.5 + 0.25 * std::sin(0.01 * x) * std::cos(0.013 * y) + 0.05 * ((x * 7919u + y * 104729u) % 1000) / 1000.0);

        std::printf("filter_bench: %u x %u float image, %d OpenMP threads\n", width, height, omp_get_max_threads());

        RawImage<float> work(source.data(), source.getSize());
        const double gaussian =
            bench::bestSeconds(5, [&] { filter.gaussianFilter2DInPlace(work, gaussianSize, gaussianSigma); });
        std::printf("  gaussianFilter2DInPlace %ux%u sigma %.1f: %.3f s\n", gaussianSize, gaussianSize,
                    gaussianSigma, gaussian);
        const double bilateral = bench::bestSeconds(3, [&] {
            filter.bilateralFilter(source, bilateralRadius, spatialSigma, rangeSigma);
        });
        std::printf("  bilateralFilter radius %d sigmas %.1f, %.2f: %.3f s\n", bilateralRadius, spatialSigma, rangeSigma,
                    bilateral);

        const std::map<std::string, double> cv = openCVTimes();
        if (cv.count("gaussianblur") == 0) {
            std::printf("  python3 with OpenCV not found: no comparison\n");
            return 0;
        }
        std::printf("  OpenCV (%g threads): GaussianBlur %.3f s, filter2D %.3f s, bilateralFilter %.3f s\n",
                    cv.count("threads") ? cv.at("threads") : 0.0, cv.at("gaussianblur"), cv.at("filter2d"),
                    cv.at("bilateral"));
        std::printf("  ratio Gaussian / cv2.GaussianBlur:    %.2f\n", gaussian / cv.at("gaussianblur"));
        std::printf("  ratio Gaussian / cv2.filter2D:        %.2f\n", gaussian / cv.at("filter2d"));
        std::printf("  ratio bilateral / cv2.bilateralFilter: %.2f\n", bilateral / cv.at("bilateral"));
    } catch (const Status& s) {
        std::fprintf(stderr, "filter_bench failed: %s / %s (%u)\n", s.title.c_str(), s.message.c_str(), s.code);
        return 1;
    }
    return 0;
}
