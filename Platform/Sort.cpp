#include "Platform/Sort.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::sort {
namespace {

template <typename T, typename Compare>
StatusCode sortImpl(T* data, std::size_t count, Compare compare) {
    if (count == 0) return StsNoErr;
    if (data == nullptr) return StsNullPtrErr;
    // Comparisons with NaN would break the strict ordering the sort relies on:
    // move NaN elements to the end first and sort the rest.
    T* end = std::partition(data, data + count, [](T v) { return !std::isnan(v); });
    std::sort(data, end, compare);
    return StsNoErr;
}

}  // namespace

StatusCode sortAscending(float* data, std::size_t count) { return sortImpl(data, count, std::less<float>()); }
StatusCode sortAscending(double* data, std::size_t count) { return sortImpl(data, count, std::less<double>()); }
StatusCode sortDescending(float* data, std::size_t count) { return sortImpl(data, count, std::greater<float>()); }
StatusCode sortDescending(double* data, std::size_t count) { return sortImpl(data, count, std::greater<double>()); }

}  // namespace platform::sort
