// The deconvolution operation: the whole image, or the preview region cut on
// the stride of the PSF grid and pasted into a copy of the image.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/CPUCalculationWorkflowFrame.h"
#include "Calculation/EngineChecks.h"
#include "Logging/Logger.h"
#include "Types/Instantiation.h"

// Writes output only once the whole result exists. On a failure the frame's fallback puts a 1 x 1
// image there instead, so callers must look at the returned Status before using it.
template <typename T, typename P>
Status CPUCalculationWorkflow<T, P>::deconvolve(const IntImage<P>& image, const std::deque<BatchImage<T>>& psfs,
                                                CalculationParameters<T>* params, IntImage<P>& output) {
    // The bundle's hook comes before the frame; without a record there is no
    // argument to hand it, and the frame refuses the call.
    if (params != nullptr) delegate->hook3(params->deconvolveHookArgument);
    // The last argument asks for a pool purge, which run performs only on its failure path, after
    // the fallback image has been written.
    return workflowframe::run<T>(
        "Unknown error occurred",
        [&] {
            workflowframe::requireParameters(params, "deconvolve");
            // An invalid region is not an error: a preview size with a zero member, for instance,
            // selects deconvolution of the whole image.
            if (isRegionValid(*params, image.getSize())) {
                std::deque<BatchImage<T>> regionPsfs(3);
                Size cutOffset(0, 0);
                // cutRegion fills regionPsfs and cutOffset along with the returned image. All
                // three describe the same cells, and the paste below needs that same offset to put
                // the result back where it was cut.
                const IntImage<P> region = cutRegion(image, psfs, *params, regionPsfs, cutOffset);
                const IntImage<P> deconvolved = finalDeconvolution(region, regionPsfs, *params);
                output = pasteRegion(image, deconvolved, cutOffset);
            } else {
                output = finalDeconvolution(image, psfs, *params);
            }
            if (params->verbose) Logger(1) << "Done";
        },
        [&] { workflowframe::fallbackImage(output); }, true);
}

// Size and offset are tested separately, not their sum: in an image 100 wide, offset 90 with size
// 20 passes. regionAxis then clamps the cut to the grid and the image.
template <typename T, typename P>
bool CPUCalculationWorkflow<T, P>::isRegionValid(const CalculationParameters<T>& params, const Size& imageSize) {
    const Size& size = params.previewSize;
    const Size& offset = params.previewOffset;
    // An offset at the image's edge is still a region: the geometry keeps the
    // last cell for it, so the cut is the last patch.
    return size.first > 0 && size.second > 0 && size.first <= imageSize.first && size.second <= imageSize.second &&
           offset.first <= imageSize.first && offset.second <= imageSize.second;
}

template <typename T, typename P>
IntImage<P> CPUCalculationWorkflow<T, P>::cutRegion(const IntImage<P>& input, const std::deque<BatchImage<T>>& psfs,
                                                    const CalculationParameters<T>& params,
                                                    std::deque<BatchImage<T>>& regionPsfs, Size& cutOffset) {
    // The geometry reads psfs[0], so the empty list has to be refused here; the check in
    // regionKernels would come too late.
    if (psfs.empty()) refuse("Incorrect parameters", "cutRegion: the PSF list cannot be empty");
    Size cutSize, offset, firstCell, lastCell;
    regionGeometry(params, psfs[0].size, input.getSize(), cutSize, offset, firstCell, lastCell);
    // The kernels are gathered into a local list, and both output arguments are assigned only
    // after the cut has succeeded, so a refusal leaves the caller's values as they were.
    std::deque<BatchImage<T>> kernels = regionKernels(psfs, firstCell, lastCell);
    const IntImage<P> cut = adapter.cutImage(input, cutSize, offset);
    regionPsfs = std::move(kernels);
    cutOffset = offset;
    return cut;
}

namespace {

// One member of the region geometry, in 64-bit arithmetic.
struct RegionAxis {
    // first and last are one-based and inclusive cell numbers; cutOffset and cutSize are in
    // pixels.
    std::int64_t first, last, cutOffset, cutSize;
};

// Works out one axis of the cut. With image 100, grid 4, patch 40 and stride 20, offset 50 and
// size 20 give last = min(89 / 20, 4) = 4 and first = 50 / 20 = 2. The cut then starts at 20, its
// end is 4 * 20 + 40 = 120, and the image limits its size to 80. Offset 100 gives first = last =
// 4: a cut of 40 pixels from 60, the last patch.
RegionAxis regionAxis(std::int64_t image, std::int64_t grid, std::int64_t patch, std::int64_t stride,
                      std::int64_t offset, std::int64_t size) {
    RegionAxis a;
    // Rounds the region's end up to whole strides. As isRegionValid demands a size of at least 1,
    // last is at least 1 too, which keeps first at 1 or more and cutOffset from going negative.
    a.last = std::min<std::int64_t>((offset + size + stride - 1) / stride, grid);
    // The cell before the one that holds the offset, never before the first;
    // and never after the last, so that an offset in the last stride of the
    // image still keeps the last cell.
    a.first = std::min(std::max<std::int64_t>(offset / stride, 1), a.last);
    a.cutOffset = (a.first - 1) * stride;
    // Cells before the last count one stride each. The grid's last cell has no successor to cover
    // its remainder, so there the full patch is added and the image bound below trims the excess.
    const std::int64_t end = a.last * stride + (a.last == grid ? patch : 0);
    a.cutSize = std::min(end - a.cutOffset, image - a.cutOffset);
    return a;
}

}  // namespace

// Derives patch and stride from image size, grid and overlap, then solves each axis on its own.
// The cut starts on a multiple of the stride, so its cells line up with those of the full grid and
// can keep their kernels.
template <typename T, typename P>
void CPUCalculationWorkflow<T, P>::regionGeometry(const CalculationParameters<T>& params, const Size& grid,
                                                  const Size& imageSize, Size& cutSize, Size& cutOffset,
                                                  Size& firstCell, Size& lastCell) {
    if (grid.isEmpty()) refuse("Incorrect parameters", "regionGeometry: the PSF grid cannot be empty");
    if (imageSize.isEmpty()) refuse("Incorrect parameters", "regionGeometry: the image cannot be empty");
    const double overlap = params.overlap;
    // At an overlap of 1 or more the patches would not advance.
    if (!(overlap < 1.0)) refuse("Incorrect parameters", "regionGeometry: overlap must lie below 1");

    const double step = 1.0 - overlap;
    // A row of n overlapping patches spans n * step + overlap patch widths. For 4 cells at overlap
    // 0.5 that is 2.5, so an image of 100 gets patches of 40 and a stride of 20, and 3 * 20 + 40 =
    // 100 covers it exactly.
    const GeneralSize<double> cells(grid.first * step + overlap, grid.second * step + overlap);
    const Size patch = (imageSize.convert<double>() / cells).ceilToUnsigned();
    // p - floor(p * overlap); a negative overlap is refused here as a negative size.
    const Size stride = stepForOverlap(patch, overlap);

    const RegionAxis x = regionAxis(imageSize.first, grid.first, patch.first, stride.first,
                                    params.previewOffset.first, params.previewSize.first);
    const RegionAxis y = regionAxis(imageSize.second, grid.second, patch.second, stride.second,
                                    params.previewOffset.second, params.previewSize.second);
    const auto u = [](std::int64_t v) { return static_cast<unsigned int>(v); };
    firstCell = Size(u(x.first), u(y.first));
    lastCell = Size(u(x.last), u(y.last));
    cutOffset = Size(u(x.cutOffset), u(y.cutOffset));
    cutSize = Size(u(x.cutSize), u(y.cutSize));
}

// Copies the kernels of the inclusive cell range into three grids. A single PSF entry serves all
// three channels, so the result has three entries whichever list length came in.
template <typename T, typename P>
std::deque<BatchImage<T>> CPUCalculationWorkflow<T, P>::regionKernels(const std::deque<BatchImage<T>>& psfs,
                                                                      const Size& firstCell, const Size& lastCell) {
    if (psfs.size() != 1 && psfs.size() != 3)
        refuse("Incorrect parameters", "regionKernels: the PSF list must hold one entry or one per channel",
               static_cast<unsigned int>(psfs.size()));
    const Size grid = psfs[0].size;
    for (const BatchImage<T>& entry : psfs) {
        if (entry.size != grid) refuse("Incorrect parameters", "regionKernels: every PSF grid must match the first");
        requireBatchCells(entry, "regionKernels");
    }
    // This also protects the unsigned subtractions below, which would wrap to huge counts if a
    // last cell lay before its first.
    if (firstCell.first < 1 || firstCell.second < 1 || lastCell.first < firstCell.first ||
        lastCell.second < firstCell.second || lastCell.first > grid.first || lastCell.second > grid.second)
        refuse("Incorrect parameters", "regionKernels: the cells must lie inside the PSF grid");

    const Size n(lastCell.first - firstCell.first + 1, lastCell.second - firstCell.second + 1);
    std::deque<BatchImage<T>> region;
    for (unsigned int c = 0; c < 3; ++c) {
        const BatchImage<T>& entry = psfs.size() == 1 ? psfs[0] : psfs[c];
        std::vector<RawImage<T>> kernels;
        kernels.reserve(static_cast<std::size_t>(n.first) * n.second);
        // Rows run outside and columns inside, with one-based cells turned into zero-based
        // indices. Cells (2, 1) to (3, 2) are read as (1, 0), (2, 0), (1, 1), (2, 1).
        for (unsigned int yy = 0; yy < n.second; ++yy)
            for (unsigned int xx = 0; xx < n.first; ++xx)
                kernels.push_back(entry.at(xx + firstCell.first - 1, yy + firstCell.second - 1));
        region.emplace_back(n, std::move(kernels));
    }
    return region;
}

// The entire deconvolved cut is written back, not just the preview rectangle, so pixels between
// the preview and the edges of the cut change too.
template <typename T, typename P>
IntImage<P> CPUCalculationWorkflow<T, P>::pasteRegion(const IntImage<P>& input, const IntImage<P>& region,
                                                      const Size& cutOffset) {
    // The bit depth follows the sample type: 8 for a one-byte P, 16 for a two-byte one.
    IntImage<P> out(input.data(), input.getSize(), input.getChannels(), static_cast<unsigned int>(sizeof(P) * 8));
    adapter.copyRegion(out, cutOffset, region, Size(0, 0), region.getSize());
    return out;
}

#define DRAVIK_INSTANTIATE(T, P)                                                                                       \
    template Status CPUCalculationWorkflow<T, P>::deconvolve(const IntImage<P>&, const std::deque<BatchImage<T>>&,     \
                                                             CalculationParameters<T>*, IntImage<P>&);                 \
    template bool CPUCalculationWorkflow<T, P>::isRegionValid(const CalculationParameters<T>&, const Size&);           \
    template IntImage<P> CPUCalculationWorkflow<T, P>::cutRegion(const IntImage<P>&, const std::deque<BatchImage<T>>&, \
                                                                 const CalculationParameters<T>&,                      \
                                                                 std::deque<BatchImage<T>>&, Size&);                   \
    template void CPUCalculationWorkflow<T, P>::regionGeometry(const CalculationParameters<T>&, const Size&,           \
                                                               const Size&, Size&, Size&, Size&, Size&);               \
    template std::deque<BatchImage<T>> CPUCalculationWorkflow<T, P>::regionKernels(const std::deque<BatchImage<T>>&,   \
                                                                                   const Size&, const Size&);          \
    template IntImage<P> CPUCalculationWorkflow<T, P>::pasteRegion(const IntImage<P>&, const IntImage<P>&, const Size&);
// The templates are defined in this source file, so a member called from elsewhere needs its line
// in the macro above or the program fails to link.
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
