/*
 * Declares the helper engine for centroids, circular shifts, medians and fills, whose members work
 * through a delegate set once at construction.
 */
#pragma once

#include "Calculation/IMiscEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// Misc engine. Reaches the image, mask, math, patch, sort and parallel engines
// through its bundle.
template <typename T>
class IPPMiscEngine : public IMiscEngine<T> {
public:
    // Only stores the pointer; engines are looked up when a member runs.
    explicit IPPMiscEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    GeneralSize<T> centroid(const RawImage<T>& image, bool binarize) override;
    BatchImage<T> circShift(const BatchImage<T>& batch, const GeneralSize<unsigned int>& shift) override;
    RawImage<T> circShift(const RawImage<T>& image, const GeneralSize<unsigned int>& shift) override;
    RawImage<Complex<T>> toComplex(const RawImage<T>& image) override;
    void fill(T* data, int count, T value) override;
    RawImage<T> createFilled(const GeneralSize<unsigned int>& size, T value) override;
    RawImage<T> rowMedians(const RawImage<T>& image) override;

private:
    // Not owned: it is never deleted here and must outlive the calls that use it.
    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPMiscEngine<float>;
extern template class IPPMiscEngine<double>;
