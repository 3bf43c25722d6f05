#include "Platform/Sort.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Types/Instantiation.h"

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

template <typename T>
StatusCode sortAscending(T* data, std::size_t count) {
    return sortImpl(data, count, std::less<T>());
}
template <typename T>
StatusCode sortDescending(T* data, std::size_t count) {
    return sortImpl(data, count, std::greater<T>());
}

#define DRAVIK_INSTANTIATE(T)                                     \
    template StatusCode sortAscending<T>(T*, std::size_t);       \
    template StatusCode sortDescending<T>(T*, std::size_t);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::sort
