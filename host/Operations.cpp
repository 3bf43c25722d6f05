// The host's side of the engine's four operations: it asks the device for a
// workflow of the precision and the photograph's pixel type, fills the
// parameter record, hands over the photograph and the kernels, and turns what
// comes back into photographs and kernel planes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

#include "Calculation/ICalculationWorkflow.h"
#include "Commands.h"
#include "ParameterRecord.h"

namespace {

using Size = GeneralSize<unsigned int>;

template <typename P>
constexpr int pixelTypeOf() {
    return std::is_same_v<P, unsigned char> ? 0 : std::is_same_v<P, unsigned short> ? 1 : 2;
}

template <typename P>
const IntImage<P>& pixelsOf(const Photograph& photograph) {
    if constexpr (std::is_same_v<P, unsigned char>)
        return photograph.pixels8;
    else
        return photograph.pixels16;
}

// A photograph of the engine's result, in the form of the input's file.
template <typename P>
Status takePhotograph(const IntImage<P>& image, const Photograph& like, Photograph& to) {
    if (image.width() != like.width() || image.height() != like.height() || image.getChannels() != 3 ||
        image.data() == nullptr)
        return Status("Unexpected result", "the engine returned an image of another size or layout", 0);
    to.format = like.format;
    to.grey = like.grey;
    to.bits = like.bits;
    if constexpr (std::is_same_v<P, unsigned char>)
        to.pixels8 = image;
    else
        to.pixels16 = image;
    return Status();
}

template <typename T>
GreyPlane planeOf(const RawImage<T>& image) {
    GreyPlane plane;
    plane.width = image.width();
    plane.height = image.height();
    const std::size_t count = static_cast<std::size_t>(plane.width) * plane.height;
    plane.values.resize(count);
    const std::size_t channels = std::max(1u, image.getChannels());
    for (std::size_t i = 0; i < count; ++i) plane.values[i] = static_cast<double>(image.data()[i * channels]);
    return plane;
}

template <typename T>
RawImage<T> imageOf(const GreyPlane& plane) {
    std::vector<T> values(plane.values.begin(), plane.values.end());
    return RawImage<T>(values.data(), Size(plane.width, plane.height));
}

// The engine's kernels have odd sides, centred on their middle sample
// (floor(side / 2)). An even side gets a zero column or row after its last,
// which keeps every value where that centre puts it.
GreyPlane oddSized(const GreyPlane& kernel) {
    if (kernel.width % 2 == 1 && kernel.height % 2 == 1) return kernel;
    GreyPlane odd;
    odd.width = kernel.width | 1u;
    odd.height = kernel.height | 1u;
    odd.values.assign(static_cast<std::size_t>(odd.width) * odd.height, 0.0);
    for (unsigned int y = 0; y < kernel.height; ++y)
        for (unsigned int x = 0; x < kernel.width; ++x)
            odd.values[static_cast<std::size_t>(y) * odd.width + x] =
                kernel.values[static_cast<std::size_t>(y) * kernel.width + x];
    return odd;
}

// The cells of a kernel grid, row-major; refuses a batch whose cells are missing or empty.
template <typename T>
Status takeKernels(const BatchImage<T>& batch, std::vector<GreyPlane>& cells) {
    const std::size_t count = static_cast<std::size_t>(batch.size.first) * batch.size.second;
    if (count == 0 || batch.images.size() < count)
        return Status("Unexpected result", "the engine returned an incomplete kernel grid", 0);
    cells.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (batch.images[i].width() == 0 || batch.images[i].height() == 0 || batch.images[i].data() == nullptr)
            return Status("Unexpected result", "the engine returned an empty kernel", 0);
        cells.push_back(planeOf(batch.images[i]));
    }
    return Status();
}

// Cells per side of the kernel grid that a preview is deconvolved with: the
// engine cuts the region on the stride of this grid. It is the grid that the
// engine's own tiling gives the whole photograph (the photograph padded by a
// kernel on each side, tiles of at most the larger of 1024 and five kernel
// sides rounded up to a power of two, overlapping by the record's overlap),
// so a preview is restored as the whole photograph would be; finer grids of
// one kernel make the fast method lose sharpness.
unsigned int previewCells(unsigned int side, unsigned int kernel) {
    const double padded = static_cast<double>(side) + 2.0 * kernel;
    double largest = 1.0;
    while (largest < 5.0 * kernel) largest *= 2.0;
    largest = std::max(largest, 1024.0);
    const double overlap = HostChoices::overlap;
    unsigned int cells = 1;
    while (cells < 256 && std::ceil(padded / (cells * (1.0 - overlap) + overlap)) + kernel - 1.0 > largest) ++cells;
    return cells;
}

// Copies the preview rectangle of `from` into `into` (both of one size, three channels).
template <typename P>
void pasteRectangle(const IntImage<P>& from, IntImage<P>& into, const Rectangle& r) {
    for (unsigned int y = r.y; y < r.y + r.height; ++y)
        std::memcpy(into.pixelAddress(Size(r.x, y)), from.pixelAddress(Size(r.x, y)),
                    static_cast<std::size_t>(r.width) * 3 * sizeof(P));
}

template <typename T, typename P>
Status deconvolvePreview(ICalculationWorkflow<T, P>& workflow, CalculationParameters<T>& params,
                         const IntImage<P>& input, const RawImage<T>& kernel, const Rectangle& preview,
                         IntImage<P>& output) {
    // The engine deconvolves a cut around the region, on the stride of the
    // kernel grid, and pastes it into a copy of the photograph. The region
    // handed to it is wider by a kernel on each side, so that the cut's edges
    // stay clear of the preview; only the preview itself is taken over.
    const unsigned int w = input.width(), h = input.height();
    const unsigned int kw = kernel.width(), kh = kernel.height();
    const unsigned int x0 = preview.x > kw ? preview.x - kw : 0, y0 = preview.y > kh ? preview.y - kh : 0;
    const unsigned int x1 = std::min<unsigned long long>(w, 0ull + preview.x + preview.width + kw);
    const unsigned int y1 = std::min<unsigned long long>(h, 0ull + preview.y + preview.height + kh);
    params.previewOffset = Size(x0, y0);
    params.previewSize = Size(x1 - x0, y1 - y0);
    params.spatiallyVarying = 1;
    const BatchImage<T> grid(Size(previewCells(w, kw), previewCells(h, kh)), kernel);
    const std::deque<BatchImage<T>> psfs = {grid, grid, grid};
    IntImage<P> region;
    const Status status = workflow.deconvolve(input, psfs, &params, region);
    if (status.isError || status.isCancelled) return status;
    if (region.width() != w || region.height() != h || region.getChannels() != 3 || region.data() == nullptr)
        return Status("Unexpected result", "the engine returned an image of another size or layout", 0);
    output = IntImage<P>(input.data(), input.getSize(), 3, input.getBitsPerChannel());
    pasteRectangle(region, output, preview);
    return Status();
}

template <typename T, typename P>
Status runTyped(IHardware& device, const Settings& settings, const Job& job, JobResult& result) {
    Status out;
    void* made = device.createWorkflow(0, 0, std::is_same_v<T, double>, pixelTypeOf<P>(), out);
    if (made == nullptr) {
        if (!out.isError) out = Status("Cannot create the workflow", "the engine returned no workflow", 0);
        return out;
    }
    const std::unique_ptr<ICalculationWorkflow<T, P>> workflow(static_cast<ICalculationWorkflow<T, P>*>(made));
    CalculationParameters<T> params{};
    fillParameters(params, settings, job.input.bits);
    const IntImage<P>& input = pixelsOf<P>(job.input);

    Status status;
    switch (settings.command) {
        case Command::Deblur: {
            IntImage<P> image;
            status = workflow->deblurMotion(input, &params, image);
            if (!status.isError && !status.isCancelled) status = takePhotograph(image, job.input, result.output);
            break;
        }
        case Command::EstimateMotion: {
            BatchImage<T> kernels;
            status = workflow->estimateMotion(input, &params, kernels);
            if (!status.isError && !status.isCancelled) {
                status = takeKernels(kernels, result.kernels);
                result.gridColumns = kernels.size.first;
                result.gridRows = kernels.size.second;
            }
            break;
        }
        case Command::EstimateLens: {
            std::deque<BatchImage<T>> grids;
            status = workflow->estimateLens(input, &params, grids);
            if (!status.isError && !status.isCancelled) {
                if (grids.size() != 3)
                    return Status("Unexpected result", "the engine returned no PSF grid per colour channel", 0);
                result.channels.assign(3, {});
                for (std::size_t c = 0; c < 3 && !status.isError; ++c) {
                    if (grids[c].size != grids[0].size)
                        return Status("Unexpected result", "the engine returned PSF grids of different sizes", 0);
                    status = takeKernels(grids[c], result.channels[c]);
                }
                result.gridColumns = grids[0].size.first;
                result.gridRows = grids[0].size.second;
            }
            break;
        }
        case Command::Deconvolve: {
            const RawImage<T> kernel = imageOf<T>(oddSized(job.kernel));
            params.kernelSize = kernel.getSize();
            IntImage<P> image;
            if (settings.previewGiven) {
                status = deconvolvePreview(*workflow, params, input, kernel, job.preview, image);
            } else {
                const std::deque<BatchImage<T>> psfs = {BatchImage<T>(Size(1, 1), kernel)};
                status = workflow->deconvolve(input, psfs, &params, image);
            }
            if (!status.isError && !status.isCancelled) status = takePhotograph(image, job.input, result.output);
            break;
        }
        default:
            status = Status("Incorrect parameters", "no operation of the engine for this command", 0);
            break;
    }
    return status;
}

template <typename T>
Status runWithPrecision(IHardware& device, const Settings& settings, const Job& job, JobResult& result) {
    if (job.input.bits == 8) return runTyped<T, unsigned char>(device, settings, job, result);
    return runTyped<T, unsigned short>(device, settings, job, result);
}

}  // namespace

Status runOperation(IHardware& device, const Settings& settings, const Job& job, JobResult& result) {
    if (settings.doublePrecision) return runWithPrecision<double>(device, settings, job, result);
    return runWithPrecision<float>(device, settings, job, result);
}
