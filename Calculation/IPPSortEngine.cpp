#include "Calculation/IPPSortEngine.h"

#include <cmath>
#include <cstddef>
#include <unordered_set>

#include "Calculation/EngineChecks.h"
#include "Platform/Blas.h"
#include "Platform/Signal.h"
#include "Platform/Sort.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// The Status of a failing primitive.
constexpr const char* primitiveTitle = "Calculation error occurred";

// The signed value of the first element of largest magnitude; 0 for no elements.
template <typename T>
T largestMagnitude(const RawImage<T>& image) {
    requirePlane(image, "maxAbs");
    const std::size_t n = image.planeSize();
    if (n == 0) return T(0);
    return image.data()[platform::blas::indexOfMaxAbs(static_cast<std::ptrdiff_t>(n), image.data(), 1)];
}

}  // namespace

template <typename T>
void IPPSortEngine<T>::sort(RawImage<T>& image, int order, unsigned int count) {
    const std::size_t n = count == 0 ? image.planeSize() : count;
    if (n > image.numberOfElements()) refuse("Incorrect parameters", "sort: count exceeds the number of elements");
    const platform::StatusCode status = order == 1 ? platform::sort::sortDescending(image.data(), n)
                                                   : platform::sort::sortAscending(image.data(), n);
    if (status != platform::StsNoErr) refuse("Error in multiplying sorting", "sort returned an error", 0);
}

template <typename T>
RawImage<T> IPPSortEngine<T>::unique(const RawImage<T>& image) {
    requirePlane(image, "unique");
    const std::size_t n = image.planeSize();
    const T* data = image.data();
    // Values in the order of first appearance; equality is exact (0 and -0 are
    // one value) and a NaN equals nothing, so every NaN is kept.
    std::vector<T> kept;
    kept.reserve(n);
    std::unordered_set<T> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const T v = data[i];
        if (std::isnan(v)) {
            kept.push_back(v);
        } else if (seen.insert(v).second) {
            kept.push_back(v);
        }
    }
    return RawImage<T>(kept.data(), GeneralSize<unsigned int>(static_cast<unsigned int>(kept.size()), 1));
}

template <typename T>
RawImage<T> IPPSortEngine<T>::diff(const RawImage<T>& vector) {
    if (vector.height() != 1) refuse("Error in diff", "input should be an vector", 0);
    if (vector.width() == 0) refuse("Error in diff", "diff: input vector cannot be empty", 0);
    requirePlane(vector, "diff", "vector");
    const unsigned int width = vector.width() - 1;
    RawImage<T> result(GeneralSize<unsigned int>(width, 1));
    const T* x = vector.data();
    T* d = result.data();
    for (unsigned int i = 0; i < width; ++i) {
        const double difference = static_cast<double>(x[i + 1]) - static_cast<double>(x[i]);
        d[i] = static_cast<T>(difference);
    }
    return result;
}

template <typename T>
T IPPSortEngine<T>::maxAbs(const std::vector<RawImage<T>>& images) {
    // The largest of the images' signed values of largest magnitude, or 0 when none is positive.
    T result = T(0);
    for (const RawImage<T>& image : images) {
        const T value = largestMagnitude(image);
        if (value > result) result = value;
    }
    return result;
}

template <typename T>
T IPPSortEngine<T>::maxAbs(const RawImage<T>& image) {
    return largestMagnitude(image);
}

template <typename T>
T IPPSortEngine<T>::max(const RawImage<T>& image) {
    if (image.planeSize() == 0 || image.numberOfElements() == 0) return T(0);
    T result{};
    requirePlatformSuccess(
        platform::signal::max(image.data(), static_cast<std::ptrdiff_t>(image.numberOfElements()), &result),
        primitiveTitle, "");
    return result;
}

template <typename T>
T IPPSortEngine<T>::maxSingleChannel(const RawImage<T>& image) {
    if (image.planeSize() == 0) return T(0);
    requirePlane(image, "maxSingleChannel");
    T result{};
    requirePlatformSuccess(platform::signal::max(image.data(), static_cast<std::ptrdiff_t>(image.planeSize()), &result),
                           primitiveTitle, "");
    return result;
}

template <typename T>
GeneralSize<unsigned int> IPPSortEngine<T>::maxIndex(const RawImage<T>& image) {
    if (image.planeSize() == 0) return {0, 0};
    requirePlane(image, "maxIndex");
    T value{};
    std::ptrdiff_t index = 0;
    requirePlatformSuccess(
        platform::signal::maxIndex(image.data(), static_cast<std::ptrdiff_t>(image.planeSize()), &value, &index),
        primitiveTitle, "");
    const std::size_t i = static_cast<std::size_t>(index);
    return {static_cast<unsigned int>(i % image.width()), static_cast<unsigned int>(i / image.width())};
}

template <typename T>
RawImage<T> IPPSortEngine<T>::minmod(const RawImage<T>& a, const RawImage<T>& b) {
    const std::size_t n = a.planeSize();
    requirePlane(a, "minmod", "a");
    if (b.numberOfElements() < n) refuse("Incorrect parameters", "minmod: b must hold at least as many elements as a");
    RawImage<T> result(a.getSize());
    const T* x = a.data();
    const T* y = b.data();
    T* r = result.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double product = static_cast<double>(x[i]) * static_cast<double>(y[i]);
        const T ax = std::abs(x[i]);
        const T ay = std::abs(y[i]);
        // Opposite signs give 0; otherwise the smaller magnitude, |b| when equal or not comparable.
        r[i] = product < 0.0 ? T(0) : (ax < ay ? ax : ay);
    }
    return result;
}

#define DRAVIK_INSTANTIATE(T) template class IPPSortEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
