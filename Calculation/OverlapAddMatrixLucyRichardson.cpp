// Lucy-Richardson deconvolution on the overlap-add operator (slot 6).
#include "Calculation/OverlapAddMatrix.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> OverlapAddMatrix<T>::lucyRichardsonDeconvolution(const RawImage<T>&, bool, T, unsigned int) {
    throw Status("Not implemented", "'lucyRichardsonDeconvolution' method is not implemented", 0);
}

template RawImage<float> OverlapAddMatrix<float>::lucyRichardsonDeconvolution(const RawImage<float>&, bool, float,
                                                                              unsigned int);
template RawImage<double> OverlapAddMatrix<double>::lucyRichardsonDeconvolution(const RawImage<double>&, bool,
                                                                                double, unsigned int);
