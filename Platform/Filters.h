#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"
#include "Platform/Plane.h"

namespace platform {

// Linear filters of one-channel floating-point images.
//
// Every routine is a convolution: the kernel is applied reversed, and kernel
// element `anchor` lies on the output pixel. The output region is the
// destination plane; the source plane has the same width and height and its
// data addresses the source pixel that belongs to output pixel (0, 0). The
// routine reads
//   columns x + anchor.x - (kernel width - 1)  ...  x + anchor.x
//   rows    y + anchor.y - (kernel height - 1) ...  y + anchor.y
// around every output pixel (x, y) of the region, so the caller provides a
// source with those margins (the engines pass a zero-padded copy), and source
// and destination must not overlap; filterSeparable, below, differs in both.
//
// Each output pixel is summed in one fixed order, the kernel's elements in
// row-major order (row 0 first, within a row column 0 first), so results do not
// depend on the number of threads or on how the region is divided. Large
// regions run their rows on OpenMP threads.
//
// The routines exist for T = float and double. Statuses: StsNoErr;
// StsNullPtrErr for a null pointer; StsSizeErr for a region or kernel with a
// dimension below 1, a region wider or taller than INT_MAX, or a source whose
// size differs from the destination's; StsStepErr for a stride below the
// plane's width; StsAnchorErr for an anchor outside the kernel; StsMemAllocErr
// when a work buffer cannot be had.

struct FilterSize {
    int width;
    int height;
};

struct FilterPoint {
    int x;
    int y;
};

// Row filter: dst(x, y) = sum over i < kernelSize of kernel[i] * src(x + anchor - i, y).
template <typename T>
StatusCode filterRow(SourcePlane<T> src, Plane<T> dst, const T* kernel, int kernelSize, int anchor);

// Column filter: dst(x, y) = sum over j < kernelSize of kernel[j] * src(x, y + anchor - j).
template <typename T>
StatusCode filterColumn(SourcePlane<T> src, Plane<T> dst, const T* kernel, int kernelSize, int anchor);

// General 2-D filter, kernel of kernelSize stored row by row:
//   dst(x, y) = sum over j < kh, i < kw of kernel[j * kw + i] * src(x + anchor.x - i, y + anchor.y - j).
// The single-precision form needs no work buffer.
StatusCode filter2D(Plane<const float> src, Plane<float> dst, const float* kernel, FilterSize kernelSize,
                    FilterPoint anchor);

// Work-buffer size in bytes of the double-precision 2-D filter for a kernel
// size and a region width.
StatusCode filter2DGetBufferSize(FilterSize kernelSize, int roiWidth, int* bufferSize);

// Double-precision 2-D filter with a work buffer of at least the queried size
// (it holds the kernel in the order in which the sums use it).
StatusCode filter2D(Plane<const double> src, Plane<double> dst, const double* kernel, FilterSize kernelSize,
                    FilterPoint anchor, unsigned char* buffer);

// Separable 2-D filter with the kernel rowKernel (x) columnKernel: rows are
// filtered with rowKernel (anchor rowAnchor), then the columns of those row
// sums with columnKernel (anchor columnAnchor):
//   dst(x, y) = sum over j of columnKernel[j] *
//               (sum over i of rowKernel[i] * src(x + rowAnchor - i, y + columnAnchor - j)).
// Unlike the routines above it reads only the region itself: pixels outside it
// count as 0, so the source needs no margins. The destination may be the
// source itself (same data and stride): the filter then works in place.
// Needs a few rows of work memory per thread, allocated for the call. Gives
// the results of filter2D on a zero-padded copy with the outer-product kernel
// up to rounding.
template <typename T>
StatusCode filterSeparable(SourcePlane<T> src, Plane<T> dst, const T* rowKernel, int rowKernelSize, int rowAnchor,
                           const T* columnKernel, int columnKernelSize, int columnAnchor);

}  // namespace platform
