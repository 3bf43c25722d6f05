#pragma once

#include <deque>

#include "Calculation/IFilterEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// The filter engine on our platform filters. Holds only the pointer to the
// bundle that owns it; every sibling engine is asked from the bundle when it is
// needed.
template <typename T>
class IPPFilterEngine : public IFilterEngine<T> {
public:
    explicit IPPFilterEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    RawImage<T> rowFilter(const RawImage<T>& src, const RawImage<T>& kernel) override;
    RawImage<T> columnFilter(const RawImage<T>& src, const RawImage<T>& kernel) override;
    RawImage<T> lowpassFilter(const RawImage<T>& src, const GeneralSize<unsigned int>& kernelSize) override;
    RawImage<T> sobelEdgeWeights(const RawImage<T>& src, T edgeThreshold) override;
    RawImage<T> gaussianFilter2D(const RawImage<T>& src, unsigned int kernelSize, T sigma) override;
    RawImage<T> gaussianFilter2DInPlace(RawImage<T>& src, unsigned int kernelSize, T sigma) override;
    RawImage<T> derivativeFilter(const RawImage<T>& src, int direction) override;
    RawImage<T> bilateralFilter(const RawImage<T>& src, int radius, T spatialSigma, T rangeSigma) override;
    RawImage<T> shock(RawImage<T>& src, int iterations, double step, int scale, int method,
                      const GeneralSize<unsigned int>& patch) override;
    std::deque<RawImage<T>> shock(std::deque<RawImage<T>>& images, int iterations, double step, int scale,
                                  int method, const GeneralSize<unsigned int>& patch) override;
    RawImage<T> shockMultiElement(RawImage<T>& image, int iterations, double step, int scale, int method,
                                  const GeneralSize<unsigned int>& patch) override;
    RawImage<float> denoising(const RawImage<float>& src, int radius, float intensity, float luma, float lumaScale,
                              float chroma, float chromaScale) override;

    // 2-D convolution core: anchor (floor((kw - 1) / 2), floor((kh - 1) / 2)),
    // zero outside the source, result of the source size.
    RawImage<T> gaussianFilter(const RawImage<T>& src, const RawImage<T>& kernel);
    // The same convolution written into the source's own pixel block; returns a
    // copy of the source (sharing that block).
    RawImage<T> gaussianFilterInPlace(RawImage<T>& src, const RawImage<T>& kernel);
    // Normalised n x n Gaussian kernel; n odd and at least 3.
    RawImage<T> gaussianKernel(unsigned int kernelSize, T sigma);
    // Every border pixel takes its inner neighbour's value (corners the diagonal one).
    RawImage<T> replicateBorderInplace(RawImage<T>& image);

private:
    ICalculationStepsDelegate<T>* delegate;
};
