#pragma once

#include "Calculation/OverlapAddMatrix.h"

// An overlap-add operator whose every cell holds the same PSF (the callers
// replicate one kernel over the patch grid). The products that cache a
// per-cell result computed from the PSF alone key it with (0, 0) for every
// cell. A copy made through the OverlapAddMatrix copy constructor keeps the
// flag but is a plain OverlapAddMatrix.
template <typename T>
class OverlapAddConst : public OverlapAddMatrix<T> {
public:
    OverlapAddConst(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfArray, const int& shape,
                    const int& windowFunction, IWindows<T>& windows, IProgressDelegate* progress,
                    RawImage<T> patchWeights, bool skipZeroWeight);
    ~OverlapAddConst() override = default;

    // The correlation of OverlapAddMatrix, every cell replaced by the mean of all cells.
    BatchImage<T> mtimesTransposed(const RawImage<T>& x) override;
};

extern template class OverlapAddConst<float>;
extern template class OverlapAddConst<double>;
