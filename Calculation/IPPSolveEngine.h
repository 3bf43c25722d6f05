#pragma once

#include <mutex>

#include "Calculation/ISolveEngine.h"

// The tabulated per-pixel solver. Tables are built once per (beta, exponent)
// and cache under `mutex`; reading a built table (the per-pixel interpolation)
// runs outside the lock, since a built table never changes or moves.
template <typename T>
class IPPSolveEngine : public ISolveEngine<T> {
public:
    IPPSolveEngine() = default;

    RawImage<T> solveWithTableCache(const RawImage<T>& image, T beta, T exponent,
                                    SolveTableCache<T>& cache) override;
    RawImage<T> solveWithTable(const RawImage<T>& image, T beta, const RawImage<T>& samples) override;

    // Index of the first table with exactly this exponent and beta, else -1.
    static int findCachedTable(const SolveTableCache<T>& cache, T exponent, T beta);
    // Four Newton steps from w = v for any exponent, then the cost test against w = 0.
    static RawImage<T> buildSolutionTable(const RawImage<T>& samples, T beta, T exponent);
    // The same for exponent 2/3, with the powers taken through cube roots.
    static RawImage<T> buildSolutionTable1(const RawImage<T>& samples, T beta);
    // Linear interpolation of `table` over the uniform grid of `samples` at every pixel.
    static RawImage<T> interpolateTable(const RawImage<T>& samples, const RawImage<T>& table,
                                        const RawImage<T>& image);

private:
    std::mutex mutex;
};

extern template class IPPSolveEngine<float>;
extern template class IPPSolveEngine<double>;
