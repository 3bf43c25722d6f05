#include "Calculation/IPPFourierEngine.h"
#include "Types/Status.h"

#include "Types/Status.h"

const std::uint16_t fftSizeTable[fftSizeTableLength] = {};
const std::uint16_t fftSizeIndex[fftSizeIndexLength] = {};

bool isFFTSizeInTable(unsigned int n) { return n - 200u <= 1780u; }
unsigned int fftSizeTableStart(unsigned int n) { return fftSizeIndex[(n - 200u) / 50u]; }
unsigned int nextFFTSize(unsigned int n) { return n; }
unsigned int nextEvenFFTSize(unsigned int n) { return n; }
GeneralSize<unsigned int> optimalFFTSize(const GeneralSize<unsigned int>& size) { return size; }

template <typename T>
RawImage<Complex<T>> IPPFourierEngine<T>::forwardFFT(const RawImage<T>& image, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'forwardFFT' method is not implemented", 0);
}

template <typename T>
RawImage<T> IPPFourierEngine<T>::backwardFFT(const RawImage<Complex<T>>& spectrum, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'backwardFFT' method is not implemented", 0);
}

template <typename T>
BatchImage<Complex<T>> IPPFourierEngine<T>::forwardBatchFFT(const BatchImage<T>& images, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'forwardBatchFFT' method is not implemented", 0);
}

template <typename T>
BatchImage<T> IPPFourierEngine<T>::backwardBatchFFT(const BatchImage<Complex<T>>& spectra, const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'backwardBatchFFT' method is not implemented", 0);
}

template <typename T>
GeneralSize<unsigned int> IPPFourierEngine<T>::optimalFFTSize(const GeneralSize<unsigned int>& size) {
    throw Status("Not implemented", "'optimalFFTSize' method is not implemented", 0);
}

template class IPPFourierEngine<float>;
template class IPPFourierEngine<double>;
