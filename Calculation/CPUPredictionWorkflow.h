#pragma once

#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "Calculation/CalculationParameters.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IOverlapAddMatrix.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IWindows.h"
#include "Calculation/PredictionResult.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// Positive infinity of T: the start value of the running minima of the
// directional thresholds.
template <typename T>
constexpr T infinity() {
    return std::numeric_limits<T>::infinity();
}

// The prediction step of the blur-kernel estimation (T = float or double):
// the pre-filter that sharpens a latent estimate before each prediction, the
// edge prediction that keeps only the strong, trustworthy gradients of that
// estimate, and the directional thresholds that decide which gradients are
// strong. Holds no state between calls and is copyable; its operations may be
// called from several threads at once.
//
// Member definitions are split by step:
//   CPUPredictionWorkflowDenoise.cpp      denoise, denoiseChannels and their branches
//   CPUPredictionWorkflowMotion.cpp       predictMotion and its tiling
//   CPUPredictionWorkflowLens.cpp         predictLens
//   CPUPredictionWorkflowTiles.cpp        the tile setup and tile job both predictions share
//   CPUPredictionWorkflowThresholds.cpp   direction bins, bin thresholds, gradientMagnitude
// Each source file instantiates the members it defines for float and double.
template <typename T>
class CPUPredictionWorkflow {
public:
    using Size = GeneralSize<unsigned int>;

    // The grid of non-overlapping prediction tiles of an observed image: tile
    // (x, y) starts at (x * tileSize.first, y * tileSize.second).
    struct Tiling {
        Size tileSize;
        Size grid;
    };

    CPUPredictionWorkflow(ICalculationStepsDelegate<T>* delegate_, IProgressDelegate* progress_)
        : delegate(delegate_), derivatives(delegate_), progress(progress_) {}

    // ---- pre-filter --------------------------------------------------------------
    // Smoothing by settings.denoiseKind (1 bilateral, 2 Gaussian; any other kind
    // is refused with "Unknown denoiseKind" before any work), then the shock
    // filter, then negative values set to 0. The image is not changed.
    RawImage<T> denoise(const RawImage<T>& image, const DenoiseParameters<T>& settings);
    // Bilateral smoothing of the negative-clamped image scaled to a maximum of
    // 1; the result is scaled back. An image whose maximum is not positive is
    // filtered unscaled.
    RawImage<T> denoiseBilateral(const RawImage<T>& image, unsigned int radius, T spatialSigma, T rangeSigma);
    RawImage<T> denoiseGaussian(const RawImage<T>& image, unsigned int kernelSize, T sigma);
    // denoise for a list: each image smoothed on its own, then one shock filter
    // run over the whole list (the single-image run for a list of one).
    std::deque<RawImage<T>> denoiseChannels(const std::deque<RawImage<T>>& images,
                                            const DenoiseParameters<T>& settings);
    std::deque<RawImage<T>> denoiseBilateralChannels(const std::deque<RawImage<T>>& images, unsigned int radius,
                                                     T spatialSigma, T rangeSigma);
    std::deque<RawImage<T>> denoiseGaussianChannels(const std::deque<RawImage<T>>& images, unsigned int kernelSize,
                                                    T sigma);

    // ---- edge prediction -----------------------------------------------------------
    // The strong gradients of `predicted` and all gradients of `observed`, tile
    // by tile. predicted is at least as large as observed in both members (the
    // latent size); the observed gradients are aligned with the kernel centre.
    // Thresholds come from `thresholds` where it holds one per tile, else they
    // are computed per tile and returned. A mask that is present has the
    // observed size and weights the usefulness map.
    PredictionResult<T> predictMotion(const RawImage<T>& predicted, const RawImage<T>& observed,
                                      const Size& kernelSize, PredictionThresholds<T> thresholds,
                                      SmartImage<T> mask);

    // The lens form, for one channel: the prediction tiles are the patches of
    // `windows` (the PSF grid over the latent size), each weighted by its
    // window before it is differentiated, so neighbouring tiles overlap and
    // their contributions add up. With params->mergeTileKernels set the tiles
    // follow the motion rule instead and are not windowed. The result vectors
    // hold one entry per tile (the usefulness entries stay 0 with one
    // threshold). Only params->mergeTileKernels is read.
    PredictionResult<T> predictLens(const RawImage<T>& predicted, const RawImage<T>& observed,
                                    const Size& kernelSize, IWindows<T>& windows, PredictionThresholds<T> thresholds,
                                    SmartImage<T> mask, const CalculationParameters<T>* params);

    // Tiles of the motion prediction: one tile of the observed size when a
    // member of the observed size is below 1025 - kernel (32-bit arithmetic, so
    // a kernel member above 1025 also gives one tile); else tiles of
    // maxTileSize(kernel) - kernel + 1, as many as cover the observed size.
    static Tiling predictionTiling(const Size& observedSize, const Size& kernelSize);

    // ---- thresholds ------------------------------------------------------------------
    // Direction bin of every pixel, 0 to 3 (opposite directions share a bin):
    // mod(round(atan2(gx, gy) * 4 / pi), 4).
    RawImage<T> directionBins(const RawImage<T>& gradientX, const RawImage<T>& gradientY);
    // The smallest over the four bins of each bin's keptCount-th largest value
    // (its smallest when it has fewer, 0 when it is empty). NaN values rank
    // below every number and a NaN bin value is passed over, so all-NaN values
    // give infinity. Pixels whose bin is NaN belong to no bin. A kept count of
    // 0 is refused.
    T binThreshold(const RawImage<T>& values, const RawImage<T>& bins, unsigned int keptCount);
    // Kept counts: ceil(2 sqrt(kernel area)) and ceil(0.5 sqrt(kernel area * tile area)).
    static unsigned int gradientCount(const Size& kernelSize);
    static unsigned int usefulnessCount(const Size& kernelSize, const Size& tileSize);

    // One threshold over `values` with the gradient count.
    T directionalThreshold(const RawImage<T>& gradientX, const RawImage<T>& gradientY, const RawImage<T>& values,
                           const Size& kernelSize);
    // (usefulness threshold, gradient threshold). Leaves `usefulness` holding
    // the magnitude where the usefulness exceeded its threshold and 0 elsewhere;
    // the gradient threshold is taken over that image.
    std::pair<T, T> directionalThresholds(const RawImage<T>& gradientX, const RawImage<T>& gradientY,
                                          const RawImage<T>& magnitude, RawImage<T>& usefulness,
                                          const Size& kernelSize);
    // The usefulness map |box(gx, gy)| / (box(|(gx, gy)|) + 0.5), where box is
    // the operator's product (a windowed sum for a box operator): near 1 on a
    // clean edge, near 0 in texture and noise.
    RawImage<T> gradientMagnitude(const RawImage<T>& gradientX, const RawImage<T>& gradientY,
                                  IOverlapAddMatrix<T>& boxOperator);

private:
    // A tile's strong predicted gradients and its observed gradients.
    struct TileGradients {
        RawImage<T> predictedX, predictedY, observedX, observedY;
    };
    // What every tile job of one prediction call shares. Tile (x, y) starts at
    // (x * step.first, y * step.second). With `locked` set the tiles may
    // overlap: a job leaves its gradients in its entry of `gradients` and the
    // run's consumer adds them into the accumulators in grid order, and the
    // threshold vectors are written under one lock (each job its own entry);
    // without it every job adds its own tile and writes its own entry.
    struct PredictionTiles {
        Size grid;
        Size tileSize;
        Size step;
        bool windowed = false;  // each tile weighted by its window of `windows`
        const IWindows<T>* windows = nullptr;
        bool locked = false;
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
        std::vector<TileGradients> gradients;  // by tile, with `locked` only
        std::mutex thresholdsLock;
    };
    // Fills the threshold mode, the pad, the padded observed image and mask,
    // the zeroed accumulators and the gradient threshold vector of `tiles`,
    // whose grid is already set. The usefulness vector is left to the caller.
    void prepareTiles(PredictionTiles& tiles, const RawImage<T>& predicted, const RawImage<T>& observed,
                      const Size& kernelSize, const PredictionThresholds<T>& thresholds, SmartImage<T>& mask);
    // Runs the tile jobs over the grid with `boxOperator` and returns the accumulators and thresholds.
    PredictionResult<T> runTiles(PredictionTiles& tiles, IOverlapAddMatrix<T>& boxOperator);
    // The producer of the tile run: thresholds and strong gradients of one
    // tile, added into the call's accumulators.
    RawImage<T> predictTileJob(PredictionTiles& tiles, const Size& position, TileCropper<T> crop);
    // Adds the gradients of the tile at `position` into the accumulators.
    void addTileGradients(PredictionTiles& tiles, const Size& position, const TileGradients& g);

    ICalculationStepsDelegate<T>* delegate;
    DerivativeOperators<T> derivatives;
    IProgressDelegate* progress;
};
