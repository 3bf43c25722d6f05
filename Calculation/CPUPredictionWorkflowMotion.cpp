// Edge prediction of the motion estimation: strong predicted gradients and the
// observed gradients, tile by tile.

#include <cmath>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/TileGrid.h"
#include "Calculation/Windows.h"

// What every tile job of one predictMotion call shares. The jobs read it and
// write the accumulators only inside their own tile, and vector entry i only
// for tile i, so no lock is needed.
template <typename T>
struct CPUPredictionWorkflow<T>::MotionTiles {
    Tiling tiling;
    Size kernelSize;
    Size pad;
    bool twoThresholds = false;
    bool givenThresholds = false;
    const PredictionThresholds<T>* thresholds = nullptr;
    RawImage<T> predicted;
    RawImage<T> observedPadded;
    RawImage<T> maskPadded;  // empty when no mask is used
    IOverlapAddMatrix<T>* boxOperator = nullptr;
    RawImage<T> accumulatorPX, accumulatorPY, accumulatorOX, accumulatorOY;
    std::vector<T> usefulnessThresholds;
    std::vector<T> gradientThresholds;
};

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

    MotionTiles tiles;
    tiles.tiling = predictionTiling(sO, kernelSize);
    tiles.kernelSize = kernelSize;
    const unsigned int tileCount = tiles.tiling.grid.area();

    tiles.twoThresholds = thresholds.useUsefulnessMap != 0;
    // Host vectors shorter than the tile count are recomputed for this call, as empty ones are.
    tiles.givenThresholds = tiles.twoThresholds ? thresholds.usefulnessThresholds.size() >= tileCount &&
                                                      thresholds.gradientThresholds.size() >= tileCount
                                                : thresholds.gradientThresholds.size() >= tileCount;
    tiles.thresholds = &thresholds;

    // Each observed pixel sits under the centre of the kernel window that made it.
    tiles.pad = (sP.first > sO.first || sP.second > sO.second) ? (sP - sO) / 2 : Size(0, 0);
    IResizeEngine<T>* resize = delegate->getResizeEngine();
    auto padded = [&](const RawImage<T>& image) {
        return resize->padImageReplicate(image, 2 * tiles.pad.second, 2 * tiles.pad.first, PadCentred);
    };
    tiles.predicted = predicted;
    tiles.observedPadded = tiles.pad == Size(0, 0) ? observed : padded(observed);
    if (masked) {
        const RawImage<T> maskImage = mask.image();
        tiles.maskPadded =
            (sP.first > maskImage.width() || sP.second > maskImage.height()) ? padded(maskImage) : maskImage;
    }

    // The box operator: one patch of the tile size, a kernel of ones, shape same.
    Windows<T> windows(delegate, tiles.tiling.tileSize, Size(1, 1), 0, 0.0);
    const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddConst<T> boxOperator(delegate, ones, 1, 0, windows, progress, RawImage<T>(), false);
    tiles.boxOperator = &boxOperator;

    tiles.accumulatorPX = RawImage<T>(sP, 1u, true);
    tiles.accumulatorPY = RawImage<T>(sP, 1u, true);
    tiles.accumulatorOX = RawImage<T>(sO, 1u, true);
    tiles.accumulatorOY = RawImage<T>(sO, 1u, true);
    if (tiles.twoThresholds) tiles.usefulnessThresholds.assign(tileCount, T(0));
    tiles.gradientThresholds.assign(tileCount, T(0));

    delegate->getParallelEngine()->runParallel(
        [this, &tiles](const Size& position, TileCropper<T> crop) { return predictTileJob(tiles, position, crop); },
        [](const RawImage<T>&, const Size&) {}, tiles.tiling.grid, tiles.tiling.tileSize, tiles.tiling.tileSize);

    return PredictionResult<T>(tiles.accumulatorPX, tiles.accumulatorPY, tiles.accumulatorOX, tiles.accumulatorOY,
                               tiles.usefulnessThresholds, tiles.gradientThresholds);
}

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::predictTileJob(MotionTiles& tiles, const Size& position,
                                                     TileCropper<T> crop) {
    IMathEngine<T>* math = delegate->getMathEngine();
    IMaskEngine<T>* maskEngine = delegate->getMaskEngine();

    const unsigned int i = position.linearIndex(tiles.tiling.grid);
    const Size offset(position.first * tiles.tiling.tileSize.first, position.second * tiles.tiling.tileSize.second);
    const RawImage<T> P = crop(tiles.predicted);
    const RawImage<T> O = crop(tiles.observedPadded);

    RawImage<T> PX = derivatives.computeDerivative(P, 0);
    RawImage<T> PY = derivatives.computeDerivative(P, 1);
    const RawImage<T> OX = derivatives.computeDerivative(O, 0);
    const RawImage<T> OY = derivatives.computeDerivative(O, 1);

    RawImage<T> strong;
    if (tiles.twoThresholds) {
        const RawImage<T> magnitude = math->magnitude(PX, PY);
        RawImage<T> U = gradientMagnitude(OX, OY, *tiles.boxOperator);
        if (!tiles.maskPadded.isEmpty()) math->multiply(U, crop(tiles.maskPadded));
        T usefulnessThreshold, gradientThreshold;
        if (!tiles.givenThresholds) {
            std::tie(usefulnessThreshold, gradientThreshold) =
                directionalThresholds(PX, PY, magnitude, U, tiles.kernelSize);
        } else {
            usefulnessThreshold = tiles.thresholds->usefulnessThresholds[i];
            gradientThreshold = tiles.thresholds->gradientThresholds[i];
            maskEngine->thresholdByValue(U, usefulnessThreshold, 5);
            math->multiply(U, magnitude);
        }
        strong = maskEngine->thresholdByValueCopy(U, gradientThreshold, 5);
        tiles.usefulnessThresholds[i] = usefulnessThreshold;
        tiles.gradientThresholds[i] = gradientThreshold;
    } else {
        const RawImage<T> energy = math->magnitude2(PX, PY);
        const T gradientThreshold = tiles.givenThresholds ? tiles.thresholds->gradientThresholds[i]
                                                          : directionalThreshold(PX, PY, energy, tiles.kernelSize);
        tiles.gradientThresholds[i] = gradientThreshold;
        strong = maskEngine->thresholdByValueCopy(energy, gradientThreshold, 5);
    }
    math->multiply(PX, strong);
    math->multiply(PY, strong);

    // Tiles do not overlap, and every observed tile moves by the same pad, so
    // each job adds into a region of its own.
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    patch->addPatchToImage(tiles.accumulatorPX, offset.first, offset.second, PX);
    patch->addPatchToImage(tiles.accumulatorPY, offset.first, offset.second, PY);
    patch->addPatchToImage(tiles.accumulatorOX, offset.first, offset.second, OX, tiles.pad);
    patch->addPatchToImage(tiles.accumulatorOY, offset.first, offset.second, OY, tiles.pad);
    return RawImage<T>();
}

#define DRAVIK_INSTANTIATE(T)                                                                                     \
    template CPUPredictionWorkflow<T>::Tiling CPUPredictionWorkflow<T>::predictionTiling(const Size&,             \
                                                                                         const Size&);            \
    template PredictionResult<T> CPUPredictionWorkflow<T>::predictMotion(                                         \
        const RawImage<T>&, const RawImage<T>&, const Size&, PredictionThresholds<T>, SmartImage<T>);             \
    template RawImage<T> CPUPredictionWorkflow<T>::predictTileJob(MotionTiles&, const Size&, TileCropper<T>);
DRAVIK_INSTANTIATE(float)
DRAVIK_INSTANTIATE(double)
#undef DRAVIK_INSTANTIATE
