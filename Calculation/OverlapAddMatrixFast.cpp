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
#include "Calculation/OrderedSum.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Calculation/SolveTableCache.h"
#include "Calculation/TileJobPlanes.h"
#include "Platform/Blas.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;
using deconvolution::PoolSizes;
using deconvolution::registration;

// A new image of `block` holding the part of `image` that lies in the
// `extent` at (x0, y0) (clipped at the image's right and bottom edges) with
// its top-left corner at `at`, zeros elsewhere; each element written once.
template <typename T>
RawImage<T> layBlock(const RawImage<T>& image, std::uint64_t x0, std::uint64_t y0, const Size& extent,
                     const Size& block, const Size& at) {
    RawImage<T> laid(block);
    const bool inside = x0 < image.width() && y0 < image.height();
    const std::size_t columns = inside ? std::min<std::uint64_t>(extent.first, image.width() - x0) : 0;
    const std::size_t rows = inside ? std::min<std::uint64_t>(extent.second, image.height() - y0) : 0;
    const T* source = inside ? image.data() + y0 * image.width() + x0 : nullptr;
    platform::blas::copyIntoZeros(columns, rows, source, image.width(), laid.data(), block.first, block.second,
                                  at.first, at.second);
    return laid;
}

// spectrum = observed + spectrum * ratio, element by element, each product
// and sum rounded as the engines' complex scalar product and sum round them.
template <typename T>
void addScaled(std::size_t n, const Complex<T>* observed, Complex<T> ratio, Complex<T>* spectrum) {
    for (std::size_t i = 0; i < n; ++i) {
        const T re = spectrum[i].re, im = spectrum[i].im;
        const T scaledRe = re * ratio.re - im * ratio.im;
        const T scaledIm = re * ratio.im + im * ratio.re;
        spectrum[i].re = observed[i].re + scaledRe;
        spectrum[i].im = observed[i].im + scaledIm;
    }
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

    // The first estimate: the top-left N of the observation (the observation
    // itself when it has that size: the iterations only read it).
    SmartImage<T> x = y;
    if (y.getSize() != imageSize) {
        RawImage<T> first(imageSize);
        delegate->getPatchEngine()->copyRegionSingleChannel(first, Size(0, 0), y.image(), Size(0, 0), imageSize);
        x = SmartImage<T>(first);
    }

    // The w-step's own tiling of the observation.
    const Size grid = windows.getPatchesCount();
    const double overlap = grid == Size(1, 1) ? 0.0 : 0.1;
    const Size tile = Windows<T>::computePatchSize(y.getSize(), grid, overlap);
    const Size stride(tile.first - static_cast<unsigned int>(std::floor(tile.first * overlap)),
                      tile.second - static_cast<unsigned int>(std::floor(tile.second * overlap)));

    SolveTableCache<T> cache(fastSolveRange, fastSolveStep);
    const PoolSizes registered(registration<T>(tile), registration<T>(stride));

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
    ISolveEngine<T>* solve = delegate->getSolveEngine();

    // The kept parts of neighbouring blocks follow one another without gap or
    // overlap: a block's last column and row are dropped, and every block but
    // the first of its row (column) starts one pixel before the end of the
    // overlap with its predecessor. Each part lands where no other does, so
    // the jobs store their parts themselves, at once; an element of the
    // result is 0 + w, as adding the part to zeros forms it. What no part
    // covers (the last column and row at most) is 0.
    const Size overlapSize = tile - stride;
    const auto coveredSide = [](unsigned int side, unsigned int count, unsigned int step, unsigned int length) {
        if (count == 0 || length == 0) return 0u;
        const std::uint64_t end = std::uint64_t(count - 1) * step + length - 1;
        return static_cast<unsigned int>(std::min<std::uint64_t>(side, end));
    };
    const Size covered(coveredSide(imageSize.first, grid.first, stride.first, tile.first),
                       coveredSide(imageSize.second, grid.second, stride.second, tile.second));
    RawImage<T> result(imageSize);
    const std::size_t width = imageSize.first;
    T* out = result.data();
    for (unsigned int row = 0; row < imageSize.second; ++row) {
        const std::size_t from = row < covered.second ? covered.first : 0u;
        std::fill(out + row * width + from, out + (row + 1) * width, T(0));
    }

    auto producer = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        const RawImage<T> v = crop(x);
        const RawImage<T> wx = solve->solveWithTableCache(derivatives.computeDerivative(v, 0), beta, parameter, cache);
        const RawImage<T> wy = solve->solveWithTableCache(derivatives.computeDerivative(v, 1), beta, parameter, cache);
        const RawImage<T> b = derivatives.regularizationStep(wx, wy);
        if (b.getSize() != tile) refuse("Size mismatch", "fastDeconvolution: the w-step block must have the tile size");
        const Size skip(position.first == 0 ? 0u : lessOne(overlapSize.first),
                        position.second == 0 ? 0u : lessOne(overlapSize.second));
        const Size kept = b.getSize() - skip - 1u;
        if (kept.isEmpty()) return RawImage<T>();
        const std::uint64_t x0 = std::uint64_t(position.first) * stride.first + skip.first;
        const std::uint64_t y0 = std::uint64_t(position.second) * stride.second + skip.second;
        if (x0 >= imageSize.first || y0 >= imageSize.second) return RawImage<T>();
        const std::size_t columns = std::min<std::uint64_t>(kept.first, imageSize.first - x0);
        const std::size_t rows = std::min<std::uint64_t>(kept.second, imageSize.second - y0);
        for (std::size_t r = 0; r < rows; ++r) {
            const T* from = b.data() + (skip.second + r) * b.width() + skip.first;
            T* to = out + (y0 + r) * width + x0;
            for (std::size_t c = 0; c < columns; ++c) to[c] = from[c] + T(0);
        }
        return RawImage<T>();
    };
    auto consumer = [](const RawImage<T>&, const Size&) {};
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, tile, stride);
    return result;
}

template <typename T>
FastSpectra<T> OverlapAddMatrix<T>::fastDeconvolutionSpectra(const RawImage<T>& y, const Size& blockSize) const {
    using C = Complex<T>;
    const std::int64_t id = cacheId(fastFourierHigh, fastFourierTag);
    IFourierEngine<T>* fourier = delegate->getFourierEngine();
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
    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    const std::size_t n = half.area();
    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        // The patch laid straight into the zeros of the transform block (P + M - 1 fits in it).
        RawImage<Complex<T>> observed = fourier->forwardFFT(
            layBlock(y, std::uint64_t(position.first) * step.first, std::uint64_t(position.second) * step.second,
                     patch, blockSize, centre),
            blockSize);
        const RawImage<C> kernel = isConst ? spectra.kernel : cachedPsfSpectrum(position, id, blockSize);
        platform::vec::mulByConj(static_cast<std::ptrdiff_t>(n), observed.data(), kernel.data(), observed.data());
        spectra.observed[position.linearIndex(grid)] = observed;
        return RawImage<T>();
    };
    auto consumer = [](const RawImage<T>&, const Size&) {};
    const TileJobPlanes planes(fastPatchJobPlanes);
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
    return spectra;
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::fastDeconvolutionFourierPass(const FastSpectra<T>& spectra, const Size& blockSize,
                                                              T weight, T beta,
                                                              const SmartImage<Complex<T>>& gradientPower,
                                                              const SmartImage<T>& w) const {
    using C = Complex<T>;
    const std::int64_t id = cacheId(fastFourierHigh, fastFourierTag);
    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const Size grid = windows.getPatchesCount();
    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    const Size half(blockSize.first / 2 + 1, blockSize.second);
    const PoolSizes registered(registration<T>(blockSize), registration<C>(half));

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

    // The windowed patches are summed by the jobs that make them, each
    // element in the row-major order of the patches as one consumer would.
    RawImage<T> result = deconvolution::zeroedImage<T>(imageSize);
    OrderedSum<T> sum = deconvolution::patchSum(result, grid, patch, step);
    const std::size_t n = half.area();
    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        // The spectrum of the w-step's result under the patch's block.
        RawImage<C> numerator = fourier->forwardFFT(
            layBlock(wImage, std::uint64_t(position.first) * step.first, std::uint64_t(position.second) * step.second,
                     blockSize, blockSize, Size(0, 0)),
            blockSize);

        // (conj(K) Y + (beta / weight) W) / (|K|^2 + (beta / weight) Gp + 0.01 / weight)
        SmartImage<C> denominator = sharedDenominator;
        if (!isConst) {
            const SmartImage<C> kernel(cachedPsfSpectrum(position, id, blockSize));
            denominator = kernel * kernel.conjugate();
            denominator += penalty;
        }
        addScaled(n, spectra.observed[position.linearIndex(grid)].data(), ratio, numerator.data());
        platform::vec::div(static_cast<std::ptrdiff_t>(n), numerator.data(), denominator.image().data(),
                           numerator.data());

        // The patch-sized corner of the inverse, windowed in place.
        RawImage<T> estimate = fourier->backwardFFT(numerator, blockSize);
        const RawImage<T> window = windows.getWindow(position);
        if (!regionInside(Size(0, 0), window.getSize(), patch) || !window.holdsPlane())
            refuse("Size mismatch", "multiply: size of values must be the same");
        for (unsigned int j = 0; j < window.height(); ++j) {
            T* row = estimate.data() + static_cast<std::size_t>(j) * blockSize.first;
            platform::vec::mul(window.width(), row, window.data() + static_cast<std::size_t>(j) * window.width(), row);
        }
        sum.add(estimate, position);
        return RawImage<T>();
    };
    auto consumer = [](const RawImage<T>&, const Size&) {};
    const TileJobPlanes planes(fastPatchJobPlanes);
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
    return result;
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
