#include "Calculation/IPPDeconvolutionEngine.h"

#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Types/Instantiation.h"

template <typename T>
void IPPDeconvolutionEngine<T>::momentumStep(RawImage<T>& previous, RawImage<T>& estimate, T factor) {
    IPatchEngine<T>* patchEngine = delegate->getPatchEngine();
    IMathEngine<T>* mathEngine = delegate->getMathEngine();
    IMaskEngine<T>* maskEngine = delegate->getMaskEngine();

    // The estimate on entry, kept apart from every block the caller holds.
    RawImage<T> entry = patchEngine->cloneSingleChannel(estimate);

    // estimate := entry + factor * (entry - previous). The subtraction refuses
    // a previous image of another size before either image changes.
    mathEngine->subInplace(estimate, previous);
    mathEngine->multiply(estimate, factor);
    mathEngine->addInplace(estimate, entry);

    // Negative elements become 0; there is no upper bound.
    maskEngine->threshold(estimate, estimate, T(0), 1);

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
