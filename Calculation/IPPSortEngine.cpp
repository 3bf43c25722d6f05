#include "Calculation/IPPSortEngine.h"
#include "Types/Status.h"

#include "Types/Status.h"

template <typename T>
void IPPSortEngine<T>::sort(RawImage<T>& image, int order, unsigned int count) {
    throw Status("Not implemented", "'sort' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPSortEngine<T>::unique(const RawImage<T>& image) {
    throw Status("Not implemented", "'unique' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPSortEngine<T>::diff(const RawImage<T>& vector) {
    throw Status("Not implemented", "'diff' method is not implemented", 0);
}

template <typename T>
T IPPSortEngine<T>::maxAbs(const std::vector<RawImage<T>>& images) {
    throw Status("Not implemented", "'maxAbs' method is not implemented", 0);
}

template <typename T>
T IPPSortEngine<T>::maxAbs(const RawImage<T>& image) {
    throw Status("Not implemented", "'maxAbs' method is not implemented", 0);
}

template <typename T>
T IPPSortEngine<T>::max(const RawImage<T>& image) {
    throw Status("Not implemented", "'max' method is not implemented", 0);
}

template <typename T>
T IPPSortEngine<T>::maxSingleChannel(const RawImage<T>& image) {
    throw Status("Not implemented", "'maxSingleChannel' method is not implemented", 0);
}

template <typename T>
GeneralSize<unsigned int> IPPSortEngine<T>::maxIndex(const RawImage<T>& image) {
    throw Status("Not implemented", "'maxIndex' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPSortEngine<T>::minmod(const RawImage<T>& a, const RawImage<T>& b) {
    throw Status("Not implemented", "'minmod' method is not implemented", 0);
}

template class IPPSortEngine<float>;
template class IPPSortEngine<double>;
