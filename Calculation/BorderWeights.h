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

// A channel as the final deconvolution deconvolves it: replicated borders of
// the kernel's size on every side (the result is 2 K larger), then the whole
// padding tapered by the normalised window (a frame K wide, the window of
// size 2 K made odd). The border thus falls to 0 over as many pixels as the
// kernel is long; a shorter fall is sharper than anything the blur leaves,
// and a long thin kernel, whose spectrum has zeros close to the unit circle,
// turns that mismatch into bands that reach far into the image.
template <typename T>
RawImage<T> padForDeconvolution(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& channel,
                                const GeneralSize<unsigned int>& kernelSize);

extern template RawImage<float> padForDeconvolution<float>(ICalculationStepsDelegate<float>*, const RawImage<float>&,
                                                           const GeneralSize<unsigned int>&);
extern template RawImage<double> padForDeconvolution<double>(ICalculationStepsDelegate<double>*,
                                                             const RawImage<double>&, const GeneralSize<unsigned int>&);
