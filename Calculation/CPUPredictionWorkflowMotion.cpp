// Edge prediction of the motion estimation: strong predicted gradients and the
// observed gradients, tile by tile.

#include <cmath>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"
#include "Types/Instantiation.h"

template <typename T>
typename CPUPredictionWorkflow<T>::Tiling CPUPredictionWorkflow<T>::predictionTiling(const Size& observedSize,
                                                                                     const Size& kernelSize) {
    // 32-bit arithmetic on purpose: a kernel member above 1025 wraps the bound
    // to a huge value and so asks for one tile as well.
    if (observedSize.first < 1025u - kernelSize.first || observedSize.second < 1025u - kernelSize.second)
        return {observedSize, Size(1, 1)};
    const Size bound = maxTileSize(kernelSize);
    const Size tile(bound.first - kernelSize.first + 1, bound.second - kernelSize.second + 1);
    const Size grid(static_cast<unsigned int>(std::ceil(static_cast<double>(observedSize.first) / tile.first)),
                    static_cast<unsigned int>(std::ceil(static_cast<double>(observedSize.second) / tile.second)));
    return {tile, grid};
}

template <typename T>
PredictionResult<T> CPUPredictionWorkflow<T>::predictMotion(const RawImage<T>& predicted, const RawImage<T>& observed,
                                                            const Size& kernelSize,
                                                            PredictionThresholds<T> thresholds, SmartImage<T> mask) {
    const Size sP = predicted.getSize();
    const Size sO = observed.getSize();
    if (sO.isEmpty() || sP.isEmpty())
        refuse("Incorrect parameters", "predictMotion: images must not be empty");
    if (sP.first < sO.first || sP.second < sO.second)
        refuse("Incorrect parameters", "predictMotion: predicted image must not be smaller than the observed image");
    if (kernelSize.area() == 0)
        refuse("Incorrect parameters", "predictMotion: kernel size must not be empty");
    requirePlane(predicted, "predictMotion", "predicted image");
    requirePlane(observed, "predictMotion", "observed image");
    const bool masked = mask.maskPresent();
    if (masked && mask.getSize() != sO)
        refuse("Incorrect parameters", "predictMotion: mask must have the size of the observed image");

    PredictionTiles tiles;
    const Tiling tiling = predictionTiling(sO, kernelSize);
    tiles.grid = tiling.grid;
    tiles.tileSize = tiling.tileSize;
    tiles.step = tiling.tileSize;
    // Tiles do not overlap, and every observed tile moves by the same pad, so
    // each job adds into a region of its own and no lock is needed.
    tiles.locked = false;
    prepareTiles(tiles, predicted, observed, kernelSize, thresholds, mask);
    if (tiles.twoThresholds) tiles.usefulnessThresholds.assign(tiles.grid.area(), T(0));

    // The box operator: one patch of the tile size, a kernel of ones, shape same.
    Windows<T> windows(delegate, tiles.tileSize, Size(1, 1), 0, 0.0);
    const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddConst<T> boxOperator(delegate, ones, 1, 0, windows, progress, RawImage<T>(), false);
    return runTiles(tiles, boxOperator);
}

#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template CPUPredictionWorkflow<T>::Tiling CPUPredictionWorkflow<T>::predictionTiling(const Size&, const Size&); \
    template PredictionResult<T> CPUPredictionWorkflow<T>::predictMotion(                                           \
        const RawImage<T>&, const RawImage<T>&, const Size&, PredictionThresholds<T>, SmartImage<T>);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
