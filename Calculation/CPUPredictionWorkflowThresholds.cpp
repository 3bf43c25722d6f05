// Directional gradient thresholds and the usefulness map of the edge prediction.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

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

// The selection of a bin is sorted only as far as its keptCount-th largest
// value: the same value a full descending sort gives, NaN elements ordered
// after every number as the sort engine orders them.
template <typename T>
T CPUPredictionWorkflow<T>::binThreshold(const RawImage<T>& values, const RawImage<T>& bins,
                                         unsigned int keptCount) {
    if (keptCount == 0) refuse("Incorrect parameters", "binThreshold: kept count must be positive");
    IMaskEngine<T>* mask = delegate->getMaskEngine();
    // The four bins are selected and sorted on their own (side by side when
    // the calling thread may use other threads), then taken in bin order.
    T binValues[4];
    const auto binValue = [&](unsigned int b) {
        unsigned int m = 0;
        RawImage<T> selected = mask->select(values, bins, static_cast<T>(b), m);
        // An empty bin contributes 0 (its selection holds only zeros).
        T v = T(0);
        if (m > 0) {
            const unsigned int k = std::min(keptCount, m);
            T* first = selected.data();
            T* numbers = std::partition(first, first + m, [](T x) { return !std::isnan(x); });
            const std::size_t count = static_cast<std::size_t>(numbers - first);
            if (k - 1 < count) {
                std::nth_element(first, first + (k - 1), numbers, std::greater<T>());
                v = first[k - 1];
            } else {
                v = std::numeric_limits<T>::quiet_NaN();
            }
        }
        binValues[b] = v;
    };
    if (platform::maxThreads() >= 4)
        platform::runParts(4, binValue);
    else
        for (unsigned int b = 0; b < 4; ++b) binValue(b);
    T result = infinity<T>();
    for (const T v : binValues)
        if (v < result) result = v;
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
