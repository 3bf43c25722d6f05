/*
 * Evaluates a soft-clipping curve and its slope over a reference image, both from a per-pixel
 * denominator stored at construction. The reference pixels must not change afterwards, or the two
 * would no longer match.
 */
#include "Calculation/CameraResponseCalculator.h"

#include "Types/Instantiation.h"
#include "Types/SmartImage.h"

template <typename T>
CameraResponseCalculator<T>::CameraResponseCalculator(ICalculationStepsDelegate<T>* delegate,
                                                      const RawImage<T>& reference)
    : delegate(delegate), reference(reference) {
    initializeResponse();
}

template <typename T>
void CameraResponseCalculator<T>::initializeResponse() {
    // D = 1 + exp(-s (1 - p)), in this order of operations.
    SmartImage<T> a(reference.getSize(), one);
    a -= SmartImage<T>(reference);
    a *= -sharpness;
    a.exp();
    a += T(1);
    denominator = a.image();
}

template <typename T>
RawImage<T> CameraResponseCalculator<T>::applyResponse() {
    // The factor -1 / s is formed in double and rounded once to T.
    const T factor = static_cast<T>(-1.0 / static_cast<double>(sharpness));
    // At p = 1, D is 2 and the result is 1 - ln(2) / 50, about 0.986; well below 1, D is close to
    // 1 and p passes almost unchanged.
    SmartImage<T> response = SmartImage<T>(denominator).ln();
    response *= factor;
    response += SmartImage<T>(reference);
    return response.image();
}

template <typename T>
RawImage<T> CameraResponseCalculator<T>::applyDerivative(RawImage<T> g) {
    SmartImage<T> weighted(g);
    // D is at least 1, so no zero divisor arises; at p = 1 the element is halved.
    weighted /= SmartImage<T>(denominator);
    return weighted.image();
}

#define DRAVIK_INSTANTIATE(T) template class CameraResponseCalculator<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
