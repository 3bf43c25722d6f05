/*
 * Pads, cuts and resamples row-major images, writing each result into a newly allocated image and
 * leaving the source untouched. The public methods check their input first or along the way, then
 * move data with strided copies or, for resampling, the platform resize routine. The queue and
 * batch forms of resample work image by image and all end in resampleCore, while the vector form
 * of cutImage is built on cutImageSingleChannel. Bad input and failing platform calls are reported
 * through the refuse and require helpers, so no status is returned to the caller.
 */
#include "Calculation/IPPResizeEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Platform/Blas.h"
#include "Platform/PlatformStatus.h"
#include "Platform/Resize.h"
#include "Platform/Signal.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// A result side computed in 64 bits; a side that does not fit the 32-bit
// image header cannot be allocated.
unsigned int resultSide(std::uint64_t side) {
    // The largest 32-bit value still passes. One more, 4294967296, would be cast to 0, and the
    // copies would then run past a buffer that is far too small.
    if (side > 0xFFFFFFFFull) detail::failAllocation();
    return static_cast<unsigned int>(side);
}

// Translates an interpolation mode (0 cubic, 1 linear) to the resize code.
int interpolationCode(int mode) {
    if (mode == ResampleCubic) return platform::resize::Cubic;
    if (mode == ResampleLinear) return platform::resize::Linear;
    // No return follows, so this function relies on refuse not coming back.
    refuse("Unknown interpolation mode", "", static_cast<unsigned int>(mode));
}

// Copies `rows` rows of `count` elements between row-major buffers.
template <typename T>
void copyRows(const T* source, std::size_t sourceStride, T* target, std::size_t targetStride, unsigned int count,
              unsigned int rows) {
    // Strides and count are in elements, not pixels or bytes. The size_t strides keep the row
    // offset out of 32-bit arithmetic: row 70000 at stride 70000 starts at element 4900000000.
    for (unsigned int r = 0; r < rows; ++r)
        platform::blas::copy(count, source + sourceStride * r, 1, target + targetStride * r, 1);
}

}  // namespace

template <typename T>
RawImage<T> IPPResizeEngine<T>::padImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                         const GeneralSize<unsigned int>& offset) {
    if (source.isEmpty()) refuse("Incorrect parameter", "padImage: Source image cannot be empty");
    const unsigned int w = source.width();
    const unsigned int h = source.height();
    // Only the source's own size is compared here. An offset that pushes it over the edge is not
    // refused but enlarges the result below.
    if (w > size.first || h > size.second)
        refuse("Incorrect parameter", "padImage: Destination image is too small to hold source image");
    requirePlane(source, "padImage", "Source image", "Incorrect parameter");

    // The result grows when the offset pushes the source past the requested size.
    const unsigned int W = resultSide(std::max<std::uint64_t>(size.first, std::uint64_t(w) + offset.first));
    const unsigned int H = resultSide(std::max<std::uint64_t>(size.second, std::uint64_t(h) + offset.second));

    // Every element is written once: the source where it lands, zeros elsewhere.
    RawImage<T> result(GeneralSize<unsigned int>(W, H), 1, false);
    platform::blas::copyIntoZeros(w, h, source.data(), w, result.data(), W, H, offset.first, offset.second);
    return result;
}

// The result is divided into the source area, four edge bands and four corner blocks. They do not
// overlap and each reads from the source only, never from the result, so the order in which they
// are filled does not matter.
template <typename T>
RawImage<T> IPPResizeEngine<T>::padImageReplicate(const RawImage<T>& source, const unsigned int& rows,
                                                  const unsigned int& columns, const unsigned int& placement) {
    const unsigned int w = source.width();
    const unsigned int h = source.height();
    // Every border pixel is taken from the source: it must have one.
    if (source.planeSize() == 0 || source.data() == nullptr)
        refuse("Incorrect parameter", "padImageReplicate: Source image cannot be empty");
    requirePlane(source, "padImageReplicate", "Source image", "Incorrect parameter");

    const unsigned int W = resultSide(std::uint64_t(w) + columns);
    const unsigned int H = resultSide(std::uint64_t(h) + rows);

    unsigned int top = rows / 2;
    unsigned int left = columns / 2;
    // Each placement names where the source ends up, not where the border goes: PadTopLeft puts
    // all added rows below and all added columns to the right.
    switch (placement) {
        case PadTopLeft:
        case PadTopLeftAlt: top = 0; left = 0; break;
        case PadBottomRight:
        case PadBottomRightAlt: top = rows; left = columns; break;
        case PadBottomLeft: top = rows; left = 0; break;
        case PadTopRight: top = 0; left = columns; break;
        default: break;  // centred; an odd row or column goes below or to the right
    }
    // top never exceeds rows and left never exceeds columns, so neither subtraction can wrap. Five
    // added rows, centred, give top 2 and bottom 3.
    const unsigned int bottom = rows - top;
    const unsigned int right = columns - left;

    RawImage<T> result(GeneralSize<unsigned int>(W, H));
    const T* s = source.data();
    T* d = result.data();
    auto at = [&](unsigned int x, unsigned int y) { return d + static_cast<std::size_t>(W) * y + x; };

    // The source itself.
    copyRows(s, w, at(left, top), W, w, h);
    // Bands above and below: the first and the last source row.
    for (unsigned int r = 0; r < top; ++r) platform::blas::copy(w, s, 1, at(left, r), 1);
    for (unsigned int r = 0; r < bottom; ++r)
        platform::blas::copy(w, s + static_cast<std::size_t>(w) * (h - 1), 1, at(left, top + h + r), 1);
    // Bands to the left and right: the first and the last source column.
    for (unsigned int c = 0; c < left; ++c) platform::blas::copy(h, s, w, at(c, top), W);
    // A step of w in the source and W in the result walks down one column in each, so a single
    // copy of h elements fills one border column beside the source rows.
    for (unsigned int c = 0; c < right; ++c) platform::blas::copy(h, s + (w - 1), w, at(left + w + c, top), W);
    // Corner blocks: the nearest corner pixel. (A fill of a row inside the
    // result cannot fail.)
    auto fillBlock = [&](unsigned int x0, unsigned int y0, unsigned int bw, unsigned int bh, T value) {
        for (unsigned int y = 0; y < bh; ++y) (void)platform::signal::fill(value, at(x0, y0 + y), bw);
    };
    // Index of the first pixel in the last source row. For a 4 by 3 source it is 8, and the bottom
    // right pixel is 8 + 4 - 1 = 11.
    const std::size_t lastRow = static_cast<std::size_t>(w) * (h - 1);
    fillBlock(0, 0, left, top, s[0]);
    fillBlock(left + w, 0, right, top, s[w - 1]);
    fillBlock(0, top + h, left, bottom, s[lastRow]);
    fillBlock(left + w, top + h, right, bottom, s[lastRow + w - 1]);
    return result;
}

// Both buffers must be dense single planes, and the caller must have allocated the target for the
// full target size, since only pointers arrive here.
template <typename T>
void IPPResizeEngine<T>::resampleCore(const T* source, const GeneralSize<unsigned int>& sourceSize,
                                      const GeneralSize<unsigned int>& targetSize, int interpolation, T* target) {
    const unsigned int w = sourceSize.first, h = sourceSize.second;
    const unsigned int W = targetSize.first, H = targetSize.second;

    std::size_t bytes = 0;
    // The size query takes the same geometry and interpolation code as the resize call below. They
    // have to stay in step, or the work buffer may not suit the resize.
    const platform::StatusCode sizeStatus = platform::resize::bufferSize(w, h, W, H, interpolation, &bytes);
    requirePlatformSuccess(sizeStatus, "Error occured while resampling image",
                           "ippiResizeGetBufSize returned an error");

    // Scale factors in double, each size converted exactly; the shifts are zero.
    const double xFactor = static_cast<double>(W) / static_cast<double>(w);
    const double yFactor = static_cast<double>(H) / static_cast<double>(h);

    const platform::signal::WorkBuffer buffer(bytes);
    // A failed allocation is caught here, before the resize is handed the buffer's pointer.
    if (!buffer) refuse("Error occured while resampling image", "ippsMalloc_8u() returned NULL amount of memory", 0);
    const platform::StatusCode status =
        platform::resize::resize(platform::densePlane(source, w, h), platform::densePlane(target, W, H), xFactor,
                                 yFactor, interpolation, buffer.data());
    requirePlatformSuccess(status, "Error occured while resampling image", "ResizeSqrPixel returned an error");
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::resample(const RawImage<T>& image, const GeneralSize<unsigned int>& size,
                                         const int& mode) {
    RawImage<T> result(size);
    // The mode is translated before the image is checked, so a call with both wrong reports the
    // mode.
    const int interpolation = interpolationCode(mode);
    requirePlane(image, "resample", "Source image", "Incorrect parameter");
    resampleCore(image.data(), image.getSize(), size, interpolation, result.data());
    return result;
}

template <typename T>
std::deque<RawImage<T>> IPPResizeEngine<T>::resample(const std::deque<RawImage<T>>& images,
                                                     const GeneralSize<unsigned int>& size, const int& mode) {
    // Sources may differ in size, since each is resampled with its own getSize; all results share
    // the requested one. The mode is translated inside the loop, so an empty queue returns empty
    // without its mode being examined.
    std::deque<RawImage<T>> result(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        RawImage<T> image(size);
        const int interpolation = interpolationCode(mode);
        requirePlane(images[i], "resample", "Source image", "Incorrect parameter");
        resampleCore(images[i].data(), images[i].getSize(), size, interpolation, image.data());
        result[i] = image;
    }
    return result;
}

template <typename T>
BatchImage<T> IPPResizeEngine<T>::resample(const BatchImage<T>& batch, const GeneralSize<unsigned int>& size,
                                           const int& mode) {
    std::vector<RawImage<T>> images;
    images.reserve(batch.images.size());
    for (const RawImage<T>& image : batch) images.push_back(this->resample(image, size, mode));
    // The batch's size field is carried over as it is, with one resampled image for each input
    // image in the same order.
    return BatchImage<T>(batch.size, std::move(images));
}

template <typename T>
std::deque<BatchImage<T>> IPPResizeEngine<T>::resample(const std::deque<BatchImage<T>>& batches,
                                                       const GeneralSize<unsigned int>& size, const int& mode) {
    std::deque<BatchImage<T>> result(batches.size());
    // Selects the batch overload, which in turn calls the single-image one; position i of the
    // result belongs to batch i.
    for (std::size_t i = 0; i < batches.size(); ++i) result[i] = this->resample(batches[i], size, mode);
    return result;
}

namespace {

// The checks shared by both region forms of cutImage, in their order.
template <typename T>
void checkCut(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
              const GeneralSize<unsigned int>& offset) {
    // The order decides the message when several checks fail: an empty source with a zero size is
    // reported as an empty source.
    if (source.isEmpty()) refuse("Incorrect parameter", "cutImage: Source image cannot be empty");
    if (size.first == 0 || size.second == 0) refuse("Incorrect parameter", "cutImage: Size cannot be empty");
    if (!regionInside(offset, size, source.getSize()))
        refuse("Incorrect parameter", "cutImage: Specified image doesn't fit inside source image");
}

}  // namespace

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImage(const RawImage<T>& source, const GeneralSize<unsigned int>& size,
                                         const GeneralSize<unsigned int>& offset) {
    checkCut(source, size, offset);
    const std::size_t c = source.getChannels();
    RawImage<T> result(size, source.getChannels());
    // Channels are interleaved, so pixel positions are scaled by c. With 3 channels, width 10 and
    // offset (2, 1), the cut starts at element (1 * 10 + 2) * 3 = 36.
    const T* first = source.data() + (static_cast<std::size_t>(offset.second) * source.width() + offset.first) * c;
    copyRows(first, source.width() * c, result.data(), size.first * c, static_cast<unsigned int>(size.first * c),
             size.second);
    return result;
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImageSingleChannel(const RawImage<T>& source,
                                                      const GeneralSize<unsigned int>& size,
                                                      const GeneralSize<unsigned int>& offset) {
    checkCut(source, size, offset);
    // The offsets below carry no channel factor, so the source has to be a single plane.
    requirePlane(source, "cutImage", "Source image", "Incorrect parameter");
    RawImage<T> result(size);
    const T* first = source.data() + static_cast<std::size_t>(offset.second) * source.width() + offset.first;
    copyRows(first, source.width(), result.data(), size.first, size.first, size.second);
    return result;
}

template <typename T>
RawImage<T> IPPResizeEngine<T>::cutImage(const RawImage<T>& vector, const unsigned int& count,
                                         const unsigned int& start) {
    // The shape picks the direction: height 1 is read along its row, anything else down its first
    // column. A 1 by 8 column with count 3 and start 2 gives rows 2, 3 and 4 as a 3 by 1 image.
    if (vector.height() == 1)
        return this->cutImageSingleChannel(vector, GeneralSize<unsigned int>(count, 1),
                                           GeneralSize<unsigned int>(start, 0));
    // A column vector (the first column): cut as a column, returned as one row.
    const RawImage<T> column = this->cutImageSingleChannel(vector, GeneralSize<unsigned int>(1, count),
                                                           GeneralSize<unsigned int>(0, start));
    RawImage<T> row(GeneralSize<unsigned int>(count, 1));
    // The cut column is one element wide and dense, so its values are already adjacent and both
    // steps are 1.
    platform::blas::copy(count, column.data(), 1, row.data(), 1);
    return row;
}

// The member bodies are in this source file, so each precision must be instantiated here; the
// header's extern declarations for float and double depend on it.
#define DRAVIK_INSTANTIATE(T) template class IPPResizeEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
