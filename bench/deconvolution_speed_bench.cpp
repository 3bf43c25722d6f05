// Speed of two non-blind deconvolution methods of the overlap-add operator,
// single precision, all cores, one 31 x 31 motion PSF over the tiling rule's
// grid at overlap 0.5 with Bartlett-Hann windows (as the final deconvolution
// builds it):
//
//   Lucy-Richardson, 10 iterations, on a 4-megapixel image (2304 x 1728) and
//   on a 24-megapixel one (6000 x 4000), against
//   skimage.restoration.richardson_lucy with the same iterations on the same
//   float32 image and PSF. Targets: ours at least 10 x faster at 4 megapixels,
//   at least 2 x at 24.
//
//   fast (half-quadratic) method on a 24-megapixel image (6000 x 4000): its
//   time per splitting-weight iteration (the call over its six iterations)
//   against the forward product on the same image and operator. Target: at
//   most 3 x the forward product.
//
// Both results are also scored against the sharp scene (PSNR, 15-pixel border),
// so a fast but wrong result shows. The minor page faults of one call of each
// (getrusage ru_minflt) show the memory churn of its working planes.
//
//   deconvolution_speed_bench [threads]
//
// The machine may be shared: the figures are of one run.

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"
#include "tests/support/Oracles.h"

namespace {

using T = float;
using Size = GeneralSize<unsigned int>;

const char* verdict(bool ok) { return ok ? "meets" : "misses"; }

const char* kScript = R"PY(
import sys, time
import numpy as np
from skimage import restoration
blurred_path, psf_path, out_path, w, h, m, iterations = sys.argv[1:8]
w, h, m, iterations = int(w), int(h), int(m), int(iterations)
y = np.fromfile(blurred_path, dtype=np.float32).reshape(h, w)
k = np.fromfile(psf_path, dtype=np.float32).reshape(m, m)
start = time.perf_counter()
x = restoration.richardson_lucy(y, k, num_iter=iterations, clip=False)
print("seconds", time.perf_counter() - start)
x.astype(np.float64).tofile(out_path)
)PY";

unsigned int requestedThreads = 0;
unsigned int requestedThreadCount() { return requestedThreads; }

struct Problem {
    oracle::Plane truth;
    RawImage<T> blurred;
};

// A seeded scene blurred by the operator's own forward product, with 1 % noise.
// Few shapes: the scene generator visits every pixel once per shape.
Problem problem(OverlapAddConst<T>& blur, unsigned int width, unsigned int height, std::uint64_t seed) {
    Problem p;
    p.truth = oracle::syntheticScene(static_cast<int>(width), static_cast<int>(height), seed, 48);
    oracle::Plane observed = oracle::toPlane(blur.mtimes(oracle::toImage<T>(p.truth)));
    oracle::addNoise(observed, 0.01, seed + 1);
    p.blurred = oracle::toImage<T>(observed);
    return p;
}

struct Operator {
    Size grid;
    Windows<T> windows;
    OverlapAddConst<T> op;
    Operator(IPPCalculationDelegate<T>* bundle, const Size& n, const RawImage<T>& psf)
        : grid(computeTileGrid<T>(n, psf.getSize(), 0.5f)),
          windows(bundle, n, grid, 1, 0.5),
          op(bundle, BatchImage<T>(grid, psf), 1, 1, windows, nullptr, RawImage<T>(), false) {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        requestedThreads = static_cast<unsigned int>(std::stoul(argv[1]));
        if (requestedThreads > 0) platform::setHardwareThreadCountFunction(&requestedThreadCount);
    }
    auto* bundle = new IPPCalculationDelegate<T>();
    SmartImage<T>::setCalculationDelegate(bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(bundle);
    const unsigned int m = 31;
    const RawImage<T> psf = oracle::toImage<T>(oracle::randomWalkKernel(static_cast<int>(m), 17, 24.0));
    std::printf("single precision, %u threads, %ux%u motion PSF, overlap 0.5, one run each\n\n",
                platform::hardwareThreadCount(), m, m);

    // Lucy-Richardson against scikit-image, at 4 and at 24 megapixels.
    struct LucyRichardsonCase {
        Size n;
        double target;
        std::uint64_t seed;
    };
    for (const LucyRichardsonCase& c : {LucyRichardsonCase{Size(2304, 1728), 10.0, 5},
                                        LucyRichardsonCase{Size(6000, 4000), 2.0, 7}}) {
        const Size n = c.n;
        const unsigned int iterations = 10;
        Operator o(bundle, n, psf);
        const Problem p = problem(o.op, n.first, n.second, c.seed);
        RawImage<T> ours;
        long faults = 0;
        const double oursSeconds = bench::bestSeconds(1, [&] {
            faults = bench::faultsOf([&] { ours = o.op.lucyRichardsonDeconvolution(p.blurred, false, T(0), iterations); });
        });
        const double oursPsnr = oracle::psnr(oracle::toPlane(ours), p.truth, 1.0, 15);
        std::printf("Lucy-Richardson, %u iterations, %ux%u (grid %ux%u)\n", iterations, n.first, n.second, o.grid.first,
                    o.grid.second);
        std::printf("  ours          %8.2f s   PSNR %.2f dB (blurred %.2f dB), %ld page faults\n", oursSeconds,
                    oursPsnr, oracle::psnr(oracle::toPlane(p.blurred), p.truth, 1.0, 15), faults);
        const bench::TemporaryFile blurredFile("lr_blurred", p.blurred.data(), p.blurred.planeSize() * sizeof(T));
        const bench::TemporaryFile psfFile("lr_psf", psf.data(), psf.planeSize() * sizeof(T));
        const bench::TemporaryFile outFile("lr_out", "");
        const auto printed = bench::runPython(kScript, {blurredFile.path(), psfFile.path(), outFile.path(),
                                                        std::to_string(n.first), std::to_string(n.second),
                                                        std::to_string(m), std::to_string(iterations)});
        if (!printed) {
            std::printf("  scikit-image unavailable on /usr/bin/python3: no ratio\n");
        } else {
            const double theirs = bench::parseNamedValues(*printed).at("seconds");
            oracle::Plane result(static_cast<int>(n.first), static_cast<int>(n.second));
            if (FILE* f = std::fopen(outFile.path().c_str(), "rb")) {
                const std::size_t read = std::fread(result.v.data(), sizeof(double), result.v.size(), f);
                std::fclose(f);
                if (read != result.v.size()) std::printf("  (short read of the scikit-image result)\n");
            }
            const double ratio = theirs / oursSeconds;
            std::printf("  scikit-image  %8.2f s   PSNR %.2f dB\n", theirs, oracle::psnr(result, p.truth, 1.0, 15));
            std::printf("  speed-up %.2f x; target >= %g x: %s\n\n", ratio, c.target, verdict(ratio >= c.target));
        }
    }

    // The fast method per iteration against the forward product.
    {
        const Size n(6000, 4000);
        Operator o(bundle, n, psf);
        const Problem p = problem(o.op, n.first, n.second, 9);
        RawImage<T> product;
        const double productSeconds = bench::bestSeconds(3, [&] { product = o.op.mtimes(p.blurred); });
        RawImage<T> restored;
        long faults = 0;
        const double fastSeconds = bench::bestSeconds(1, [&] {
            faults = bench::faultsOf([&] { restored = o.op.fastDeconvolution(p.blurred, false, T(300), T(0.8)); });
        });
        const std::size_t iterations = OverlapAddMatrix<T>::fastDeconvolutionBetas().size();
        const double perIteration = fastSeconds / static_cast<double>(iterations);
        const double ratio = perIteration / productSeconds;
        std::printf("fast method, %ux%u (grid %ux%u)\n", n.first, n.second, o.grid.first, o.grid.second);
        std::printf("  forward product       %8.3f s\n", productSeconds);
        std::printf("  fast method           %8.3f s over %zu iterations: %.3f s each   PSNR %.2f dB (blurred %.2f dB), "
                    "%ld page faults\n",
                    fastSeconds, iterations, perIteration, oracle::psnr(oracle::toPlane(restored), p.truth, 1.0, 15),
                    oracle::psnr(oracle::toPlane(p.blurred), p.truth, 1.0, 15), faults);
        std::printf("  per iteration / forward product %.2f; target <= 3: %s\n", ratio, verdict(ratio <= 3.0));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak resident memory %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
