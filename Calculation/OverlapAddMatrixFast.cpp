// Fast (half-quadratic splitting) deconvolution on the overlap-add operator (slot 5).
#include "Calculation/OverlapAddMatrix.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> OverlapAddMatrix<T>::fastDeconvolution(const RawImage<T>&, bool, T, T) {
    throw Status("Not implemented", "'fastDeconvolution' method is not implemented", 0);
}

template RawImage<float> OverlapAddMatrix<float>::fastDeconvolution(const RawImage<float>&, bool, float, float);
template RawImage<double> OverlapAddMatrix<double>::fastDeconvolution(const RawImage<double>&, bool, double, double);
