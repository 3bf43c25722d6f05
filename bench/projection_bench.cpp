// Kernel projection across a lens patch grid: seconds per projectKernels call
// (all cores) against the same regression answered by SciPy: a cKDTree over
// the sample coordinates scaled by the box half-widths, query_ball_point with
// Chebyshev radius 1 (the box), and a NumPy Gaussian-weighted mean per query.
// The SciPy path is timed on an evenly spaced subset of the queries and
// scaled to all of them (its tree build counted once); its estimates on that
// subset are checked against ours.
//
// Usage: projection_bench [repetitions]   (default 3; the best time counts)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/KernelProjection.h"
#include "Calculation/KernelRegression.h"
#include "Calculation/PatchGeometry.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Platform/Threads.h"
#include "Types/SmartImage.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The file read here is a flat run of doubles in the order in which runCase fills its blob: three
// counts, bandwidths h, half-widths R, samples, values, queries. Dividing by h and then by rs = R
// / h leaves x / R, so Chebyshev radius 1 in the tree is the box of half-widths R, while d stays
// in bandwidth units for the Gaussian. The printed seconds add the build to the mean query time
// multiplied by m, the count of all queries.
const char* scipyScript = R"(
import sys, time
import numpy as np
from scipy.spatial import cKDTree
raw = np.fromfile(sys.argv[1], dtype=np.float64)
n, s, m = int(raw[0]), int(raw[1]), int(raw[2])
h = raw[3:6]; R = raw[6:9]
at = 9
x = raw[at:at + 3 * n].reshape(n, 3); at += 3 * n
y = raw[at:at + n]; at += n
z = raw[at:at + 3 * s].reshape(s, 3)
t0 = time.perf_counter()
xs = x / h; zs = z / h; rs = R / h
tree = cKDTree(xs / rs)
t1 = time.perf_counter()
est = np.zeros(s)
for start in range(0, s, 250):
    block = zs[start:start + 250]
    found = tree.query_ball_point(block / rs, r=1.0, p=np.inf)
    for i, nb in enumerate(found):
        nb = np.asarray(nb, dtype=np.int64)
        d = block[i] - xs[nb]
        w = np.exp(-0.5 * np.sum(d * d, axis=1))
        total = w.sum()
        est[start + i] = (w @ y[nb]) / total if total > 0 else 0.0
t2 = time.perf_counter()
print("build", t1 - t0)
print("per_query", (t2 - t1) / s)
print("seconds", (t1 - t0) + (t2 - t1) / s * m)
for i, e in enumerate(est):
    print("e%d" % i, repr(float(e)))
)";

// The side has to be odd. For 101, half is 50 and the loops of lensKernels run from -50 to 50,
// which is 101 values; a side of 100 would give 101 values too and write past the end of the
// plane.
struct Case {
    const char* name;
    Size image, grid;
    unsigned int side;
};

// An elongated Gaussian per patch, stretched along the direction from the
// image centre and wider towards the corners.
template <typename T>
BatchImage<T> lensKernels(const Case& c, const IWindows<T>& windows) {
    const Size step = windows.getOffset(), patch = windows.getPatchSize();
    const double cx = c.image.first / 2.0, cy = c.image.second / 2.0, rmax = std::hypot(cx, cy);
    std::vector<RawImage<T>> kernels;
    const int half = static_cast<int>(c.side / 2);
    for (unsigned int gy = 0; gy < c.grid.second; ++gy)
        for (unsigned int gx = 0; gx < c.grid.first; ++gx) {
            const double dx = gx * step.first + patch.first / 2 + 0.5 - cx;
            const double dy = gy * step.second + patch.second / 2 + 0.5 - cy;
            const double r = std::hypot(dx, dy) / rmax, angle = std::atan2(dy, dx);
            // The widths grow with r, the distance of the patch centre from the image centre as a
            // share of the half diagonal. With side 101, r = 0.5 gives su = 7.06 and sv = 3.02; at
            // r = 0 both are 1 and the kernel is round.
            const double su = (1.0 + 0.12 * c.side * r), sv = 1.0 + 0.04 * c.side * r;
            RawImage<T> k(Size{c.side, c.side});
            double sum = 0;
            for (int v = -half; v <= half; ++v)
                for (int u = -half; u <= half; ++u) {
                    // Rotating (u, v) by the patch's angle makes a the distance along the line
                    // from the image centre and b the distance across it, so the larger width su
                    // stretches the kernel radially.
                    const double a = std::cos(angle) * u + std::sin(angle) * v, b = -std::sin(angle) * u + std::cos(angle) * v;
                    const double e = std::exp(-0.5 * (a * a / (su * su) + b * b / (sv * sv)));
                    k.data()[(v + half) * c.side + (u + half)] = static_cast<T>(e);
                    sum += e;
                }
            for (std::size_t i = 0; i < k.planeSize(); ++i) k.data()[i] = static_cast<T>(k.data()[i] / sum);
            kernels.push_back(k);
        }
    return BatchImage<T>(c.grid, kernels);
}

// Returns true when the estimates agree and the ratio reaches 5. On our side the timing covers
// projectKernels; kernelRegression runs untimed on the same samples, and its per-query estimates
// are what ties the projection to SciPy's results.
template <typename T>
bool runCase(const Case& c, int repetitions) {
    IPPCalculationDelegate<T> bundle;
    SmartImage<T>::setCalculationDelegate(&bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(&bundle);
    const int windowFunction = 1;
    const Windows<T> windows(&bundle, c.image, c.grid, windowFunction, 0.0);
    const BatchImage<T> kernels = lensKernels<T>(c, windows);
    const StepImages<T> geometry = computePatchGeometry<T>(bundle, Size{c.side, c.side}, windows);

    BatchImage<T> input;
    BatchImage<T> projected;
    // The projection works on input, which is refilled from kernels, so kernels itself keeps the
    // values that are read as regression samples further down.
    const double ours = bench::bestSeconds(
        repetitions, [&] { projected = projectKernels<T>(bundle, input, geometry); }, [&] { input = kernels; });

    // The regression's inputs as the projection forms them: every element of
    // every kernel (all usable here) is a sample and a query.
    const std::size_t G = c.grid.area(), K = static_cast<std::size_t>(c.side) * c.side, N = G * K;
    std::vector<double> points(3 * N), values(N);
    for (std::size_t p = 0; p < G; ++p)
        for (std::size_t e = 0; e < K; ++e) {
            // Element e of patch p is row p * K + e in points, values and estimates alike, and the
            // checks below rely on that order. The 8x8 grid with side 101 gives K = 10201 and N =
            // 64 * 10201 = 652864.
            points[3 * (p * K + e)] = geometry.rotatedX[p].data()[e];
            points[3 * (p * K + e) + 1] = geometry.rotatedY[p].data()[e];
            points[3 * (p * K + e) + 2] = geometry.radius[p].data()[e];
            values[p * K + e] = kernels[p].data()[e];
        }
    double halfWidth[3] = {0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        double mean = 0, squares = 0;
        for (std::size_t i = 0; i < N; ++i) mean += points[3 * i + k];
        mean /= N;
        for (std::size_t i = 0; i < N; ++i) squares += (points[3 * i + k] - mean) * (points[3 * i + k] - mean);
        // The half-width is the population standard deviation of the coordinate. Rounding it to T
        // here hands SciPy, which reads doubles, the same box as the regression; the bandwidths
        // are rounded for the same reason.
        halfWidth[k] = static_cast<T>(std::sqrt(squares / N));
    }
    std::set<T> radii;
    for (std::size_t p = 0; p < G; ++p) radii.insert(geometry.radius[p].data()[0]);
    T gap = 0;
    // The set has sorted the radii and dropped duplicates, so this finds the widest step between
    // neighbouring distinct radii, and the line after the loop raises it to at least the smallest
    // radius. Radii 10, 25 and 60 give max(15, 35, 10) = 35; a single radius of 40 gives 40. The
    // set must hold at least one radius.
    for (auto it = radii.begin(); std::next(it) != radii.end(); ++it) gap = std::max(gap, T(*std::next(it) - *it));
    gap = std::max(gap, *radii.begin());
    halfWidth[2] = gap;
    const double bandwidth[3] = {static_cast<T>(0.3), static_cast<T>(0.3), 150.0};

    RawImage<T> x(Size{3, static_cast<unsigned int>(N)}), y(Size{1, static_cast<unsigned int>(N)});
    for (std::size_t i = 0; i < 3 * N; ++i) x.data()[i] = static_cast<T>(points[i]);
    for (std::size_t i = 0; i < N; ++i) y.data()[i] = static_cast<T>(values[i]);
    RawImage<T> H(Size{3, 1}), R(Size{3, 1});
    for (int k = 0; k < 3; ++k) {
        H.data()[k] = static_cast<T>(bandwidth[k]);
        R.data()[k] = static_cast<T>(halfWidth[k]);
    }
    const RawImage<T> estimates = kernelRegression<T>(bundle, x, y, H, x, R, 1);

    // Our projection is the regression scaled per kernel.
    double worstProjection = 0;
    for (std::size_t p = 0; p < G; ++p) {
        double sum = 0;
        for (std::size_t e = 0; e < K; ++e) sum += estimates.data()[p * K + e];
        // Errors are measured against the kernel's peak, so the near-zero tails do not blow up the
        // relative difference.
        const double peak = *std::max_element(projected[p].data(), projected[p].data() + K);
        for (std::size_t e = 0; e < K; ++e)
            worstProjection = std::max(worstProjection,
                                       std::fabs(estimates.data()[p * K + e] / sum - projected[p].data()[e]) / peak);
    }

    // The SciPy path on an evenly spaced subset of the queries.
    const std::size_t subset = std::min<std::size_t>(N, 1500);
    std::vector<double> blob = {static_cast<double>(N), static_cast<double>(subset), static_cast<double>(N)};
    blob.insert(blob.end(), bandwidth, bandwidth + 3);
    blob.insert(blob.end(), halfWidth, halfWidth + 3);
    blob.insert(blob.end(), points.begin(), points.end());
    blob.insert(blob.end(), values.begin(), values.end());
    std::vector<std::size_t> chosen(subset);
    for (std::size_t i = 0; i < subset; ++i) {
        // Multiplying before dividing spreads the picks over the whole range: with N = 23064 and
        // 1500 picks, i = 1 gives 15 and i = 1499 gives 23048. As subset is at most N, no query is
        // picked twice.
        chosen[i] = i * N / subset;
        blob.insert(blob.end(), points.begin() + 3 * chosen[i], points.begin() + 3 * chosen[i] + 3);
    }
    const bench::TemporaryFile data("dravik_projection", blob.data(), blob.size() * sizeof(double));
    const std::optional<std::string> output = bench::runPython(scipyScript, {data.path()});
    const char* precision = std::is_same_v<T, float> ? "float" : "double";
    // Without an anchor the case counts as failed, so main ends with status 1 even though our own
    // time is printed.
    if (!output) {
        std::printf("%-26s %-6s ours %.3f s; SciPy anchor unavailable\n", c.name, precision, ours);
        return false;
    }
    const std::map<std::string, double> anchor = bench::parseNamedValues(*output);
    double worst = 0, largest = 0;
    for (std::size_t i = 0; i < subset; ++i) {
        const double theirs = anchor.at("e" + std::to_string(i));
        worst = std::max(worst, std::fabs(theirs - estimates.data()[chosen[i]]));
        largest = std::max(largest, std::fabs(theirs));
    }
    // The worst absolute difference is set against the largest estimate, not against its own
    // query's value; the floor of 1e-300 keeps an all-zero anchor from dividing by zero.
    const double agreement = worst / std::max(largest, 1e-300);
    const double scipy = anchor.at("seconds"), ratio = scipy / ours;
    const bool agrees = agreement < (std::is_same_v<T, float> ? 1e-4 : 1e-9) && worstProjection < 1e-4;
    std::printf("%-26s %-6s %7zu queries: ours %.3f s, SciPy %.2f s (tree %.2f s + %.1f us/query on %zu queries), "
                "ratio %.1fx, target 5x: %s; estimates %s (max rel. diff %.1e)\n",
                c.name, precision, N, ours, scipy, anchor.at("build"), anchor.at("per_query") * 1e6, subset, ratio,
                ratio >= 5.0 ? "meets" : "misses", agrees ? "agree" : "DIFFER", agreement);
    return agrees && ratio >= 5.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("projectKernels on %u hardware threads (machine shared; figures are indicative)\n",
                platform::hardwareThreadCount());
    const Case cases[] = {{"8x8 grid, 101x101 kernels", {2400, 1600}, {8, 8}, 101},
                          {"6x4 grid, 31x31 kernels", {1200, 800}, {6, 4}, 31}};
    bool all = true;
    for (const Case& c : cases) {
        // The call stands left of && so that a failed case does not short-circuit the ones after
        // it.
        all = runCase<float>(c, repetitions) && all;
        all = runCase<double>(c, repetitions) && all;
    }
    return all ? 0 : 1;
}
