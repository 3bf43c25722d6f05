/*
 * Evaluates a piecewise-linear curve over evenly spaced break points, either through a staged
 * object or in a single call. Both routes validate the partition with the same check and end in
 * the same site loop, so they give the same results. The stages run create, setLinear, construct,
 * interpolate, and three flags record how far the object has got. The object keeps only pointers
 * to the caller's arrays, and interpolate reads the values again, so that array must stay alive
 * until the last evaluation.
 */
#include "Platform/Interpolation.h"
#include "Types/Instantiation.h"

#include <cmath>
#include <cstddef>

namespace platform::fit {

namespace {

template <typename T>
StatusCode checkPartition(std::ptrdiff_t count, T firstPoint, T lastPoint, const T* data) {
    if (data == nullptr) return StsNullPtrErr;
    if (count < 2) return StsSizeErr;
    const double a = static_cast<double>(firstPoint);
    const double b = static_cast<double>(lastPoint);
    // Equal ends would make the spacing 0 and the division by it meaningless, so they are refused
    // along with reversed ones.
    if (!std::isfinite(a) || !std::isfinite(b) || !(a < b)) return StsPartitionErr;
    return StsNoErr;
}

// The spline at the sites, from the values: the coefficients of cell i are
// values i and i + 1.
template <typename T>
StatusCode interpolateSites(const T* values, std::ptrdiff_t n, double first, double last, const T* sites,
                            std::ptrdiff_t m, T* results) {
    if (m < 0) return StsSizeErr;
    // With no sites the two pointers are not examined, so they may be null.
    if (m == 0) return StsNoErr;
    if (sites == nullptr || results == nullptr) return StsNullPtrErr;

    const std::ptrdiff_t lastCell = n - 2;
    const double cells = static_cast<double>(n - 1);
    const double spacing = (last - first) / cells;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
        // Position on the grid in units of the spacing; the cell is clamped to
        // the first or last one, so that outer sites follow the end segments.
        const double u = (static_cast<double>(sites[k]) - first) / spacing;
        // A NaN site fails both comparisons below and keeps cell 0, so NaN never reaches the
        // integer cast and passes through t into the result.
        std::ptrdiff_t cell = 0;
        if (u >= cells) {
            cell = lastCell;
        } else if (u >= 1.0) {
            cell = static_cast<std::ptrdiff_t>(u);
            if (cell > lastCell) cell = lastCell;
        }
        // For 5 values on 0 to 8 the spacing is 2: site 5 gives u = 2.5, cell 2, t = 0.5, while
        // site 10 gives u = 5, cell 3, t = 2, which extends the last segment.
        const double t = u - static_cast<double>(cell);
        const double a = static_cast<double>(values[cell]);
        const double b = static_cast<double>(values[cell + 1]);
        results[k] = static_cast<T>(a + t * (b - a));
    }
    return StsNoErr;
}

}  // namespace

template <typename T>
StatusCode UniformLinearSpline<T>::create(std::ptrdiff_t count, T firstPoint, T lastPoint, const T* data) {
    // Cleared before the check, so a failed create also disables a spline that was ready earlier.
    created = edited = constructed = false;
    if (const StatusCode s = checkPartition(count, firstPoint, lastPoint, data); s != StsNoErr) return s;
    n = count;
    first = static_cast<double>(firstPoint);
    last = static_cast<double>(lastPoint);
    values = data;
    created = true;
    return StsNoErr;
}

template <typename T>
StatusCode UniformLinearSpline<T>::setLinear(int order, T* buffer, std::ptrdiff_t length) {
    if (!created) return StsContextErr;
    if (order != 2) return StsBadArgErr;
    if (buffer == nullptr) return StsNullPtrErr;
    if (length < 2 * (n - 1)) return StsSizeErr;
    coefficients = buffer;
    edited = true;
    // The newly attached buffer is still unfilled, so construct has to run again before
    // interpolate.
    constructed = false;
    return StsNoErr;
}

template <typename T>
StatusCode UniformLinearSpline<T>::construct() {
    if (!created || !edited) return StsContextErr;
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
        // Inner values are stored twice: 4, 6, 9 become 4, 6, 6, 9.
        coefficients[2 * i] = values[i];
        coefficients[2 * i + 1] = values[i + 1];
    }
    constructed = true;
    return StsNoErr;
}


template <typename T>
StatusCode UniformLinearSpline<T>::interpolate(const T* sites, std::ptrdiff_t m, T* results) const {
    if (!constructed) return StsContextErr;
    // The coefficients of cell i are values i and i + 1.
    return interpolateSites(values, n, first, last, sites, m, results);
}

template <typename T>
StatusCode interpolateUniformLinear(std::ptrdiff_t n, T first, T last, const T* values, const T* sites,
                                    std::ptrdiff_t m, T* results) {
    if (const StatusCode s = checkPartition(n, first, last, values); s != StsNoErr) return s;
    return interpolateSites(values, n, static_cast<double>(first), static_cast<double>(last), sites, m, results);
}

template <typename T>
StatusCode UniformLinearSpline<T>::release() {
    // Frees nothing, as the arrays belong to the caller; create can start the object again.
    created = edited = constructed = false;
    values = nullptr;
    coefficients = nullptr;
    n = 0;
    return StsNoErr;
}

#define DRAVIK_INSTANTIATE(T)                   \
    template class UniformLinearSpline<T>; \
    template StatusCode interpolateUniformLinear<T>(std::ptrdiff_t, T, T, const T*, const T*, std::ptrdiff_t, T*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::fit
