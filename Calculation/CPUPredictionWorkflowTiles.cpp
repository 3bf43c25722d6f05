// The tile setup and tile job shared by the motion and lens edge predictions:
// strong predicted gradients and the observed gradients, tile by tile.

#include <mutex>
#include <tuple>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Types/Instantiation.h"

// Runs the edge prediction over a tile grid that the caller has already described. prepareTiles
// needs the grid, tile size and step filled in; it pads the inputs and sizes the accumulators, and
// runTiles then starts one predictTileJob per grid position. A job differentiates its predicted
// and observed crops, picks or reads its thresholds, and masks the weak predicted gradients. With
// locked set, jobs park their gradients in per-tile slots that the consumer adds up; otherwise
// each job adds its own through addTileGradients. All of them share the one PredictionTiles
// object, which must outlive the run.
template <typename T>
void CPUPredictionWorkflow<T>::prepareTiles(PredictionTiles& tiles, const RawImage<T>& predicted,
                                            const RawImage<T>& observed, const Size& kernelSize,
                                            const PredictionThresholds<T>& thresholds, SmartImage<T>& mask) {
    const Size sP = predicted.getSize();
    const Size sO = observed.getSize();
    tiles.kernelSize = kernelSize;
    const unsigned int tileCount = tiles.grid.area();

    // In two-threshold mode both vectors must cover the grid: with a 3 x 2 grid, 6 usefulness
    // values and 5 gradient values cause both to be recomputed.
    tiles.twoThresholds = thresholds.useUsefulnessMap != 0;
    // Vectors shorter than the tile count are recomputed for this call, as empty ones are.
    tiles.givenThresholds = tiles.twoThresholds ? thresholds.usefulnessThresholds.size() >= tileCount &&
                                                      thresholds.gradientThresholds.size() >= tileCount
                                                : thresholds.gradientThresholds.size() >= tileCount;
    // Only the address is kept, so the caller's thresholds must stay alive until runTiles returns.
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
    if (mask.maskPresent()) {
        const RawImage<T> maskImage = mask.image();
        tiles.maskPadded =
            (sP.first > maskImage.width() || sP.second > maskImage.height()) ? padded(maskImage) : maskImage;
    }

    // The predicted sums have the predicted size, but the observed sums keep the unpadded observed
    // size, which is why addTileGradients passes the pad for them alone.
    tiles.accumulatorPX = RawImage<T>(sP, 1u, true);
    tiles.accumulatorPY = RawImage<T>(sP, 1u, true);
    tiles.accumulatorOX = RawImage<T>(sO, 1u, true);
    tiles.accumulatorOY = RawImage<T>(sO, 1u, true);
    // Sized before the run because jobs write by index and must not grow the vector. The
    // usefulness vector is not sized here: in two-threshold mode the caller has to do it before
    // runTiles.
    tiles.gradientThresholds.assign(tileCount, T(0));
}

template <typename T>
PredictionResult<T> CPUPredictionWorkflow<T>::runTiles(PredictionTiles& tiles, IOverlapAddMatrix<T>& boxOperator) {
    tiles.boxOperator = &boxOperator;
    // One slot per tile lets parallel jobs store their results without touching each other's
    // entries.
    if (tiles.locked) tiles.gradients.assign(tiles.grid.area(), TileGradients{});
    delegate->getParallelEngine()->runParallel(
        [this, &tiles](const Size& position, TileCropper<T> crop) { return predictTileJob(tiles, position, crop); },
        [this, &tiles](const RawImage<T>&, const Size& position) {
            // Overlapping tiles are added here, one at a time in grid order,
            // so that every sum is formed in the same order in every run.
            if (!tiles.locked) return;
            TileGradients& g = tiles.gradients[position.linearIndex(tiles.grid)];
            addTileGradients(tiles, position, g);
            // Emptying the slot drops its hold on the four planes as soon as they are added,
            // instead of keeping them until the run ends.
            g = TileGradients{};
        },
        tiles.grid, tiles.tileSize, tiles.step);
    tiles.gradients.clear();
    return PredictionResult<T>(tiles.accumulatorPX, tiles.accumulatorPY, tiles.accumulatorOX, tiles.accumulatorOY,
                               tiles.usefulnessThresholds, tiles.gradientThresholds);
}

template <typename T>
void CPUPredictionWorkflow<T>::addTileGradients(PredictionTiles& tiles, const Size& position,
                                                const TileGradients& g) {
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    // The step, not the tile size, places a tile: position (2, 1) with a step of 100 x 50 starts
    // at (200, 50). Overlapping tiles therefore sum where they meet.
    const Size offset(position.first * tiles.step.first, position.second * tiles.step.second);
    patch->addPatchToImage(tiles.accumulatorPX, offset.first, offset.second, g.predictedX);
    patch->addPatchToImage(tiles.accumulatorPY, offset.first, offset.second, g.predictedY);
    patch->addPatchToImage(tiles.accumulatorOX, offset.first, offset.second, g.observedX, tiles.pad);
    patch->addPatchToImage(tiles.accumulatorOY, offset.first, offset.second, g.observedY, tiles.pad);
}

template <typename T>
RawImage<T> CPUPredictionWorkflow<T>::predictTileJob(PredictionTiles& tiles, const Size& position,
                                                     TileCropper<T> crop) {
    IMathEngine<T>* math = delegate->getMathEngine();
    IMaskEngine<T>* maskEngine = delegate->getMaskEngine();
    // A lock that is taken only when the tiles may overlap.
    auto guard = [&tiles](std::mutex& m) {
        // An empty lock is enough for separate tiles, since each job writes a different vector
        // element.
        return tiles.locked ? std::unique_lock<std::mutex>(m) : std::unique_lock<std::mutex>();
    };

    const unsigned int i = position.linearIndex(tiles.grid);
    // The crops go once they are differentiated: a large tile's job holds
    // two planes fewer while it thresholds.
    RawImage<T> PX, PY, OX, OY;
    {
        RawImage<T> P = crop(tiles.predicted);
        RawImage<T> O = crop(tiles.observedPadded);
        // The window goes in before the derivatives, so the gradients are those of the windowed
        // crops.
        if (tiles.windowed) {
            math->multiply(P, tiles.windows->getWindow(position));
            math->multiply(O, tiles.windows->getWindow(position));
        }
        PX = derivatives.computeDerivative(P, 0);
        PY = derivatives.computeDerivative(P, 1);
        OX = derivatives.computeDerivative(O, 0);
        OY = derivatives.computeDerivative(O, 1);
    }

    RawImage<T> strong;
    if (tiles.twoThresholds) {
        const RawImage<T> magnitude = math->magnitude(PX, PY);
        // Usefulness comes from the observed gradients, while the magnitude it is later multiplied
        // by comes from the predicted ones.
        RawImage<T> U = gradientMagnitude(OX, OY, *tiles.boxOperator);
        if (!tiles.maskPadded.isEmpty()) math->multiply(U, crop(tiles.maskPadded));
        T usefulnessThreshold, gradientThreshold;
        if (!tiles.givenThresholds) {
            // This call changes U in place: it thresholds U and multiplies it by the magnitude.
            // The other branch repeats both steps in the same order, so the gradient threshold
            // below meets the same kind of values either way.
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
            const auto lock = guard(tiles.thresholdsLock);
            // Given thresholds are written back too, so the result reports the values used for
            // each tile.
            tiles.usefulnessThresholds[i] = usefulnessThreshold;
            tiles.gradientThresholds[i] = gradientThreshold;
        }
    } else {
        // The threshold here is on the scale of magnitude2, whereas the two-threshold branch works
        // with magnitude, so gradient thresholds saved from one mode do not fit the other.
        const RawImage<T> energy = math->magnitude2(PX, PY);
        const T gradientThreshold = tiles.givenThresholds ? tiles.thresholds->gradientThresholds[i]
                                                          : directionalThreshold(PX, PY, energy, tiles.kernelSize);
        {
            const auto lock = guard(tiles.thresholdsLock);
            tiles.gradientThresholds[i] = gradientThreshold;
        }
        strong = maskEngine->thresholdByValueCopy(energy, gradientThreshold, 5);
    }
    // Only the predicted gradients are masked; the observed ones go on in full.
    math->multiply(PX, strong);
    math->multiply(PY, strong);

    TileGradients g{PX, PY, OX, OY};
    if (tiles.locked)
        tiles.gradients[i] = std::move(g);  // added by the run's consumer
    else
        addTileGradients(tiles, position, g);
    // The gradients have already left through the slot or the accumulators, so the consumer
    // ignores this empty image.
    return RawImage<T>();
}

// These templates are defined in a source file, so a member that other files call needs an entry
// here for each precision, or linking fails.
#define DRAVIK_INSTANTIATE(T)                                                                                          \
    template void CPUPredictionWorkflow<T>::prepareTiles(PredictionTiles&, const RawImage<T>&, const RawImage<T>&,     \
                                                         const Size&, const PredictionThresholds<T>&, SmartImage<T>&); \
    template PredictionResult<T> CPUPredictionWorkflow<T>::runTiles(PredictionTiles&, IOverlapAddMatrix<T>&);          \
    template RawImage<T> CPUPredictionWorkflow<T>::predictTileJob(PredictionTiles&, const Size&, TileCropper<T>);       \
    template void CPUPredictionWorkflow<T>::addTileGradients(PredictionTiles&, const Size&, const TileGradients&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
