#include "Calculation/IPPResizeEngine.h"
#include "Types/Status.h"

#include "Types/Status.h"

template <typename T>
RawImage<T> IPPResizeEngine<T>::padImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size, const GeneralSize<unsigned int>& offset) {
    throw Status("Not implemented", "'padImage' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::padImageReplicate(const RawImage<T>& source, const unsigned int& rows, const unsigned int& columns, const unsigned int& placement) {
    throw Status("Not implemented", "'padImageReplicate' method is not implemented", 0);
}

template <typename T>
std::deque<BatchImage<T>> IPPResizeEngine<T>::resample(const std::deque<BatchImage<T>>& batches, const GeneralSize<unsigned int>& size, const int& mode) {
    throw Status("Not implemented", "'resample' method is not implemented", 0);
}

template <typename T>
BatchImage<T> IPPResizeEngine<T>::resample(const BatchImage<T>& batch, const GeneralSize<unsigned int>& size, const int& mode) {
    throw Status("Not implemented", "'resample' method is not implemented", 0);
}

template <typename T>
std::deque<RawImage<T>> IPPResizeEngine<T>::resample(const std::deque<RawImage<T>>& images, const GeneralSize<unsigned int>& size, const int& mode) {
    throw Status("Not implemented", "'resample' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::resample(const RawImage<T>& image, const GeneralSize<unsigned int>& size, const int& mode) {
    throw Status("Not implemented", "'resample' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size, const GeneralSize<unsigned int>& offset) {
    throw Status("Not implemented", "'cutImage' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImage(const RawImage<T>& vector, const unsigned int& count, const unsigned int& start) {
    throw Status("Not implemented", "'cutImage' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImageSingleChannel(const RawImage<T>& source, const GeneralSize<unsigned int>& size, const GeneralSize<unsigned int>& offset) {
    throw Status("Not implemented", "'cutImageSingleChannel' method is not implemented", 0);
}

template <typename T>
void IPPResizeEngine<T>::resampleCore(const T*, const GeneralSize<unsigned int>&, const GeneralSize<unsigned int>&, int, T*) {}

template class IPPResizeEngine<float>;
template class IPPResizeEngine<double>;
