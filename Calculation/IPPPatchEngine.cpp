#include "Calculation/IPPPatchEngine.h"
#include "Types/Status.h"

#include "Types/Status.h"

template <typename T>
void IPPPatchEngine<T>::copyRegion(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset, const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'copyRegion' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::copyRegionSingleChannel(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset, const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'copyRegionSingleChannel' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::copyBlock(const RawImage<T>& source, const unsigned int& x, const unsigned int& y, RawImage<T>& destination, unsigned int blockWidth, unsigned int blockHeight) {
    throw Status("Not implemented", "'copyBlock' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::clone(const RawImage<T>& image) {
    throw Status("Not implemented", "'clone' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::cloneSingleChannel(const RawImage<T>& image) {
    throw Status("Not implemented", "'cloneSingleChannel' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y, const RawImage<T>& patch, const GeneralSize<unsigned int>& anchor) {
    throw Status("Not implemented", "'addPatchToImage' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y, const RawImage<T>& patch) {
    throw Status("Not implemented", "'addPatchToImage' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::addPatchToImage(BatchImage<T>& images, const unsigned int& x, const unsigned int& y, const BatchImage<T>& patches) {
    throw Status("Not implemented", "'addPatchToImage' method is not implemented", 0);
}

template <typename T>
BatchImage<T> IPPPatchEngine<T>::cutImagePatchesAndMultiply(const RawImage<T>& image, const BatchImage<T>& windows, const GeneralSize<unsigned int>& step) {
    throw Status("Not implemented", "'cutImagePatchesAndMultiply' method is not implemented", 0);
}

template <typename T>
BatchImage<T> IPPPatchEngine<T>::cutImagePatchesAndPad(const BatchImage<T>& images, const GeneralSize<unsigned int>& size, const GeneralSize<unsigned int>& offset) {
    throw Status("Not implemented", "'cutImagePatchesAndPad' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::multiplyAddPatchesToImage(RawImage<T>& image, const BatchImage<T>& patches, const BatchImage<T>& windows, const GeneralSize<unsigned int>& step) {
    throw Status("Not implemented", "'multiplyAddPatchesToImage' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::selectRows(const RawImage<T>& matrix, const std::vector<unsigned int>& rows) {
    throw Status("Not implemented", "'selectRows' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::selectRows(const RawImage<T>& matrix, unsigned int row, int count) {
    throw Status("Not implemented", "'selectRows' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPPatchEngine<T>::selectColumns(const RawImage<T>& matrix, const std::vector<unsigned int>& columns) {
    throw Status("Not implemented", "'selectColumns' method is not implemented", 0);
}

template <typename T>
void IPPPatchEngine<T>::insertRow(RawImage<T>& matrix, const RawImage<T>& rowImage, unsigned int row) {
    throw Status("Not implemented", "'insertRow' method is not implemented", 0);
}

template class IPPPatchEngine<float>;
template class IPPPatchEngine<double>;
