#include "Calculation/IPPDeconvolutionEngine.h"

#include "Calculation/EngineChecks.h"
#include "Calculation/IMathEngine.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

template <typename T>
void IPPDeconvolutionEngine<T>::momentumStep(RawImage<T>& previous, RawImage<T>& estimate, T factor) {
    // A previous image of another size is refused, with the math engine's
    // message for the subtraction, before either image changes.
    if (previous.width() != estimate.width() || previous.height() != estimate.height())
        refuse("Size mismatch", "subInplace: size of values must be the same");
    requirePlane(estimate, "subInplace");
    requirePlane(previous, "subInplace");

    // In one pass, element by element in the order of the steps: the entry
    // estimate e is kept apart from every block the caller holds; the estimate
    // becomes (e - previous) * factor + e, and negative elements become 0
    // (there is no upper bound).
    RawImage<T> entry(estimate.getSize());
    const T* p = previous.data();
    T* e = estimate.data();
    T* kept = entry.data();
    platform::parallelFor(estimate.planeSize(), 8.0, platform::vectorized([=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) {
            const T v = e[i];
            kept[i] = v;
            const T moved = (v - p[i]) * factor + v;
            e[i] = moved < T(0) ? T(0) : moved;
        }
    }));

    // The previous estimate becomes the unclamped entry estimate. `entry` is a
    // block of its own, so it is handed over instead of being copied again.
    previous = entry;
}

template <typename T>
void IPPDeconvolutionEngine<T>::applyRegularization(RawImage<T>& term, RawImage<T>& estimate, T factor) {
    IMathEngine<T>* mathEngine = delegate->getMathEngine();

    // term := 1 + factor * term, then estimate := estimate / term. No test for a
    // zero denominator: the IEEE quotient (infinity or NaN) is stored.
    mathEngine->multiply(term, factor);
    mathEngine->addInPlace(term, T(1));
    mathEngine->divideInplace(estimate, term);
}

#define DRAVIK_INSTANTIATE(T) template class IPPDeconvolutionEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
