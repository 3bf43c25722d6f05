/*
 * Builds the overlap-add operator, checks its inputs and runs the forward and transposed products
 * by handing sizes, offsets, PSFs and weights to the olamat engine. Construction fixes the PSF
 * size, shape, product size and instance id; mtimes then picks a direction from the transposed
 * flag, and both directions validate the PSF array and the weights before the engine gets them.
 * The instance id ties the operator to its cache entries: it is XOR-ed with a tag per product
 * site, and the destructor rebuilds the same ids to evict them, so a tag changed in one place only
 * would leave entries behind.
 */
#include "Calculation/OverlapAddMatrix.h"

#include <atomic>
#include <cmath>
#include <string>

#include "Calculation/EngineChecks.h"
#include "Calculation/ICacheEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IOlamatEngine.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// Instance ids: a linear congruential sequence (multiplier 1103515245,
// increment 12345, fixed start) advanced atomically, so that operators built
// on several threads at once each draw their own value; bits 16 to 30 of the
// new state give 0..32767. The sequence is the same in every run.
int nextInstanceId() {
    static std::atomic<std::uint32_t> state{1u};
    std::uint32_t current = state.load(std::memory_order_relaxed);
    std::uint32_t next;
    // A failed exchange reloads current, so next is recomputed from the state another thread left.
    // Relaxed order is enough because no other data is published through the state.
    do {
        next = current * 1103515245u + 12345u;
    } while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed));
    // From the start state 1 the first new state is 1103527590, whose upper bits give the id
    // 16838.
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

// floor(M / 2) per member, M converted to T and halved.
template <typename T>
GeneralSize<unsigned int> halfSize(const GeneralSize<unsigned int>& m) {
    // Sizes 6 and 7 both give 3.
    return GeneralSize<unsigned int>(static_cast<unsigned int>(std::floor(static_cast<T>(m.first) / T(2))),
                                     static_cast<unsigned int>(std::floor(static_cast<T>(m.second) / T(2))));
}

template <typename T>
const Windows<T>& asWindows(IWindows<T>& windows) {
    // The result refers to the caller's object; the constructors copy it into their own member, so
    // it need not outlive them.
    const Windows<T>* w = dynamic_cast<const Windows<T>*>(&windows);
    if (w == nullptr) refuse("Incorrect parameters", "OverlapAddMatrix: windows must be a Windows object");
    return *w;
}

template <typename T>
GeneralSize<unsigned int> firstPsfSize(const BatchImage<T>& psfs) {
    // The first PSF sets M for the whole operator; requirePsfPerCell later accepts smaller PSFs in
    // other cells but no larger ones. Without images the size is (0, 0), which requirePsfSize
    // refuses.
    return psfs.images.empty() ? GeneralSize<unsigned int>(0, 0) : psfs.images.front().getSize();
}

// An empty PSF size would give FFT blocks narrower than the patches.
void requirePsfSize(const GeneralSize<unsigned int>& psfSize) {
    if (psfSize.isEmpty()) refuse("Incorrect parameters", "OverlapAddMatrix: PSF size cannot be empty");
}

// Being noreturn, it lets the switches below end in a default case without a return value.
[[noreturn]] void refuseShape(int shape) { refuse("Shape not implemented", "", static_cast<unsigned int>(shape)); }

}  // namespace

// ===== construction and destruction ===================================================

template <typename T>
OverlapAddMatrix<T>::OverlapAddMatrix(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfs,
                                      const int& shape, const int& windowFunction, IWindows<T>& windows,
                                      IProgressDelegate* progress, RawImage<T> patchWeights, bool skipZeroWeight)
    : delegate(delegate), derivatives(delegate), psfArray(psfs), psfSize(firstPsfSize(psfs)),
      imageSize(windows.getImageSize()), shape(shape), patchWeights(std::move(patchWeights)),
      skipZeroWeight(skipZeroWeight), windows(asWindows(windows)), windowFunction(windowFunction),
      progress(progress), instanceId(0) {
    // Must come before patchOutputSize, whose arithmetic needs M of at least 1. The id is drawn
    // last, so a refused size or shape uses up none.
    requirePsfSize(psfSize);
    productSize = patchOutputSize();
    instanceId = nextInstanceId();
}

// Leaves psfArray default-constructed; M comes from the caller because there is no PSF to read it
// from.
template <typename T>
OverlapAddMatrix<T>::OverlapAddMatrix(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& storedImage,
                                      const Size& psfSize, const int& shape, const int& windowFunction,
                                      IWindows<T>& windows, IProgressDelegate* progress, RawImage<T> patchWeights,
                                      bool skipZeroWeight)
    : delegate(delegate), derivatives(delegate), psfSize(psfSize), imageSize(windows.getImageSize()), shape(shape),
      patchWeights(std::move(patchWeights)), skipZeroWeight(skipZeroWeight), windows(asWindows(windows)),
      image(storedImage), windowFunction(windowFunction), progress(progress), instanceId(0) {
    requirePsfSize(psfSize);
    productSize = patchOutputSize();
    instanceId = nextInstanceId();
}

template <typename T>
OverlapAddMatrix<T>::~OverlapAddMatrix() {
    // The engine's two sites key the cache with their 32-bit id and a zero
    // high word; the real-image entries of slot 7 stay.
    ICacheEngine<T>* cache = delegate->getCacheEngine();
    // The delegate and its cache engine must outlive the operator, since they are used here.
    // Copies carry the same instance id, so destroying one also evicts the entries of the others;
    // cachedPsfSpectrum then misses and transforms the PSF again.
    cache->removeFromCache(cacheId(0, forwardTag));
    cache->removeFromCache(cacheId(correlationHigh, correlationTag));
    cache->removeFromCache(cacheId(psfProductHigh, psfProductTag));
    cache->removeFromCache(cacheId(0, transposedTag));
    cache->removeFromCache(cacheId(regularizedHigh, regularizedTag));
    cache->removeFromCache(cacheId(fastFourierHigh, fastFourierTag));
}

template <typename T>
RawImage<Complex<T>> OverlapAddMatrix<T>::cachedPsfSpectrum(const Size& position, std::int64_t id,
                                                            const Size& block) const {
    ICacheEngine<T>* cache = delegate->getCacheEngine();
    // With a constant operator the first cell's spectrum serves every later cell for as long as
    // the cache keeps it. The id does not encode block, so one id must go with a single block
    // size.
    const Size key = isConst ? Size(0, 0) : position;
    RawImage<Complex<T>> spectrum;
    if (cache->isInCache(key, id))
        spectrum = cache->getFromCache(key, id);
    else
        spectrum = delegate->getFourierEngine()->forwardFFT(psfArray.at(position.first, position.second), block);
    cache->addToCache(spectrum, key, id);
    return spectrum;
}

template <typename T>
std::int64_t OverlapAddMatrix<T>::cacheId(std::uint32_t high, std::uint32_t tag) const {
    // The instance id fills at most the low 15 bits, so the XOR leaves the upper half of the tag
    // intact and sites with the same high word stay apart. For high 0xABC456, tag 0x87EDC123 and
    // instance id 1 the result is 0x00ABC45687EDC122. With high 0 it equals the 32-bit id given to
    // the engine.
    const std::uint32_t low = static_cast<std::uint32_t>(instanceId) ^ tag;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// ===== shapes ================================================================================

template <typename T>
GeneralSize<unsigned int> OverlapAddMatrix<T>::shape2size(const Size& size, int shape, const Size& psfSize) {
    // For a tile of 64 and M = 7 the zero image is 70 wide for shapes 0 and 1, and 64 for shape 2.
    switch (shape) {
        case shapeValid:
        case shapeSame:
            return size + psfSize - 1u;
        case shapeFull:
            return size;
        default:
            refuse("Incorrect parameters", "shape2size: unknown shape", 0);
    }
}

template <typename T>
GeneralSize<unsigned int> OverlapAddMatrix<T>::shape2offset(int s) const {
    // M = 7 gives the offsets 6, 3 and 0 for shapes 0, 1 and 2.
    switch (s) {
        case shapeValid:
            return psfSize - 1u;
        case shapeSame:
            return halfSize<T>(psfSize);
        case shapeFull:
            return Size(0, 0);
        default:
            refuse("Incorrect parameters", "shape2offset: unknown shape", 0);
    }
}

template <typename T>
GeneralSize<unsigned int> OverlapAddMatrix<T>::patchOutputSize() const {
    // N = 100 and M = 7 give 94, 100 and 106. Both constructors call this, so it is also where an
    // unknown shape is refused.
    switch (shape) {
        case shapeValid:
            return imageSize - psfSize + 1u;
        case shapeSame:
            return imageSize;
        case shapeFull:
            return imageSize + psfSize - 1u;
        default:
            refuseShape(shape);
    }
}

template <typename T>
GeneralSize<unsigned int> OverlapAddMatrix<T>::outputOffset() const {
    // Checked first so that an unknown shape is reported with its value as the code, where
    // shape2offset would report 0.
    if (shape != shapeValid && shape != shapeSame && shape != shapeFull) refuseShape(shape);
    return shape2offset(shape);
}

template <typename T>
GeneralSize<unsigned int> OverlapAddMatrix<T>::outputSize() const {
    switch (shape) {
        case shapeValid:
        case shapeSame:
            return productSize;
        case shapeFull: {
            // The patches may reach beyond the image, so this can exceed productSize: N = 150, M =
            // 7, P = 64, S = 32 and G = 4 give 70 + 96 = 166 against 156.
            const Size grid = windows.getPatchesCount();
            return windows.getPatchSize() + psfSize - 1u + (grid - 1u) * windows.getOffset();
        }
        default:
            refuseShape(shape);
    }
}

// ===== checks =================================================================================

template <typename T>
void OverlapAddMatrix<T>::requirePsfPerCell(const BatchImage<T>& psfs, const Size& grid, const Size& psfSize,
                                            const char* operation) {
    const std::string name(operation);
    // Runs before each engine product rather than at construction, so the constructor accepts an
    // array that does not fit the grid.
    if (psfs.size != grid) refuse("Incorrect parameters", name + ": grid of the PSF array must be the patch grid");
    requireBatchCells(psfs, operation);
    for (const RawImage<T>& psf : psfs.images) {
        if (!psf.getSize().isNotGreaterThan(psfSize))
            refuse("Incorrect parameters", name + ": PSF is larger than the PSF size");
        // An empty PSF is exempt from the channel test.
        if (!psf.isEmpty() && psf.getChannels() != 1) refuse("Incorrect parameters", name + ": PSF must have one channel");
    }
}

template <typename T>
void OverlapAddMatrix<T>::requireWeightPerCell(const RawImage<T>& weights, bool skipZeroWeight, const Size& grid,
                                               const char* operation) {
    // Passes exactly the cases in which skipsCell returns before reading a weight, so the two
    // conditions must stay in step. Otherwise a 4 x 3 grid needs at least 12 elements; extra ones
    // are ignored.
    if (!skipZeroWeight || weights.getSize() == Size(0, 0)) return;
    if (static_cast<std::size_t>(weights.numberOfElements()) < static_cast<std::size_t>(grid.first) * grid.second)
        refuse("Incorrect parameters", std::string(operation) + ": weights must hold one value per patch");
}

template <typename T>
bool OverlapAddMatrix<T>::skipsCell(unsigned int index) const {
    if (!skipZeroWeight || patchWeights.getSize() == Size(0, 0)) return false;
    // Reads without a bounds check, so requireWeightPerCell must have passed first. The comparison
    // is exact: a tiny weight or a NaN keeps its cell.
    return patchWeights.data()[index] == T(0);
}

template <typename T>
bool OverlapAddMatrix<T>::skipsAnyCell() const {
    requireWeightPerCell(patchWeights, skipZeroWeight, windows.getPatchesCount(), "mtimes");
    const unsigned int cells = windows.getPatchesCount().area();
    for (unsigned int i = 0; i < cells; ++i)
        if (skipsCell(i)) return true;
    return false;
}

// ===== slot 0 and transpose ===================================================================

template <typename T>
RawImage<T> OverlapAddMatrix<T>::mtimes(const RawImage<T>& x) {
    // An empty grid gets its own message only in the transposed direction; the forward one leaves
    // the grid to requirePsfPerCell.
    const Size grid = psfArray.size;
    if (transposed && (grid.first == 0 || grid.second == 0))
        refuse("Incorrect parameter", "mtimes: Olamat object expects transposed PSF array as second parameter",
               0);
    return transposed ? multiplyTransposedEngine(x) : multiplyEngine(x);
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::multiplyEngine(const RawImage<T>& x) const {
    // Must equal the low word of cacheId(0, forwardTag), under which the destructor evicts the
    // engine's entries.
    const unsigned int id = static_cast<std::uint32_t>(instanceId) ^ forwardTag;
    IOlamatEngine<T>* engine = delegate->getOlamatEngine();
    const Size size = outputSize();
    const Size offset = outputOffset();
    requirePsfPerCell(psfArray, windows.getPatchesCount(), psfSize, "mtimes");
    requireWeightPerCell(patchWeights, skipZeroWeight, windows.getPatchesCount(), "mtimes");
    Windows<T>& cells = const_cast<Windows<T>&>(windows);  // the engine only reads it
    return engine->multiplyPatches(x, size, offset, psfSize, psfArray, cells, patchWeights, skipZeroWeight, id);
}

template <typename T>
RawImage<T> OverlapAddMatrix<T>::multiplyTransposedEngine(const RawImage<T>& x) const {
    // A tag of its own keeps these entries apart from the forward ones, so both directions can be
    // cached at once under one instance id.
    const unsigned int id = static_cast<std::uint32_t>(instanceId) ^ transposedTag;
    const Size offset = shape2offset(shape);
    requirePsfPerCell(psfArray, windows.getPatchesCount(), psfSize, "mtimes");
    requireWeightPerCell(patchWeights, skipZeroWeight, windows.getPatchesCount(), "mtimes");
    Windows<T>& cells = const_cast<Windows<T>&>(windows);  // the engine only reads it
    // The result has the image size N whatever the shape; shape and offset tell the engine how the
    // forward product was cut.
    return delegate->getOlamatEngine()->multiplyPatchesTransposed(x, imageSize, psfSize, psfArray, cells,
                                                                   patchWeights, skipZeroWeight, shape, offset, id);
}

template <typename T>
void OverlapAddMatrix<T>::transpose() {
    // Only the flag flips: the PSFs and cached spectra stay as they are, and a second call
    // restores the first direction.
    transposed = !transposed;
}

#define DRAVIK_INSTANTIATE(T) template class OverlapAddMatrix<T>;
// Must stay below the last definition, because an explicit instantiation covers only the members
// defined before it. The header's extern declarations make other users link to these instances.
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
