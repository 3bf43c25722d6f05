// The derivative operations that the deconvolution methods add to the shared
// ones: the weighted derivative spectra and the gradient denominator of the
// regularised method, and the gradient-sign regulariser of the Lucy-Richardson
// method.
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IMaskEngine.h"
#include "Types/Instantiation.h"

template <typename T>
SmartImage<Complex<T>> DerivativeOperators<T>::derivativeSpectrum(const Size& size, unsigned int direction,
                                                                  T weight) const {
    // The negated comparison makes a NaN weight give the empty result too.
    if (!(weight > T(0))) return SmartImage<Complex<T>>();
    return SmartImage<Complex<T>>(derivativeSpectrum(size, direction));
}

template <typename T>
SmartImage<Complex<T>> DerivativeOperators<T>::gradientDenominator(const SmartImage<Complex<T>>& dx,
                                                                   const SmartImage<Complex<T>>& dy, T weight,
                                                                   T parameter) const {
    // For such a weight the weighted derivativeSpectrum gives empty images, so this return has to
    // come before dx and dy are read.
    if (!(weight > T(0))) return SmartImage<Complex<T>>();
    SmartImage<Complex<T>> denominator(combineSpectra(dx.image(), dy.image()));
    // Scaling comes first so that the parameter stays unweighted: weight 2 and parameter 0.01 give
    // 0.01 at zero frequency, where the two-tap power is 0.
    denominator *= Complex<T>{weight, T(0)};
    denominator += Complex<T>{parameter, T(0)};
    return denominator;
}

template <typename T>
RawImage<T> DerivativeOperators<T>::regularizationTerm(const RawImage<T>& estimate, int levels) const {
    IMaskEngine<T>* mask = delegate->getMaskEngine();
    // levels must be positive: 0 gives infinities, and a negative count would make up negative, so
    // that the second threshold below would catch the values the first one wrote.
    const T up = static_cast<T>(1.0 / levels);
    const T down = static_cast<T>(-1.0 / levels);
    // The sign of each derivative, scaled by 1 / levels; zeros stay 0.
    auto sign = [&](unsigned int direction) {
        RawImage<T> d = computeDerivative(estimate, direction);
        mask->threshold(d, d, T(0), 0, up);
        mask->threshold(d, d, T(0), 1, down);
        return d;
    };
    // Along x alone, a peak 0, 1, 0 has the signs u, -u, 0 with u = 1 / levels; the step gives
    // -cu, 2cu, -cu, and the negation cu, -2cu, cu.
    SmartImage<T> q(regularizationStep(sign(0), sign(1)));
    q *= T(-1);
    return q.image();
}

#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template SmartImage<Complex<T>> DerivativeOperators<T>::derivativeSpectrum(const Size&, unsigned int, T) const; \
    template SmartImage<Complex<T>> DerivativeOperators<T>::gradientDenominator(                                    \
        const SmartImage<Complex<T>>&, const SmartImage<Complex<T>>&, T, T) const;                                  \
    template RawImage<T> DerivativeOperators<T>::regularizationTerm(const RawImage<T>&, int) const;
// These members are instantiated one by one because the class instantiation in
// DerivativeOperators.cpp covers only members whose bodies are visible there.
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
