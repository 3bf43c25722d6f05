#pragma once

#include <limits>
#include <memory>

#include "Calculation/OverlapAddMatrix.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// The working state of one Lucy-Richardson deconvolution: the observed image,
// a copy of the blur operator and the support operator, whose PSFs are the
// indicators (1 where the PSF is non-zero) of the blur operator's PSFs on the
// same windows and shape. Built at the start of a call and destroyed at its
// end; every product of the call runs on these two operators.
//
// With H the forward product of the blur operator and H^T its transposed
// product, one update multiplies the estimate x by
//   1 + H^T [ (y / max(f(p), eps) - 1) / D ],  p = max(H x, 0),
// where f is the camera response and D = 1 + exp(-50 (1 - p)) (see
// CameraResponseCalculator). Once x reaches the saturation level somewhere,
// the observed pixels that saturated estimate pixels reach through the PSF
// supports are left out of the correction of the other pixels, and the two
// corrections are blended with a smooth mask.
//
// The windows of an operator add up to one over the image, so for one PSF
// over the whole grid (a constant operator, no patch skipped) the forward
// products H x and the support's are the plain convolution with that PSF.
// The context then computes them on a second decomposition of the image
// into adjoining tiles with windows of ones, each pixel in one tile instead
// of about four, and equal up to rounding. Its transposed products are
// formed from the correlations of pieces of the image (transposedProduct).
template <typename T>
class LucyRichardsonContext {
public:
    // Estimate level from which the saturated path is taken: 0.9 rounded to T.
    static constexpr T saturationLevel = T(0.9);
    // Floor of the response before the ratio, and of the momentum quotient's denominator.
    static constexpr T epsilon = std::numeric_limits<T>::epsilon();
    static constexpr int blendKernelSize = 21;
    static constexpr T blendSigma = T(3.0);

    // The three images of the saturated path: the correction of all observed
    // pixels, the residual with the pixels reached by saturation removed, and
    // the blend mask (the dilated saturation mask, Gaussian-blurred).
    struct SaturationTerms {
        RawImage<T> fullCorrection;
        RawImage<T> unsaturatedResidual;
        RawImage<T> blendMask;
    };
    struct SplitCorrections {
        RawImage<T> fullCorrection;
        RawImage<T> unsaturatedResidual;
    };

    LucyRichardsonContext(ICalculationStepsDelegate<T>* delegate, IProgressDelegate* progress,
                          const OverlapAddMatrix<T>& matrix, const RawImage<T>& image);
    LucyRichardsonContext(const LucyRichardsonContext&) = delete;
    LucyRichardsonContext& operator=(const LucyRichardsonContext&) = delete;

    // The multiplicative correction of one update of the estimate.
    RawImage<T> lrIterate(const RawImage<T>& estimate);
    // The response-weighted residual (y / max(f(p), eps) - 1) / D of the estimate.
    SmartImage<T> lrCameraResponseStep(const SmartImage<T>& estimate);
    SaturationTerms lrSaturationTerms(const RawImage<T>& estimate, const RawImage<unsigned char>& element);
    SplitCorrections lrSplitCorrections(const RawImage<T>& estimate, const RawImage<T>& dilatedMask);

    // The 7 x 7 structuring element by which the saturation mask is dilated.
    static RawImage<unsigned char> structuringElement();
    // The 0/1 mask of the estimate's elements at or above the saturation
    // level, dilated by structuringElement().
    static RawImage<T> dilatedSaturationMask(const RawImage<T>& estimate);

    const OverlapAddMatrix<T>& supportOperator() const { return support; }
    // min(support product of the mask, 1) formed exactly from the mask's bits,
    // for a constant operator and a mask of zeros and ones; else empty.
    RawImage<T> supportReach(const RawImage<T>& mask) const;
    // True when the forward products run on adjoining tiles (above).
    bool plainForwardProducts() const { return plainBlur != nullptr; }
    // True when the transposed products run on the pieces of the image (below).
    bool pieceTransposedProducts() const { return pieces != nullptr; }
    // H^T r of the blur operator: for a constant operator with no cell skipped,
    // from the correlations of the pieces into which the cells' edges cut the
    // image, each transformed once (equal up to rounding); else the operator's
    // own product. With `where`, the pieces form the product only where the
    // image `where` is non-zero (and anywhere else the cells that reach it
    // add); elsewhere the result holds what the cells formed add up to.
    RawImage<T> transposedProduct(const RawImage<T>& r, const RawImage<T>* where = nullptr) const;

private:
    // The pieces, their block sizes and the PSF's spectra at those sizes (made
    // once per call; see LucyRichardsonContextTransposed.cpp).
    struct Pieces;
    static std::shared_ptr<const Pieces> makePieces(ICalculationStepsDelegate<T>* delegate,
                                                    const OverlapAddMatrix<T>& matrix);
    static BatchImage<T> makeCompanion(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfs);
    // True when the forward products of `matrix` are a plain convolution.
    static bool convolvesPlainly(const OverlapAddMatrix<T>& matrix);
    // The operator of the first PSF of `matrix` over adjoining tiles with
    // windows of ones.
    static std::unique_ptr<OverlapAddMatrix<T>> plainOperator(ICalculationStepsDelegate<T>* delegate,
                                                              const OverlapAddMatrix<T>& matrix);
    // True when the largest element of the estimate (0 for an empty one) is at
    // or above the saturation level.
    static bool reachesSaturation(const RawImage<T>& estimate);
    // True when `element` is structuringElement().
    static bool isStructuringElement(const RawImage<unsigned char>& element);
    // The support operator's forward product of the dilated mask.
    RawImage<T> supportProduct(const RawImage<T>& mask) const;
    // (1 - min(support product of the mask, 1)) r: the residual of the
    // observed pixels that no saturated pixel reaches.
    RawImage<T> unsaturatedResidual(const RawImage<T>& residual, const RawImage<T>& dilatedMask);
    // Adds 1 to every element, in place.
    static void addOne(RawImage<T>& image);
    // H x of `matrix`, on its plain operator when there is one.
    static RawImage<T> forward(const OverlapAddMatrix<T>& matrix, const std::unique_ptr<OverlapAddMatrix<T>>& plain,
                               const RawImage<T>& x);

    ICalculationStepsDelegate<T>* delegate;
    RawImage<T> observed;
    OverlapAddMatrix<T> blur;
    OverlapAddMatrix<T> support;
    std::unique_ptr<OverlapAddMatrix<T>> plainBlur;
    std::unique_ptr<OverlapAddMatrix<T>> plainSupport;
    std::shared_ptr<const Pieces> pieces;
    IProgressDelegate* progress;
};

extern template class LucyRichardsonContext<float>;
extern template class LucyRichardsonContext<double>;
