// Non-local means denoising and the shock filter on photograph-sized images.
//
// Non-local means runs on a 12-megapixel YCbCr image made from an 8-bit RGB
// image by the image engine, with patch radius 1 (the final denoising's first
// level) and the fixed 15 x 15 search window. When /usr/bin/python3 has
// OpenCV, the same RGB image goes to cv2.fastNlMeansDenoisingColored with a
// 15 x 15 search window and a 3 x 3 template in the same run, and the ratio of
// the two times is printed (below 1: faster than OpenCV).
//
// The shock filter runs on a 4-megapixel single-channel image with 64 x 64
// tiles, in both precisions. Times are per call and per megapixel.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

constexpr unsigned int nlmWidth = 4000;
constexpr unsigned int nlmHeight = 3000;
constexpr unsigned int shockSide = 2048;
constexpr float intensity = 10.0f;

// A photograph-like 8-bit RGB test image: smooth shading, hard edges and noise.
void fillRGB(unsigned char* p, unsigned int w, unsigned int h) {
    unsigned int seed = 2024;
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>((seed >> 8) & 0xFF) / 255.0 * 24.0 - 12.0;
            const double shade = 100.0 + 60.0 * std::sin(0.004 * x) * std::cos(0.003 * y);
            const double edge = ((x / 200 + y / 150) % 2 == 0) ? 40.0 : -40.0;
            const double base = shade + edge;
            const double rgb[3] = {base + noise, base * 0.8 + 30.0 + noise, base * 0.6 + 50.0 + noise};
            for (int c = 0; c < 3; ++c)
                p[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(rgb[c], 0.0, 255.0));
        }
}

// Seconds of cv2.fastNlMeansDenoisingColored on the raw RGB file, or a negative
// value when python3 or OpenCV is missing.
double openCVSeconds(const std::string& path, unsigned int w, unsigned int h, double& threads) {
    const std::string script =
        "import sys, time\n"
        "import cv2, numpy as np\n"
        "path, h, w = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "rgb = np.fromfile(path, dtype=np.uint8).reshape(h, w, 3)\n"
        "bgr = np.ascontiguousarray(rgb[:, :, ::-1])\n"
        "s = time.perf_counter()\n"
        "cv2.fastNlMeansDenoisingColored(bgr, None, 10, 10, 3, 15)\n"
        "print('nlm', time.perf_counter() - s)\n"
        "print('threads', cv2.getNumThreads())\n";
    const auto output = bench::runPython(script, {path, std::to_string(h), std::to_string(w)});
    if (!output) return -1;
    const std::map<std::string, double> values = bench::parseNamedValues(*output);
    if (values.count("threads")) threads = values.at("threads");
    return values.count("nlm") ? values.at("nlm") : -1;
}

template <typename T>
void benchShock(IPPCalculationDelegate<T>& bundle, const char* name) {
    RawImage<T> source(Size(shockSide, shockSide));
    T* p = source.data();
    for (unsigned int y = 0; y < shockSide; ++y)
        for (unsigned int x = 0; x < shockSide; ++x)
            p[static_cast<std::size_t>(y) * shockSide + x] =
                static_cast<T>(0.5 + 0.4 * std::tanh(0.05 * (static_cast<double>(x % 256) - 128.0)) +
                               0.05 * std::sin(0.02 * y));
    const double megapixels = static_cast<double>(shockSide) * shockSide / 1e6;
    const double seconds = bench::bestSeconds(3, [&] {
        RawImage<T> work = source;
        bundle.getFilterEngine()->shock(work, 1, 0.2, 1, 0, Size(64, 64));
    });
    std::printf("  shock, %s, %u x %u, 64 x 64 tiles, one iteration: %.3f s, %.2f ms per megapixel\n", name,
                shockSide, shockSide, seconds, 1e3 * seconds / megapixels);
}

}  // namespace

int main() {
    try {
        IPPCalculationDelegate<float> bundle;
        std::printf("denoise_bench: %d OpenMP threads\n", omp_get_max_threads());

        IntImage<unsigned char> rgb(Size(nlmWidth, nlmHeight), 3, 8, false);
        fillRGB(rgb.pixelAddress(Size(0, 0)), nlmWidth, nlmHeight);
        float lumaScale = 0, chromaScale = 0;
        const RawImage<float> ycc = bundle.getImageEngine()->RGBToYCbCr(rgb, lumaScale, chromaScale);

        const double megapixels = static_cast<double>(nlmWidth) * nlmHeight / 1e6;
        const double nlm = bench::bestSeconds(2, [&] {
            bundle.getFilterEngine()->denoising(ycc, 1, intensity, 1.0f, lumaScale, 0.5f, chromaScale);
        });
        std::printf("  non-local means, %u x %u YCbCr, radius 1, 15 x 15 search: %.3f s, %.1f ms per megapixel\n",
                    nlmWidth, nlmHeight, nlm, 1e3 * nlm / megapixels);

        double threads = 0;
        double cv = -1;
        {
            const bench::TemporaryFile file("dravik_denoise_bench", rgb.pixelAddress(Size(0, 0)),
                                            static_cast<std::size_t>(nlmWidth) * nlmHeight * 3);
            if (file.valid()) cv = openCVSeconds(file.path(), nlmWidth, nlmHeight, threads);
        }
        if (cv > 0) {
            std::printf("  cv2.fastNlMeansDenoisingColored (3 x 3 template, 15 x 15 search, %g threads): %.3f s, "
                        "%.1f ms per megapixel\n",
                        threads, cv, 1e3 * cv / megapixels);
            std::printf("  ratio non-local means / OpenCV: %.2f\n", nlm / cv);
        } else {
            std::printf("  python3 with OpenCV not found: no comparison\n");
        }

        benchShock(bundle, "float");
        IPPCalculationDelegate<double> doubles;
        benchShock(doubles, "double");
    } catch (const Status& s) {
        std::fprintf(stderr, "denoise_bench: %s: %s (%u)\n", s.title.c_str(), s.message.c_str(), s.code);
        return 1;
    }
    return 0;
}
