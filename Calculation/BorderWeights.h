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
