#pragma once

#include <cstdint>

#include "Calculation/IFourierEngine.h"

// The FFT-friendly lengths: every n in [200, 1980] whose prime factors are all
// at most 13, in ascending order.
inline constexpr unsigned int fftSizeTableLength = 248;
extern const std::uint16_t fftSizeTable[fftSizeTableLength];

// Entry k is the position in fftSizeTable of the first length >= 200 + 50k.
inline constexpr unsigned int fftSizeIndexLength = 36;
extern const std::uint16_t fftSizeIndex[fftSizeIndexLength];

// True when n lies in the table's range [200, 1980].
bool isFFTSizeInTable(unsigned int n);
// Position in fftSizeTable from which a lookup of n (inside the range) starts.
unsigned int fftSizeTableStart(unsigned int n);
// The smallest table length >= n; n itself outside [200, 1980].
unsigned int nextFFTSize(unsigned int n);
// The smallest even table length >= n; n itself outside [200, 1980].
unsigned int nextEvenFFTSize(unsigned int n);
// (nextEvenFFTSize(width), nextFFTSize(height)).
GeneralSize<unsigned int> optimalFFTSize(const GeneralSize<unsigned int>& size);

// Real 2-D FFTs on the platform FFT layer. Holds no state: calls may run on
// many threads at once.
template <typename T>
class IPPFourierEngine : public IFourierEngine<T> {
public:
    RawImage<Complex<T>> forwardFFT(const RawImage<T>& image, const GeneralSize<unsigned int>& size) override;
    RawImage<T> backwardFFT(const RawImage<Complex<T>>& spectrum, const GeneralSize<unsigned int>& size) override;
    BatchImage<Complex<T>> forwardBatchFFT(const BatchImage<T>& images,
                                           const GeneralSize<unsigned int>& size) override;
    BatchImage<T> backwardBatchFFT(const BatchImage<Complex<T>>& spectra,
                                   const GeneralSize<unsigned int>& size) override;
    GeneralSize<unsigned int> optimalFFTSize(const GeneralSize<unsigned int>& size) override;
};

extern template class IPPFourierEngine<float>;
extern template class IPPFourierEngine<double>;
