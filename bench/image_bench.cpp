// Image engine throughput on a 24-megapixel RGB photograph (6000 x 4000).
//
// The colour conversions, the grey conversion and the sRGB decoding are timed
// against a memcpy of the three-channel single-precision image (288 MB) in the
// same run: the copy bound. The 7 x 7 dilation of the one-channel image is
// compared with cv2.dilate (BORDER_REPLICATE) on the same pixels when
// /usr/bin/python3 with OpenCV is present.
//
// Run: build with -DDRAVIK_BENCH=ON, then ./bench/image_bench

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/IImageEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/MemoryPool.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Best of `runs` wall-clock times in milliseconds; `setup` runs untimed before each run.
double bestMs(int runs, const std::function<void()>& f, const std::function<void()>& setup = {}) {
    return 1e3 * bench::bestSeconds(runs, f, setup);
}

void report(const char* name, double ms, double referenceMs, const char* reference) {
    std::printf("%-28s %9.2f ms   ratio to %s %6.2f\n", name, ms, reference, ms / referenceMs);
}

}  // namespace

int main() {
    const unsigned int width = 6000;
    const unsigned int height = 4000;
    const Size size(width, height);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    constexpr int runs = 5;

    IPPCalculationDelegate<float> bundle;
    IImageEngine<float>* engine = bundle.getImageEngine();

    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned int> pixel(0, 65535);
    IntImage<unsigned short> host(size, 3, 16, false);
    for (std::size_t i = 0; i < pixels * 3; ++i) host.data()[i] = static_cast<unsigned short>(pixel(random));
    RawImage<float> rgb(size, 3u);
    for (std::size_t i = 0; i < pixels * 3; ++i) rgb.data()[i] = static_cast<float>(host.data()[i]) / 65535.0f;

    std::printf("image engine, %u x %u RGB, best of %d runs\n", width, height, runs);
    RawImage<float> copyTarget(size, 3u);
    const std::size_t bytes = pixels * 3 * sizeof(float);
    const double copyMs = bestMs(runs, [&] { std::memcpy(copyTarget.data(), rgb.data(), bytes); });
    std::printf("%-28s %9.2f ms   (%zu MB)\n", "memcpy (copy bound)", copyMs, bytes >> 20);

    float luma = 0.0f;
    float chroma = 0.0f;
    const RawImage<float> ycc = engine->RGBToYCbCr(host, luma, chroma);
    const RawImage<float> grey = engine->toGrayscale(rgb);
    RawImage<float> decoded(size, 3u);
    RawImage<unsigned char> mask(Size(7, 7), 1u, false);
    std::fill(mask.data(), mask.data() + 49, static_cast<unsigned char>(1));
    double dilateMs = 0.0;

    // First with result blocks fresh from the heap (their pages are touched for
    // the first time by the operation), then with the size registered in the
    // memory pool, so that repeated calls reuse their blocks as the workflows'
    // do. Each timed call drops its result before the next one starts.
    for (int pooled = 0; pooled < 2; ++pooled) {
        if (pooled) MemoryPool<float>::registerSize(size);
        std::printf("-- result blocks %s\n", pooled ? "from the pool (size registered)" : "fresh from the heap");
        report("RGBToYCbCr (16-bit)", bestMs(runs, [&] { RawImage<float> r = engine->RGBToYCbCr(host, luma, chroma); }),
               copyMs, "copy");
        report("YCbCrToRGB (16-bit)", bestMs(runs, [&] { engine->YCbCrToRGB(ycc, host); }), copyMs, "copy");
        report("toGrayscale", bestMs(runs, [&] { RawImage<float> r = engine->toGrayscale(rgb); }), copyMs, "copy");
        // Every run decodes the same encoded pixels (decoding again would shift
        // them towards the cheap linear branch).
        report("gammaDecompress (in place)",
               bestMs(
                   runs, [&] { engine->gammaDecompress(decoded); },
                   [&] { std::memcpy(decoded.data(), rgb.data(), bytes); }),
               copyMs, "copy");
        dilateMs = bestMs(runs, [&] { RawImage<float> r = engine->dilate(grey, mask); });
        std::printf("%-28s %9.2f ms\n", "dilate 7x7 (caller's thread)", dilateMs);
    }

    if (!bench::havePythonModule("cv2")) {
        std::printf("OpenCV comparison skipped: /usr/bin/python3 with cv2 is not available\n");
        return 0;
    }
    const bench::TemporaryFile image("dravik_image_bench", grey.data(), pixels * sizeof(float));
    const std::string script =
        "import sys, time, numpy as np, cv2\n"
        "path, h, w, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "img = np.fromfile(path, dtype=np.float32).reshape(h, w)\n"
        "k = np.ones((7, 7), np.uint8)\n"
        "def best(n):\n"
        "    b = 1e300\n"
        "    for _ in range(n):\n"
        "        t = time.perf_counter(); cv2.dilate(img, k, borderType=cv2.BORDER_REPLICATE)\n"
        "        b = min(b, (time.perf_counter() - t) * 1e3)\n"
        "    return b\n"
        "print('all', best(runs))\n"
        "cv2.setNumThreads(1)\n"
        "print('one', best(runs))\n"
        "print('cpus', cv2.getNumberOfCPUs())\n";
    const auto output =
        image.valid() ? bench::runPython(script, {image.path(), std::to_string(height), std::to_string(width),
                                                  std::to_string(runs)})
                      : std::nullopt;
    const std::map<std::string, double> cv =
        output ? bench::parseNamedValues(*output) : std::map<std::string, double>{};
    if (cv.count("all") == 0 || cv.count("one") == 0 || cv.count("cpus") == 0) {
        std::printf("OpenCV comparison failed to run\n");
    } else {
        const double cvAll = cv.at("all"), cvOne = cv.at("one");
        const int cpus = static_cast<int>(cv.at("cpus"));
        std::printf("%-28s %9.2f ms   ratio %6.2f\n", "cv2.dilate, one thread", cvOne, dilateMs / cvOne);
        std::printf("%-28s %9.2f ms   ratio %6.2f  (%d CPUs)\n", "cv2.dilate, all threads", cvAll, dilateMs / cvAll,
                    cpus);
    }
    return 0;
}
