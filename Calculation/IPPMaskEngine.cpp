#include "Calculation/IPPMaskEngine.h"
#include "Types/Status.h"

#include <cmath>

template <typename T>
RawImage<T> IPPMaskEngine<T>::clampNegative(RawImage<T>&) {
    throw Status("Not implemented", "clampNegative: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMaskEngine<T>::clampNegativeAllElements(RawImage<T>&) {
    throw Status("Not implemented", "clampNegative: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMaskEngine<T>::thresholdByValue(RawImage<T>&, T, int) {
    throw Status("Not implemented", "thresholdByValue: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMaskEngine<T>::thresholdByValueCopy(const RawImage<T>&, T, int) {
    throw Status("Not implemented", "thresholdByValue: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMaskEngine<T>::select(const RawImage<T>&, const RawImage<T>&, T, unsigned int&) {
    throw Status("Not implemented", "select: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPMaskEngine<T>::stripElements(const RawImage<T>&, T) {
    throw Status("Not implemented", "stripElements: not implemented yet", 0);
}
template <typename T>
BatchImage<T> IPPMaskEngine<T>::threshold(const BatchImage<T>&, T, int, T) {
    throw Status("Not implemented", "threshold: not implemented yet", 0);
}
template <typename T>
void IPPMaskEngine<T>::threshold(BatchImage<T>&, T, int, T) {
    throw Status("Not implemented", "threshold: not implemented yet", 0);
}
template <typename T>
void IPPMaskEngine<T>::threshold(const RawImage<T>&, RawImage<T>&, T, int, T) {
    throw Status("Not implemented", "threshold: not implemented yet", 0);
}
template <typename T>
void IPPMaskEngine<T>::threshold(const RawImage<T>&, RawImage<T>&, T, int) {
    throw Status("Not implemented", "threshold: not implemented yet", 0);
}
template <typename T>
bool IPPMaskEngine<T>::isNaN(T value) {
    return std::isnan(static_cast<double>(value));
}

template class IPPMaskEngine<float>;
template class IPPMaskEngine<double>;
