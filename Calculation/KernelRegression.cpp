#include "Calculation/KernelRegression.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "Calculation/EngineChecks.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Logging/Logger.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Every refusal of the regression carries its own title.
[[noreturn]] void refuseRegression(const char* message) { refuse("kernelRegression() error", message); }

// The search box of one query in single precision: {lower, upper} per
// coordinate. An infinite lower bound is clamped to the largest finite float
// of its sign, with its warning; an infinite upper bound is searched as it is.
template <typename T>
void toSearchBox(const T* lower, const T* upper, unsigned int d, float* box) {
    for (unsigned int c = 0; c < d; ++c) {
        float lo = static_cast<float>(lower[c]);
        if (std::isinf(lo)) {
            if (lo > 0) {
                lo = std::numeric_limits<float>::max();
                Logger(1) << "WARNING in getPointsInRange(): Value truncated to max float";
            } else {
                lo = -std::numeric_limits<float>::max();
                Logger(1) << "WARNING in getPointsInRange(): Value truncated to lowest float";
            }
        }
        box[2 * c] = lo;
        box[2 * c + 1] = static_cast<float>(upper[c]);
    }
}

// The zero-weight sum: 2^-126, the smallest positive normal float.
template <typename T>
T lowestDenominator() {
    return static_cast<T>(std::numeric_limits<float>::min());
}

void warnZeroWeights() { Logger(1) << "WARNING in kernelRegression(): lowest float used instead of 0"; }

// A scaled distance beyond which the Gaussian weight is exactly 0 in T:
// exp(-0.5 * c^2) underflows to 0 (float below exp(-103.97), double below
// exp(-745.13)). 0 when the exponential of this platform does not underflow
// there; the searches then use the whole box and every weight is computed.
template <typename T>
double zeroWeightDistance() {
    const double c = std::is_same_v<T, float> ? 14.5 : 38.7;
    const T argument = static_cast<T>(-0.5 * c * c);
    return std::exp(argument) == T(0) ? c : 0.0;
}

}  // namespace

template <typename T>
RawImage<T> kernelFunction(ICalculationStepsDelegate<T>& bundle, const RawImage<T>& X, int kind) {
    if (kind != 1) refuse("Unknown kernel Function.", "", 0);
    IMathEngine<T>& math = *bundle.getMathEngine();
    RawImage<T> w = math.sum(math.sqr(X), 1);
    math.multiply(w, T(-0.5));
    math.exp(w);
    return w;
}

template <typename T>
std::vector<unsigned int> getPointsInRange(KDTree& tree, const RawImage<T>& lower, const RawImage<T>& upper) {
    const unsigned int d = tree.dimensions();
    if (lower.numberOfElements() < d || upper.numberOfElements() < d)
        refuse("Incorrect parameters", "getPointsInRange: bounds must have one value per coordinate", 0);
    std::vector<float> box(2 * static_cast<std::size_t>(d));
    std::vector<const float*> pairs(d);
    toSearchBox(lower.data(), upper.data(), d, box.data());
    for (unsigned int c = 0; c < d; ++c) pairs[c] = box.data() + 2 * c;
    tree.rangeSearch(pairs.data());
    return std::vector<unsigned int>(tree.resultIndices(), tree.resultIndices() + tree.resultSize());
}

template <typename T>
RawImage<T> kernelRegression(ICalculationStepsDelegate<T>& bundle, const RawImage<T>& x, const RawImage<T>& y,
                             RawImage<T>& H, const RawImage<T>& z, const RawImage<T>& R, int kind) {
    if (y.width() != 1) refuseRegression("y should be a vertical vector.");
    if (x.height() != y.height()) refuseRegression("x and y have different rows.");
    if (x.width() != z.width()) refuseRegression("z must have the same number of columns as x.");
    if (x.width() == 0 || x.height() == 0) refuseRegression("x must hold at least one sample point.");
    requirePlane(x, "kernelRegression", "x");
    requirePlane(y, "kernelRegression", "y");
    requirePlane(z, "kernelRegression", "z");
    requirePlane(R, "kernelRegression", "R");
    requirePlane(H, "kernelRegression", "H");

    const unsigned int d = x.width();
    const unsigned int n = x.height();
    const unsigned int m = z.height();
    IMathEngine<T>& math = *bundle.getMathEngine();

    math.inv(H);
    const RawImage<T> D = math.diag(H);
    const RawImage<T> Xs = math.matrixMultiply(x, D);

    // The tree's block: {n, d, n * d floats, 2n nodes}, sized in 64 bits. A
    // block beyond 32-bit sizes could not be addressed by the tree's header.
    const std::uint64_t blockBytes = 8 + static_cast<std::uint64_t>(n) * d * 4 + static_cast<std::uint64_t>(n) * 32;
    if (blockBytes > 0xFFFFFFFFull) detail::failAllocation();
    std::unique_ptr<std::uint64_t[]> block(new std::uint64_t[(blockBytes + 7) / 8]);
    auto tree = std::make_unique<KDTree>();
    {
        const RawImage<float> points = bundle.getImageEngine()->toSinglePrecision(Xs);
        tree->create(points.data(), n, d, block.get());
    }

    const RawImage<T> Zs = math.matrixMultiply(z, D);
    const RawImage<T> Rs = math.matrixMultiply(R, D);
    RawImage<T> result(Size{1, m});
    if (m == 0) return result;
    // Each query's box is Zs row - Rs and Zs row + Rs, element by element.
    if (Rs.numberOfElements() != d) refuse("Size mismatch", "subtract: size of values must be the same", 0);

    const T* xs = Xs.data();
    const T* zs = Zs.data();
    const T* rs = Rs.data();
    const T* values = y.data();
    bool finiteValues = true;
    for (unsigned int j = 0; j < n && finiteValues; ++j) finiteValues = std::isfinite(values[j]);
    const double cutoff = finiteValues ? zeroWeightDistance<T>() : 0.0;
    // s >= squaredCutoff gives -0.5 * s <= -0.5 * cutoff^2, whose exponential is 0.
    const T squaredCutoff = cutoff > 0 ? static_cast<T>(cutoff * cutoff) : std::numeric_limits<T>::infinity();

    // Numerator and denominator of every query, each written by one job only.
    std::vector<T> numerators(m), denominators(m);

    const unsigned int threads = std::max(1u, platform::hardwareThreadCount());
    const unsigned int perJob = std::clamp(m / (16u * threads), 1u, 256u);
    const unsigned int jobs = (m + perJob - 1) / perJob;
    const KDTree* searchTree = tree.get();

    auto kernelRegressionJob = [&, searchTree](const Size& position, TileCropper<T>) -> RawImage<T> {
        if (kind != 1) refuse("Unknown kernel Function.", "", 0);
        const unsigned int first = position.linearIndex(Size{1, jobs}) * perJob;
        const unsigned int last = std::min(m, first + perJob);
        std::vector<T> lower(d), upper(d);
        std::vector<float> box(2 * static_cast<std::size_t>(d));
        std::vector<const float*> pairs(d);
        for (unsigned int c = 0; c < d; ++c) pairs[c] = box.data() + 2 * c;
        std::vector<unsigned int> found;
        for (unsigned int q = first; q < last; ++q) {
            const T* zq = zs + static_cast<std::size_t>(q) * d;
            for (unsigned int c = 0; c < d; ++c) {
                lower[c] = zq[c] - rs[c];
                upper[c] = zq[c] + rs[c];
            }
            toSearchBox(lower.data(), upper.data(), d, box.data());
            if (cutoff > 0) {
                // Narrow the box to where a weight can be nonzero, rounded
                // outwards for the single-precision coordinates of the tree.
                for (unsigned int c = 0; c < d; ++c) {
                    const double centre = static_cast<double>(zq[c]);
                    const double reach = cutoff * 1.001 + (std::fabs(centre) + cutoff) * 1e-6;
                    const float lo = std::nextafter(static_cast<float>(centre - reach), -INFINITY);
                    const float hi = std::nextafter(static_cast<float>(centre + reach), INFINITY);
                    if (lo > box[2 * c]) box[2 * c] = lo;
                    if (hi < box[2 * c + 1]) box[2 * c + 1] = hi;
                }
            }
            searchTree->rangeSearchInto(pairs.data(), found);
            // The weights as the kernel function computes them: squares of the
            // differences in T, summed in order onto 0, times -0.5, exp; the
            // sums of products and weights accumulated as the math engine sums.
            double numerator = 0.0, denominator = 0.0;
            for (unsigned int j : found) {
                const T* xj = xs + static_cast<std::size_t>(j) * d;
                T s = T(0);
                for (unsigned int c = 0; c < d; ++c) {
                    const T delta = zq[c] - xj[c];
                    s = s + delta * delta;
                }
                // At or beyond the cut-off distance the weight is exactly 0 and
                // adds nothing to either sum (the values are finite).
                if (s >= squaredCutoff) continue;
                const T w = std::exp(s * T(-0.5));
                numerator += static_cast<double>(static_cast<T>(w * values[j]));
                denominator += static_cast<double>(w);
            }
            T den = static_cast<T>(denominator);
            if (den == T(0)) {
                den = lowestDenominator<T>();
                warnZeroWeights();
            }
            numerators[q] = static_cast<T>(numerator);
            denominators[q] = den;
        }
        return RawImage<T>();
    };
    T* estimates = result.data();
    auto storeRegressionPut = [&](const RawImage<T>&, const Size& position) {
        const unsigned int first = position.linearIndex(Size{1, jobs}) * perJob;
        const unsigned int last = std::min(m, first + perJob);
        for (unsigned int q = first; q < last; ++q) estimates[q] = numerators[q] / denominators[q];
    };
    bundle.getParallelEngine()->runParallel(kernelRegressionJob, storeRegressionPut, Size{1, jobs}, Size{0, 0},
                                            Size{0, 0});
    tree.reset();
    block.reset();
    return result;
}

#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template RawImage<T> kernelRegression<T>(ICalculationStepsDelegate<T>&, const RawImage<T>&, const RawImage<T>&, \
                                             RawImage<T>&, const RawImage<T>&, const RawImage<T>&, int);            \
    template RawImage<T> kernelFunction<T>(ICalculationStepsDelegate<T>&, const RawImage<T>&, int);                 \
    template std::vector<unsigned int> getPointsInRange<T>(KDTree&, const RawImage<T>&, const RawImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
