#pragma once

#include "Types/BatchImage.h"
#include "Types/RawImage.h"
#include "Types/Visibility.h"

// The overlap-add operator: a spatially varying blur modelled as a grid of
// overlapping windowed patches with one PSF each (or, for an operator built
// over an image, one stored image whose patches are blurred by the PSFs of the
// operand). Results are returned by value; failures are thrown as Status.
// Hosts receive operators from the olamat_ exports and delete them through the
// virtual destructor.
//
// The operations are declared in their fixed slot order. Slots that share a
// name:
//   slot 0 mtimes(const RawImage<T>&)    - the product with an image
//   slot 1 mtimes(const BatchImage<T>&)  - the product of an image-based
//                                          operator with a PSF array
template <typename T>
class DRAVIK_VISIBLE IOverlapAddMatrix {
public:
    // slot 0: forward product, or its transpose when the operator is transposed.
    virtual RawImage<T> mtimes(const RawImage<T>& x) = 0;
    // slot 1: the stored image blurred patch by patch with the operand's PSFs.
    virtual RawImage<T> mtimes(const BatchImage<T>& psfArray) = 0;
    // slot 2: one PSF-sized correlation per patch of the grid.
    virtual BatchImage<T> mtimesTransposed(const RawImage<T>& x) = 0;
    // slot 3: toggles the direction of slot 0.
    virtual void transpose() = 0;
    // slot 4
    virtual RawImage<T> regularizedDeconvolution(const RawImage<T>& image, const RawImage<T>& priorX,
                                                 const RawImage<T>& priorY, bool progress, T weight, T parameter,
                                                 bool useGradientPrior) = 0;
    // slot 5
    virtual RawImage<T> fastDeconvolution(const RawImage<T>& image, bool progress, T weight, T parameter) = 0;
    // slot 6
    virtual RawImage<T> lucyRichardsonDeconvolution(const RawImage<T>& image, bool progress, T weight,
                                                    unsigned int iterations) = 0;
    // slot 7: the image blended with its own product where it is saturated.
    virtual RawImage<T> autocorrelationProduct(const RawImage<T>& x) = 0;
    // slot 8
    virtual ~IOverlapAddMatrix() {}
};
