#pragma once

#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// Image derivatives shared by the deconvolution methods, the region selection
// and the estimation: two-tap differences (c, -c) with c = 1/sqrt(2), the
// five-tap smoothed derivative pair, the adjoint of the two-tap differences and
// the Fourier-domain power of the two-tap filters. Holds the engine bundle
// only (not owned) and builds its kernels on every call, so one object may be
// used from several worker threads at once.
template <typename T>
class DerivativeOperators {
public:
    using Size = GeneralSize<unsigned int>;

    explicit DerivativeOperators(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    // 0: (c, -c) along x; 1: (c, -c) along y; 3: smoothing along x then the
    // five-tap derivative along y; 2 and every other value: the five-tap
    // derivative along x then smoothing along y. Same size as the image.
    RawImage<T> computeDerivative(const RawImage<T>& image, unsigned int direction) const;

    // The adjoint of directions 0 and 1 applied to (gx, gy) and summed:
    // c * (gx(x-1, y) - gx(x, y) + gy(x, y-1) - gy(x, y)), terms outside the
    // image absent. gx and gy must have one size ("Size mismatch").
    RawImage<T> regularizationStep(const RawImage<T>& gx, const RawImage<T>& gy) const;

    // The half spectrum at `size` of the two-tap filter, horizontal (0) or vertical.
    RawImage<Complex<T>> derivativeSpectrum(const Size& size, unsigned int direction) const;
    // |a|^2 + |b|^2 element by element (imaginary parts exactly 0).
    RawImage<Complex<T>> combineSpectra(const RawImage<Complex<T>>& a, const RawImage<Complex<T>>& b) const;
    // The summed power of the horizontal and vertical two-tap filters at FFT size `size`.
    SmartImage<Complex<T>> computeGradients(const Size& size) const;

    // Weighted form: the two-argument spectrum wrapped, when weight > 0; else empty.
    SmartImage<Complex<T>> derivativeSpectrum(const Size& size, unsigned int direction, T weight) const;
    // weight (|dx|^2 + |dy|^2) + parameter when weight > 0; else empty.
    SmartImage<Complex<T>> gradientDenominator(const SmartImage<Complex<T>>& dx, const SmartImage<Complex<T>>& dy,
                                               T weight, T parameter) const;
    // The gradient-sign regulariser of an estimate: with Dx, Dy its two-tap
    // derivatives mapped to +1 / levels (positive), -1 / levels (negative) or 0,
    // the negated regularizationStep of (Dx, Dy).
    RawImage<T> regularizationTerm(const RawImage<T>& estimate, int levels) const;

    // The two-tap value c.
    static constexpr T differenceTap() {
        if constexpr (std::is_same_v<T, float>)
            return 0.70710677f;
        else
            return 0.707106781186548;
    }

private:
    ICalculationStepsDelegate<T>* delegate;
};

extern template class DerivativeOperators<float>;
extern template class DerivativeOperators<double>;
