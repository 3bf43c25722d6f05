#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

namespace platform::fit {

// Piecewise-linear interpolation of n values given at n break points evenly
// spaced from `first` to `last` (a uniform partition described by its two ends).
// The spline is set up in stages, each returning a status: create the task,
// attach the coefficient storage, construct, interpolate, release. Sites
// outside [first, last] are extrapolated by the end segments; a NaN site gives NaN.
// Arithmetic is carried out in double and rounded once to T at the store.
//
// Statuses: StsNullPtrErr for a null pointer, StsSizeErr for n below 2, a
// negative site count or a coefficient buffer shorter than 2 * (n - 1),
// StsPartitionErr for ends that are not finite or not increasing, StsBadArgErr
// for a spline order other than 2, StsContextErr for a stage called before
// the stage it needs.
template <typename T>
class UniformLinearSpline {
public:
    StatusCode create(std::ptrdiff_t n, T first, T last, const T* values);

    // Order 2 (linear) only. The buffer receives, per cell i, the values at its
    // two ends: coefficients[2i] = value i, coefficients[2i + 1] = value i + 1.
    StatusCode setLinear(int order, T* coefficients, std::ptrdiff_t length);

    StatusCode construct();

    // results[k] = the spline at sites[k], k < m. results may be sites.
    StatusCode interpolate(const T* sites, std::ptrdiff_t m, T* results) const;

    StatusCode release();

private:
    std::ptrdiff_t n = 0;
    double first = 0.0;
    double last = 0.0;
    const T* values = nullptr;
    T* coefficients = nullptr;
    bool created = false;
    bool edited = false;
    bool constructed = false;
};

extern template class UniformLinearSpline<float>;
extern template class UniformLinearSpline<double>;

// The same spline at sites[k], k < m, into results (which may be sites),
// formed from the values themselves: no stages and no coefficient storage.
// The same statuses as create and interpolate.
template <typename T>
StatusCode interpolateUniformLinear(std::ptrdiff_t n, T first, T last, const T* values, const T* sites,
                                    std::ptrdiff_t m, T* results);

}  // namespace platform::fit
