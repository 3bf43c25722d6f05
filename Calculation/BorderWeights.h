#pragma once

#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Tapers the border frame of a one-channel image in place: with K the kernel
// size made odd and h = floor(K / 2), a frame h wide is multiplied by the
// halves of the K-sized window of `windowFunction` (0 ones, 1 the normalised
// two-dimensional window, 2 zeros); corners by the window's corners, the
// strips by its centre column and row. Returns the image (same block).
// An unknown window function, or an image smaller than K, is refused before
// any pixel changes (the latter with "Size overflow" / "Size cannot be negative").
template <typename T>
RawImage<T> createBorderWeights(ICalculationStepsDelegate<T>* delegate, RawImage<T>& image,
                                const GeneralSize<unsigned int>& kernelSize, int windowFunction);

extern template RawImage<float> createBorderWeights<float>(ICalculationStepsDelegate<float>*, RawImage<float>&,
                                                           const GeneralSize<unsigned int>&, int);
extern template RawImage<double> createBorderWeights<double>(ICalculationStepsDelegate<double>*, RawImage<double>&,
                                                             const GeneralSize<unsigned int>&, int);

// The padding on each side of a channel that the final deconvolution
// deconvolves with a kernel of `kernelSize`: twice the kernel for one kernel
// over the whole photograph, the kernel itself for a grid of kernels (whose
// patches are laid over the image padded by one kernel).
GeneralSize<unsigned int> deconvolutionMargin(const GeneralSize<unsigned int>& kernelSize, bool varying);

// A channel as the final deconvolution deconvolves it: replicated borders of
// `margin` on every side (the result is 2 M larger), then the whole padding
// tapered by the normalised window (a frame M wide, the window of size 2 M
// made odd). The border thus falls to 0 over M pixels. With M at twice the
// kernel the fall is smoother than anything the blur leaves; a shorter one,
// with a long thin kernel whose spectrum has zeros close to the unit circle,
// turns the mismatch into bands that reach far into the image (a margin of
// one kernel still left them on photographs of 256 pixels).
template <typename T>
RawImage<T> padForDeconvolution(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& channel,
                                const GeneralSize<unsigned int>& margin);

extern template RawImage<float> padForDeconvolution<float>(ICalculationStepsDelegate<float>*, const RawImage<float>&,
                                                           const GeneralSize<unsigned int>&);
extern template RawImage<double> padForDeconvolution<double>(ICalculationStepsDelegate<double>*,
                                                             const RawImage<double>&, const GeneralSize<unsigned int>&);
