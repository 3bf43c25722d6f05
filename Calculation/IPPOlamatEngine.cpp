#include "Calculation/IPPOlamatEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/OrderedSum.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Work units (see platform::partsFor) of one element of a copy or scaling
// pass: bound by memory, and a page touched for the first time faults.
constexpr double elementWork = 4.0;

// Registers the block, patch and half-spectrum sizes of one product with the
// memory pools and unregisters them (half spectrum, patch, block) when it
// goes, on every exit of the product: return, failure or cancellation. A size
// that is registered already when the product starts (by a caller that keeps
// its blocks pooled over many products) is left as it is: unregistering it
// would remove the caller's registration too.
template <typename T>
class PoolRegistration {
public:
    PoolRegistration(const Size& block, const Size& patch, const Size& half)
        : block(claim<T>(block)), patch(claim<T>(patch)), half(claim<Complex<T>>(half)) {}
    PoolRegistration(const PoolRegistration&) = delete;
    PoolRegistration& operator=(const PoolRegistration&) = delete;
    ~PoolRegistration() {
        if (half) MemoryPool<Complex<T>>::unregisterSize(*half);
        if (patch) MemoryPool<T>::unregisterSize(*patch);
        if (block) MemoryPool<T>::unregisterSize(*block);
    }

private:
    template <typename E>
    static std::optional<Size> claim(const Size& size) {
        if (MemoryPool<E>::isRegistered(size)) return std::nullopt;
        MemoryPool<E>::registerSize(size);
        return size;
    }

    std::optional<Size> block, patch, half;
};

// The PSF spectra of one product, scaled for the inverse transform. A spectrum is looked up in the cache under
// (id, cell) first; on a miss it is computed once per distinct PSF block of
// the product (callers that replicate one kernel over the grid share its
// block, so one transform serves every cell) and offered to the cache. Once
// every cell of a block has called `done`, the product lets its spectrum go,
// so that a grid of distinct kernels holds the spectra of the cells in work
// only, not one per cell until the product ends.
template <typename T>
class PsfSpectra {
public:
    PsfSpectra(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfs, const Size& blockSize,
               unsigned int cacheId)
        : fourier(delegate->getFourierEngine()), cache(delegate->getCacheEngine()), psfs(psfs), blockSize(blockSize),
          id(static_cast<std::int64_t>(static_cast<std::uint64_t>(cacheId))) {
        for (unsigned int y = 0; y < psfs.size.second; ++y)
            for (unsigned int x = 0; x < psfs.size.first; ++x) ++entryOf(Size(x, y))->cells;
    }

    RawImage<Complex<T>> of(const Size& position) {
        if (cache->isInCache(position, id)) return cache->getFromCache(position, id);
        const std::shared_ptr<Entry> entry = entryOf(position);
        {
            std::lock_guard<std::mutex> lock(entry->mutex);
            if (entry->spectrum.isEmpty()) entry->spectrum = scaledSpectrum(psfs.at(position));
        }
        cache->addToCache(entry->spectrum, position, id);
        return entry->spectrum;
    }

    // The cell at `position` has used its spectrum.
    void done(const Size& position) {
        const std::shared_ptr<Entry> entry = entryOf(position);
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (entry->cells > 0 && --entry->cells == 0) entry->spectrum = RawImage<Complex<T>>();
    }

private:
    // The PSF's spectrum at the block size times 1 / (block area), the scale
    // of the inverse transform (computed in double, rounded once to T), so that
    // the products' inverse transforms run unscaled on their own spectra.
    RawImage<Complex<T>> scaledSpectrum(const RawImage<T>& psf) const {
        RawImage<Complex<T>> spectrum = fourier->forwardFFT(psf, blockSize);
        const T scale = static_cast<T>(1.0 / static_cast<double>(static_cast<std::size_t>(blockSize.first) *
                                                                 blockSize.second));
        Complex<T>* e = spectrum.data();
        platform::parallelFor(spectrum.planeSize(), elementWork, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                e[i].re *= scale;
                e[i].im *= scale;
            }
        });
        return spectrum;
    }

    struct Entry {
        std::mutex mutex;
        RawImage<Complex<T>> spectrum;
        unsigned int cells = 0;  // the cells of the grid whose PSF is this block, less those done
    };
    struct Key {
        const T* block;
        Size size;
        bool operator<(const Key& o) const {
            if (block != o.block) return std::less<const T*>()(block, o.block);
            return size < o.size;
        }
    };

    IFourierEngine<T>* fourier;
    ICacheEngine<T>* cache;
    const BatchImage<T>& psfs;
    Size blockSize;
    std::int64_t id;
    std::shared_ptr<Entry> entryOf(const Size& position) {
        const RawImage<T>& psf = psfs.at(position);
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<Entry>& slot = entries[Key{psf.data(), psf.getSize()}];
        if (!slot) slot = std::make_shared<Entry>();
        return slot;
    }

    std::mutex mutex;
    std::map<Key, std::shared_ptr<Entry>> entries;
};

// The number of elements of a tile axis of `length` starting at `origin` (64
// bits, never wraps) that lie inside an image side: 0 for an origin beyond it.
inline unsigned int insideCount(std::uint64_t origin, unsigned int length, unsigned int side) {
    if (origin >= side) return 0;
    const std::uint64_t room = side - origin;
    return static_cast<unsigned int>(std::min<std::uint64_t>(length, room));
}

// The sizes of one product, after its arguments are checked: the grid, patch
// size and step of the windows, the support P + M - 1 of one cell's full
// convolution, the FFT-friendly block at or above it and its half spectrum.
struct Geometry {
    Size grid, patch, step, linear, block, half;

    template <typename T>
    Geometry(IFourierEngine<T>* fourier, const RawImage<T>& source, const BatchImage<T>& psfs, const Size& psfSize,
             const IWindows<T>& windows, const RawImage<T>& weights, bool skipZeroWeight, const char* operation)
        : grid(windows.getPatchesCount()), patch(windows.getPatchSize()), step(windows.getOffset()) {
        // An empty PSF size would make the blocks narrower than the patches laid into them.
        if (psfSize.isEmpty()) refuse("Incorrect parameters", std::string(operation) + ": PSF size cannot be empty");
        OverlapAddMatrix<T>::requirePsfPerCell(psfs, grid, psfSize, operation);
        OverlapAddMatrix<T>::requireWeightPerCell(weights, skipZeroWeight, grid, operation);
        if (!source.isEmpty() && source.getChannels() != 1)
            refuse("Incorrect parameters", std::string(operation) + ": source must have one channel");
        requirePlane(source, operation, "source");
        linear = patch + psfSize - 1u;
        block = fourier->optimalFFTSize(linear);
        half = Size(block.first / 2 + 1, block.second);
    }
};

// A new image of size `block` holding the tile of `source` at `position`
// (origin position x step, at most `patch`, clipped at the source's right and
// bottom edges) with its top-left corner at `at`, multiplied element by element
// by the patch-sized `window` when one is given, and zeros elsewhere.
template <typename T>
RawImage<T> layTile(const RawImage<T>& source, const Size& position, const Size& step, const Size& patch,
                    const Size& block, const Size& at, const T* window) {
    const std::uint64_t x0 = static_cast<std::uint64_t>(position.first) * step.first;
    const std::uint64_t y0 = static_cast<std::uint64_t>(position.second) * step.second;
    const unsigned int w = insideCount(x0, patch.first, source.width());
    const unsigned int h = insideCount(y0, patch.second, source.height());
    RawImage<T> tile(block);
    // Rows are laid out on their own, so a large block shares them out over
    // the parallel loops (a fresh block's pages are first touched here).
    platform::parallelFor(block.second, elementWork * block.first, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            T* row = tile.data() + j * block.first;
            if (j < at.second || j - at.second >= h) {
                std::fill(row, row + block.first, T(0));
                continue;
            }
            const std::size_t r = j - at.second;
            const T* s = source.data() + (y0 + r) * source.width() + x0;
            std::fill(row, row + at.first, T(0));
            if (window != nullptr)
                platform::vec::mul(w, s, window + r * patch.first, row + at.first);
            else
                std::copy(s, s + w, row + at.first);
            std::fill(row + at.first + w, row + block.first, T(0));
        }
    });
    return tile;
}

// The spectrum at `block` of the tile that layTile lays out. The tile image
// goes back to its pool when this returns.
template <typename T>
RawImage<Complex<T>> tileSpectrum(IFourierEngine<T>* fourier, const RawImage<T>& source, const Size& position,
                                  const Size& step, const Size& patch, const Size& block, const Size& at,
                                  const T* window) {
    const RawImage<T> tile = layTile(source, position, step, patch, block, at, window);
    return fourier->forwardFFT(tile, block);
}

// The real image at `block` of a half spectrum that the caller no longer
// needs: the inverse transform runs on the spectrum itself (no copy, no
// scaling; the PSF spectra carry the scale).
template <typename T>
RawImage<T> inverseOverwriting(RawImage<Complex<T>>& spectrum, const Size& block) {
    RawImage<T> result(block);
    const platform::StatusCode status =
        platform::fft::backwardOverwriting(spectrum.data(), result.data(), block.first, block.second);
    if (platform::fft::isSetupFailure(status)) requirePlatformSuccess(status, "Unable to create FFT descriptor", "");
    requirePlatformSuccess(status, "Unable to compute DFTIBackwardTransform", "");
    return result;
}

// The window of a cell, refused unless it has the patch size.
template <typename T>
RawImage<T> windowOf(const IWindows<T>& windows, const Size& position, const Size& patch, const char* operation) {
    RawImage<T> window = windows.getWindow(position);
    if (window.getSize() != patch || !window.holdsPlane())
        refuse("Incorrect parameters", std::string(operation) + ": window must have the patch size");
    return window;
}

// The consumer of the products: every job adds its own block (OrderedSum).
template <typename T>
void addedByProducer(const RawImage<T>&, const Size&) {}

// True when the cell is skipped: skipZeroWeight set, weights present and the
// cell's weight exactly 0 (a NaN weight is not 0).
template <typename T>
bool skipped(const RawImage<T>& weights, bool skipZeroWeight, unsigned int index) {
    if (!skipZeroWeight || weights.getSize() == Size(0, 0)) return false;
    return weights.data()[index] == T(0);
}

}  // namespace

// ===== slot 0: forward product =============================================================

template <typename T>
RawImage<T> IPPOlamatEngine<T>::multiplyPatches(const RawImage<T>& source, const GeneralSize<unsigned int>& outputSize,
                                                const GeneralSize<unsigned int>& outputOffset,
                                                const GeneralSize<unsigned int>& psfSize,
                                                const BatchImage<T>& psfArray, IWindows<T>& windows,
                                                const RawImage<T>& weights, bool skipZeroWeight,
                                                unsigned int cacheId) {
    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const Geometry g(fourier, source, psfArray, psfSize, windows, weights, skipZeroWeight, "multiplyPatches");
    const Size grid = g.grid, patch = g.patch, step = g.step, linear = g.linear, block = g.block, half = g.half;

    RawImage<T> result(outputSize, 1, true);
    PoolRegistration<T> registration(block, patch, half);
    PsfSpectra<T> spectra(delegate, psfArray, block, cacheId);
    // Only the support of the linear convolution is added: beyond it the
    // block holds nothing but rounding.
    OrderedSum<T> sum(result, grid, [&](const Size& position) {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return Placement{};
        return Placement{static_cast<std::int64_t>(position.first) * step.first - outputOffset.first,
                         static_cast<std::int64_t>(position.second) * step.second - outputOffset.second,
                         linear.first, linear.second};
    });

    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return RawImage<T>();
        const RawImage<T> window = windowOf(windows, position, patch, "multiplyPatches");

        // The windowed tile, zero beyond the source and up to the block size.
        RawImage<Complex<T>> spectrum = tileSpectrum(fourier, source, position, step, patch, block, Size(0, 0),
                                                     window.data());
        const RawImage<Complex<T>> kernel = spectra.of(position);
        platform::vec::mul(static_cast<std::ptrdiff_t>(half.area()), spectrum.data(), kernel.data(), spectrum.data());
        spectra.done(position);
        sum.add(inverseOverwriting(spectrum, block), position);
        return RawImage<T>();
    };
    delegate->getParallelEngine()->runParallel(producer, addedByProducer<T>, grid, patch, step);
    return result;
}

// ===== slot 1: transposed product ==========================================================

template <typename T>
RawImage<T> IPPOlamatEngine<T>::multiplyPatchesTransposed(const RawImage<T>& source,
                                                          const GeneralSize<unsigned int>& imageSize,
                                                          const GeneralSize<unsigned int>& psfSize,
                                                          const BatchImage<T>& psfArray, IWindows<T>& windows,
                                                          const RawImage<T>& weights, bool skipZeroWeight, int shape,
                                                          const GeneralSize<unsigned int>& offset,
                                                          unsigned int cacheId) {
    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const Geometry g(fourier, source, psfArray, psfSize, windows, weights, skipZeroWeight,
                     "multiplyPatchesTransposed");
    const Size grid = g.grid, patch = g.patch, step = g.step, block = g.block, half = g.half;
    // The padded tile must fit in its working size.
    const Size working = OverlapAddMatrix<T>::shape2size(patch, shape, psfSize);
    if (!regionInside(offset, patch, working))
        refuse("Incorrect parameters", "multiplyPatchesTransposed: offset places the tile outside its working size",
               0);

    RawImage<T> result(imageSize, 1, true);
    PoolRegistration<T> registration(block, patch, half);
    PsfSpectra<T> spectra(delegate, psfArray, block, cacheId);
    OrderedSum<T> sum(result, grid, [&](const Size& position) {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return Placement{};
        return Placement{static_cast<std::int64_t>(position.first) * step.first,
                         static_cast<std::int64_t>(position.second) * step.second, patch.first, patch.second};
    });

    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return RawImage<T>();

        // The tile of the source placed at `offset` in a zero block, correlated with the PSF.
        const RawImage<T> correlation = [&] {
            RawImage<Complex<T>> spectrum = tileSpectrum(fourier, source, position, step, patch, block, offset,
                                                         static_cast<const T*>(nullptr));
            const RawImage<Complex<T>> kernel = spectra.of(position);
            platform::vec::mulByConj(static_cast<std::ptrdiff_t>(half.area()), spectrum.data(), kernel.data(),
                                     spectrum.data());
            spectra.done(position);
            return inverseOverwriting(spectrum, block);
        }();

        // The patch-sized top-left corner, windowed.
        const RawImage<T> window = windowOf(windows, position, patch, "multiplyPatchesTransposed");
        RawImage<T> cell(patch);
        for (unsigned int j = 0; j < patch.second; ++j)
            platform::vec::mul(patch.first, correlation.data() + static_cast<std::size_t>(j) * block.first,
                               window.data() + static_cast<std::size_t>(j) * patch.first,
                               cell.data() + static_cast<std::size_t>(j) * patch.first);
        sum.add(cell, position);
        return RawImage<T>();
    };
    delegate->getParallelEngine()->runParallel(producer, addedByProducer<T>, grid, patch, step);
    return result;
}

#define DRAVIK_INSTANTIATE(T) template class IPPOlamatEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
