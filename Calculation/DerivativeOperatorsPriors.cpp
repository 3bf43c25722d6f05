// The derivative operations that the deconvolution methods add to the shared
// ones: the weighted derivative spectra and the gradient denominator of the
// regularised method, and the gradient-sign regulariser of the Lucy-Richardson
// method.
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IMaskEngine.h"

template <typename T>
SmartImage<Complex<T>> DerivativeOperators<T>::derivativeSpectrum(const Size& size, unsigned int direction,
                                                                  T weight) const {
    if (!(weight > T(0))) return SmartImage<Complex<T>>();
    return SmartImage<Complex<T>>(derivativeSpectrum(size, direction));
}

template <typename T>
SmartImage<Complex<T>> DerivativeOperators<T>::gradientDenominator(const SmartImage<Complex<T>>& dx,
                                                                   const SmartImage<Complex<T>>& dy, T weight,
                                                                   T parameter) const {
    if (!(weight > T(0))) return SmartImage<Complex<T>>();
    SmartImage<Complex<T>> denominator(combineSpectra(dx.image(), dy.image()));
    denominator *= Complex<T>{weight, T(0)};
    denominator += Complex<T>{parameter, T(0)};
    return denominator;
}

template <typename T>
RawImage<T> DerivativeOperators<T>::regularizationTerm(const RawImage<T>& estimate, int levels) const {
    IMaskEngine<T>* mask = delegate->getMaskEngine();
    const T up = static_cast<T>(1.0 / levels);
    const T down = static_cast<T>(-1.0 / levels);
    // The sign of each derivative, scaled by 1 / levels; zeros stay 0.
    auto sign = [&](unsigned int direction) {
        RawImage<T> d = computeDerivative(estimate, direction);
        mask->threshold(d, d, T(0), 0, up);
        mask->threshold(d, d, T(0), 1, down);
        return d;
    };
    SmartImage<T> q(regularizationStep(sign(0), sign(1)));
    q *= T(-1);
    return q.image();
}

template SmartImage<Complex<float>> DerivativeOperators<float>::derivativeSpectrum(const Size&, unsigned int,
                                                                                   float) const;
template SmartImage<Complex<double>> DerivativeOperators<double>::derivativeSpectrum(const Size&, unsigned int,
                                                                                     double) const;
template SmartImage<Complex<float>> DerivativeOperators<float>::gradientDenominator(
    const SmartImage<Complex<float>>&, const SmartImage<Complex<float>>&, float, float) const;
template SmartImage<Complex<double>> DerivativeOperators<double>::gradientDenominator(
    const SmartImage<Complex<double>>&, const SmartImage<Complex<double>>&, double, double) const;
template RawImage<float> DerivativeOperators<float>::regularizationTerm(const RawImage<float>&, int) const;
template RawImage<double> DerivativeOperators<double>::regularizationTerm(const RawImage<double>&, int) const;
