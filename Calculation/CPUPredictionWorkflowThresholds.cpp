// Directional gradient thresholds and the usefulness map of the edge prediction.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"

namespace {

// 4 / pi as the bins scale the angle: the float nearest it, and one unit in
// the last place above the double nearest it.
template <typename T>
T angleScale();
template <>
float angleScale<float>() {
    return std::bit_cast<float>(std::uint32_t{0x3FA2F983u});
}
template <>
double angleScale<double>() {
    return std::bit_cast<double>(std::uint64_t{0x3FF45F306DC9C884ull});
}

void requireKernel(const GeneralSize<unsigned int>& kernelSize, const char* message) {
    if (kernelSize.area() == 0) refuse("Incorrect parameters", message);
}

}  // namespace

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::directionBins(const RawImage<T>& gradientX, const RawImage<T>& gradientY) {
    IMathEngine<T>* math = delegate->getMathEngine();
    RawImage<T> bins = math->atan2(gradientX, gradientY);
    math->multiply(bins, angleScale<T>());
    math->round(bins);
    math->mod(bins, 4);
    return bins;
}

// The values of the four bins are gathered into one buffer, bin after bin,
// in contiguous parts of the image on the parallel loops; each bin is then
// sorted only as far as its keptCount-th largest value. A bin's values in another order give the same k-th largest value, the
// value a full descending sort gives, NaN elements ordered after every number
// as the sort engine orders them. Elements whose bin is none of 0 to 3 (NaN)
// belong to no bin.
template <typename T>
T CPUPredictionWorkflow<T>::binThreshold(const RawImage<T>& values, const RawImage<T>& bins,
                                         unsigned int keptCount) {
    if (keptCount == 0) refuse("Incorrect parameters", "binThreshold: kept count must be positive");
    if (values.getSize() != bins.getSize())
        refuse("Incorrect parameters", "select: arguments must have the same size", 0);
    requirePlane(values, "select");
    requirePlane(bins, "select", "mask");

    const std::size_t n = values.planeSize();
    const T* value = values.data();
    const T* bin = bins.data();
    auto binOf = [](T b) -> int {
        for (int i = 0; i < 4; ++i)
            if (b == static_cast<T>(i)) return i;
        return -1;
    };
    // Counts per part and bin, then each part's place in each bin's range.
    const unsigned int parts = std::max(1u, platform::partsFor(n, 4.0));
    std::vector<std::array<std::size_t, 4>> counts(parts, std::array<std::size_t, 4>{});
    platform::runParts(parts, [&](unsigned int part) {
        std::size_t begin = 0, end = 0;
        platform::partRange(n, parts, part, begin, end);
        std::array<std::size_t, 4>& c = counts[part];
        for (std::size_t i = begin; i < end; ++i) {
            const int b = binOf(bin[i]);
            if (b >= 0) ++c[b];
        }
    });
    std::array<std::size_t, 5> binStart{};
    std::vector<std::array<std::size_t, 4>> place(parts);
    for (int b = 0; b < 4; ++b) {
        std::size_t at = binStart[b];
        for (unsigned int part = 0; part < parts; ++part) {
            place[part][b] = at;
            at += counts[part][b];
        }
        binStart[b + 1] = at;
    }
    RawImage<T> gathered(Size(static_cast<unsigned int>(std::max<std::size_t>(binStart[4], 1)), 1u), 1u, false);
    T* first = gathered.data();
    platform::runParts(parts, [&](unsigned int part) {
        std::size_t begin = 0, end = 0;
        platform::partRange(n, parts, part, begin, end);
        std::array<std::size_t, 4> at = place[part];
        for (std::size_t i = begin; i < end; ++i) {
            const int b = binOf(bin[i]);
            if (b >= 0) first[at[b]++] = value[i];
        }
    });

    std::array<T, 4> binValue{};
    const auto selectBin = [&](unsigned int b) {
        const std::size_t m = binStart[b + 1] - binStart[b];
        // An empty bin contributes 0.
        T v = T(0);
        if (m > 0) {
            const std::size_t k = std::min<std::size_t>(keptCount, m);
            T* begin = first + binStart[b];
            T* numbers = std::partition(begin, begin + m, [](T x) { return !std::isnan(x); });
            const std::size_t count = static_cast<std::size_t>(numbers - begin);
            if (k - 1 < count) {
                std::nth_element(begin, begin + (k - 1), numbers, std::greater<T>());
                v = begin[k - 1];
            } else {
                v = std::numeric_limits<T>::quiet_NaN();
            }
        }
        binValue[b] = v;
    };
    // Side by side when the calling thread may use four threads; one after
    // another in a run with a worker per thread.
    if (platform::maxThreads() >= 4)
        platform::runParts(4, selectBin);
    else
        for (unsigned int b = 0; b < 4; ++b) selectBin(b);
    T result = infinity<T>();
    for (int b = 0; b < 4; ++b)
        if (binValue[b] < result) result = binValue[b];
    return result;
}

// Float form: the square root, the factor and the ceiling in single precision.
template <typename T>
unsigned int CPUPredictionWorkflow<T>::gradientCount(const Size& kernelSize) {
    const T area = static_cast<T>(kernelSize.area());
    const T count = std::ceil(T(2) * std::sqrt(area));
    return static_cast<unsigned int>(count);
}

// Float form: the product of the two areas formed in double and rounded to float.
template <typename T>
unsigned int CPUPredictionWorkflow<T>::usefulnessCount(const Size& kernelSize, const Size& tileSize) {
    const T kernelArea = static_cast<T>(kernelSize.area());
    const T tileArea = static_cast<T>(tileSize.area());
    const T product = static_cast<T>(static_cast<double>(kernelArea) * static_cast<double>(tileArea));
    const T count = std::ceil(T(0.5) * std::sqrt(product));
    return static_cast<unsigned int>(count);
}

template <typename T>
T CPUPredictionWorkflow<T>::directionalThreshold(const RawImage<T>& gradientX, const RawImage<T>& gradientY,
                                                 const RawImage<T>& values, const Size& kernelSize) {
    requireKernel(kernelSize, "directionalThreshold: kernel size must not be empty");
    const RawImage<T> bins = directionBins(gradientX, gradientY);
    return binThreshold(values, bins, gradientCount(kernelSize));
}

template <typename T>
std::pair<T, T> CPUPredictionWorkflow<T>::directionalThresholds(const RawImage<T>& gradientX,
                                                                const RawImage<T>& gradientY,
                                                                const RawImage<T>& magnitude,
                                                                RawImage<T>& usefulness, const Size& kernelSize) {
    requireKernel(kernelSize, "directionalThresholds: kernel size must not be empty");
    if (magnitude.getSize() != usefulness.getSize())
        refuse("Incorrect parameters", "directionalThresholds: arguments must have the same size");
    requirePlane(magnitude, "directionalThresholds", "magnitude");
    const RawImage<T> bins = directionBins(gradientX, gradientY);
    const T usefulnessThreshold = binThreshold(usefulness, bins, usefulnessCount(kernelSize, gradientX.getSize()));
    delegate->getMaskEngine()->thresholdByValue(usefulness, usefulnessThreshold, 5);
    delegate->getMathEngine()->multiply(usefulness, magnitude);
    const T gradientThreshold = binThreshold(usefulness, bins, gradientCount(kernelSize));
    return {usefulnessThreshold, gradientThreshold};
}

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::gradientMagnitude(const RawImage<T>& gradientX, const RawImage<T>& gradientY,
                                                        IOverlapAddMatrix<T>& boxOperator) {
    IMathEngine<T>* math = delegate->getMathEngine();
    // The three box sums depend on nothing but their own operand. When the
    // calling thread may use other threads (a run of few tiles, or no run),
    // they are made side by side on the parallel loops; in a run with a
    // worker per thread, one after another. The same bits either way.
    RawImage<T> sumX, sumY, denominator;
    const auto boxSum = [&](unsigned int i) {
        if (i == 0)
            sumX = boxOperator.mtimes(gradientX);
        else if (i == 1)
            sumY = boxOperator.mtimes(gradientY);
        else
            denominator = boxOperator.mtimes(math->magnitude(gradientX, gradientY));
    };
    if (platform::maxThreads() >= 3)
        platform::runParts(3, boxSum);
    else
        for (unsigned int i = 0; i < 3; ++i) boxSum(i);
    const RawImage<T> numerator = math->magnitude(sumX, sumY);
    math->add(denominator, T(0.5));
    return math->divide(std::as_const(numerator), std::as_const(denominator));
}

#define DRAVIK_INSTANTIATE(T)                                                                                \
    template RawImage<T> CPUPredictionWorkflow<T>::directionBins(const RawImage<T>&, const RawImage<T>&);    \
    template T CPUPredictionWorkflow<T>::binThreshold(const RawImage<T>&, const RawImage<T>&, unsigned int); \
    template unsigned int CPUPredictionWorkflow<T>::gradientCount(const Size&);                              \
    template unsigned int CPUPredictionWorkflow<T>::usefulnessCount(const Size&, const Size&);               \
    template T CPUPredictionWorkflow<T>::directionalThreshold(const RawImage<T>&, const RawImage<T>&,        \
                                                              const RawImage<T>&, const Size&);              \
    template std::pair<T, T> CPUPredictionWorkflow<T>::directionalThresholds(                                \
        const RawImage<T>&, const RawImage<T>&, const RawImage<T>&, RawImage<T>&, const Size&);              \
    template RawImage<T> CPUPredictionWorkflow<T>::gradientMagnitude(const RawImage<T>&, const RawImage<T>&, \
                                                                     IOverlapAddMatrix<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
