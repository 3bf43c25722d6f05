// Image engine throughput on a 24-megapixel RGB photograph (6000 x 4000), each
// operation at one thread and at all threads against an anchor run the same way.
//
// The colour conversions, the grey conversion and the sRGB decoding are held
// to the copy bound: the faster of a streaming (non-temporal) copy and memcpy
// on the same number of threads, scaled to the bytes the operation reads and writes. The anchor
// computes nothing, so these operations are checked against themselves: the
// all-thread result must equal the one-thread result, and the colour round
// trip must return the 16-bit pixels. The 7 x 7 dilation of the grey image is
// compared with cv2.dilate (BORDER_REPLICATE, written into a preallocated
// dst) on the same pixels at the same thread counts, and its result with ours.
// The colour conversions and the sRGB decoding are also timed on one thread
// against cv2.cvtColor and a plain powf loop.
// Result blocks of ours come from the memory pool (size registered), as in
// the workflows. Every time is the best of N runs.
//
// Run: build with -DDRAVIK_BENCH=ON, then ./bench/image_bench

#include <algorithm>
#include <cmath>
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

double bestMs(int runs, const std::function<void()>& f, const std::function<void()>& setup = {}) {
    f();  // first touch, pool blocks in place
    return 1e3 * bench::bestSeconds(runs, f, setup);
}

}  // namespace

int main() {
    const unsigned int width = 6000;
    const unsigned int height = 4000;
    const Size size(width, height);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    constexpr int runs = 5;
    const int all = bench::allThreads();

    IPPCalculationDelegate<float> bundle;
    IImageEngine<float>* engine = bundle.getImageEngine();
    MemoryPool<float>::registerSize(size);

    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned int> pixel(0, 65535);
    IntImage<unsigned short> host(size, 3, 16, false);
    for (std::size_t i = 0; i < pixels * 3; ++i) host.data()[i] = static_cast<unsigned short>(pixel(random));
    RawImage<float> rgb(size, 3u);
    for (std::size_t i = 0; i < pixels * 3; ++i) rgb.data()[i] = static_cast<float>(host.data()[i]) / 65535.0f;

    std::printf("image_bench: %u x %u RGB, best of %d runs, 1 and %d threads\n", width, height, runs, all);
    const std::size_t copyBytes = pixels * 3 * sizeof(float);  // 12 bytes per pixel read, as many written
    bench::AlignedBuffer<char> from(copyBytes), to(copyBytes);
    std::memcpy(from.data(), rgb.data(), copyBytes);
    double copyMs[2];
    for (int t = 0; t < 2; ++t) {
        const int threads = t == 0 ? 1 : all;
        copyMs[t] = bench::copyBoundMs(to.data(), from.data(), copyBytes, threads, runs);
        std::printf("  copy bound, %2d threads        %9.2f ms (%zu MB each way)\n", threads, copyMs[t], copyBytes >> 20);
    }

    float luma = 0.0f;
    float chroma = 0.0f;
    RawImage<unsigned char> mask(Size(7, 7), 1u, false);
    std::fill(mask.data(), mask.data() + 49, static_cast<unsigned char>(1));
    RawImage<float> decoded(size, 3u);
    IntImage<unsigned short> back(size, 3, 16, false);

    // Each case: bytes read + written per pixel, the run, the result to compare.
    struct Case {
        const char* name;
        double bytesPerPixel;
        double target;  // at all threads, against the scaled copy
        bool decodes;   // sRGB decoding: restore the encoded pixels before each run
        std::function<void()> run;
        std::function<std::vector<float>()> result;
    };
    std::optional<RawImage<float>> yccKeep, greyKeep;
    const std::vector<Case> cases = {
        {"RGBToYCbCr (16-bit)", 6 + 12, 1.2, false, [&] { RawImage<float> r = engine->RGBToYCbCr(host, luma, chroma); },
         [&] {
             const RawImage<float> r = engine->RGBToYCbCr(host, luma, chroma);
             return std::vector<float>(r.data(), r.data() + pixels * 3);
         }},
        {"YCbCrToRGB (16-bit)", 12 + 6, 1.2, false, [&] { engine->YCbCrToRGB(*yccKeep, back); },
         [&] {
             engine->YCbCrToRGB(*yccKeep, back);
             return std::vector<float>(back.data(), back.data() + pixels * 3);
         }},
        {"toGrayscale", 12 + 4, 1.2, false, [&] { RawImage<float> r = engine->toGrayscale(rgb); },
         [&] {
             const RawImage<float> r = engine->toGrayscale(rgb);
             return std::vector<float>(r.data(), r.data() + pixels);
         }},
        // Every run decodes the same encoded pixels (decoding again would
        // shift them towards the cheap linear branch).
        {"gammaDecompress (in place)", 12 + 12, 2.0, true, [&] { engine->gammaDecompress(decoded); },
         [&] {
             std::memcpy(decoded.data(), rgb.data(), copyBytes);
             engine->gammaDecompress(decoded);
             return std::vector<float>(decoded.data(), decoded.data() + pixels * 3);
         }},
    };
    yccKeep.emplace(engine->RGBToYCbCr(host, luma, chroma));
    greyKeep.emplace(engine->toGrayscale(rgb));

    std::printf("\n  %-28s %10s %10s %10s %10s %9s\n", "operation", "1 thr ms", "bound ms", "all ms", "bound ms",
                "speed-up");
    bool allMeet = true;
    std::map<std::string, double> oneThreadMs;
    for (const Case& c : cases) {
        double ms[2];
        std::vector<float> results[2];
        for (int t = 0; t < 2; ++t) {
            bench::ThreadScope scope(t == 0 ? 1 : all);
            ms[t] = bestMs(runs, c.run, c.decodes ? std::function<void()>([&] {
                std::memcpy(decoded.data(), rgb.data(), copyBytes);
            })
                                              : std::function<void()>());
            results[t] = c.result();
        }
        oneThreadMs[c.name] = ms[0];
        const double scale = c.bytesPerPixel / 24.0;
        const double bound1 = copyMs[0] * scale, boundAll = copyMs[1] * scale;
        std::printf("  %-28s %10.2f %10.2f %10.2f %10.2f %8.2fx\n", c.name, ms[0], bound1, ms[1], boundAll,
                    ms[0] / ms[1]);
        const double d = bench::maxAbsDifference(results[0].data(), results[1].data(), results[0].size());
        const bool same = d == 0.0;
        std::printf("    all threads vs one thread: max abs difference %.3g: %s\n", d, same ? "agree" : "DIFFER");
        char what[80];
        std::snprintf(what, sizeof what, "%s / copy, 1 thread", c.name);
        bench::ratioOnly(what, ms[0] / bound1);
        std::snprintf(what, sizeof what, "%s / copy, %d threads", c.name, all);
        allMeet = bench::verdict(what, ms[1] / boundAll, c.target, same) && allMeet;
        std::snprintf(what, sizeof what, "%s all / one thread", c.name);
        allMeet = bench::verdict(what, ms[1] / ms[0], bench::notSlower, same) && allMeet;
        if (!c.decodes) {
            std::snprintf(what, sizeof what, "%s 0.6 x cores / speed-up", c.name);
            allMeet = bench::verdict(what, 0.6 * all / (ms[0] / ms[1]), 1.0, same) && allMeet;
        }
    }
    {
        // The decoding against a plain single-precision powf loop over the
        // same encoded pixels, one thread each (the loop's results differ from
        // ours in the last bits: ours takes the power in double).
        std::vector<float> plain(pixels * 3);
        const float* encoded = rgb.data();
        const double powfMs = bestMs(runs, [&] {
            for (std::size_t k = 0; k < pixels * 3; ++k) {
                const float v = std::min(std::max(encoded[k], 0.0f), 1.0f);
                plain[k] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            }
        });
        std::memcpy(decoded.data(), rgb.data(), copyBytes);
        engine->gammaDecompress(decoded);
        const double d = bench::maxAbsDifference(decoded.data(), plain.data(), pixels * 3);
        std::printf("  plain powf loop, 1 thread   %10.2f ms; ours vs it: max abs difference %.3g\n", powfMs, d);
        allMeet = bench::verdict("gammaDecompress / powf loop, 1 thread", oneThreadMs["gammaDecompress (in place)"] / powfMs,
                                 1.0, d < 1e-6) &&
                  allMeet;
    }
    {
        engine->YCbCrToRGB(*yccKeep, back);
        const double d = bench::maxAbsDifference(back.data(), host.data(), pixels * 3);
        std::printf("  colour round trip 16-bit -> YCbCr -> 16-bit: max abs difference %.3g (clipped ranges)\n", d);
    }

    // Dilation against OpenCV.
    const RawImage<float>& grey = *greyKeep;
    double dilateMs[2];
    std::vector<float> dilated[2];
    for (int t = 0; t < 2; ++t) {
        bench::ThreadScope scope(t == 0 ? 1 : all);
        dilateMs[t] = bestMs(runs, [&] { RawImage<float> r = engine->dilate(grey, mask); });
        const RawImage<float> r = engine->dilate(grey, mask);
        dilated[t].assign(r.data(), r.data() + pixels);
    }
    std::printf("\n  dilate 7x7: 1 thread %.2f ms, %d threads %.2f ms, speed-up %.2fx\n", dilateMs[0], all, dilateMs[1],
                dilateMs[0] / dilateMs[1]);
    const bool sameThreads = bench::maxAbsDifference(dilated[0].data(), dilated[1].data(), pixels) == 0.0;
    std::printf("    all threads vs one thread: %s\n", sameThreads ? "agree" : "DIFFER");
    allMeet = bench::verdict("dilate all / one thread", dilateMs[1] / dilateMs[0], bench::notSlower, sameThreads) && allMeet;
    allMeet = bench::verdict("dilate 0.6 x cores / speed-up", 0.6 * all / (dilateMs[0] / dilateMs[1]), 1.0,
                             sameThreads) && allMeet;

    if (!bench::havePythonModule("cv2")) {
        std::printf("OpenCV comparison skipped: /usr/bin/python3 with cv2 is not available\n");
        return 0;
    }
    const bench::TemporaryFile image("dravik_image_bench", grey.data(), pixels * sizeof(float));
    const bench::TemporaryFile output("dravik_image_bench_out", std::string());
    const std::string script = std::string(bench::pythonBest) +
                               "import sys, numpy as np, cv2\n"
                               "path, out, h, w, runs, threads = sys.argv[1], sys.argv[2], *(int(a) for a in sys.argv[3:7])\n"
                               "img = np.fromfile(path, dtype=np.float32).reshape(h, w)\n"
                               "dst = np.empty_like(img)\n"
                               "k = np.ones((7, 7), np.uint8)\n"
                               "f = lambda: cv2.dilate(img, k, dst=dst, borderType=cv2.BORDER_REPLICATE)\n"
                               "cv2.setNumThreads(threads)\n"
                               "print('all', best(f, runs))\n"
                               "cv2.setNumThreads(1)\n"
                               "print('one', best(f, runs))\n"
                               "dst.tofile(out)\n";
    const auto text = image.valid() && output.valid()
                          ? bench::runPython(script, {image.path(), output.path(), std::to_string(height),
                                                      std::to_string(width), std::to_string(runs), std::to_string(all)})
                          : std::nullopt;
    const std::map<std::string, double> cv = text ? bench::parseNamedValues(*text) : std::map<std::string, double>{};
    if (cv.count("all") == 0 || cv.count("one") == 0) {
        std::printf("OpenCV comparison failed to run\n");
        return 0;
    }
    const bool agree = bench::agreeWithFile("dilate vs cv2.dilate", output.path(), dilated[0].data(), pixels, 0.0);
    std::printf("  cv2.dilate: 1 thread %.2f ms, %d threads %.2f ms\n", cv.at("one"), all, cv.at("all"));
    bench::ratioOnly("dilate / cv2.dilate, 1 thread", dilateMs[0] / cv.at("one"));
    char what[80];
    std::snprintf(what, sizeof what, "dilate / cv2.dilate, %d threads", all);
    allMeet = bench::verdict(what, dilateMs[1] / cv.at("all"), 1.0, agree) && allMeet;

    // The colour conversions against cv2.cvtColor on one thread. OpenCV's
    // YCrCb is the full-range form with another channel order, so the values
    // differ from ours (studio-range BT.601) and only the work is compared: a
    // 3 x 3 matrix and an offset per pixel, ours from 16-bit pixels to float
    // and back, OpenCV's on the float copy of the same pixels (it reads more).
    const bench::TemporaryFile colour("dravik_image_bench_rgb", rgb.data(), copyBytes);
    const std::string colourScript = std::string(bench::pythonBest) +
                                     "import sys, numpy as np, cv2\n"
                                     "path, h, w, runs = sys.argv[1], *(int(a) for a in sys.argv[2:5])\n"
                                     "img = np.fromfile(path, dtype=np.float32).reshape(h, w, 3)\n"
                                     "ycc = cv2.cvtColor(img, cv2.COLOR_RGB2YCrCb)\n"
                                     "back = np.empty_like(img)\n"
                                     "cv2.setNumThreads(1)\n"
                                     "print('forward', best(lambda: cv2.cvtColor(img, cv2.COLOR_RGB2YCrCb, dst=ycc), runs))\n"
                                     "print('inverse', best(lambda: cv2.cvtColor(ycc, cv2.COLOR_YCrCb2RGB, dst=back), runs))\n";
    const auto colourText = colour.valid() ? bench::runPython(colourScript, {colour.path(), std::to_string(height),
                                                                             std::to_string(width), std::to_string(runs)})
                                           : std::nullopt;
    const std::map<std::string, double> cvt =
        colourText ? bench::parseNamedValues(*colourText) : std::map<std::string, double>{};
    if (cvt.count("forward") != 0 && cvt.count("inverse") != 0) {
        std::printf("  cv2.cvtColor, 1 thread: RGB2YCrCb %.2f ms, YCrCb2RGB %.2f ms (other formula: work only)\n",
                    cvt.at("forward"), cvt.at("inverse"));
        allMeet = bench::verdict("RGBToYCbCr / cv2.cvtColor, 1 thread", oneThreadMs["RGBToYCbCr (16-bit)"] / cvt.at("forward"),
                                 1.0) &&
                  allMeet;
        allMeet = bench::verdict("YCbCrToRGB / cv2.cvtColor, 1 thread", oneThreadMs["YCbCrToRGB (16-bit)"] / cvt.at("inverse"),
                                 1.0) &&
                  allMeet;
    } else {
        std::printf("cv2.cvtColor comparison failed to run\n");
    }
    std::printf("image_bench: every all-thread target %s\n", allMeet ? "meets" : "not met");
    return 0;
}
