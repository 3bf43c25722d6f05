#pragma once

#include "Calculation/IDeconvolutionEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The Lucy-Richardson update steps. The momentum step runs as one pass over
// the images on the library's threads and refuses mismatched images as the
// math engine's subtraction does; the regularisation runs on the math engine
// of the bundle that owns this engine (asked from the bundle at every call),
// whose Status passes through unchanged.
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
