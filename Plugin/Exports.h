#pragma once

#include "Calculation/IOverlapAddMatrix.h"
#include "Logging/ILogDelegate.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IHardware.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// The functions that hosts look up by name in libDravik.so. They have C
// linkage and plain names and catch nothing: a Status or a runtime exception
// thrown while an object is built reaches the host. Every object returned is
// owned by the host, which deletes it through its virtual destructor; every
// pointer argument is borrowed.
extern "C" {

// Stores the two log sinks process-wide (null restores the built-in sink of
// that log) and returns a new device object that holds `progress`.
DRAVIK_VISIBLE IHardware* initializePlugin(IProgressDelegate* progress, ILogDelegate* messageLog,
                                           ILogDelegate* errorLog);

// A new engine bundle of one precision for hosts that compose their own steps.
// It is not installed as the engines of SmartImage.
DRAVIK_VISIBLE ICalculationStepsDelegate<float>* delegate_SINGLE();
DRAVIK_VISIBLE ICalculationStepsDelegate<double>* delegate_DOUBLE();

// An overlap-add operator over a PSF array: the patch grid is the array's grid
// over an image of `imageSize`, with the given overlap fraction. The operator
// keeps its own copies; the bundle and the progress interface must outlive it.
DRAVIK_VISIBLE IOverlapAddMatrix<float>* olamat_PSF_SINGLE(ICalculationStepsDelegate<float>* bundle,
                                                           const BatchImage<float>* psfArray, const int* shape,
                                                           const int* windowFunction,
                                                           const GeneralSize<unsigned int>* imageSize, double overlap,
                                                           IProgressDelegate* progress);
DRAVIK_VISIBLE IOverlapAddMatrix<double>* olamat_PSF_DOUBLE(ICalculationStepsDelegate<double>* bundle,
                                                            const BatchImage<double>* psfArray, const int* shape,
                                                            const int* windowFunction,
                                                            const GeneralSize<unsigned int>* imageSize, double overlap,
                                                            IProgressDelegate* progress);

// An overlap-add operator over an image, for PSFs of `psfSize`, on a patch
// grid of `patchesCount` over the image.
DRAVIK_VISIBLE IOverlapAddMatrix<float>* olamat_X_SINGLE(ICalculationStepsDelegate<float>* bundle,
                                                         const RawImage<float>* image,
                                                         const GeneralSize<unsigned int>* psfSize, const int* shape,
                                                         const int* windowFunction,
                                                         const GeneralSize<unsigned int>* patchesCount, double overlap,
                                                         IProgressDelegate* progress);
DRAVIK_VISIBLE IOverlapAddMatrix<double>* olamat_X_DOUBLE(ICalculationStepsDelegate<double>* bundle,
                                                          const RawImage<double>* image,
                                                          const GeneralSize<unsigned int>* psfSize, const int* shape,
                                                          const int* windowFunction,
                                                          const GeneralSize<unsigned int>* patchesCount, double overlap,
                                                          IProgressDelegate* progress);

}  // extern "C"

// The exports' types, for hosts that resolve them at run time.
using InitializePluginFunction = IHardware* (*)(IProgressDelegate*, ILogDelegate*, ILogDelegate*);
using DelegateSingleFunction = ICalculationStepsDelegate<float>* (*)();
using DelegateDoubleFunction = ICalculationStepsDelegate<double>* (*)();
template <typename T>
using OlamatPsfFunction = IOverlapAddMatrix<T>* (*)(ICalculationStepsDelegate<T>*, const BatchImage<T>*, const int*,
                                                    const int*, const GeneralSize<unsigned int>*, double,
                                                    IProgressDelegate*);
template <typename T>
using OlamatImageFunction = IOverlapAddMatrix<T>* (*)(ICalculationStepsDelegate<T>*, const RawImage<T>*,
                                                      const GeneralSize<unsigned int>*, const int*, const int*,
                                                      const GeneralSize<unsigned int>*, double, IProgressDelegate*);
