// Fast deconvolution on the overlap-add operator (slot 5): half-quadratic
// splitting with a |u|^alpha prior on the x and y derivatives of the estimate.
// Each iteration is a w-step (the per-pixel minimiser of |u|^alpha +
// (beta / 2) (u - v)^2 over the derivatives v of the estimate, read from the
// solve engine's tables) and an x-step (a closed-form quotient per patch of the
// operator's windows in the Fourier domain); beta grows by 2 sqrt(2) from 1
// while it stays below 256, six iterations in all.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "Calculation/BorderWeights.h"
#include "Calculation/DeconvolutionSupport.h"
#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/ISolveEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Calculation/SolveTableCache.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;
using deconvolution::PoolSizes;
using deconvolution::registration;

// A copy of a spectrum in a block of its own.
template <typename C>
RawImage<C> copyOf(const RawImage<C>& spectrum) {
    RawImage<C> copy(spectrum.getSize(), spectrum.getChannels());
    std::copy(spectrum.data(), spectrum.data() + spectrum.numberOfElements(), copy.data());
    return copy;
}

// v - 1 for a size member, refused like every negative size.
unsigned int lessOne(unsigned int v) {
    if (v == 0) refuse("Size overflow", "Size cannot be negative");
    return v - 1;
}

}  // namespace

template <typename T>
std::vector<T> OverlapAddMatrix<T>::fastDeconvolutionBetas() {
    // The float factor is the float nearest 2 sqrt(2); each product is formed
    // in double and rounded once to T; the bound is compared in double.
    const T factor = std::is_same_v<T, float> ? T(2.8284270763397217) : T(2.8284271247461903);
    std::vector<T> betas;
    for (T beta = T(1); static_cast<double>(beta) < 256.0;
         beta = static_cast<T>(static_cast<double>(beta) * static_cast<double>(factor)))
        betas.push_back(beta);
    return betas;
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::fastDeconvolution(const RawImage<T>& image, bool progressSwitch, T weight,
                                                   T parameter) {
    if (shape != shapeValid && shape != shapeSame)
        refuse("Incorrect parameters", "fastDeconvolution: specified shape is not supported",
                     static_cast<unsigned int>(shape));
    if (psfSize.first % 2 == 0 && psfSize.second % 2 == 0)
        refuse("Incorrect parameters", "fastDeconvolution: psfSize must be odd", 0);
    // beta / weight and 0.01 / weight must be finite positive numbers.
    if (!(weight > T(0)) || !std::isfinite(weight))
        refuse("Incorrect parameters", "fastDeconvolution: weight must be a finite number greater than 0", 0);
    deconvolution::requireDeconvolvable(*this, image, "fastDeconvolution");

    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const Size patch = windows.getPatchSize();
    const Size block = fourier->optimalFFTSize(patch + psfSize - 1u);
    const SmartImage<Complex<T>> gradientPower = derivatives.computeGradients(block);

    // The observation: for the valid shape extended to the image size by
    // replicated borders ((M - 1) / 2 before) and tapered at its border, so
    // that the x-step's placement at floor(M / 2) lines it up with the estimate.
    SmartImage<T> y(image);
    if (shape == shapeValid) {
        RawImage<T> padded = y.padReplicate(psfSize - 1u, 0).image();
        y = SmartImage<T>(createBorderWeights(delegate, padded, psfSize, 1));
    }

    // The first estimate: the top-left N of the observation.
    RawImage<T> first(imageSize);
    delegate->getPatchEngine()->copyRegionSingleChannel(first, Size(0, 0), y.image(), Size(0, 0), imageSize);
    SmartImage<T> x(first);

    // The w-step's own tiling of the observation.
    const Size grid = windows.getPatchesCount();
    const double overlap = grid == Size(1, 1) ? 0.0 : 0.1;
    const Size tile = Windows<T>::computePatchSize(y.getSize(), grid, overlap);
    const Size stride(tile.first - static_cast<unsigned int>(std::floor(tile.first * overlap)),
                      tile.second - static_cast<unsigned int>(std::floor(tile.second * overlap)));

    SolveTableCache<T> cache(fastSolveRange, fastSolveStep);
    const Size coefficients((cache.samples.width() * cache.samples.height() - 1u) * 2u, 1u);
    const PoolSizes registered(registration<T>(tile), registration<T>(coefficients), registration<T>(stride));

    // What no iteration changes, transformed once for the call.
    const FastSpectra<T> spectra = fastDeconvolutionSpectra(y.image(), block);
    for (const T beta : fastDeconvolutionBetas()) {
        const SmartImage<T> w(fastDeconvolutionGradientPass(x.image(), beta, parameter, cache, stride, grid, tile));
        x = SmartImage<T>(fastDeconvolutionFourierPass(spectra, block, weight, beta, gradientPower, w));
        progressreports::pollCancel(progress, progressSwitch);
    }

    x.threshold(T(0), 1);
    return x.image();
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::fastDeconvolutionGradientPass(const RawImage<T>& x, T beta, T parameter,
                                                               SolveTableCache<T>& cache, const Size& stride,
                                                               const Size& grid, const Size& tile) const {
    SmartImage<T> accumulator(imageSize, T(0));
    ISolveEngine<T>* solve = delegate->getSolveEngine();
    IPatchEngine<T>* patches = delegate->getPatchEngine();

    auto producer = [&](const Size&, TileCropper<T> crop) -> RawImage<T> {
        const RawImage<T> v = crop(x);
        const RawImage<T> wx = solve->solveWithTableCache(derivatives.computeDerivative(v, 0), beta, parameter, cache);
        const RawImage<T> wy = solve->solveWithTableCache(derivatives.computeDerivative(v, 1), beta, parameter, cache);
        return derivatives.regularizationStep(wx, wy);
    };
    // The kept parts of neighbouring blocks follow one another without gap or
    // overlap: a block's last column and row are dropped, and every block but
    // the first of its row (column) starts one pixel before the end of the
    // overlap with its predecessor.
    auto consumer = [&](const RawImage<T>& b, const Size& position) {
        const Size overlapSize = b.getSize() - stride;
        const Size skip(position.first == 0 ? 0u : lessOne(overlapSize.first),
                        position.second == 0 ? 0u : lessOne(overlapSize.second));
        const Size kept = b.getSize() - skip - 1u;
        if (kept.isEmpty()) return;
        RawImage<T> part(kept);
        patches->copyRegionSingleChannel(part, Size(0, 0), b, skip, kept);
        accumulator.addPatch(Size(position.first * stride.first + skip.first,
                                  position.second * stride.second + skip.second),
                             SmartImage<T>(part));
    };
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, tile, stride);
    return accumulator.image();
}

template <typename T>
FastSpectra<T> OverlapAddMatrix<T>::fastDeconvolutionSpectra(const RawImage<T>& y, const Size& blockSize) const {
    using C = Complex<T>;
    const std::int64_t id = cacheId(fastFourierHigh, fastFourierTag);
    const Size grid = windows.getPatchesCount();
    const Size centre = shape2offset(shapeSame);
    // The spectra come from the pool, as the blocks of the iterations' patch
    // jobs do: a second call of the same size (the next colour channel of the
    // final deconvolution) takes them from the blocks that the first one
    // left, instead of mapping as many again beside them.
    const Size half(blockSize.first / 2 + 1, blockSize.second);
    const PoolSizes registered(registration<T>(blockSize), registration<C>(half));
    FastSpectra<T> spectra;
    spectra.observed.resize(static_cast<std::size_t>(grid.first) * grid.second);
    // One PSF serves every patch of a constant operator: its spectrum is made once.
    if (isConst) spectra.kernel = cachedPsfSpectrum(Size(0, 0), id, blockSize);
    auto producer = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        const SmartImage<T> yp(crop(y));
        // Laid straight into the zeros of the transform block (P + M - 1 fits in it).
        const SmartImage<C> observed = yp.padImage(blockSize, centre).fft(blockSize);
        const SmartImage<C> kernel(isConst ? spectra.kernel : cachedPsfSpectrum(position, id, blockSize));
        spectra.observed[position.linearIndex(grid)] = (observed * kernel.conjugate()).image();
        return RawImage<T>();
    };
    auto consumer = [](const RawImage<T>&, const Size&) {};
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, windows.getPatchSize(), windows.getOffset());
    return spectra;
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::fastDeconvolutionFourierPass(const FastSpectra<T>& spectra, const Size& blockSize,
                                                              T weight, T beta,
                                                              const SmartImage<Complex<T>>& gradientPower,
                                                              const SmartImage<T>& w) const {
    using C = Complex<T>;
    const std::int64_t id = cacheId(fastFourierHigh, fastFourierTag);
    IParallelEngine<T>* parallel = delegate->getParallelEngine();
    const Size grid = windows.getPatchesCount();
    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    const Size half(blockSize.first / 2 + 1, blockSize.second);
    const PoolSizes registered(registration<T>(blockSize), registration<T>(patch), registration<C>(half));

    const C ratio{static_cast<T>(static_cast<double>(beta) / static_cast<double>(weight)), T(0)};
    const C ridge{static_cast<T>(0.01 / static_cast<double>(weight)), T(0)};
    const RawImage<T> wImage = w.image();

    // (beta / weight) Gp + 0.01 / weight is the same for every patch; so is
    // the whole denominator of a constant operator.
    SmartImage<C> penalty = gradientPower * ratio;
    penalty += ridge;
    SmartImage<C> sharedDenominator;
    if (isConst) {
        const SmartImage<C> kernel(spectra.kernel);
        sharedDenominator = kernel * kernel.conjugate();
        sharedDenominator += penalty;
    }

    SmartImage<T> accumulator(imageSize, T(0));
    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        RawImage<T> scratch(blockSize, T(0));
        const SmartImage<C> auxiliary = SmartImage<T>(parallel->cutTile(wImage, scratch, position, blockSize, step))
                                            .fft(blockSize);

        // (conj(K) Y + (beta / weight) W) / (|K|^2 + (beta / weight) Gp + 0.01 / weight)
        SmartImage<C> denominator = sharedDenominator;
        if (!isConst) {
            const SmartImage<C> kernel(cachedPsfSpectrum(position, id, blockSize));
            denominator = kernel * kernel.conjugate();
            denominator += penalty;
        }
        SmartImage<C> numerator(copyOf(spectra.observed[position.linearIndex(grid)]));
        numerator += auxiliary * ratio;
        numerator /= denominator;

        SmartImage<T> result = numerator.ifft(blockSize).cutImage(patch);
        result *= SmartImage<T>(windows.getWindow(position));
        return result.image();
    };
    auto consumer = [&](const RawImage<T>& xp, const Size& position) {
        accumulator.addPatch(Size(position.first * step.first, position.second * step.second), SmartImage<T>(xp));
    };
    parallel->runParallel(producer, consumer, grid, patch, step);
    return accumulator.image();
}

#define DRAVIK_INSTANTIATE(T)                                                                                     \
    template RawImage<T> OverlapAddMatrix<T>::fastDeconvolution(const RawImage<T>&, bool, T, T);                  \
    template std::vector<T> OverlapAddMatrix<T>::fastDeconvolutionBetas();                                        \
    template RawImage<T> OverlapAddMatrix<T>::fastDeconvolutionGradientPass(                                      \
        const RawImage<T>&, T, T, SolveTableCache<T>&, const Size&, const Size&, const Size&) const;              \
    template FastSpectra<T> OverlapAddMatrix<T>::fastDeconvolutionSpectra(const RawImage<T>&, const Size&) const; \
    template RawImage<T> OverlapAddMatrix<T>::fastDeconvolutionFourierPass(                                       \
        const FastSpectra<T>&, const Size&, T, T, const SmartImage<Complex<T>>&, const SmartImage<T>&) const;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
