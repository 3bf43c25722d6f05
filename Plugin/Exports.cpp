/*
 * Gives the plugin its C entry points: one that sets the log sinks and creates the hardware
 * object, and pairs for single and double precision that create calculation delegates and
 * overlap-add matrices. A matrix export forwards to a template shared by both precisions, which
 * refuses null arguments, builds the windows from the sizes and then the matrix on top of them.
 * The delegate passed as bundle serves both of these steps. Results are raw pointers from new, and
 * no pointer to them is kept here, so releasing them falls to the caller.
 */
#include "Plugin/Exports.h"

#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Plugin/IPPHardware.h"

namespace {

// Refuses a null argument that the export would read.
void requireArgument(const void* argument, const char* message) {
    // The message names the export family and the argument, so the caller can tell which of
    // several pointers was null.
    if (argument == nullptr) throw Status("Incorrect parameters", message, 0);
}

// Builds the matrix from an array of PSFs and the size of the image. The checks run in parameter
// order before anything is dereferenced, so with several nulls the first one is reported. progress
// is not checked but handed on as given, null included.
template <typename T>
IOverlapAddMatrix<T>* olamatOverPsfs(ICalculationStepsDelegate<T>* bundle, const BatchImage<T>* psfArray,
                                     const int* shape, const int* windowFunction,
                                     const GeneralSize<unsigned int>* imageSize, double overlap,
                                     IProgressDelegate* progress) {
    requireArgument(bundle, "olamat_PSF: bundle cannot be null");
    requireArgument(psfArray, "olamat_PSF: PSF array cannot be null");
    requireArgument(shape, "olamat_PSF: shape cannot be null");
    requireArgument(windowFunction, "olamat_PSF: window function cannot be null");
    requireArgument(imageSize, "olamat_PSF: image size cannot be null");
    // The array's own size takes the place that patchesCount has in olamatOverImage: a 4 x 3 array
    // of PSFs gives a 4 x 3 grid.
    const GeneralSize<unsigned int> grid = psfArray->size;
    // A local that ends with this call, so the matrix must not hold a reference to it after
    // construction.
    Windows<T> windows(bundle, *imageSize, grid, *windowFunction, overlap);
    return new OverlapAddMatrix<T>(bundle, *psfArray, *shape, *windowFunction, windows, progress, RawImage<T>(),
                                   false);
}

// The counterpart for a known image: its size is read from the image itself, while the PSF size
// and the patch grid, which olamatOverPsfs takes from its array, must be passed in.
template <typename T>
IOverlapAddMatrix<T>* olamatOverImage(ICalculationStepsDelegate<T>* bundle, const RawImage<T>* image,
                                      const GeneralSize<unsigned int>* psfSize, const int* shape,
                                      const int* windowFunction, const GeneralSize<unsigned int>* patchesCount,
                                      double overlap, IProgressDelegate* progress) {
    requireArgument(bundle, "olamat_X: bundle cannot be null");
    requireArgument(image, "olamat_X: image cannot be null");
    requireArgument(psfSize, "olamat_X: PSF size cannot be null");
    requireArgument(shape, "olamat_X: shape cannot be null");
    requireArgument(windowFunction, "olamat_X: window function cannot be null");
    requireArgument(patchesCount, "olamat_X: patches count cannot be null");
    Windows<T> windows(bundle, image->getSize(), *patchesCount, *windowFunction, overlap);
    return new OverlapAddMatrix<T>(bundle, *image, *psfSize, *shape, *windowFunction, windows, progress,
                                   RawImage<T>(), false);
}

}  // namespace

extern "C" {

IHardware* initializePlugin(IProgressDelegate* progress, ILogDelegate* messageLog, ILogDelegate* errorLog) {
    // Set before the hardware object is created, so that anything logged during its construction
    // already goes to the caller's sinks.
    logging::setSinks(messageLog, errorLog);
    return new IPPHardware(progress);
}

ICalculationStepsDelegate<float>* delegate_SINGLE() { return new IPPCalculationDelegate<float>(); }

ICalculationStepsDelegate<double>* delegate_DOUBLE() { return new IPPCalculationDelegate<double>(); }

// Templates cannot have C linkage and C names cannot be overloaded, so each precision has an
// export of its own, with T deduced from the pointer types.
IOverlapAddMatrix<float>* olamat_PSF_SINGLE(ICalculationStepsDelegate<float>* bundle, const BatchImage<float>* psfArray,
                                            const int* shape, const int* windowFunction,
                                            const GeneralSize<unsigned int>* imageSize, double overlap,
                                            IProgressDelegate* progress) {
    return olamatOverPsfs(bundle, psfArray, shape, windowFunction, imageSize, overlap, progress);
}

IOverlapAddMatrix<double>* olamat_PSF_DOUBLE(ICalculationStepsDelegate<double>* bundle,
                                             const BatchImage<double>* psfArray, const int* shape,
                                             const int* windowFunction, const GeneralSize<unsigned int>* imageSize,
                                             double overlap, IProgressDelegate* progress) {
    return olamatOverPsfs(bundle, psfArray, shape, windowFunction, imageSize, overlap, progress);
}

IOverlapAddMatrix<float>* olamat_X_SINGLE(ICalculationStepsDelegate<float>* bundle, const RawImage<float>* image,
                                          const GeneralSize<unsigned int>* psfSize, const int* shape,
                                          const int* windowFunction, const GeneralSize<unsigned int>* patchesCount,
                                          double overlap, IProgressDelegate* progress) {
    return olamatOverImage(bundle, image, psfSize, shape, windowFunction, patchesCount, overlap, progress);
}

IOverlapAddMatrix<double>* olamat_X_DOUBLE(ICalculationStepsDelegate<double>* bundle, const RawImage<double>* image,
                                           const GeneralSize<unsigned int>* psfSize, const int* shape,
                                           const int* windowFunction, const GeneralSize<unsigned int>* patchesCount,
                                           double overlap, IProgressDelegate* progress) {
    return olamatOverImage(bundle, image, psfSize, shape, windowFunction, patchesCount, overlap, progress);
}

}  // extern "C"
