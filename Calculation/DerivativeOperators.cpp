/*
 * Builds small derivative kernels and applies them through the engines that the delegate hands
 * out. In the pixel domain, computeDerivative convolves with one-row and one-column kernels, and
 * regularizationStep applies the adjoint of the two-tap pair by shifted additions. In the Fourier
 * domain, derivativeSpectrum transforms the same two taps and combineSpectra turns two spectra
 * into their summed power. Both domains take c from differenceTap, so a change there reaches the
 * filters, the adjoint and the spectra together.
 */
#include "Calculation/DerivativeOperators.h"

#include <utility>

#include "Calculation/IFilterEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IMathEngine.h"
#include "Types/Instantiation.h"

namespace {

// The smoothing taps sum to about 1, which keeps flat areas at their level. The derivative taps
// sum to 0; convolution mirrors them, so values rising by 1 per pixel give about -0.99.
template <typename T>
struct Taps {
    static constexpr T smoothing[5] = {T(0.037659), T(0.249153), T(0.426375), T(0.249153), T(0.037659)};
    static constexpr T derivative[5] = {T(-0.109604), T(-0.276691), T(0), T(0.276691), T(0.109604)};
};

// A kernel of the taps, one row (horizontal) or one column (vertical).
template <typename T>
RawImage<T> kernelOf(const T* taps, unsigned int count, bool horizontal) {
    return RawImage<T>(taps, horizontal ? GeneralSize<unsigned int>(count, 1) : GeneralSize<unsigned int>(1, count));
}

template <typename T>
RawImage<T> difference(bool horizontal) {
    const T c = DerivativeOperators<T>::differenceTap();
    const T taps[2] = {c, -c};
    return kernelOf(taps, 2, horizontal);
}

}  // namespace

template <typename T>
RawImage<T> DerivativeOperators<T>::computeDerivative(const RawImage<T>& image, unsigned int direction) const {
    IFilterEngine<T>* filter = delegate->getFilterEngine();
    switch (direction) {
        // With the anchor at 1 this is c * (next - current): a row 1, 3 becomes 2c, -3c, because
        // the pixel past the edge counts as 0.
        case 0:
            return filter->rowFilter(image, difference<T>(true));
        case 1:
            return filter->columnFilter(image, difference<T>(false));
        case 3:
            return filter->columnFilter(filter->rowFilter(image, kernelOf(Taps<T>::smoothing, 5, true)),
                                        kernelOf(Taps<T>::derivative, 5, false));
        default:
            return filter->columnFilter(filter->rowFilter(image, kernelOf(Taps<T>::derivative, 5, true)),
                                        kernelOf(Taps<T>::smoothing, 5, false));
    }
}

template <typename T>
RawImage<T> DerivativeOperators<T>::regularizationStep(const RawImage<T>& gx, const RawImage<T>& gy) const {
    IMathEngine<T>* math = delegate->getMathEngine();
    // -(gx + gy), then the backward neighbours of gx along x and of gy along y.
    RawImage<T> result = math->add(gx, gy);
    math->multiply(result, T(-1));
    const Size size = gx.getSize();
    // As result is not const, this overload adds into it. The guards keep the unsigned size - 1
    // from wrapping at 0 and skip empty regions.
    if (size.first > 1) math->add(result, Size(1, 0), gx, Size(0, 0), Size(size.first - 1, size.second));
    if (size.second > 1) math->add(result, Size(0, 1), gy, Size(0, 0), Size(size.first, size.second - 1));
    math->multiply(result, differenceTap());
    return result;
}

template <typename T>
RawImage<Complex<T>> DerivativeOperators<T>::derivativeSpectrum(const Size& size, unsigned int direction) const {
    return delegate->getFourierEngine()->forwardFFT(difference<T>(direction == 0), size);
}

template <typename T>
RawImage<Complex<T>> DerivativeOperators<T>::combineSpectra(const RawImage<Complex<T>>& a,
                                                            const RawImage<Complex<T>>& b) const {
    IMathEngine<T>* math = delegate->getMathEngine();
    const RawImage<Complex<T>> powerA = math->multiplyConjugated(a, a);
    const RawImage<Complex<T>> powerB = math->multiplyConjugated(b, b);
    return math->add(powerA, powerB);
}

template <typename T>
SmartImage<Complex<T>> DerivativeOperators<T>::computeGradients(const Size& size) const {
    // The power drops the phase, so the kernels need no centring. Since c * c is 1/2, each filter
    // adds between 0 (zero frequency) and 2.
    return SmartImage<Complex<T>>(combineSpectra(derivativeSpectrum(size, 0), derivativeSpectrum(size, 1)));
}

#define DRAVIK_INSTANTIATE(T) template class DerivativeOperators<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
