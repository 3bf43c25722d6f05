#pragma once

#include <deque>
#include <tuple>
#include <vector>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/CalculationParameters.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IWindows.h"
#include "Calculation/KDTree.h"
#include "Calculation/KernelEstimate.h"
#include "Calculation/PatchGeometry.h"
#include "Calculation/PredictionResult.h"
#include "Calculation/SmartImageList.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// The blind blur-kernel estimator of one calculation workflow (T = float or
// double). It owns no images and keeps nothing between calls: it bundles the
// engine bundle, the prediction step and the host's progress interface, all
// fixed at construction. Every failure, and a cancel request, leaves as a
// thrown Status; nothing is caught and no memory pool is purged here.
//
// The parameter block is passed by pointer; the estimation reads it and writes
// back only what each entry documents.
//
// Member definitions are split by step, one source file per step, each named
// CPUEstimationWorkflow<Step>.cpp after what it holds (CPUEstimationWorkflow.cpp
// holds construction, progress and the first kernels). Each source file
// instantiates the members it defines for float and double.
template <typename T>
class CPUEstimationWorkflow {
public:
    using Size = GeneralSize<unsigned int>;

    CPUEstimationWorkflow(ICalculationStepsDelegate<T>* delegate_, IProgressDelegate* progress_)
        : delegate(delegate_), prediction(delegate_, progress_), derivatives(delegate_), progress(progress_) {}

    // ---- progress ----------------------------------------------------------------
    // The progress report and cancel poll of the iteration loops: passes
    // (iteration, level, params->iterations, levels) and a cleared cancel flag
    // to the host and throws the cancel Status when the host sets the flag.
    // Does nothing, and calls nothing, when params->progress is 0 or no
    // progress interface was given, so loops may call it unconditionally.
    // A poll between the steps of an iteration passes (0, 0, 0).
    void reportIteration(int iteration, int level, int levels, const CalculationParameters<T>* params);
    // The end of one iteration: the bilateral range sigma, the shock step and
    // every edge threshold multiplied by `decay` (each product formed in double
    // and rounded once to T).
    static void decayIterationSettings(DenoiseParameters<T>& filter, PredictionThresholds<T>& thresholds, T decay);

    // ---- first kernels -----------------------------------------------------------
    // The host's initial kernels resampled linearly to kernelSize (their grid
    // kept, not renormalised), or, without initial kernels, uniform kernels of
    // sum 1 over params->psfGrid, all sharing one pixel block. An empty kernel
    // size, and initial kernels whose count is not their grid's, are refused.
    BatchImage<T> initializeKernel(const Size& kernelSize, const CalculationParameters<T>* params);
    // Refuses, before a latent-image step, kernels that step could not
    // deconvolve with: a kernel whose elements sum to 0 is what the kernel step
    // leaves where the image has no usable edges or a patch weight is 0
    // ("Calculation error", "<operation>: an estimated kernel is zero: ...").
    static void requireUsableKernels(const BatchImage<T>& kernels, const char* operation);

    // ---- motion estimation ---------------------------------------------------------
    // Coarse to fine over an image pyramid; one kernel per tile of the last
    // level's tile grid, which is also written into params->psfGrid.
    KernelEstimate<T> estimateMotionBlur(const RawImage<T>& observed, CalculationParameters<T>* params,
                                         const SmartImage<T>& mask);

    // Pyramid: sizes and set-up of the levels.
    Size calculateLatentSize(const Size& observedSize, const Size& kernelSize,
                             const CalculationParameters<T>* params);
    int numberOfScales(const Size& kernelSize, const CalculationParameters<T>* params);
    // (observed size, kernel size, latent size) of level s of n.
    std::tuple<Size, Size, Size> scaleParameters(const Size& observedSize, const Size& kernelSize, int n, int s,
                                                 const CalculationParameters<T>* params);
    SmartImage<T> scaleEstimationMask(const SmartImage<T>& mask, const Size& observedSize);
    RawImage<T> padToLatentSize(const RawImage<T>& image, const Size& latentSize,
                                const CalculationParameters<T>* params);
    RawImage<T> initializeCleanImage(const RawImage<T>& observed, const Size& latentSize, const Size& levelLatentSize,
                                     const CalculationParameters<T>* params);

    // The iterations of one level.
    KernelEstimate<T> runMotionIterations(const RawImage<T>& observation, const BatchImage<T>& kernels,
                                          const RawImage<T>& latentImage, int s, int n,
                                          CalculationParameters<T>* params, const SmartImage<T>& mask);
    // The kernel step and its re-centring.
    BatchImage<T> estimateMotionKernel(const BatchImage<T>& kernels, const PredictionResult<T>& prediction,
                                       IWindows<T>& windows, CalculationParameters<T>* params);
    BatchImage<T> centerKernels(BatchImage<T> kernels);
    // The latent-image step.
    RawImage<T> estimateLatentImage(const BatchImage<T>& kernels, const RawImage<T>& observed,
                                    const PredictionResult<T>& prediction, IWindows<T>& windows,
                                    CalculationParameters<T>* params, const SmartImage<T>& mask);

    // ---- lens estimation -------------------------------------------------------------
    // One PSF grid per colour channel of `input` (C interleaved channels), coarse
    // to fine over an image pyramid. Always three grids: with channelMode 3 grid
    // c is channel c's (grids without a channel stay empty), with any other
    // mode all three are channel 0's. The grid is params.psfGrid, or the grid of
    // params.initialKernels when those are given. params.patchWeights is filled
    // once (measured, or ones) and stays in the block. `masks` holds one image
    // per channel; when its flag is clear they are not looked at except by the
    // patch weight map, which averages them whatever the flag says.
    std::deque<BatchImage<T>> estimateLensBlur(const RawImage<T>& input, CalculationParameters<T>& params,
                                               const SmartImageList<T>& masks);
    // The same for a caller that hands its image and masks over: the image's
    // planes go once its channels are split off, the masks' once the finest
    // level has its own.
    std::deque<BatchImage<T>> estimateLensBlur(RawImage<T>&& input, CalculationParameters<T>& params,
                                               SmartImageList<T>&& masks);
    // Refuses, before any work, what the lens estimation cannot run on: the
    // motion estimation's refusals, an empty PSF grid, a mask list shorter than
    // the channel list, more than three channels under channel mode 3, and a
    // patch weight map whose area is not the grid's.
    // Also the size refusals of checkRequestSizes and checkLensPatches.
    void checkLensParameters(const RawImage<T>& input, const CalculationParameters<T>& params,
                             const SmartImageList<T>& masks);
    // Refuses a grid (psfGrid, or that of the initial kernels) whose patches
    // over the latent image of `imageSize` are narrower or lower than the
    // kernel: the kernel projection pools ever more samples per query as the
    // grid grows, so such grids cost far more than their patches are worth.
    void checkLensPatches(const Size& imageSize, const CalculationParameters<T>& params, const char* operation);
    // The level's 0/1 masks (linear resampling, then > 0.001) when the flag is
    // set; the list unchanged otherwise.
    SmartImageList<T> scaleEstimationMasks(const SmartImageList<T>& masks, const Size& size);
    // `channels` copies (sharing pixels) of the first level's kernel grid.
    std::deque<BatchImage<T>> initializeLensKernels(const Size& kernelSize, const CalculationParameters<T>* params,
                                                    int channels);
    // initializeCleanImage of every channel image.
    std::deque<RawImage<T>> initializeLensCleanImage(const std::deque<RawImage<T>>& channels, const Size& latentSize,
                                                     const Size& levelLatentSize,
                                                     const CalculationParameters<T>* params);
    // The iterations of one level for all channels; one estimate per channel.
    std::deque<KernelEstimate<T>> runLensIterations(const std::deque<RawImage<T>>& observed,
                                                    const std::deque<BatchImage<T>>& kernels,
                                                    std::deque<RawImage<T>> latentImages, int s, int n,
                                                    CalculationParameters<T>& params, const SmartImageList<T>& masks);
    // The same for a caller that hands its level masks over: masks of 0s and
    // 1s are held as bytes while the iterations run.
    std::deque<KernelEstimate<T>> runLensIterations(const std::deque<RawImage<T>>& observed,
                                                    const std::deque<BatchImage<T>>& kernels,
                                                    std::deque<RawImage<T>> latentImages, int s, int n,
                                                    CalculationParameters<T>& params, SmartImageList<T>&& masks);
    // The per-patch kernel step of one channel: each patch solved on its own
    // (one at a time) and thresholded at a twentieth of its own maximum.
    BatchImage<T> estimateLensKernels(const BatchImage<T>& kernels, const PredictionResult<T>& prediction,
                                      IWindows<T>& windows, CalculationParameters<T>* params);
    // The latent-image step of one channel on the operator with one kernel per patch.
    RawImage<T> estimateLensLatentImage(const BatchImage<T>& kernels, const RawImage<T>& observed,
                                        const PredictionResult<T>& prediction, IWindows<T>& windows,
                                        CalculationParameters<T>* params, const SmartImage<T>& mask);
    // The patch weight map: per mirror group of four patches, 1 for the patch(es)
    // with the largest non-zero measure of usable edge structure, 0 elsewhere.
    RawImage<T> measurePatches(const std::deque<RawImage<T>>& observed, const Size& kernelSize,
                               const IWindows<T>& windows, const SmartImageList<T>& masks);
    RawImage<T> measurePatchEnergy(const RawImage<T>& grey, const Size& kernelSize, const IWindows<T>& windows,
                                   const RawImage<T>& mask);
    // Refuses a grid with an odd member ("Fold", "Image has to be even sized").
    RawImage<T> combinePatchMeasures(const RawImage<T>& measures);

    // ---- lens patch geometry, kernel projection and regression --------------------
    // The helpers of PatchGeometry.h, KernelProjection.h and KernelRegression.h,
    // run on this estimator's engine bundle.
    StepImages<T> computePatchGeometry(const Size& kernelSize, const IWindows<T>& windows);
    // Empties kernelArray; returns the projected kernels over its grid.
    BatchImage<T> projectKernels(BatchImage<T>& kernelArray, const StepImages<T>& geometry);
    // H is replaced by its reciprocals.
    RawImage<T> kernelRegression(const RawImage<T>& x, const RawImage<T>& y, RawImage<T>& H, const RawImage<T>& z,
                                 const RawImage<T>& R, int kind);
    RawImage<T> kernelFunction(const RawImage<T>& X, int kind);
    std::vector<unsigned int> getPointsInRange(KDTree& tree, const RawImage<T>& lower, const RawImage<T>& upper);

    // ---- motion estimation: checks and helpers of the steps ---------------------------
    // The offset at which an observed tile sits in its FFT frame: (k - 1) for
    // shape 0, floor(k / 2) for shape 1, (0, 0) for shape 2; any other shape is
    // refused ("Incorrect parameters", "shape2paddingOffset: unknown shape").
    static Size shape2paddingOffset(int shape, const Size& kernelSize);
    // Refuses a patch weight map in use (usePatchWeights set, map not empty)
    // that does not hold exactly one value per cell of the grid.
    static void checkPatchWeights(const Size& grid, const CalculationParameters<T>* params);
    // Refuses, before any work, the input and the settings under which the
    // motion estimation cannot run (empty image, mask of another size, overlap
    // outside [0, 1), empty kernel sizes, a scale step that is not a positive
    // finite value other than 1 or so close to 1 that the pyramid would have
    // more than a thousand levels, a negative or non-finite kernel
    // regularisation or latent-step constant, an infinite gradient weight; a
    // gradient weight of 0 or below, or NaN, means no gradient term).
    // Also the size refusals of checkRequestSizes for the observed image.
    void checkMotionParameters(const RawImage<T>& observed, const CalculationParameters<T>* params,
                               const SmartImage<T>& mask);
    // The settings part of those refusals, shared by both estimations; the
    // messages begin with `operation`.
    static void checkEstimationSettings(const CalculationParameters<T>* params, const char* operation);
    // The settings, then the sizes that an estimation on an image of
    // `imageSize` cannot run with: a kernel wider or taller than the image,
    // the grids of checkKernelGrids and, with prefilterInput, a pyramid level
    // whose kernel outgrows its image. The workflow operations call it on the
    // host image before any work; messages begin with `operation`.
    void checkRequestSizes(const Size& imageSize, const CalculationParameters<T>* params, const char* operation);
    // Refuses a psfGrid or an initial-kernel grid with more cells than the
    // image has pixels, and initial kernels whose count is not their grid's;
    // the fallback kernels are built only for grids that pass.
    static void checkKernelGrids(const Size& imageSize, const CalculationParameters<T>* params, const char* operation);

    // ---- the per-tile kernel solve shared by the motion and lens kernel steps ----------
    // What every tile solve of one kernel step shares.
    struct TileSolve {
        Size kernelSize;
        Size fftSize;
        int shape = 0;
        bool useGradientTerm = false;
        SmartImage<Complex<T>> gradientTerm;  // weight * (|Dx|^2 + |Dy|^2) when used
        Complex<T> beta{};
        Complex<T> floor{};
    };
    // Starts a kernel step over `kernels` (its grid and kernel size): logs the
    // step, checks the patch weights against the grid and prepares the solve.
    TileSolve prepareTileSolve(const BatchImage<T>& kernels, IWindows<T>& windows,
                               const CalculationParameters<T>* params);
    // True when the tile is skipped for a weight of 0 (patch weights in use).
    static bool skipsTile(const Size& position, const Size& grid, const CalculationParameters<T>* params);
    // The unthresholded kernel of one tile: the first k of
    // ifft((conj(Px) Bx + conj(Py) By) / (|Px|^2 + |Py|^2 + beta + (G or epsilon))).
    RawImage<T> solveTileKernel(const TileSolve& solve, const PredictionResult<T>& prediction,
                                const TileCropper<T>& crop);
    // Merge (when asked), normalisation to unit sum, re-centring (when asked).
    BatchImage<T> finishKernelBatch(BatchImage<T> kernels, const CalculationParameters<T>* params);

private:
    ICalculationStepsDelegate<T>* delegate;
    CPUPredictionWorkflow<T> prediction;
    DerivativeOperators<T> derivatives;
    IProgressDelegate* progress;
    // |Dx|^2 + |Dy|^2 at the transform size (and split limit) of the last
    // kernel step, for sizes up to a million elements: the steps of a level
    // share one transform size.
    SmartImage<Complex<T>> gradientSpectra;
    Size gradientSpectraSize{0, 0};
    unsigned long long gradientSpectraSplit = 0;
};
