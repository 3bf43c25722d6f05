#include "Calculation/IPPFilterEngine.h"

#include "Types/Status.h"

template <typename T>
RawImage<T> IPPFilterEngine<T>::rowFilter(const RawImage<T>&, const RawImage<T>&) {
    throw Status("Not implemented", "rowFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::columnFilter(const RawImage<T>&, const RawImage<T>&) {
    throw Status("Not implemented", "columnFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::lowpassFilter(const RawImage<T>&, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "lowpassFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::sobelEdgeWeights(const RawImage<T>&, T) {
    throw Status("Not implemented", "sobelEdgeWeights: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter2D(const RawImage<T>&, unsigned int, T) {
    throw Status("Not implemented", "gaussianFilter2D: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter2DInPlace(RawImage<T>&, unsigned int, T) {
    throw Status("Not implemented", "gaussianFilter2DInPlace: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::derivativeFilter(const RawImage<T>&, int) {
    throw Status("Not implemented", "derivativeFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::bilateralFilter(const RawImage<T>&, int, T, T) {
    throw Status("Not implemented", "bilateralFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter(const RawImage<T>&, const RawImage<T>&) {
    throw Status("Not implemented", "gaussianFilter: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilterInPlace(RawImage<T>&, const RawImage<T>&) {
    throw Status("Not implemented", "gaussianFilterInPlace: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianKernel(unsigned int, T) {
    throw Status("Not implemented", "gaussianKernel: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::replicateBorderInplace(RawImage<T>&) {
    throw Status("Not implemented", "replicateBorderInplace: not implemented yet", 0);
}

// ---- shock filters and non-local means ----

template <typename T>
RawImage<T> IPPFilterEngine<T>::shock(RawImage<T>&, int, double, int, int, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "shock: not implemented yet", 0);
}

template <typename T>
std::deque<RawImage<T>> IPPFilterEngine<T>::shock(std::deque<RawImage<T>>&, int, double, int, int,
                                                  const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "shock: not implemented yet", 0);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::shockMultiElement(RawImage<T>&, int, double, int, int,
                                                  const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "shockMultiElement: not implemented yet", 0);
}

template <typename T>
RawImage<float> IPPFilterEngine<T>::denoising(const RawImage<float>&, int, float, float, float, float, float) {
    throw Status("Not implemented", "denoising: not implemented yet", 0);
}

// ---- end of shock filters and non-local means ----

template class IPPFilterEngine<float>;
template class IPPFilterEngine<double>;
