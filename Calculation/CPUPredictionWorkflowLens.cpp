// Edge prediction of the lens estimation: strong predicted gradients and the
// observed gradients of one channel, patch by patch over the PSF grid.

#include <mutex>
#include <tuple>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"

// What every tile job of one predictLens call shares. Tiles may overlap, so
// each accumulator is added into under its own lock, and the two threshold
// vectors are written under one lock (each job its own entry).
template <typename T>
struct CPUPredictionWorkflow<T>::LensTiles {
    Size grid;
    Size tileSize;
    Size step;
    bool windowed = true;
    const IWindows<T>* windows = nullptr;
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
    std::mutex thresholdsLock, lockPX, lockPY, lockOX, lockOY;
};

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

    LensTiles tiles;
    if (params->mergeTileKernels) {
        // The motion rule; its tiles do not match the windows, so no window is applied.
        const Tiling tiling = predictionTiling(sO, kernelSize);
        tiles.grid = tiling.grid;
        tiles.tileSize = tiling.tileSize;
        tiles.step = tiling.tileSize;
        tiles.windowed = false;
    } else {
        tiles.grid = windows.getPatchesCount();
        tiles.tileSize = windows.getPatchSize();
        tiles.step = windows.getOffset();
    }
    tiles.windows = &windows;
    tiles.kernelSize = kernelSize;
    const unsigned int tileCount = tiles.grid.area();

    tiles.twoThresholds = thresholds.useUsefulnessMap != 0;
    // Vectors shorter than the tile count are recomputed for this call, as empty ones are.
    tiles.givenThresholds = tiles.twoThresholds ? thresholds.usefulnessThresholds.size() >= tileCount &&
                                                      thresholds.gradientThresholds.size() >= tileCount
                                                : thresholds.gradientThresholds.size() >= tileCount;
    tiles.thresholds = &thresholds;

    // Each observed pixel sits under the centre of the kernel window that made it.
    // A predicted image larger in one member and smaller in the other is refused
    // by the difference ("Size overflow").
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
    Windows<T> boxWindows(delegate, tiles.tileSize, Size(1, 1), 0, 0.0);
    const BatchImage<T> ones(Size(1, 1), RawImage<T>(kernelSize, T(1)));
    OverlapAddMatrix<T> boxOperator(delegate, ones, 1, 0, boxWindows, progress, RawImage<T>(), false);
    tiles.boxOperator = &boxOperator;

    tiles.accumulatorPX = RawImage<T>(sP, 1u, true);
    tiles.accumulatorPY = RawImage<T>(sP, 1u, true);
    tiles.accumulatorOX = RawImage<T>(sO, 1u, true);
    tiles.accumulatorOY = RawImage<T>(sO, 1u, true);
    tiles.usefulnessThresholds.assign(tileCount, T(0));
    tiles.gradientThresholds.assign(tileCount, T(0));

    delegate->getParallelEngine()->runParallel(
        [this, &tiles](const Size& position, TileCropper<T> crop) { return predictLensTileJob(tiles, position, crop); },
        [](const RawImage<T>&, const Size&) {}, tiles.grid, tiles.tileSize, tiles.step);

    return PredictionResult<T>(tiles.accumulatorPX, tiles.accumulatorPY, tiles.accumulatorOX, tiles.accumulatorOY,
                               tiles.usefulnessThresholds, tiles.gradientThresholds);
}

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::predictLensTileJob(LensTiles& tiles, const Size& position,
                                                         TileCropper<T> crop) {
    IMathEngine<T>* math = delegate->getMathEngine();
    IMaskEngine<T>* maskEngine = delegate->getMaskEngine();

    const unsigned int i = position.linearIndex(tiles.grid);
    const Size offset(position.first * tiles.step.first, position.second * tiles.step.second);
    RawImage<T> P = crop(tiles.predicted);
    RawImage<T> O = crop(tiles.observedPadded);
    if (tiles.windowed) {
        math->multiply(P, tiles.windows->getWindow(position));
        math->multiply(O, tiles.windows->getWindow(position));
    }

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
        {
            std::lock_guard<std::mutex> lock(tiles.thresholdsLock);
            tiles.usefulnessThresholds[i] = usefulnessThreshold;
            tiles.gradientThresholds[i] = gradientThreshold;
        }
    } else {
        const RawImage<T> energy = math->magnitude2(PX, PY);
        const T gradientThreshold = tiles.givenThresholds ? tiles.thresholds->gradientThresholds[i]
                                                          : directionalThreshold(PX, PY, energy, tiles.kernelSize);
        {
            std::lock_guard<std::mutex> lock(tiles.thresholdsLock);
            tiles.gradientThresholds[i] = gradientThreshold;
        }
        strong = maskEngine->thresholdByValueCopy(energy, gradientThreshold, 5);
    }
    math->multiply(PX, strong);
    math->multiply(PY, strong);

    IPatchEngine<T>* patch = delegate->getPatchEngine();
    {
        std::lock_guard<std::mutex> lock(tiles.lockPX);
        patch->addPatchToImage(tiles.accumulatorPX, offset.first, offset.second, PX);
    }
    {
        std::lock_guard<std::mutex> lock(tiles.lockPY);
        patch->addPatchToImage(tiles.accumulatorPY, offset.first, offset.second, PY);
    }
    {
        std::lock_guard<std::mutex> lock(tiles.lockOX);
        patch->addPatchToImage(tiles.accumulatorOX, offset.first, offset.second, OX, tiles.pad);
    }
    {
        std::lock_guard<std::mutex> lock(tiles.lockOY);
        patch->addPatchToImage(tiles.accumulatorOY, offset.first, offset.second, OY, tiles.pad);
    }
    return RawImage<T>();
}

#define DRAVIK_INSTANTIATE(T)                                                                                     \
    template PredictionResult<T> CPUPredictionWorkflow<T>::predictLens(                                           \
        const RawImage<T>&, const RawImage<T>&, const Size&, IWindows<T>&, PredictionThresholds<T>,               \
        SmartImage<T>, const CalculationParameters<T>*);                                                          \
    template RawImage<T> CPUPredictionWorkflow<T>::predictLensTileJob(LensTiles&, const Size&, TileCropper<T>);
DRAVIK_INSTANTIATE(float)
DRAVIK_INSTANTIATE(double)
#undef DRAVIK_INSTANTIATE
