// Edge prediction of the lens estimation: strong predicted gradients and the
// observed gradients of one channel, patch by patch over the PSF grid (the
// tile job itself is in CPUPredictionWorkflowTiles.cpp).

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Types/Instantiation.h"

template <typename T>
PredictionResult<T> CPUPredictionWorkflow<T>::predictLens(const RawImage<T>& predicted, const RawImage<T>& observed,
                                                          const Size& kernelSize, IWindows<T>& windows,
                                                          PredictionThresholds<T> thresholds, SmartImage<T> mask,
                                                          const CalculationParameters<T>* params) {
    const Size sP = predicted.getSize();
    const Size sO = observed.getSize();
    if (sO.isEmpty() || sP.isEmpty()) refuse("Incorrect parameters", "predictLens: images must not be empty");
    if (kernelSize.area() == 0) refuse("Incorrect parameters", "predictLens: kernel size must not be empty");
    requirePlane(predicted, "predictLens", "predicted image");
    requirePlane(observed, "predictLens", "observed image");
    const bool masked = mask.maskPresent();
    if (masked && mask.getSize() != sO)
        refuse("Incorrect parameters", "predictLens: mask must have the size of the observed image");

    PredictionTiles tiles;
    if (params->mergeTileKernels) {
        // The motion rule; its tiles do not match the windows, so no window is applied.
        const Tiling tiling = predictionTiling(sO, kernelSize);
        tiles.grid = tiling.grid;
        tiles.tileSize = tiling.tileSize;
        tiles.step = tiling.tileSize;
    } else {
        tiles.grid = windows.getPatchesCount();
        tiles.tileSize = windows.getPatchSize();
        tiles.step = windows.getOffset();
        tiles.windowed = true;
    }
    tiles.windows = &windows;
    tiles.locked = true;
    prepareTiles(tiles, predicted, observed, kernelSize, thresholds, mask);
    tiles.usefulnessThresholds.assign(tiles.grid.area(), T(0));

    // The box operator: one patch of the tile size, a kernel of ones, shape same.
    Windows<T> boxWindows(delegate, tiles.tileSize, Size(1, 1), 0, 0.0);
    const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddMatrix<T> boxOperator(delegate, ones, 1, 0, boxWindows, progress, RawImage<T>(), false);
    return runTiles(tiles, boxOperator);
}

#define DRAVIK_INSTANTIATE(T)                                                                                      \
    template PredictionResult<T> CPUPredictionWorkflow<T>::predictLens(                                            \
        const RawImage<T>&, const RawImage<T>&, const Size&, IWindows<T>&, PredictionThresholds<T>, SmartImage<T>, \
        const CalculationParameters<T>*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
