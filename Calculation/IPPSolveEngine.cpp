#include "Calculation/IPPSolveEngine.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "Calculation/EngineChecks.h"
#include "Platform/Interpolation.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// Names of the interpolation stages in the messages of a failing stage.
template <typename T>
struct FitNames;
template <>
struct FitNames<float> {
    static constexpr const char* newTask = "dfsNewTask1D returned an error";
    static constexpr const char* interpolate = "dfsInterpolate1D returned an error";
};
template <>
struct FitNames<double> {
    static constexpr const char* newTask = "dfdNewTask1D returned an error";
    static constexpr const char* interpolate = "dfdInterpolate1D returned an error";
};

constexpr const char* fitTitle = "Error occurred when computing interpolation";

// The powers of the Newton steps. The general form raises to any exponent;
// the 2/3 form goes through cube roots: a^(-4/3) = a^(-1/3) / a and
// |x|^(2/3) = (cube root of |x|)^2. Each routine is one vector-math step:
// worked out in double and rounded once to T.
template <typename T>
struct GeneralPowers {
    T exponent;
    T exponentMinus2;
    T gradientPower(T a) const {
        return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(exponentMinus2)));
    }
    T costPower(T a) const { return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(exponent))); }
};

template <typename T>
struct TwoThirdsPowers {
    T gradientPower(T a) const {
        const T inverseCubeRoot = static_cast<T>(1.0 / std::cbrt(static_cast<double>(a)));
        return inverseCubeRoot / a;
    }
    T costPower(T a) const {
        const T cubeRoot = static_cast<T>(std::cbrt(static_cast<double>(a)));
        return cubeRoot * cubeRoot;
    }
};

// Four Newton steps on f(w) = |w|^e + beta/2 (w - v)^2 from w = v, a NaN
// iterate replaced by 0, and w kept only where it costs strictly less than
// w = 0. Every intermediate is rounded to T as the vector passes would store it.
template <typename T, typename Powers>
RawImage<T> newtonTable(const RawImage<T>& samples, T beta, T exponent, const Powers& powers) {
    const std::size_t n = samples.numberOfElements();
    RawImage<T> table(GeneralSize<unsigned int>{static_cast<unsigned int>(n), 1u});
    const T* v = samples.data();
    T* w = table.data();

    const double e = static_cast<double>(exponent);
    const T curvature = static_cast<T>(e * (e - 1.0));  // exponent * (exponent - 1)
    const T halfBeta = static_cast<T>(static_cast<double>(beta) * 0.5);

    const auto entry = [&](std::size_t i) {
        const T vi = v[i];
        T x = vi;
        for (int step = 0; step < 4; ++step) {
            const T a = std::abs(x);
            const T p = powers.gradientPower(a);
            const T g1 = (x * p) * exponent;
            const T g2 = (x - vi) * beta;
            const T d1 = g1 + g2;                 // f'(x)
            // f''(x) as the linear fraction (1 * q + beta) / (0 * q + 1) of q = p * e (e - 1):
            // an infinite q gives NaN, not infinity, and the NaN iterate then becomes 0.
            const T q = p * curvature;
            const T d2 = (q + beta) / (T(0) * q + T(1));
            x = x - d1 / d2;
        }
        if (std::isnan(x)) x = T(0);
        const T zeroCost = (vi * vi) * halfBeta;  // f(0)
        const T difference = x - vi;
        const T cost = powers.costPower(std::abs(x)) + (difference * difference) * halfBeta;  // f(x)
        w[i] = cost < zeroCost ? x : T(0);
    };
    // Every entry depends on its own sample alone, so the grid is split into
    // parts that run at once. A table is built while the other tile jobs of
    // its pass wait for it on the engine's mutex, so its parts may use the
    // whole machine, not only the calling worker's single thread.
    const auto entries = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) entry(i);
    };
    const std::size_t minimumEntriesPerPart = 8192;
    const std::size_t byLength = n / minimumEntriesPerPart;
    const unsigned int threads = platform::hardwareThreadCount();
    const unsigned int parts =
        static_cast<unsigned int>(byLength < threads ? (byLength > 0 ? byLength : 1) : threads);
    if (parts <= 1) {
        entries(0, n);
    } else {
        platform::runParts(parts, [&](unsigned int part) {
            std::size_t begin = 0, end = 0;
            platform::partRange(n, parts, part, begin, end);
            entries(begin, end);
        });
    }
    return table;
}

}  // namespace

template <typename T>
int IPPSolveEngine<T>::findCachedTable(const SolveTableCache<T>& cache, T exponent, T beta) {
    for (std::size_t k = 0; k < cache.exponents.size(); ++k)
        if (cache.exponents[k] == exponent && cache.betas[k] == beta) return static_cast<int>(k);
    return -1;
}

template <typename T>
RawImage<T> IPPSolveEngine<T>::buildSolutionTable(const RawImage<T>& samples, T beta, T exponent) {
    const GeneralPowers<T> powers{exponent, static_cast<T>(static_cast<double>(exponent) - 2.0)};
    return newtonTable(samples, beta, exponent, powers);
}

template <typename T>
RawImage<T> IPPSolveEngine<T>::buildSolutionTable1(const RawImage<T>& samples, T beta) {
    const T twoThirds = static_cast<T>(2.0 / 3.0);
    return newtonTable(samples, beta, twoThirds, TwoThirdsPowers<T>{});
}

template <typename T>
RawImage<T> IPPSolveEngine<T>::interpolateTable(const RawImage<T>& samples, const RawImage<T>& table,
                                                const RawImage<T>& image) {
    const std::size_t n = samples.numberOfElements();
    if (table.numberOfElements() != n)
        refuse("Incorrect parameters", "interpolateTable: table and samples must have the same length", 0);

    RawImage<T> result(image.getSize());
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(image.planeSize());
    const T first = n > 0 ? samples.data()[0] : T(0);
    const T last = n > 0 ? samples.data()[n - 1] : T(0);
    const T* values = n > 0 ? table.data() : nullptr;

    // The spline's task is made for its checks (the sample grid); the
    // interpolation reads the table itself, whose neighbouring entries are the
    // coefficients that constructing the spline would copy out for each cell.
    platform::fit::UniformLinearSpline<T> task;
    requirePlatformSuccess(task.create(static_cast<std::ptrdiff_t>(n), first, last, values), fitTitle,
                           FitNames<T>::newTask);
    task.release();
    requirePlatformSuccess(platform::fit::interpolateUniformLinear(static_cast<std::ptrdiff_t>(n), first, last, values,
                                                                   image.data(), m, result.data()),
                           fitTitle, FitNames<T>::interpolate);
    return result;
}

template <typename T>
RawImage<T> IPPSolveEngine<T>::solveWithTableCache(const RawImage<T>& image, T beta, T exponent,
                                                   SolveTableCache<T>& cache) {
    requirePlane(image, "solveWithTableCache");
    // The lookup, and the build of a missing table, run under the mutex: each
    // table is built once, and the lists are only touched under the lock. A
    // built table never changes, so the per-pixel interpolation reads it
    // outside the lock through a copy that shares its block.
    RawImage<T> table;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int k = findCachedTable(cache, exponent, beta);
        if (k >= 0) {
            table = cache.tables[static_cast<std::size_t>(k)];
        } else {
            table = buildSolutionTable(cache.samples, beta, exponent);
            // Append to all three lists or to none.
            cache.exponents.push_back(exponent);
            try {
                cache.betas.push_back(beta);
                try {
                    cache.tables.push_back(table);
                } catch (...) {
                    cache.betas.pop_back();
                    throw;
                }
            } catch (...) {
                cache.exponents.pop_back();
                throw;
            }
        }
    }
    return interpolateTable(cache.samples, table, image);
}

template <typename T>
RawImage<T> IPPSolveEngine<T>::solveWithTable(const RawImage<T>& image, T beta, const RawImage<T>& samples) {
    requirePlane(image, "solveWithTable");
    const RawImage<T> table = buildSolutionTable1(samples, beta);
    return interpolateTable(samples, table, image);
}

#define DRAVIK_INSTANTIATE(T) template class IPPSolveEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
