#pragma once

#include "Calculation/IDeconvolutionEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The Lucy-Richardson update steps on the patch, math and mask engines of the
// bundle that owns this engine; the engines are asked from the bundle at every
// call. The engine checks nothing itself: the engines it calls refuse
// mismatched images, and their Status passes through unchanged.
template <typename T>
class IPPDeconvolutionEngine : public IDeconvolutionEngine<T> {
public:
    explicit IPPDeconvolutionEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    void momentumStep(RawImage<T>& previous, RawImage<T>& estimate, T factor) override;
    void applyRegularization(RawImage<T>& term, RawImage<T>& estimate, T factor) override;

private:
    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPDeconvolutionEngine<float>;
extern template class IPPDeconvolutionEngine<double>;
