#include "Calculation/CPUSelectionWorkflow.h"

#include <algorithm>
#include <string>

#include "Calculation/BorderWeights.h"
#include "Calculation/DeconvolutionSupport.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/TileJobPlanes.h"
#include "Calculation/Windows.h"
#include "Types/BatchImage.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"

namespace {

using Size = GeneralSize<unsigned int>;

constexpr int sameShape = 1;
constexpr int onesWindowFunction = 0;
constexpr int zeroBorderWindowFunction = 2;
constexpr int aboveLevelMode = 5;

// The tile-sized planes one score job holds at most (see scoreRegions).
constexpr unsigned int scoreJobPlanes = 11;

// The side of a square block that one score tile and its kernel fill.
constexpr std::int64_t scoreBlockSide = 1025;

std::int64_t windowSide(const Size& kernelSize) {
    if (kernelSize.first < 32 && kernelSize.second < 32) return 512;
    if (kernelSize.first < 62 && kernelSize.second < 62) return 768;
    return 1024;
}

std::int64_t ceilDivide(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

template <typename T>
struct CPUSelectionWorkflow<T>::ScoreTiles {
    const RawImage<T>& image;
    RawImage<T> maskImage;  // empty when no mask is present
    IOverlapAddMatrix<T>& box;
};

template <typename T>
typename CPUSelectionWorkflow<T>::Window CPUSelectionWorkflow<T>::windowRule(const Size& kernelSize,
                                                                             const char* operation) {
    if (kernelSize.isEmpty())
        refuse("Incorrect parameters", std::string(operation) + ": kernel size cannot be empty");
    const std::int64_t side = windowSide(kernelSize);
    if (kernelSize.first > side || kernelSize.second > side)
        refuse("Incorrect parameters", std::string(operation) + ": kernel size must not exceed the window side 1024",
               kernelSize.maxSide());
    return {side - kernelSize.first + 1, side - kernelSize.second + 1};
}

template <typename T>
bool CPUSelectionWorkflow<T>::usedWhole(const Size& imageSize, const Window& nominal) {
    return static_cast<std::int64_t>(imageSize.first) < nominal.width &&
           static_cast<std::int64_t>(imageSize.second) < nominal.height;
}

template <typename T>
GeneralSize<unsigned int> CPUSelectionWorkflow<T>::placeWindow(const Size& imageSize, const Size& windowSize,
                                                               const Size& centre) {
    const auto place = [](std::int64_t c, std::int64_t w, std::int64_t image) {
        const std::int64_t last = std::max<std::int64_t>(image - w, 0);
        return static_cast<unsigned int>(std::clamp<std::int64_t>(c - w / 2, 0, last));
    };
    return {place(centre.first, windowSize.first, imageSize.first),
            place(centre.second, windowSize.second, imageSize.second)};
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::cutWindow(const RawImage<T>& image, const Size& windowSize, const Size& offset) {
    return delegate->getResizeEngine()->cutImageSingleChannel(image, windowSize, offset);
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::selectBestRegion(const RawImage<T>& image, const Size& kernelSize,
                                                      SmartImage<T> mask) {
    const Window nominal = windowRule(kernelSize, "selectBestRegion");
    const Size imageSize = image.getSize();
    if (usedWhole(imageSize, nominal)) return image;
    requirePlane(image, "selectBestRegion");
    if (mask.maskPresent() && mask.getSize() != imageSize)
        refuse("Incorrect parameters", "selectBestRegion: mask must have the image's size");

    const Size window(static_cast<unsigned int>(std::min<std::int64_t>(nominal.width, imageSize.first)),
                      static_cast<unsigned int>(std::min<std::int64_t>(nominal.height, imageSize.second)));
    RawImage<T> sums;
    {
        const RawImage<T> scores = scoreRegions(image, kernelSize, mask);
        const Size grid = computeTileGrid<T>(imageSize, window, T(0));
        Windows<T> windows(delegate, imageSize, grid, onesWindowFunction, 0.0);
        const BatchImage<T> kernels(grid, RawImage<T>(window, T(1)));
        OverlapAddConst<T> windowSum(delegate, kernels, sameShape, onesWindowFunction, windows, progress,
                                     RawImage<T>(), false);
        MemoryPool<T>::purge();
        sums = windowSum.mtimes(scores);
        MemoryPool<T>::purge();
    }  // the score map goes here, before the search
    // The sums use the shape-1 box, which for an even window w covers
    // [c - w/2 + 1, c + w/2] around its centre c, while the window cut below
    // covers [c - w/2, c + w/2 - 1]: one column and row before the box that won.
    // The estimation does not depend on that pixel, so the cut is kept as the
    // points and the user rectangle place it.
    const Size centre = delegate->getSortEngine()->maxIndex(sums);
    return cutWindow(image, window, placeWindow(imageSize, window, centre));
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::scoreRegions(const RawImage<T>& image, const Size& kernelSize,
                                                  SmartImage<T> mask) {
    if (kernelSize.isEmpty()) refuse("Incorrect parameters", "scoreRegions: kernel size cannot be empty");
    requirePlane(image, "scoreRegions");
    const Size imageSize = image.getSize();
    const std::int64_t W = imageSize.first, H = imageSize.second;
    const std::int64_t kw = kernelSize.first, kh = kernelSize.second;

    Size tile = imageSize;
    Size grid(1, 1);
    if (!(W < scoreBlockSide - kw || H < scoreBlockSide - kh)) {
        const Size largest = maxTileSize(kernelSize);
        const std::int64_t tw = static_cast<std::int64_t>(largest.first) - kw + 1;
        const std::int64_t th = static_cast<std::int64_t>(largest.second) - kh + 1;
        tile = Size(static_cast<unsigned int>(tw), static_cast<unsigned int>(th));
        grid = Size(static_cast<unsigned int>(ceilDivide(W, tw)), static_cast<unsigned int>(ceilDivide(H, th)));
    }

    Windows<T> windows(delegate, tile, Size(1, 1), onesWindowFunction, 0.0);
    const BatchImage<T> kernels(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddConst<T> box(delegate, kernels, sameShape, onesWindowFunction, windows, progress, RawImage<T>(), false);

    const ScoreTiles tiles{image, mask.maskPresent() ? mask.image() : RawImage<T>(), box};
    RawImage<T> scores(imageSize, 1u, true);
    // Every job makes about a dozen tile-sized planes and three box products
    // of one block size: those sizes stay pooled for the whole run, so the
    // jobs take each other's freed blocks instead of fresh pages.
    const Size block = delegate->getFourierEngine()->optimalFFTSize(tile + kernelSize - 1u);
    const deconvolution::PoolSizes pooled(deconvolution::registration<T>(tile), deconvolution::registration<T>(block),
                                          deconvolution::registration<Complex<T>>(Size(block.first / 2 + 1, block.second)));
    // A job holds at most the tile, its two gradients, two finished box sums,
    // the gradient magnitude and one box product at work (its block, half
    // spectrum, inverse and result): about 11 tile-sized planes.
    const TileJobPlanes planes(scoreJobPlanes);
    delegate->getParallelEngine()->runParallel(
        [this, &tiles](const Size&, TileCropper<T> crop) { return scoreTile(tiles, crop); },
        [this, &scores, tile](const RawImage<T>& score, const Size& position) {
            storeTileScore(scores, tile, score, position);
        },
        grid, tile, tile);

    createBorderWeights(delegate, scores, kernelSize + 1u, zeroBorderWindowFunction);
    return scores;
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::scoreTile(const ScoreTiles& tiles, TileCropper<T> crop) {
    IMathEngine<T>* math = delegate->getMathEngine();
    const RawImage<T> t = crop(tiles.image);
    // The differences see zeros at the tile's own edges, so a seam inside the
    // image can score; only the frame of the whole map is cleared afterwards.
    RawImage<T> gx = derivatives.computeDerivative(t, 0);
    RawImage<T> gy = derivatives.computeDerivative(t, 1);
    RawImage<T> usefulness = prediction.gradientMagnitude(gx, gy, tiles.box);
    if (!tiles.maskImage.isEmpty()) math->multiply(usefulness, crop(tiles.maskImage));
    const RawImage<T> keep = delegate->getMaskEngine()->thresholdByValueCopy(usefulness, T(0.5), aboveLevelMode);
    math->multiply(gx, keep);
    math->multiply(gy, keep);
    return math->magnitude2(gx, gy);
}

template <typename T>
void CPUSelectionWorkflow<T>::storeTileScore(RawImage<T>& scores, const Size& tileSize, const RawImage<T>& tile,
                                             const Size& position) {
    delegate->getPatchEngine()->addPatchToImage(scores, position.first * tileSize.first,
                                                position.second * tileSize.second, tile);
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::cutUserRegion(const RawImage<T>& image, const Size& kernelSize,
                                                   const Size& origin, const Size& end) {
    const Window nominal = windowRule(kernelSize, "cutUserRegion");
    if (usedWhole(image.getSize(), nominal)) return image;
    const Size size = end - origin;
    if (static_cast<std::int64_t>(size.first) < nominal.width && static_cast<std::int64_t>(size.second) < nominal.height)
        refuse("Invalid Region", "Region must be larger for given blur size");
    return cutWindow(image, size, origin);
}

template <typename T>
RawImage<T> CPUSelectionWorkflow<T>::cutRegionAroundPoint(const RawImage<T>& image, const Size& kernelSize,
                                                          const Size& point) {
    const Window nominal = windowRule(kernelSize, "cutRegionAroundPoint");
    const Size imageSize = image.getSize();
    if (usedWhole(imageSize, nominal)) return image;
    const Size window(static_cast<unsigned int>(std::min<std::int64_t>(nominal.width, imageSize.first)),
                      static_cast<unsigned int>(std::min<std::int64_t>(nominal.height, imageSize.second)));
    return cutWindow(image, window, placeWindow(imageSize, window, point));
}

#define DRAVIK_INSTANTIATE(T) template class CPUSelectionWorkflow<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
