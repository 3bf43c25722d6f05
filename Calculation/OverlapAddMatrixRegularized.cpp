// Regularised deconvolution on the overlap-add operator (slot 4).
#include "Calculation/OverlapAddMatrix.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> OverlapAddMatrix<T>::regularizedDeconvolution(const RawImage<T>&, const RawImage<T>&, const RawImage<T>&,
                                                          bool, T, T, bool) {
    throw Status("Not implemented", "'regularizedDeconvolution' method is not implemented", 0);
}

template RawImage<float> OverlapAddMatrix<float>::regularizedDeconvolution(const RawImage<float>&,
                                                                           const RawImage<float>&,
                                                                           const RawImage<float>&, bool, float,
                                                                           float, bool);
template RawImage<double> OverlapAddMatrix<double>::regularizedDeconvolution(const RawImage<double>&,
                                                                             const RawImage<double>&,
                                                                             const RawImage<double>&, bool, double,
                                                                             double, bool);
