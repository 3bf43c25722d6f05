// Automatic region selection of a 24-megapixel grey image (6000 x 4000, a
// synthetic scene of straight and curved edges with 1% noise, 31 x 31 kernel):
// the score map and the window sums over it, all cores.
//
// Prints the first call (it makes the transform plans of its sizes), the best
// of three later calls and the page faults of one call, for the score map
// alone and for the whole selection. The window sums of the selection are
// held against OpenCV's unnormalised box filter of the same window over a
// plane of the same size (cv2.boxFilter on one float32 plane, all cores),
// and the selection as a whole against its target of 0.5 s. The chosen
// window is checked against a summed-area table of the score map in double:
// its box sum must be the largest within rounding.
//
// Usage: region_selection_bench [runs]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/CPUSelectionWorkflow.h"
#include "tests/support/Bundle.h"
#include "tests/support/Oracles.h"

namespace {

using T = float;
using Size = GeneralSize<unsigned int>;

constexpr unsigned int width = 6000, height = 4000;
constexpr double target = 0.5;

RawImage<T> scene() {
    oracle::Plane p = oracle::syntheticScene(static_cast<int>(width), static_cast<int>(height), 24, 80);
    oracle::addNoise(p, 0.01, 7);
    return oracle::toImage<T>(p);
}

// The largest box sum of a (ww, wh) window over the map, and the box sum of
// the window at `origin`, from a summed-area table in double.
void boxSumsOf(const RawImage<T>& map, const Size& window, const Size& origin, double& largest, double& chosen) {
    const std::size_t w = map.width(), h = map.height();
    std::vector<double> s((w + 1) * (h + 1), 0.0);
    for (std::size_t y = 0; y < h; ++y) {
        double row = 0.0;
        for (std::size_t x = 0; x < w; ++x) {
            row += static_cast<double>(map.data()[y * w + x]);
            s[(y + 1) * (w + 1) + x + 1] = s[y * (w + 1) + x + 1] + row;
        }
    }
    const auto box = [&](std::size_t x0, std::size_t y0) {
        const std::size_t x1 = x0 + window.first, y1 = y0 + window.second;
        return s[y1 * (w + 1) + x1] - s[y0 * (w + 1) + x1] - s[y1 * (w + 1) + x0] + s[y0 * (w + 1) + x0];
    };
    largest = 0.0;
    for (std::size_t y = 0; y + window.second <= h; ++y)
        for (std::size_t x = 0; x + window.first <= w; ++x) largest = std::max(largest, box(x, y));
    chosen = box(origin.first, origin.second);
}

double loadAverage() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

double cvBoxFilterSeconds() {
    const std::string script = std::string(bench::pythonBest) +
                               "import numpy as np, cv2\n"
                               "cv2.setNumThreads(0)\n"
                               "p = np.random.default_rng(1).random((4000, 6000), dtype=np.float32)\n"
                               "print(best(lambda: cv2.boxFilter(p, -1, (482, 482), normalize=False,"
                               " borderType=cv2.BORDER_CONSTANT), 3))\n";
    const auto printed = bench::runPython(script);
    return printed ? std::atof(printed->c_str()) / 1e3 : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    CPUSelectionWorkflow<T> selection(installedBundle<T>(), nullptr);
    const Size kernel(31, 31);
    const RawImage<T> image = scene();
    std::printf("region_selection_bench: %u x %u grey, kernel 31, %d threads, load average %.1f\n", width, height,
                bench::allThreads(), loadAverage());

    RawImage<T> region;
    const auto select = [&] { region = selection.selectBestRegion(image, kernel, SmartImage<T>()); };
    const auto score = [&] { (void)selection.scoreRegions(image, kernel, SmartImage<T>()); };
    const double firstSelect = bench::bestSeconds(1, select);
    const double scoreBest = bench::bestSeconds(runs, score);
    const double selectBest = bench::bestSeconds(runs, select);
    const long scoreFaults = bench::faultsOf(score);
    const long selectFaults = bench::faultsOf(select);
    const double windowSums = selectBest - scoreBest;
    const double anchor = cvBoxFilterSeconds();

    // The window the selection cut, found by its pixels in the image.
    const Size window = region.getSize();
    const RawImage<T> scores = selection.scoreRegions(image, kernel, SmartImage<T>());
    Size origin(0, 0);
    bool found = false;
    for (unsigned int y = 0; y + window.second <= height && !found; ++y)
        for (unsigned int x = 0; x + window.first <= width && !found; ++x)
            if (std::equal(region.data(), region.data() + window.first,
                           image.data() + static_cast<std::size_t>(y) * width + x)) {
                bool all = true;
                for (unsigned int r = 1; r < window.second && all; r += 97)
                    all = std::equal(region.data() + static_cast<std::size_t>(r) * window.first,
                                     region.data() + static_cast<std::size_t>(r + 1) * window.first,
                                     image.data() + static_cast<std::size_t>(y + r) * width + x);
                if (all) origin = Size(x, y), found = true;
            }
    double largest = 0.0, chosen = 0.0;
    // The box that won covers one column and row after the cut window (shape 1 for an even window).
    const Size boxOrigin(std::min(origin.first + (window.first % 2 == 0 ? 1u : 0u), width - window.first),
                         std::min(origin.second + (window.second % 2 == 0 ? 1u : 0u), height - window.second));
    boxSumsOf(scores, window, boxOrigin, largest, chosen);
    const bool best = found && chosen >= largest * (1.0 - 1e-4);

    std::printf("  score map                 %7.3f s  %8ld faults\n", scoreBest, scoreFaults);
    std::printf("  window sums (selection - score map) %7.3f s\n", windowSums);
    if (anchor > 0)
        std::printf("  window sums / cv2.boxFilter %.3f s: %.1fx\n", anchor, windowSums / anchor);
    else
        std::printf("  window sums / cv2.boxFilter: no anchor (python3 with numpy and cv2 missing)\n");
    std::printf("  selection, first call     %7.3f s\n", firstSelect);
    std::printf("  selection                 %7.3f s  %8ld faults  target <= %.1f s  %s\n", selectBest, selectFaults,
                target, selectBest <= target ? "meets" : "misses");
    std::printf("  chosen window at (%u, %u): box sum %.6g, largest %.6g  %s\n", origin.first, origin.second, chosen,
                largest, best ? "meets" : "misses");
    std::printf("region_selection_bench: load average %.1f at the end\n", loadAverage());
    return best ? 0 : 1;
}
