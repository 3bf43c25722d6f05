// Regularised deconvolution on the overlap-add operator (slot 4): one pass of a
// regularised inverse filter per patch, the windowed results overlap-added.
#include <cmath>
#include <string>

#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/DeconvolutionSupport.h"
#include "Calculation/OrderedSum.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> OverlapAddMatrix<T>::regularizedDeconvolution(const RawImage<T>& image, const RawImage<T>& priorX,
                                                          const RawImage<T>& priorY, bool progressSwitch, T weight,
                                                          T parameter, bool useGradientPrior) {
    using C = Complex<T>;
    deconvolution::requireDeconvolvable(*this, image, "regularizedDeconvolution");
    // Without the gradient penalty the denominator is |K|^2 + parameter, which
    // vanishes wherever K does unless the parameter is positive.
    if (!(weight > T(0)) && !(parameter > T(0)))
        refuse("Incorrect parameters", "regularizedDeconvolution: weight or parameter must be greater than 0");
    if (std::isnan(parameter))
        refuse("Incorrect parameters", "regularizedDeconvolution: parameter must be a number", 0);
    const bool priorSolve = useGradientPrior && weight > T(0);
    // The priors are gradients of the result, so they have the operator's image
    // size; under the valid shape the image to deconvolve is the smaller one.
    if (priorSolve && (priorX.getSize() != imageSize || priorY.getSize() != imageSize || !priorX.holdsPlane() ||
                       !priorY.holdsPlane()))
        refuse("Incorrect parameters",
               "regularizedDeconvolution: gradient priors must have the operator's image size", 0);

    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const Size patch = windows.getPatchSize();
    const Size fftSize = fourier->optimalFFTSize(patch + psfSize - 1u);

    const SmartImage<C> dx = derivatives.derivativeSpectrum(fftSize, 0, weight);
    const SmartImage<C> dy = derivatives.derivativeSpectrum(fftSize, 1, weight);
    const SmartImage<C> gradient = derivatives.gradientDenominator(dx, dy, weight, parameter);

    const std::int64_t id = cacheId(regularizedHigh, regularizedTag);

    progressreports::pollCancel(progress, progressSwitch);

    // |K|^2 plus the regulariser's term of the solve.
    auto denominatorOf = [&](const SmartImage<C>& kernel) {
        SmartImage<C> denominator = kernel * kernel.conjugate();
        if (weight > T(0))
            denominator += gradient;
        else
            denominator += C{parameter, T(0)};
        return denominator;
    };
    // One PSF serves every patch of a constant operator: its spectrum and the
    // denominator are made once.
    SmartImage<C> sharedKernel, sharedDenominator;
    if (isConst) {
        sharedKernel = SmartImage<C>(cachedPsfSpectrum(Size(0, 0), id, fftSize));
        sharedDenominator = denominatorOf(sharedKernel);
    }

    const Size grid = windows.getPatchesCount();
    const Size step = windows.getOffset();
    // The windowed patches are summed by the jobs that make them, each
    // element in the row-major order of the patches as one consumer would.
    SmartImage<T> accumulator(deconvolution::zeroedImage<T>(imageSize));
    RawImage<T> sums = accumulator.image();
    OrderedSum<T> sum = deconvolution::patchSum(sums, grid, patch, step);
    auto job = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        // Each tile-sized plane goes as soon as the next step has read it: a
        // job of a large tile holds about half the planes it would otherwise.
        const SmartImage<T> root = SmartImage<T>(windows.getWindow(position)).sqrt();
        const SmartImage<C> kernel = isConst ? sharedKernel : SmartImage<C>(cachedPsfSpectrum(position, id, fftSize));
        Size tileSize;
        SmartImage<C> numerator;
        {
            SmartImage<T> tile(crop(image));
            tile *= root;
            tileSize = tile.getSize();
            // Laid at the shape's offset straight into the zeros of the transform
            // block, which holds the working size tile + M - 1.
            const SmartImage<C> observed = tile.padImage(fftSize, shape2offset(shape)).fft(fftSize);
            numerator = observed * kernel.conjugate();
        }
        if (priorSolve) {
            // Zero-weight patches contribute nothing to the prior solve.
            if (skipsCell(position.linearIndex(grid))) return delegate->getMiscEngine()->createFilled(patch, T(0));
            SmartImage<C> prior;
            {
                const SmartImage<C> gx =
                    SmartImage<T>(crop(priorX)).padImage(tileSize + Size(1, 0), Size(1, 0)).fft(fftSize);
                prior = gx * dx.conjugate();
            }
            {
                const SmartImage<C> gy =
                    SmartImage<T>(crop(priorY)).padImage(tileSize + Size(0, 1), Size(0, 1)).fft(fftSize);
                prior += gy * dy.conjugate();
            }
            prior *= C{weight, T(0)};
            numerator += prior;
        }
        const SmartImage<C> denominator = isConst ? sharedDenominator : denominatorOf(kernel);
        numerator /= denominator;

        SmartImage<T> result = numerator.ifft(fftSize).cutImage(patch);
        result *= root;
        return result.image();
    };
    auto producer = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        sum.add(job(position, crop), position);
        return RawImage<T>();
    };
    auto consumer = [](const RawImage<T>&, const Size&) {};
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);

    accumulator.threshold(T(0), 1);
    return accumulator.image();
}

#define DRAVIK_INSTANTIATE(T)                                                                                  \
    template RawImage<T> OverlapAddMatrix<T>::regularizedDeconvolution(const RawImage<T>&, const RawImage<T>&, \
                                                                       const RawImage<T>&, bool, T, T, bool);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
