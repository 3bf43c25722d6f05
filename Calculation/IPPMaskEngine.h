/*
 * Declares the mask operations of one precision behind IMaskEngine<T>. Some change the caller's
 * image and others leave it alone, which the constness of the first parameter shows. The batch and
 * single-image thresholds share one name and are told apart by their arguments.
 */
#pragma once

#include "Calculation/IMaskEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// Mask engine on our threshold primitives. The bundle pointer reaches the
// parallel engine's sequential runner for the batch thresholds.
template <typename T>
class IPPMaskEngine : public IMaskEngine<T> {
public:
    explicit IPPMaskEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    RawImage<T> clampNegative(RawImage<T>& image) override;
    RawImage<T> clampNegativeAllElements(RawImage<T>& image) override;
    // Changes the image itself and also returns it.
    RawImage<T> thresholdByValue(RawImage<T>& image, T value, int mode) override;
    RawImage<T> thresholdByValueCopy(const RawImage<T>& image, T value, int mode) override;
    RawImage<T> select(const RawImage<T>& image, const RawImage<T>& mask, T value, unsigned int& count) override;
    RawImage<T> stripElements(const RawImage<T>& image, T value) override;
    BatchImage<T> threshold(const BatchImage<T>& images, T level, int mode, T value) override;
    // Chosen for any non-const batch; pass a const one to get a new batch back.
    void threshold(BatchImage<T>& images, T level, int mode, T value) override;
    void threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode, T value) override;
    void threshold(const RawImage<T>& source, RawImage<T>& destination, T level, int mode) override;
    bool isNaN(T value) override;

private:
    // Borrowed, and dereferenced only by the batch thresholds.
    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPMaskEngine<float>;
extern template class IPPMaskEngine<double>;
