/*
 * Marks an overlap-add operator as constant, so that its cells share one cached PSF spectrum per
 * cache id, and averages the cells of its transposed product.
 */
#include "Calculation/OverlapAddConst.h"

#include "Calculation/IWindowsEngine.h"
#include "Types/Instantiation.h"

template <typename T>
OverlapAddConst<T>::OverlapAddConst(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfArray,
                                    const int& shape, const int& windowFunction, IWindows<T>& windows,
                                    IProgressDelegate* progress, RawImage<T> patchWeights, bool skipZeroWeight)
    : OverlapAddMatrix<T>(delegate, psfArray, shape, windowFunction, windows, progress, std::move(patchWeights),
                          skipZeroWeight) {
    // Set after the base constructor, which has no parameter for it; cachedPsfSpectrum reads the
    // flag.
    this->isConst = true;
}

template <typename T>
BatchImage<T> OverlapAddConst<T>::mtimesTransposed(const RawImage<T>& x) {
    // The qualified name bypasses virtual dispatch; an unqualified call would recurse into this
    // override.
    const BatchImage<T> cells = OverlapAddMatrix<T>::mtimesTransposed(x);
    return this->delegate->getWindowsEngine()->averageBatch(cells);
}

#define DRAVIK_INSTANTIATE(T) template class OverlapAddConst<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
