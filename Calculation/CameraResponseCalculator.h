#pragma once

#include "Calculation/ICameraResponseCalculator.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/RawImage.h"

// The response f(p) = p - ln(1 + exp(s (p - 1))) / s with sharpness s = 50, a
// smooth min(p, 1), and its derivative f'(p) = 1 / (1 + exp(s (p - 1))), for
// one reference image p (one channel). The denominator D = 1 + exp(-s (1 - p))
// is computed once at construction; both operations read it.
//
// The arithmetic runs on the process-wide SmartImage engines. Where the
// exponential overflows (p above about 2.77 in float, 15.2 in double) D is
// infinite: f(p) is minus infinity and g / D is 0.
template <typename T>
class CameraResponseCalculator : public ICameraResponseCalculator<T> {
public:
    static constexpr T one = T(1);
    static constexpr T sharpness = T(50);

    // Keeps the bundle, shares the reference's pixels and computes D.
    CameraResponseCalculator(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& reference);

    // g / D, in g's pixels.
    RawImage<T> applyDerivative(RawImage<T> g) override;
    // p - ln(D) / s as a new image.
    RawImage<T> applyResponse() override;

private:
    void initializeResponse();

    ICalculationStepsDelegate<T>* delegate;
    RawImage<T> reference;
    RawImage<T> denominator;
};

extern template class CameraResponseCalculator<float>;
extern template class CameraResponseCalculator<double>;
