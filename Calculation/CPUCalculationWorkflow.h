#pragma once

#include <deque>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/CPUSelectionWorkflow.h"
#include "Calculation/CalculationParameters.h"
#include "Calculation/ICalculationWorkflow.h"
#include "Calculation/ImageAdapter.h"
#include "Calculation/SmartImageList.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/BatchImage.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// The calculation workflow of one working precision T (float, double) and one
// host pixel type P (unsigned char, unsigned short, unsigned int). It holds
// the engine bundle and the host's progress interface (neither owned; the
// progress interface may be null), the estimator and the region selection
// built over the same two pointers, and keeps no state between calls.
//
// The four host operations catch everything their steps throw and return it
// as their Status. The steps below them run on the caller's thread, throw
// Status and catch nothing; their member definitions live in one source file
// per step (CPUCalculationWorkflow<Step>.cpp).
template <typename T, typename P>
class CPUCalculationWorkflow : public ICalculationWorkflow<T, P> {
public:
    using Size = GeneralSize<unsigned int>;

    CPUCalculationWorkflow(ICalculationStepsDelegate<T>* delegate_, IProgressDelegate* progress_)
        : delegate(delegate_), estimation(delegate_, progress_), selection(delegate_, progress_),
          progress(progress_) {}
    ~CPUCalculationWorkflow() override = default;

    // ---- host operations ---------------------------------------------------------
    // Each runs its steps inside one failure frame: a thrown Status comes back
    // whole (a cancel with isCancelled set and isError clear), anything else as
    // an error with the operation's catch-all title and "Unknown error
    // occurred". After a failure the out-argument holds the fallback (a 1 x 1
    // one-channel image with bitsPerChannel 1, or 1 x 1 initial kernels).
    //
    // The grey estimation image, reduced to the region that regionMode picks
    // (1 automatic, 2 rectangle, 3 point, other values the whole image), gives
    // the motion kernels; the host image itself is then deconvolved with them.
    Status deblurMotion(const IntImage<P>& image, CalculationParameters<T>* params, IntImage<P>& output) override;
    // The kernels of deblurMotion's estimation; purges the pools as it ends.
    Status estimateMotion(const IntImage<P>& image, CalculationParameters<T>* params,
                          BatchImage<T>& kernels) override;
    // Three PSF grids, one per colour channel, estimated on the image cut to
    // even width and height; psfGrid is swapped for portrait images first.
    // Purges the pools as it ends.
    Status estimateLens(const IntImage<P>& image, CalculationParameters<T>* params,
                        std::deque<BatchImage<T>>& psfs) override;
    // The final deconvolution of the whole image, or, when the record names a
    // valid preview region, of the cut around that region on the stride of
    // the PSF grid, pasted into a copy of the image.
    Status deconvolve(const IntImage<P>& image, const std::deque<BatchImage<T>>& psfs,
                      CalculationParameters<T>* params, IntImage<P>& output) override;

    // ---- region deconvolution ------------------------------------------------------
    // Whether the record's preview region is used: previewSize non-empty and
    // not larger than the image, previewOffset not past the image (at most its
    // size in both members).
    static bool isRegionValid(const CalculationParameters<T>& params, const Size& imageSize);
    // The cut of the image that the region needs, with the PSF cells that
    // cover it (always three entries; a one-entry list serves every channel)
    // and the cut's offset in the image.
    IntImage<P> cutRegion(const IntImage<P>& input, const std::deque<BatchImage<T>>& psfs,
                          const CalculationParameters<T>& params, std::deque<BatchImage<T>>& regionPsfs,
                          Size& cutOffset);
    // The cut on the patch stride of grid `grid` and the PSF cells it takes,
    // counted from 1, inclusive. The first cell never lies after the last, so
    // the cut always holds at least one cell. Refuses an overlap that is not
    // below 1 and an empty grid; a negative overlap fails in the size arithmetic.
    static void regionGeometry(const CalculationParameters<T>& params, const Size& grid, const Size& imageSize,
                               Size& cutSize, Size& cutOffset, Size& firstCell, Size& lastCell);
    // Cells first..last (counted from 1) of entry c of the list, for c = 0, 1,
    // 2, as grids in row-major order; a one-entry list gives all three from
    // entry 0.
    static std::deque<BatchImage<T>> regionKernels(const std::deque<BatchImage<T>>& psfs, const Size& firstCell,
                                                   const Size& lastCell);
    // A new copy of the input with the region written at `cutOffset`.
    IntImage<P> pasteRegion(const IntImage<P>& input, const IntImage<P>& region, const Size& cutOffset);

    // ---- input preparation and saturation masks ---------------------------------

    // The host image in the working scale, sRGB-decoded when `linearize` is set
    // (three-channel images only), then reduced by `channelMode`: 0, 1, 2 that
    // channel; 4 the grey image; any other value every channel.
    RawImage<T> prepareInput(const IntImage<P>& image, const CalculationParameters<T>& params);

    // One grey channel: a one-channel image passes through (sharing its block),
    // a three-channel image is weighted 0.29893601 R + 0.58704305 G + 0.11402091 B.
    RawImage<T> convertToGrayscale(const RawImage<T>& image, const CalculationParameters<T>& params);

    // The estimation mask of a one-channel image. When its largest sample
    // reaches `saturationLevel` the result's presence flag (maskPresent()) is
    // set and its image holds 1 where no sample at or above the level lies in
    // the kernel-sized window placed on the pixel (as a shape-1 kernel), else 0.
    // Otherwise the flag is clear and the image empty.
    SmartImage<T> computeSaturationMask(const RawImage<T>& image, const CalculationParameters<T>& params);

    // The lens form: one mask per channel of `image` on the window grid
    // `psfGrid`; all ones with the flag clear when no sample of any channel
    // reaches the level.
    SmartImageList<T> computeSaturationMasks(const RawImage<T>& image, const CalculationParameters<T>& params);

    // ---- final deconvolution -------------------------------------------------------

    // Deconvolves the three channels of `input` in turn with the PSFs and the
    // method of `params` on an overlap-add operator, reporting (c, 3) before
    // each channel, and returns the result at the record's output bit depth
    // (bitsPerChannel of the image: the width of P), denoised in YCbCr when
    // `denoise` is set.
    //
    // The PSF list holds one entry, serving every channel, or one per channel.
    // With `spatiallyVarying` clear each entry's kernel at (0, 0) serves every
    // patch of the tiling rule's grid for the padded size (input + 2 kernel);
    // with it set the record's kernelSize and psfGrid first become the first
    // entry's kernel size and grid, the patch grid is that grid, and every
    // entry must be a full grid of that size. A list of one entry gives every
    // patch of every channel that entry's kernel at (0, 0), with the switch set
    // or clear. The output scale is 2^bitsPerChannel - 1 (0 gives a black
    // result). Refused before any work: an input without three channels, a list
    // of another length, an entry without kernels or with kernels of another
    // size than the first, an empty kernel, an overlap outside [0, 1), a
    // kernel wider or taller than the input image, a
    // bitsPerChannel of 64 or more, a mapped weight that is not finite (for
    // the fast method also one that is not positive), and (with `denoise`) a
    // strength that is not finite. An unknown
    // method fails inside the first channel, after its progress report.
    IntImage<P> finalDeconvolution(const IntImage<P>& input, const std::deque<BatchImage<T>>& psfs,
                                   CalculationParameters<T>& params);

private:
    // Steps 1 to 6 of the motion operations: the motion estimate of the grey
    // region. The sizes of the request are checked against the host image
    // before any work (messages beginning with `operation`); the intermediate
    // images are released before it returns.
    KernelEstimate<T> estimateMotionOfRegion(const IntImage<P>& image, CalculationParameters<T>* params,
                                             const char* operation);

    ICalculationStepsDelegate<T>* delegate;
    CPUEstimationWorkflow<T> estimation;
    CPUSelectionWorkflow<T> selection;
    IProgressDelegate* progress;
    ImageAdapter<T, P> adapter;
};

// The non-local-means settings for an image of `pixelCount` pixels: level
// (patch radius) 1 below 12582912 pixels, 2 up to 25165824, 3 above; the
// intensity is the strength, and above 20 it is 20^((strength - 20) / 10 + 1)
// (the exponent rounded to single precision, the power taken in single
// precision), which joins continuously at 20. A NaN strength passes unchanged.
void denoiseLevel(unsigned int pixelCount, float strength, unsigned int& level, float& intensity);

// The weight that deconvolution method `method` (0 regularised, 1 fast,
// 2 Lucy-Richardson) receives for the record's `deconvolutionWeight` w. A raw
// weight passes unchanged; a slider value maps to 10^w, 2 * 10^(1.75 - 0.5 w)
// and 5^(w + 1.5) respectively. In single precision the exponent is formed in
// double and rounded, the power is taken in single precision and the doubling
// is done in double and rounded; in double precision everything is double.
// Methods other than 0 to 2 receive w unchanged.
template <typename T>
T deconvolutionWeight(unsigned int method, T weight, bool isSlider);

