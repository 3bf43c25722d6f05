// The image-based products (slots 1 and 2) and the saturation blend over the
// PSF autocorrelations (slot 7) of OverlapAddMatrix.
#include <cstddef>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Types/Status.h"

namespace {

// Runs per-cell work through the parallel engine: a producer makes one block for a grid cell and a
// consumer places it. With an image stored in the operator, the forward product convolves each
// windowed tile with that cell's PSF and sums the blocks, while the transposed product correlates
// a given image with the same tiles and returns one PSF-sized cell each. Both get their tile
// spectra through one cached helper. The blend first builds normalised autocorrelations, spreads
// the saturated pixels with them through a temporary operator, and only then mixes the input with
// its own product.
[[noreturn]] void refuseCall(const char* message) { refuse("Incorrect parameter", message, 0); }

}  // namespace

// The spectrum at `block` of the windowed tile of the stored image at
// `position`, looked up in the complex-image cache under `id` first and
// offered to it when computed.
template <typename T>
static RawImage<Complex<T>> storedTileSpectrum(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& stored,
                                               const Windows<T>& windows, const GeneralSize<unsigned int>& position,
                                               const GeneralSize<unsigned int>& block, std::int64_t id,
                                               const TileCropper<T>& crop) {
    ICacheEngine<T>* cache = delegate->getCacheEngine();
    // The lookup passes just the position and the id, so the id has to tell apart whatever else
    // shapes the spectrum: the stored image, the windows and the block size.
    if (cache->isInCache(position, id)) return cache->getFromCache(position, id);
    RawImage<T> tile = crop(stored);
    // The window goes on before the transform, so the cached spectrum already contains it and a
    // hit skips the crop, the weighting and the FFT alike.
    delegate->getMathEngine()->multiply(tile, windows.getWindow(position));
    RawImage<Complex<T>> spectrum = delegate->getFourierEngine()->forwardFFT(tile, block);
    cache->addToCache(spectrum, position, id);
    return spectrum;
}

// ===== slot 1 =========================================================================

template <typename T>
RawImage<T> OverlapAddMatrix<T>::mtimes(const BatchImage<T>& psfs) {
    const Size grid = windows.getPatchesCount();
    if (image.isEmpty()) refuseCall("mtimes: Olamat object expects image as second parameter");
    // The producer uses one position both for the tile and for psfs.at, so the two grids have to
    // agree cell for cell.
    if (grid != psfs.size) refuseCall("mtimes: Sizes of source object and PSF array must be the same");
    if (transposed) refuseCall("mtimes: PSF Array cannot by transposed");
    requirePsfPerCell(psfs, grid, psfSize, "mtimes");
    requireWeightPerCell(patchWeights, skipZeroWeight, grid, "mtimes");

    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    // Room for the full linear convolution: a 64-pixel tile and a 9-pixel PSF reach index 63 + 8 =
    // 71, so a 72-pixel block keeps the circular FFT product from wrapping round.
    const Size block = patch + psfSize - 1u;
    const Size offset = outputOffset();
    RawImage<T> result(outputSize(), 1, true);
    const std::int64_t id = cacheId(psfProductHigh, psfProductTag);
    ICalculationStepsDelegate<T>* bundle = delegate;

    auto producer = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        // A skipped cell still returns a block of the usual size, so the consumer needs no special
        // case; adding zeros changes nothing and both transforms are saved.
        if (skipsCell(position.linearIndex(grid))) return bundle->getMiscEngine()->createFilled(block, T(0));
        const RawImage<Complex<T>> tileSpectrum =
            storedTileSpectrum(bundle, image, windows, position, block, id, crop);
        RawImage<Complex<T>> spectrum = bundle->getFourierEngine()->forwardFFT(psfs.at(position), block);
        // The product overwrites the PSF spectrum, which belongs to this job alone; the tile
        // spectrum may have come from the cache and is only read.
        bundle->getMathEngine()->multiply(spectrum, tileSpectrum);
        return bundle->getFourierEngine()->backwardFFT(spectrum, block);
    };
    auto consumer = [&](const RawImage<T>& cell, const Size& position) {
        // Neighbouring blocks overlap and are summed here without a lock, which relies on the
        // engine not running this consumer for two cells at once. With a step of 48, cell (2, 1)
        // is placed from (96, 48), with the shape's offset passed alongside.
        bundle->getPatchEngine()->addPatchToImage(result, position.first * step.first, position.second * step.second,
                                                  cell, offset);
    };
    bundle->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
    return result;
}

// ===== slot 2 =========================================================================

template <typename T>
BatchImage<T> OverlapAddMatrix<T>::mtimesTransposed(const RawImage<T>& x) {
    if (!transposed) refuseCall("mtimes: This method can be called only for transposed olamat");
    if (image.isEmpty()) refuseCall("mtimes: This method can be called only for olamat based on PSF array");
    const Size grid = windows.getPatchesCount();
    requireWeightPerCell(patchWeights, skipZeroWeight, grid, "mtimesTransposed");

    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    const Size block = patch + psfSize - 1u;
    // One slot per cell, filled by linear index, so the order in which jobs finish does not affect
    // the result. The cast widens the count before the multiplication.
    std::vector<RawImage<T>> cells(static_cast<std::size_t>(grid.first) * grid.second);
    const std::int64_t id = cacheId(correlationHigh, correlationTag);
    ICalculationStepsDelegate<T>* bundle = delegate;

    auto producer = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        if (skipsCell(position.linearIndex(grid))) return bundle->getMiscEngine()->createFilled(psfSize, T(0));
        const RawImage<T> tile = crop(x);
        // The tile of x is brought to the size and offset that the shape dictates, so that its
        // samples line up with the full convolution that the forward product forms in the same
        // block.
        const RawImage<T> padded = bundle->getResizeEngine()->padImage(
            tile, shape2size(tile.getSize(), shape, psfSize), shape2offset(shape));
        RawImage<Complex<T>> spectrum = bundle->getFourierEngine()->forwardFFT(padded, block);
        const RawImage<Complex<T>> tileSpectrum =
            storedTileSpectrum(bundle, image, windows, position, block, id, crop);
        // Conjugating one factor turns the product into a correlation: after the inverse
        // transform, element k holds the match between the stored tile and x at shift k.
        bundle->getMathEngine()->multiplyConjugated(spectrum, tileSpectrum);
        const RawImage<T> correlation = bundle->getFourierEngine()->backwardFFT(spectrum, block);
        // Just the shifts that a PSF can have are kept, 0 to 8 for a 9-pixel PSF, and they start
        // at the block's corner.
        return bundle->getResizeEngine()->cutImage(correlation, psfSize, Size(0, 0));
    };
    auto consumer = [&](const RawImage<T>& cell, const Size& position) {
        cells[position.linearIndex(grid)] = cell;
    };
    bundle->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
    return BatchImage<T>(grid, std::move(cells));
}

// ===== slot 7 =========================================================================

template <typename T>
RawImage<T> OverlapAddMatrix<T>::autocorrelationProduct(const RawImage<T>& x) {
    // The blend is element-wise between x, its product and the spread mask:
    // all three have one size only for the same shape and an image of size N.
    if (shape != shapeSame)
        refuse("Incorrect parameters", "autocorrelationProduct: operator must have the same shape", 0);
    if (x.getSize() != imageSize)
        refuse("Incorrect parameters", "autocorrelationProduct: image must have the operator's image size", 0);
    if (!x.isEmpty() && x.getChannels() != 1)
        refuse("Incorrect parameters", "autocorrelationProduct: image must have one channel", 0);
    requirePsfPerCell(psfArray, windows.getPatchesCount(), psfSize, "autocorrelationProduct");
    requireWeightPerCell(patchWeights, skipZeroWeight, windows.getPatchesCount(), "autocorrelationProduct");

    // The normalised, centred autocorrelation of every cell's PSF.
    const Size grid = psfArray.size;
    std::vector<RawImage<T>> correlations(static_cast<std::size_t>(grid.first) * grid.second);
    const std::int64_t id = cacheId(autocorrelationHigh, autocorrelationTag);
    ICalculationStepsDelegate<T>* bundle = delegate;
    // A constant operator's cells share one autocorrelation image, so that the
    // spreading product below transforms it once instead of once per cell and
    // holds one spectrum of it, not one per cell.
    RawImage<T> shared;
    auto producer = [&](const Size& position) -> RawImage<T> {
        const RawImage<T>& psf = psfArray.at(position);
        // Two copies of a 9-pixel PSF overlap at shifts -8 to 8, hence 2 * 9 - 1 = 17 elements,
        // enough for the transform not to wrap.
        const Size lags = psf.getSize() * 2 - 1u;
        // This test has to stay ahead of the shared image, or a skipped cell of a constant
        // operator would receive the common autocorrelation instead of zeros.
        if (skipsCell(position.linearIndex(windows.getPatchesCount())))
            return bundle->getMiscEngine()->createFilled(lags, T(0));
        if (isConst && !shared.isEmpty()) return shared;
        // A constant operator files its one image under (0, 0) whichever cell computes it, so a
        // later call finds it even when cell (0, 0) itself is skipped.
        const Size key = isConst ? Size(0, 0) : position;
        ICacheEngine<T>* cache = bundle->getCacheEngine();
        if (cache->isRealInCache(key, id)) {
            const RawImage<T> hit = cache->getRealFromCache(key, id);
            if (isConst) shared = hit;
            return hit;
        }

        IFourierEngine<T>* fourier = bundle->getFourierEngine();
        const RawImage<Complex<T>> spectrum = fourier->forwardFFT(psf, lags);
        const RawImage<Complex<T>> power = bundle->getMathEngine()->multiplyConjugated(spectrum, spectrum);
        // The inverse leaves shift 0 at index 0 and negative shifts at the far end. Rotating by 8
        // in the 17-element case moves shift 0 to the centre, index 8, and shift -1 from index 16
        // to 7.
        RawImage<T> correlation = bundle->getMiscEngine()->circShift(fourier->backwardFFT(power, lags),
                                                                     psf.getSize() - 1u);
        // A PSF that is zero everywhere has no lag to normalise by: it spreads nothing.
        const T peak = bundle->getSortEngine()->maxAbs(correlation);
        // Scaling sets the peak to 1: a row 0.25, 0.5, 0.25 has autocorrelation 0.0625, 0.25,
        // 0.375, 0.25, 0.0625, which becomes about 0.17, 0.67, 1, 0.67, 0.17.
        if (peak != T(0))
            bundle->getMathEngine()->multiply(correlation, static_cast<T>(1.0 / static_cast<double>(peak)));
        else
            correlation = bundle->getMiscEngine()->createFilled(lags, T(0));
        cache->addToCache(correlation, key, id);
        if (isConst) shared = correlation;
        return correlation;
    };
    auto consumer = [&](const RawImage<T>& cell, const Size& position) {
        correlations[position.linearIndex(grid)] = cell;
    };
    // The cells run one after another because the producer reads and writes the shared image
    // without a lock; the first cell not skipped fills it for those that follow.
    bundle->getParallelEngine()->runSequential(producer, consumer, grid);
    const BatchImage<T> spread(grid, std::move(correlations));

    // The saturated pixels, spread by the autocorrelations and clipped at 1.
    // The spread mask is made before the product of x, so that neither
    // product runs beside the other's image-sized planes.
    RawImage<T> mask;
    {
        // The enclosing braces free this operator and the thresholded copy before the product of x
        // begins.
        OverlapAddMatrix<T> spreading(delegate, spread, shape, windowFunction, windows, progress, RawImage<T>(),
                                      false);
        const RawImage<T> saturated = bundle->getMaskEngine()->thresholdByValueCopy(x, T(1), 4);
        mask = spreading.mtimes(saturated);
    }
    // Contributions of nearby saturated pixels add up, for example 1 + 0.67 = 1.67. Unclipped, the
    // weight 1 - mask below would turn negative, so this must come before the blend.
    bundle->getMaskEngine()->threshold(mask, mask, T(1), 0, T(1));
    const RawImage<T> blurred = mtimes(x);

    // (1 - mask) * x + mask * blurred, in that order of operations.
    RawImage<T> result(x.getSize());
    const std::size_t n = x.planeSize();
    const T* px = x.data();
    const T* pm = mask.data();
    const T* pb = blurred.data();
    T* pr = result.data();
    for (std::size_t i = 0; i < n; ++i) {
        // With x = 0.8, mask = 0.25 and blurred = 0.4 the result is 0.6 + 0.1 = 0.7. A mask of 0
        // keeps x and a mask of 1 takes the blurred value.
        const T keep = (T(1) - pm[i]) * px[i];
        const T spreadPart = pb[i] * pm[i];
        pr[i] = keep + spreadPart;
    }
    return result;
}

// The member templates are defined in this source file, so other sources can link only to the
// precisions instantiated here; a further product defined above needs its own line in the macro.
#define DRAVIK_IMAGE_PRODUCTS(T)                                                 \
    template RawImage<T> OverlapAddMatrix<T>::mtimes(const BatchImage<T>&);      \
    template BatchImage<T> OverlapAddMatrix<T>::mtimesTransposed(const RawImage<T>&); \
    template RawImage<T> OverlapAddMatrix<T>::autocorrelationProduct(const RawImage<T>&);
DRAVIK_IMAGE_PRODUCTS(float)
DRAVIK_IMAGE_PRODUCTS(double)
