#include "Calculation/SolveTableCache.h"

#include <cmath>
#include <type_traits>

#include "Calculation/EngineChecks.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

template <typename T>
SolveTableCache<T>::SolveTableCache(T range, T step) {
    // n = ceil(2 * range / step + 1), the quotient in double; the single-precision
    // cache rounds it to float before the ceiling.
    double quotient = 2.0 * static_cast<double>(range) / static_cast<double>(step) + 1.0;
    if constexpr (std::is_same_v<T, float>) quotient = static_cast<double>(static_cast<float>(quotient));
    const double count = std::ceil(quotient);
    // A step of zero, a NaN or a range that gives no sample would make no grid.
    if (!(count >= 1.0 && count <= 4294967295.0))
        refuse("Incorrect parameters", "SolveTableCache: range and step do not give a sample grid", 0);

    const unsigned int n = static_cast<unsigned int>(count);
    samples = RawImage<T>(GeneralSize<unsigned int>{n, 1u});
    T* sample = samples.data();
    const double dStep = static_cast<double>(step);
    const double dRange = static_cast<double>(range);
    for (unsigned int i = 0; i < n; ++i) sample[i] = static_cast<T>(static_cast<double>(i) * dStep - dRange);
}

#define DRAVIK_INSTANTIATE(T) template struct SolveTableCache<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
