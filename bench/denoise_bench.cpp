// Non-local means denoising and the shock filter on photograph-sized images.
//
// Non-local means runs on a 12-megapixel YCbCr image made from an 8-bit RGB
// image by the image engine, with patch radius 1 (the final denoising's first
// level) and the fixed 15 x 15 search window, on all threads. When
// /usr/bin/python3 has OpenCV, the same RGB image goes to
// cv2.fastNlMeansDenoisingColored with a 15 x 15 search window and a 3 x 3
// template on as many threads in the same run, both timed best of N, and the
// ratio of the two times is held to the target "no slower than OpenCV per
// pixel" (ratio <= 1.0) and printed as "meets" or "misses". The two weigh
// patches differently (ours in YCbCr with its own weights, OpenCV in Lab), so
// their results are not expected to agree: the differences in 8-bit levels
// are printed as information, and the same windows make the work comparable.
//
// The shock filter runs on a 2048 x 2048 single-channel image with 64 x 64
// tiles, in both precisions, at one thread and at all threads; it prints
// milliseconds per iteration and checks that both thread counts give the same
// result; it meets its target when all threads are no slower than one.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
double openCVSeconds(const std::string& path, const std::string& outPath, unsigned int w, unsigned int h,
                     double& threads) {
    const std::string script =
        "import sys, time\n"
        "import cv2, numpy as np\n"
        "path, h, w = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "rgb = np.fromfile(path, dtype=np.uint8).reshape(h, w, 3)\n"
        "bgr = np.ascontiguousarray(rgb[:, :, ::-1])\n"
        "cv2.setNumThreads(int(sys.argv[5]))\n"
        "dst = np.empty_like(bgr)\n"
        "f = lambda: cv2.fastNlMeansDenoisingColored(bgr, dst, 10, 10, 3, 15)\n"
        "b = 1e300\n"
        "for _ in range(2):\n"
        "    s = time.perf_counter(); f(); b = min(b, time.perf_counter() - s)\n"
        "print('nlm', b)\n"
        "np.ascontiguousarray(dst[:, :, ::-1]).tofile(sys.argv[4])\n"
        "print('threads', cv2.getNumThreads())\n";
    const auto output = bench::runPython(script, {path, std::to_string(h), std::to_string(w), outPath,
                                                  std::to_string(bench::allThreads())});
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
    constexpr int iterations = 3;
    double ms[2];
    std::vector<T> results[2];
    RawImage<T> work(source.getSize());
    for (int t = 0; t < 2; ++t) {
        bench::ThreadScope scope(t == 0 ? 1 : bench::allThreads());
        const auto run = [&] { bundle.getFilterEngine()->shock(work, iterations, 0.2, 1, 0, Size(64, 64)); };
        const auto reset = [&] { work = RawImage<T>(source.data(), source.getSize()); };
        ms[t] = 1e3 * bench::bestSeconds(3, run, reset) / iterations;
        reset();
        run();
        results[t].assign(work.data(), work.data() + work.planeSize());
    }
    const double d = bench::maxAbsDifference(results[0].data(), results[1].data(), results[0].size());
    std::printf("  shock, %s, %u x %u, 64 x 64 tiles: %.2f ms per iteration on 1 thread, %.2f ms on %d threads "
                "(speed-up %.2fx); all threads vs one thread: max abs difference %.3g: %s\n",
                name, shockSide, shockSide, ms[0], ms[1], bench::allThreads(), ms[0] / ms[1], d,
                d == 0 ? "agree" : "DIFFER");
    char what[64];
    std::snprintf(what, sizeof what, "shock %s all / one thread", name);
    bench::verdict(what, ms[1] / ms[0], bench::notSlower, d == 0);
}

}  // namespace

int main() {
    try {
        IPPCalculationDelegate<float> bundle;
        std::printf("denoise_bench: %d threads\n", bench::allThreads());

        IntImage<unsigned char> rgb(Size(nlmWidth, nlmHeight), 3, 8, false);
        fillRGB(rgb.pixelAddress(Size(0, 0)), nlmWidth, nlmHeight);
        float lumaScale = 0, chromaScale = 0;
        const RawImage<float> ycc = bundle.getImageEngine()->RGBToYCbCr(rgb, lumaScale, chromaScale);

        const double megapixels = static_cast<double>(nlmWidth) * nlmHeight / 1e6;
        RawImage<float> denoised;
        const double nlm = bench::bestSeconds(2, [&] {
            denoised = bundle.getFilterEngine()->denoising(ycc, 1, intensity, 1.0f, lumaScale, 0.5f, chromaScale);
        });
        std::printf("  non-local means, %u x %u YCbCr, radius 1, 15 x 15 search: %.3f s, %.1f ms per megapixel\n",
                    nlmWidth, nlmHeight, nlm, 1e3 * nlm / megapixels);

        double threads = 0;
        double cv = -1;
        const std::size_t bytes = static_cast<std::size_t>(nlmWidth) * nlmHeight * 3;
        std::vector<char> theirs;
        {
            const bench::TemporaryFile file("dravik_denoise_bench", rgb.pixelAddress(Size(0, 0)), bytes);
            const bench::TemporaryFile out("dravik_denoise_out", std::string());
            if (file.valid() && out.valid()) cv = openCVSeconds(file.path(), out.path(), nlmWidth, nlmHeight, threads);
            if (cv > 0) theirs = bench::readFile(out.path());
        }
        if (cv > 0 && theirs.size() == bytes) {
            IntImage<unsigned char> ours(Size(nlmWidth, nlmHeight), 3, 8, false);
            bundle.getImageEngine()->YCbCrToRGB(denoised, ours);
            const unsigned char* o = ours.pixelAddress(Size(0, 0));
            const auto* t = reinterpret_cast<const unsigned char*>(theirs.data());
            double sum = 0;
            for (std::size_t i = 0; i < bytes; ++i) sum += std::abs(int(o[i]) - int(t[i]));
            std::printf("  ours vs OpenCV (different weights, for information): max abs difference %.0f, mean %.2f "
                        "levels\n",
                        bench::maxAbsDifference(o, t, bytes), sum / static_cast<double>(bytes));
            std::printf("  cv2.fastNlMeansDenoisingColored (3 x 3 template, 15 x 15 search, %g threads): %.3f s, "
                        "%.1f ms per megapixel\n",
                        threads, cv, 1e3 * cv / megapixels);
            bench::verdict("non-local means / OpenCV per pixel", nlm / cv, 1.0);
        } else {
            std::printf("  python3 with OpenCV not found: no comparison, target misses\n");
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
