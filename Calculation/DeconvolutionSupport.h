#pragma once

#include <cmath>
#include <string>

#include "Calculation/EngineChecks.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

// Checks shared by the deconvolution methods of the overlap-add operator.
namespace deconvolution {

// Refuses, before any work, what would make a method read past an image or
// return NaN pixels as a result: an image without one channel, an operator
// without one PSF per patch, and a PSF whose elements sum to 0 (or to no number).
template <typename T>
void requireDeconvolvable(const OverlapAddMatrix<T>& matrix, const RawImage<T>& image, const char* operation) {
    const std::string name(operation);
    if (image.getChannels() != 1) refuse("Incorrect parameters", name + ": image must have one channel");
    requirePlane(image, operation);
    OverlapAddMatrix<T>::requirePsfPerCell(matrix.getPsfArray(), matrix.getWindows().getPatchesCount(),
                                           matrix.getPsfSize(), operation);
    for (const RawImage<T>& psf : matrix.getPsfArray().images) {
        double sum = 0.0;
        for (std::size_t i = 0; i < psf.planeSize(); ++i) sum += static_cast<double>(psf.data()[i]);
        if (sum == 0.0 || !std::isfinite(sum)) refuse("Incorrect parameters", name + ": PSF elements must not sum to 0");
    }
}

}  // namespace deconvolution
