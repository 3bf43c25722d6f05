// Filter engine speed on single-precision images, at one thread and at all
// threads, against OpenCV run the same way in the same run.
//
// Gaussian: the in-place 21 x 21 Gaussian (slot 5, separable) against
// cv2.GaussianBlur with the same taps and border (zeros outside), written into
// a preallocated dst; results compared. Also timed at 64^2 to 24 MP, one
// thread against all threads.
//
// Bilateral: radius 5 against cv2.bilateralFilter with d = 11. The work
// differs and the output says by how much: ours weighs the whole 11 x 11
// square (121 taps) and leaves out the pixels beyond the image; OpenCV weighs
// the disc of radius 5 (81 taps) and reflects the border. Times are compared
// per window tap. Ours is checked against a direct double-precision sum of its
// definition, in NumPy, on the top-left corner (borders included).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/IPPFilterEngine.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/MemoryPool.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// At 4 bytes a pixel one image of this size holds 96 MB, and several are alive at once: source,
// work, the vectors blurred and bilateral, and each temporary bilateral result.
constexpr unsigned int width = 6000;
constexpr unsigned int height = 4000;
// The Gaussian's size and sigma go to both the engine and the script, so a change here keeps the
// two sides comparable. With 21 taps the kernel reaches 10 pixels to each side, about 3.3 sigma.
constexpr unsigned int gaussianSize = 21;
constexpr float gaussianSigma = 3.0f;
constexpr int bilateralRadius = 5;
constexpr float spatialSigma = 3.0f;
constexpr float rangeSigma = 0.1f;
// The script reads corner + radius = 101 rows and columns, so the right and bottom sides of the
// checked square still have real neighbours and only its top and left sides meet the image border.
constexpr int corner = 96;  // side of the corner checked against the direct sum

// Fills the image by a fixed formula, so every run and both libraries see the same pixels. A slow
// wave gives 0.25 to 0.75 and the integer pattern adds less than 0.05: at x = 1, y = 0 it is 7919
// % 1000 = 919, which adds 0.04595. At 6000 x 4000 the integer sum stays below 2^32 and does not
// wrap.
void fill(RawImage<float>& image) {
    float* p = image.data();
    const unsigned int w = image.width(), h = image.height();
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            p[static_cast<std::size_t>(y) * w + x] = static_cast<float>(
                0.5 + 0.25 * std::sin(0.01 * x) * std::cos(0.013 * y) + 0.05 * ((x * 7919u + y * 104729u) % 1000) / 1000.0);
}

}  // namespace

int main() {
    try {
        const int all = bench::allThreads();
        IPPCalculationDelegate<float> bundle;
        // The cast is unchecked: it holds only while this delegate's filter engine really is an
        // IPPFilterEngine<float>.
        auto& filter = static_cast<IPPFilterEngine<float>&>(*bundle.getFilterEngine());
        const Size size(width, height);
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        MemoryPool<float>::registerSize(size);
        RawImage<float> source(size);
        fill(source);
        std::printf("filter_bench: %u x %u float image, 1 and %d threads\n", width, height, all);

        // Our results and times: [0] one thread, [1] all threads.
        double gaussianMs[2], bilateralMs[2];
        // The Gaussian overwrites its input, so it runs on this copy and source stays intact for
        // the bilateral filter, the input file and later refills.
        RawImage<float> work(size);
        std::vector<float> blurred, bilateral;
        for (int t = 0; t < 2; ++t) {
            bench::ThreadScope scope(t == 0 ? 1 : all);
            // The second lambda refills work from source; without it a repetition would blur the
            // output of the one before. The factor 1e3 turns seconds into milliseconds.
            gaussianMs[t] = 1e3 * bench::bestSeconds(
                                      5, [&] { filter.gaussianFilter2DInPlace(work, gaussianSize, gaussianSigma); },
                                      [&] { std::copy(source.data(), source.data() + pixels, work.data()); });
            // The bilateral filter returns a new image and leaves source alone, so no reset is
            // needed. The timed body includes creating and destroying that result.
            bilateralMs[t] = 1e3 * bench::bestSeconds(3, [&] {
                                       RawImage<float> r =
                                           filter.bilateralFilter(source, bilateralRadius, spatialSigma, rangeSigma);
                                   });
        }
        // The results to be compared come from one more untimed run of each filter, made after the
        // loop and so outside its ThreadScope.
        std::copy(source.data(), source.data() + pixels, work.data());
        filter.gaussianFilter2DInPlace(work, gaussianSize, gaussianSigma);
        blurred.assign(work.data(), work.data() + pixels);
        {
            const RawImage<float> r = filter.bilateralFilter(source, bilateralRadius, spatialSigma, rangeSigma);
            bilateral.assign(r.data(), r.data() + pixels);
        }
        std::printf("  gaussianFilter2DInPlace %ux%u sigma %.1f: 1 thread %.2f ms, %d threads %.2f ms\n", gaussianSize,
                    gaussianSize, gaussianSigma, gaussianMs[0], all, gaussianMs[1]);
        std::printf("  bilateralFilter radius %d sigmas %.1f, %.2f: 1 thread %.1f ms, %d threads %.1f ms\n",
                    bilateralRadius, spatialSigma, rangeSigma, bilateralMs[0], all, bilateralMs[1]);
        bool allMeet = true;
        // The call stands to the left of && so that it runs even after an earlier miss; the other
        // way round, short-circuiting would skip the remaining verdicts.
        allMeet = bench::verdict("Gaussian 24 MP all / one thread", gaussianMs[1] / gaussianMs[0], bench::notSlower) && allMeet;
        // The speed-up target is turned into a ratio that must not exceed 1: 0.6 x threads divided
        // by the speed-up. With 8 threads, 80 ms falling to 16 ms is a speed-up of 5 and gives 4.8
        // / 5 = 0.96, which meets it; falling only to 20 ms gives 1.2, which misses.
        allMeet = bench::verdict("Gaussian 24 MP 0.6 x cores / speed-up", 0.6 * all * gaussianMs[1] / gaussianMs[0],
                                 1.0) &&
                  allMeet;

        // The Gaussian at smaller sizes: never slower at all threads.
        for (const unsigned int side : {64u, 256u, 1024u}) {
            RawImage<float> small(Size(side, side));
            fill(small);
            RawImage<float> scratch(Size(side, side));
            const std::size_t n = static_cast<std::size_t>(side) * side;
            // Repeats small images until a timed call covers about a million pixels, since a
            // single 64 x 64 filter is too short to time well: 256 rounds at 64, 16 at 256 and 1
            // at 1024. The maximum keeps at least one round for larger sides.
            const int batch = static_cast<int>(std::max<std::size_t>(1, (std::size_t(1) << 20) / n));
            double ms[2];
            for (int t = 0; t < 2; ++t) {
                bench::ThreadScope scope(t == 0 ? 1 : all);
                ms[t] = 1e3 *
                        bench::bestSeconds(5, [&] {
                            // Every round needs fresh input, so here the copy is part of the timed
                            // body and of the printed time per filter.
                            for (int i = 0; i < batch; ++i) {
                                std::copy(small.data(), small.data() + n, scratch.data());
                                filter.gaussianFilter2DInPlace(scratch, gaussianSize, gaussianSigma);
                            }
                        }) /
                        batch;
            }
            char what[64];
            std::snprintf(what, sizeof what, "Gaussian %u^2 all / one thread", side);
            std::printf("  Gaussian %u^2: 1 thread %.3f ms, %d threads %.3f ms\n", side, ms[0], all, ms[1]);
            allMeet = bench::verdict(what, ms[1] / ms[0], bench::notSlower) && allMeet;
        }

        // The direct-sum check of the bilateral filter lives in the same script, which imports
        // cv2, so without OpenCV it is skipped too. The run then ends successfully with the
        // thread-scaling verdicts already given and no closing summary.
        if (!bench::havePythonModule("cv2")) {
            std::printf("  python3 with OpenCV not found: no comparison\n");
            return 0;
        }
        // Raw float32 pixels in row order, as np.fromfile reads them. The three files must outlive
        // both the script and the comparisons that read its output.
        const bench::TemporaryFile input("dravik_filter_in", source.data(), pixels * sizeof(float));
        const bench::TemporaryFile gaussianOut("dravik_filter_gauss", std::string());
        const bench::TemporaryFile cornerOut("dravik_filter_corner", std::string());
        // The script calls best(), which the prepended bench::pythonBest has to supply. Its direct
        // sum marks pixels beyond the image with NaN and gives them weight 0: image pixel (0, 0)
        // sits at pad[r, r], so for it the offset (-5, -5) reads pad[0, 0], a NaN, and adds
        // nothing to num or den. Spatial weights and the range divisor are rounded to float32,
        // while the sums run in double.
        const std::string script =
            std::string(bench::pythonBest) +
            "import sys, numpy as np, cv2\n"
            "path, gout, cout = sys.argv[1:4]\n"
            "w, h, n, r, threads, corner = (int(a) for a in sys.argv[4:10])\n"
            "sg, ss, sr = (float(a) for a in sys.argv[10:13])\n"
            "img = np.fromfile(path, dtype=np.float32).reshape(h, w)\n"
            "dst = np.empty_like(img)\n"
            "fg = lambda: cv2.GaussianBlur(img, (n, n), sg, dst=dst, borderType=cv2.BORDER_CONSTANT)\n"
            "bdst = np.empty_like(img)\n"
            "fb = lambda: cv2.bilateralFilter(img, 2 * r + 1, sr, ss, dst=bdst)\n"
            "for t, name in ((1, 'one'), (threads, 'all')):\n"
            "    cv2.setNumThreads(t)\n"
            "    print('gaussian_' + name, best(fg, 5))\n"
            "    print('bilateral_' + name, best(fb, 3))\n"
            "fg(); dst.tofile(gout)\n"
            // Our bilateral by its definition, in double, on the corner.
            "d = (np.arange(-r, r + 1)[:, None] ** 2 + np.arange(-r, r + 1)[None, :] ** 2).astype(np.float64)\n"
            "k = np.exp(np.float32(-d / (2.0 * np.float64(np.float32(ss)) ** 2)).astype(np.float64)).astype(np.float32)"
            ".astype(np.float64)\n"
            "q = np.float64(np.float32(np.float32(sr) + np.float32(sr)) * np.float32(sr))\n"
            "src = img[:corner + r, :corner + r].astype(np.float64)\n"
            "num = np.zeros((corner, corner)); den = np.zeros((corner, corner))\n"
            "c = src[:corner, :corner]\n"
            "pad = np.full((corner + 3 * r, corner + 3 * r), np.nan); pad[r:r + corner + r, r:r + corner + r] = src\n"
            "for dy in range(-r, r + 1):\n"
            "    for dx in range(-r, r + 1):\n"
            "        v = pad[r + dy:r + dy + corner, r + dx:r + dx + corner]\n"
            "        wgt = np.where(np.isnan(v), 0.0, k[dy + r, dx + r] * np.exp(-(np.nan_to_num(v) - c) ** 2 / q))\n"
            "        num += wgt * np.nan_to_num(v); den += wgt\n"
            "(num / den).astype(np.float32).tofile(cout)\n"
            "print('circle_taps', int((d <= r * r).sum()))\n";
        // The order must match the script's slices of sys.argv: three paths, six integers, three
        // floats. std::to_string keeps six decimals, enough for these sigmas: 0.1f travels as
        // 0.100000 and np.float32 restores the same value.
        const auto text = bench::runPython(
            script, {input.path(), gaussianOut.path(), cornerOut.path(), std::to_string(width), std::to_string(height),
                     std::to_string(gaussianSize), std::to_string(bilateralRadius), std::to_string(all),
                     std::to_string(corner), std::to_string(gaussianSigma), std::to_string(spatialSigma),
                     std::to_string(rangeSigma)});
        const std::map<std::string, double> cv = text ? bench::parseNamedValues(*text) : std::map<std::string, double>{};
        // circle_taps is the script's last print, so finding it shows that the script got past the
        // timings and both output files; the cv.at() lookups below rely on that.
        if (cv.count("circle_taps") == 0) {
            std::printf("  the OpenCV comparison failed to run\n");
            return 0;
        }
        const bool gaussianAgrees =
            bench::agreeWithFile("Gaussian vs cv2.GaussianBlur", gaussianOut.path(), blurred.data(), pixels, 1e-5);
        std::vector<float> ourCorner(static_cast<std::size_t>(corner) * corner);
        // Cuts the corner out of the full-width rows into a dense square matching the script's
        // output. Row 2, for example, starts at 2 x 6000 = 12000 in bilateral and at 2 x 96 = 192
        // in ourCorner.
        for (int y = 0; y < corner; ++y)
            std::copy(bilateral.begin() + static_cast<std::ptrdiff_t>(y) * width,
                      bilateral.begin() + static_cast<std::ptrdiff_t>(y) * width + corner,
                      ourCorner.begin() + static_cast<std::ptrdiff_t>(y) * corner);
        const bool bilateralAgrees = bench::agreeWithFile("bilateral vs direct sum (corner)", cornerOut.path(),
                                                          ourCorner.data(), ourCorner.size(), 1e-5);

        const double ourTaps = (2.0 * bilateralRadius + 1) * (2.0 * bilateralRadius + 1);
        const double cvTaps = cv.at("circle_taps");
        std::printf("  cv2.GaussianBlur: 1 thread %.2f ms, %d threads %.2f ms\n", cv.at("gaussian_one"), all,
                    cv.at("gaussian_all"));
        if (!gaussianAgrees) std::printf("  Gaussian results differ from OpenCV's: no ratio\n");
        // A time ratio means something only when both sides computed the same image. These ratios
        // are informative and do not enter allMeet.
        if (gaussianAgrees) {
            bench::ratioOnly("Gaussian / cv2.GaussianBlur, 1 thread", gaussianMs[0] / cv.at("gaussian_one"));
            bench::ratioOnly("Gaussian / cv2.GaussianBlur, all threads", gaussianMs[1] / cv.at("gaussian_all"));
        }
        std::printf("  cv2.bilateralFilter: 1 thread %.1f ms, %d threads %.1f ms\n", cv.at("bilateral_one"), all,
                    cv.at("bilateral_all"));
        std::printf("  the work differs: ours %.0f taps per pixel (square, no pixels beyond the image), OpenCV %.0f "
                    "(disc, reflected border): ratios per tap\n",
                    ourTaps, cvTaps);
        // Dividing by the taps evens out the different windows: 242 ms for our 121 taps and 162 ms
        // for OpenCV's 81 are both 2 ms per tap, a ratio of 1.
        bench::ratioOnly("bilateral / OpenCV per tap, 1 thread",
                         (bilateralMs[0] / ourTaps) / (cv.at("bilateral_one") / cvTaps));
        // Of the OpenCV comparisons only this one counts towards allMeet. It allows 1.5 times
        // OpenCV's time per tap and also takes in the outcome of the corner check.
        allMeet = bench::verdict("bilateral / OpenCV per tap, all threads",
                                 (bilateralMs[1] / ourTaps) / (cv.at("bilateral_all") / cvTaps), 1.5,
                                 bilateralAgrees) &&
                  allMeet;
        // A missed target changes only this text; the exit code stays 0, and 1 is returned when a
        // Status is thrown.
        std::printf("filter_bench: every all-thread target %s\n", allMeet ? "meets" : "not met");
    } catch (const Status& s) {
        std::fprintf(stderr, "filter_bench failed: %s / %s (%u)\n", s.title.c_str(), s.message.c_str(), s.code);
        return 1;
    }
    return 0;
}
