#pragma once

#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// Real two-dimensional discrete Fourier transforms and FFT-friendly sizes.
//
// For a transform size of width w and height h the half spectrum is a
// one-channel image of (w/2 + 1) x h complex elements: row y holds the
// frequencies 0 to w/2 along the width for frequency y along the height. The
// forward transform is not scaled; the backward transform divides by w * h,
// so backwardFFT(forwardFFT(x, s), s) returns x.
//
// The operations are declared in their fixed slot order.
template <typename T>
class DRAVIK_VISIBLE IFourierEngine {
public:
    // slot 0: the image is zero-padded or cropped (top-left part) to `size` first.
    virtual RawImage<Complex<T>> forwardFFT(const RawImage<T>& image, const GeneralSize<unsigned int>& size) = 0;
    // slot 1: the spectrum must hold at least (size.first/2 + 1) * size.second elements; it is not changed.
    virtual RawImage<T> backwardFFT(const RawImage<Complex<T>>& spectrum, const GeneralSize<unsigned int>& size) = 0;
    // slot 2: not provided, always throws.
    virtual BatchImage<Complex<T>> forwardBatchFFT(const BatchImage<T>& images,
                                                   const GeneralSize<unsigned int>& size) = 0;
    // slot 3: not provided, always throws.
    virtual BatchImage<T> backwardBatchFFT(const BatchImage<Complex<T>>& spectra,
                                           const GeneralSize<unsigned int>& size) = 0;
    // slot 4: (nextEvenFFTSize(width), nextFFTSize(height)).
    virtual GeneralSize<unsigned int> optimalFFTSize(const GeneralSize<unsigned int>& size) = 0;
};
