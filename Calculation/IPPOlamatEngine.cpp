#include "Calculation/IPPOlamatEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Calculation/EngineChecks.h"
#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Platform/VectorMath.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Registers the block, patch and half-spectrum sizes of one product with the
// memory pools and unregisters them (half spectrum, patch, block) when it
// goes, on every exit of the product: return, failure or cancellation.
template <typename T>
class PoolRegistration {
public:
    PoolRegistration(const Size& block, const Size& patch, const Size& half) : block(block), patch(patch), half(half) {
        MemoryPool<T>::registerSize(block);
        MemoryPool<T>::registerSize(patch);
        MemoryPool<Complex<T>>::registerSize(half);
    }
    PoolRegistration(const PoolRegistration&) = delete;
    PoolRegistration& operator=(const PoolRegistration&) = delete;
    ~PoolRegistration() {
        MemoryPool<Complex<T>>::unregisterSize(half);
        MemoryPool<T>::unregisterSize(patch);
        MemoryPool<T>::unregisterSize(block);
    }

private:
    Size block, patch, half;
};

// The PSF spectra of one product. A spectrum is looked up in the cache under
// (id, cell) first; on a miss it is computed once per distinct PSF block of
// the product (callers that replicate one kernel over the grid share its
// block, so one transform serves every cell) and offered to the cache.
template <typename T>
class PsfSpectra {
public:
    PsfSpectra(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfs, const Size& blockSize,
               unsigned int cacheId)
        : fourier(delegate->getFourierEngine()), cache(delegate->getCacheEngine()), psfs(psfs), blockSize(blockSize),
          id(static_cast<std::int64_t>(static_cast<std::uint64_t>(cacheId))) {}

    RawImage<Complex<T>> of(const Size& position) {
        if (cache->isInCache(position, id)) return cache->getFromCache(position, id);
        const RawImage<T>& psf = psfs.at(position);
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::shared_ptr<Entry>& slot = entries[Key{psf.data(), psf.getSize()}];
            if (!slot) slot = std::make_shared<Entry>();
            entry = slot;
        }
        {
            std::lock_guard<std::mutex> lock(entry->mutex);
            if (entry->spectrum.isEmpty()) entry->spectrum = fourier->forwardFFT(psf, blockSize);
        }
        cache->addToCache(entry->spectrum, position, id);
        return entry->spectrum;
    }

private:
    struct Entry {
        std::mutex mutex;
        RawImage<Complex<T>> spectrum;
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

// Adds the top-left `extent` of `block` into `result`, the block's element
// (0, 0) landing on (originX, originY) (which may be negative), clipped on all sides.
template <typename T>
void addClipped(RawImage<T>& result, const RawImage<T>& block, const Size& extent, std::int64_t originX,
                std::int64_t originY) {
    const std::int64_t rw = result.width(), rh = result.height();
    const std::int64_t ew = std::min<std::int64_t>(extent.first, block.width());
    const std::int64_t eh = std::min<std::int64_t>(extent.second, block.height());
    const std::int64_t i0 = std::max<std::int64_t>(0, -originX);
    const std::int64_t i1 = std::min<std::int64_t>(ew, rw - originX);
    const std::int64_t j0 = std::max<std::int64_t>(0, -originY);
    const std::int64_t j1 = std::min<std::int64_t>(eh, rh - originY);
    if (i1 <= i0 || j1 <= j0) return;
    for (std::int64_t j = j0; j < j1; ++j) {
        const T* src = block.data() + static_cast<std::size_t>(j) * block.width() + i0;
        T* dst = result.data() + static_cast<std::size_t>(originY + j) * result.width() + (originX + i0);
        platform::vec::add(i1 - i0, dst, src, dst);
    }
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
    for (unsigned int j = 0; j < block.second; ++j) {
        T* row = tile.data() + static_cast<std::size_t>(j) * block.first;
        if (j < at.second || j - at.second >= h) {
            std::fill(row, row + block.first, T(0));
            continue;
        }
        const unsigned int r = j - at.second;
        const T* s = source.data() + static_cast<std::size_t>(y0 + r) * source.width() + x0;
        std::fill(row, row + at.first, T(0));
        if (window != nullptr)
            platform::vec::mul(w, s, window + static_cast<std::size_t>(r) * patch.first, row + at.first);
        else
            std::copy(s, s + w, row + at.first);
        std::fill(row + at.first + w, row + block.first, T(0));
    }
    return tile;
}

// The window of a cell, refused unless it has the patch size.
template <typename T>
RawImage<T> windowOf(const IWindows<T>& windows, const Size& position, const Size& patch, const char* operation) {
    RawImage<T> window = windows.getWindow(position);
    if (window.getSize() != patch || !window.holdsPlane())
        refuse("Incorrect parameters", std::string(operation) + ": window must have the patch size");
    return window;
}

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

    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return RawImage<T>();
        const RawImage<T> window = windowOf(windows, position, patch, "multiplyPatches");

        // The windowed tile, zero beyond the source and up to the block size.
        RawImage<T> tile = layTile(source, position, step, patch, block, Size(0, 0), window.data());
        RawImage<Complex<T>> spectrum = fourier->forwardFFT(tile, block);
        tile.clear();
        const RawImage<Complex<T>> kernel = spectra.of(position);
        platform::vec::mul(static_cast<std::ptrdiff_t>(half.area()), spectrum.data(), kernel.data(), spectrum.data());
        return fourier->backwardFFT(spectrum, block);
    };
    auto consumer = [&](const RawImage<T>& cell, const Size& position) {
        if (cell.isEmpty()) return;
        const std::int64_t ox = static_cast<std::int64_t>(position.first) * step.first - outputOffset.first;
        const std::int64_t oy = static_cast<std::int64_t>(position.second) * step.second - outputOffset.second;
        addClipped(result, cell, linear, ox, oy);
    };
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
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
        throw Status("Incorrect parameters", "multiplyPatchesTransposed: offset places the tile outside its working size",
                     0);

    RawImage<T> result(imageSize, 1, true);
    PoolRegistration<T> registration(block, patch, half);
    PsfSpectra<T> spectra(delegate, psfArray, block, cacheId);

    auto producer = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        if (skipped(weights, skipZeroWeight, position.linearIndex(grid))) return RawImage<T>();

        // The tile of the source placed at `offset` in a zero block.
        RawImage<T> tile = layTile(source, position, step, patch, block, offset, static_cast<const T*>(nullptr));
        RawImage<Complex<T>> spectrum = fourier->forwardFFT(tile, block);
        tile.clear();
        const RawImage<Complex<T>> kernel = spectra.of(position);
        platform::vec::mulByConj(static_cast<std::ptrdiff_t>(half.area()), spectrum.data(), kernel.data(),
                                 spectrum.data());
        const RawImage<T> correlation = fourier->backwardFFT(spectrum, block);
        spectrum.clear();

        // The patch-sized top-left corner, windowed.
        const RawImage<T> window = windowOf(windows, position, patch, "multiplyPatchesTransposed");
        RawImage<T> cell(patch);
        for (unsigned int j = 0; j < patch.second; ++j)
            platform::vec::mul(patch.first, correlation.data() + static_cast<std::size_t>(j) * block.first,
                               window.data() + static_cast<std::size_t>(j) * patch.first,
                               cell.data() + static_cast<std::size_t>(j) * patch.first);
        return cell;
    };
    auto consumer = [&](const RawImage<T>& cell, const Size& position) {
        if (cell.isEmpty()) return;
        addClipped(result, cell, patch, static_cast<std::int64_t>(position.first) * step.first,
                   static_cast<std::int64_t>(position.second) * step.second);
    };
    delegate->getParallelEngine()->runParallel(producer, consumer, grid, patch, step);
    return result;
}

template class IPPOlamatEngine<float>;
template class IPPOlamatEngine<double>;
