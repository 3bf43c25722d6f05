#include "Calculation/IPPMiscEngine.h"
#include "Types/Status.h"

template <typename T>
GeneralSize<T> IPPMiscEngine<T>::centroid(const RawImage<T>&, bool) {
    throw Status("Not implemented", "centroid: not implemented yet", 0);
}
template <typename T>
BatchImage<T> IPPMiscEngine<T>::circShift(const BatchImage<T>&, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "circShift: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMiscEngine<T>::circShift(const RawImage<T>&, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "circShift: not implemented yet", 0);
}
template <typename T>
RawImage<Complex<T>> IPPMiscEngine<T>::toComplex(const RawImage<T>&) {
    throw Status("Not implemented", "toComplex: not implemented yet", 0);
}
template <typename T>
void IPPMiscEngine<T>::fill(T*, int, T) {
    throw Status("Not implemented", "fill: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMiscEngine<T>::createFilled(const GeneralSize<unsigned int>&, T) {
    throw Status("Not implemented", "createFilled: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMiscEngine<T>::rowMedians(const RawImage<T>&) {
    throw Status("Not implemented", "rowMedians: not implemented yet", 0);
}

template class IPPMiscEngine<float>;
template class IPPMiscEngine<double>;
