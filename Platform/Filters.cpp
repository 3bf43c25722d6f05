#include "Platform/Filters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"

// The vector types below live only inside always-inlined helpers, so the
// compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace platform {
namespace {

// 32-byte vectors through the compiler's vector extensions; on targets
// without 32-byte registers they are split into halves.
template <typename T>
struct Lanes;
template <>
struct Lanes<float> {
    typedef float V __attribute__((vector_size(32)));
    static constexpr int count = 8;
};
template <>
struct Lanes<double> {
    typedef double V __attribute__((vector_size(32)));
    static constexpr int count = 4;
};

template <typename T>
using Vec = typename Lanes<T>::V;

template <typename T>
inline DRAVIK_INLINE Vec<T> load(const T* p) {
    Vec<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline DRAVIK_INLINE void store(T* p, const Vec<T>& v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline DRAVIK_INLINE Vec<T> broadcast(T value) {
    Vec<T> v;
    for (int l = 0; l < Lanes<T>::count; ++l) v[l] = value;
    return v;
}

// One output row of a 2-D convolution.
//   dst[x] = sum over j < kh, i < kw of kernel[j * kw + i] * origin[x - i - j * step]
// `origin` addresses the source element of output column 0 at kernel element
// (0, 0), that is source pixel (anchor.x, y + anchor.y). The terms are added in
// kernel order, the first one starting the sum; vector lanes and the scalar
// tail evaluate the same expressions, so every pixel gets the same result
// wherever it falls.
template <typename T>
inline DRAVIK_INLINE void convolveRow(const T* origin, std::ptrdiff_t step, const T* kernel, int kw,
                                      int kh, T* dst, int width) {
    constexpr int L = Lanes<T>::count;
    constexpr int B = 4;  // vectors per block, kept in registers
    int x = 0;
    for (; x + B * L <= width; x += B * L) {
        Vec<T> acc[B];
        {
            const Vec<T> k = broadcast(kernel[0]);
            const T* s = origin + x;
#pragma GCC unroll 4
            for (int b = 0; b < B; ++b) acc[b] = k * load(s + b * L);
        }
        for (int j = 0; j < kh; ++j) {
            const T* row = origin - j * step + x;
            for (int i = (j == 0 ? 1 : 0); i < kw; ++i) {
                const Vec<T> k = broadcast(kernel[j * kw + i]);
                const T* s = row - i;
#pragma GCC unroll 4
                for (int b = 0; b < B; ++b) acc[b] += k * load(s + b * L);
            }
        }
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) store(dst + x + b * L, acc[b]);
    }
    for (; x + L <= width; x += L) {
        Vec<T> acc = broadcast(kernel[0]) * load(origin + x);
        for (int j = 0; j < kh; ++j) {
            const T* row = origin - j * step + x;
            for (int i = (j == 0 ? 1 : 0); i < kw; ++i) acc += broadcast(kernel[j * kw + i]) * load(row - i);
        }
        store(dst + x, acc);
    }
    for (; x < width; ++x) {
        T acc = kernel[0] * origin[x];
        for (int j = 0; j < kh; ++j) {
            const T* row = origin - j * step + x;
            for (int i = (j == 0 ? 1 : 0); i < kw; ++i) acc += kernel[j * kw + i] * row[-i];
        }
        dst[x] = acc;
    }
}

// Output rows y0 .. y1 - 1 of a convolution (see convolveRow); a kernel of
// both vector forms.
template <typename T>
inline DRAVIK_INLINE void convolveRows(const T* src, std::ptrdiff_t srcStride, T* dst,
                                       std::ptrdiff_t dstStride, int width, int y0, int y1,
                                       const T* kernel, int kw, int kh, int ax, int ay) {
    for (int y = y0; y < y1; ++y) {
        const T* origin = src + (static_cast<std::ptrdiff_t>(y) + ay) * srcStride + ax;
        convolveRow(origin, srcStride, kernel, kw, kh, dst + static_cast<std::ptrdiff_t>(y) * dstStride, width);
    }
}

// Row-by-row convolution over the whole region, rows shared by OpenMP threads.
template <typename T>
void convolve(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, FilterSize roi,
              const T* kernel, int kw, int kh, int ax, int ay) {
    const std::int64_t work = static_cast<std::int64_t>(roi.width) * roi.height * kw * kh;
    const int height = roi.height;
    parallelFor(static_cast<std::size_t>(height), static_cast<double>(work) / std::max(1, height),
                [&](std::size_t y0, std::size_t y1) {
                    vectorized([](auto&&... arguments) DRAVIK_INLINE { convolveRows(arguments...); }, src,
                               srcStride, dst, dstStride, roi.width, static_cast<int>(y0), static_cast<int>(y1),
                               kernel, kw, kh, ax, ay);
                });
}

// One output row of a column convolution over rows given by pointers:
//   dst[x] = sum over j < kh of kernel[j] * rows[j][x], in kernel order.
template <typename T>
inline DRAVIK_INLINE void convolveRowPointers(const T* const* rows, const T* kernel, int kh, T* dst,
                                              int width) {
    constexpr int L = Lanes<T>::count;
    constexpr int B = 4;
    int x = 0;
    for (; x + B * L <= width; x += B * L) {
        Vec<T> acc[B];
        {
            const Vec<T> k = broadcast(kernel[0]);
#pragma GCC unroll 4
            for (int b = 0; b < B; ++b) acc[b] = k * load(rows[0] + x + b * L);
        }
        for (int j = 1; j < kh; ++j) {
            const Vec<T> k = broadcast(kernel[j]);
            const T* s = rows[j] + x;
#pragma GCC unroll 4
            for (int b = 0; b < B; ++b) acc[b] += k * load(s + b * L);
        }
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) store(dst + x + b * L, acc[b]);
    }
    for (; x + L <= width; x += L) {
        Vec<T> acc = broadcast(kernel[0]) * load(rows[0] + x);
        for (int j = 1; j < kh; ++j) acc += broadcast(kernel[j]) * load(rows[j] + x);
        store(dst + x, acc);
    }
    for (; x < width; ++x) {
        T acc = kernel[0] * rows[0][x];
        for (int j = 1; j < kh; ++j) acc += kernel[j] * rows[j][x];
        dst[x] = acc;
    }
}

// What the blocks of one separable filter share.
template <typename T>
struct SeparableJob {
    const T* src;
    std::ptrdiff_t srcStride;
    T* dst;
    std::ptrdiff_t dstStride;
    int width, height;
    const T* rowKernel;
    int kw, ax;
    const T* columnKernel;
    int kh, ay;
    int up, down;  // source rows above and below an output row that it needs
    int blocks;
    T* buffers;  // per block: kh ring rows, a zero row, a zero-extended line
    std::size_t perBlock;
    const T* saved;  // per inner boundary B: the source rows [B - up, B + down)
    std::size_t perBoundary;
    const T** pointers;  // per block: kh row pointers
    int blockStart(int b) const { return static_cast<int>(static_cast<std::int64_t>(height) * b / blocks); }
};

// The output rows of block b, walked from the top with the row sums of the
// last kh source rows kept in a ring.
template <typename T>
inline DRAVIK_INLINE void separableBlock(const SeparableJob<T>& job, int b) {
    const int w = job.width;
    const int h = job.height;
    const int kh = job.kh;
    const int kw = job.kw;
    T* ring = job.buffers + job.perBlock * static_cast<std::size_t>(b);
    T* zeroRow = ring + static_cast<std::size_t>(kh) * w;
    T* lineBuffer = zeroRow + w;
    const std::size_t line = static_cast<std::size_t>(w) + kw - 1;
    const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(w);
    std::fill(zeroRow, zeroRow + w, T(0));
    std::fill(lineBuffer, lineBuffer + line, T(0));
    const int y0 = job.blockStart(b);
    const int y1 = job.blockStart(b + 1);
    const T** rows = job.pointers + static_cast<std::size_t>(kh) * b;

    const T* aboveCopies = b > 0 ? job.saved + job.perBoundary * (b - 1) : nullptr;
    const T* belowCopies = b + 1 < job.blocks ? job.saved + job.perBoundary * b : nullptr;
    // Row sums of source row `row` into its ring slot. The block reads its own
    // rows from the source, its neighbours' from the copies made before any
    // block wrote. Always inlined, so that it is compiled in the processor form
    // of the function that calls it.
    auto rowSums = [&](int row) DRAVIK_INLINE {
        const T* from = row < y0    ? aboveCopies + static_cast<std::size_t>(row - (y0 - job.up)) * w
                        : row >= y1 ? belowCopies + static_cast<std::size_t>(row - (y1 - job.up)) * w
                                    : job.src + static_cast<std::ptrdiff_t>(row) * job.srcStride;
        std::memcpy(lineBuffer + (kw - 1 - job.ax), from, rowBytes);
        convolveRow(lineBuffer + (kw - 1), 0, job.rowKernel, kw, 1, ring + static_cast<std::size_t>(row % kh) * w, w);
    };

    // Prime the ring with the rows that output row y0 needs, except its lowest.
    for (int row = std::max(0, y0 - job.up); row < std::min(h, y0 + job.down); ++row) rowSums(row);
    for (int y = y0; y < y1; ++y) {
        const int newest = y + job.down;
        if (newest < h) rowSums(newest);
        for (int j = 0; j < kh; ++j) {
            const int row = y + job.ay - j;
            rows[j] = (row < 0 || row >= h) ? zeroRow : ring + static_cast<std::size_t>(row % kh) * w;
        }
        convolveRowPointers(rows, job.columnKernel, kh, job.dst + static_cast<std::ptrdiff_t>(y) * job.dstStride, w);
    }
}

// The blocks in the form of the library's vector level.
template <typename T>
void separableBlockOf(const SeparableJob<T>& job, int b) {
    vectorized([](const SeparableJob<T>& j, int block) DRAVIK_INLINE { separableBlock(j, block); }, job, b);
}

// Separable convolution with zeros outside the region, in place or not.
//
// The rows are cut into one block per thread. A block walks its output rows
// from the top and keeps the row sums (row kernel applied) of the last kh
// source rows in a ring, so every source row is read once, before the output
// row of the same index is written: that makes the in-place form exact. The
// source rows that a block needs from its neighbours are copied aside before
// any block writes. Row sums outside the image are zero rows. Every row sum,
// and every output pixel, is computed the same way whatever block holds it,
// so the result does not depend on the number of threads.
template <typename T>
StatusCode separable(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, FilterSize roi,
                     const T* rowKernel, int kw, int ax, const T* columnKernel, int kh, int ay) {
    SeparableJob<T> job{};
    job.src = src;
    job.srcStride = srcStride;
    job.dst = dst;
    job.dstStride = dstStride;
    job.width = roi.width;
    job.height = roi.height;
    job.rowKernel = rowKernel;
    job.kw = kw;
    job.ax = ax;
    job.columnKernel = columnKernel;
    job.kh = kh;
    job.ay = ay;
    job.up = kh - 1 - ay;
    job.down = ay;
    const std::int64_t work = static_cast<std::int64_t>(roi.width) * roi.height * (kw + kh);
    job.blocks = static_cast<int>(
        partsFor(static_cast<std::size_t>(roi.height), static_cast<double>(work) / std::max(1, roi.height)));

    const std::size_t w = static_cast<std::size_t>(roi.width);
    job.perBlock = static_cast<std::size_t>(kh + 1) * w + w + kw - 1;
    job.perBoundary = static_cast<std::size_t>(job.up + job.down) * w;
    const std::size_t total = job.perBlock * job.blocks + job.perBoundary * (job.blocks - 1);
    std::unique_ptr<T[]> buffer(new (std::nothrow) T[total]);
    std::unique_ptr<const T*[]> pointers(new (std::nothrow) const T*[static_cast<std::size_t>(kh) * job.blocks]);
    if (!buffer || !pointers) return StsMemAllocErr;
    T* saved = buffer.get() + job.perBlock * job.blocks;
    job.buffers = buffer.get();
    job.saved = saved;
    job.pointers = pointers.get();

    if (job.blocks == 1) {
        separableBlockOf(job, 0);
        return StsNoErr;
    }
    // The rows around every inner boundary, before anything is overwritten
    // (a few rows per boundary: copied on this thread).
    for (int b = 1; b < job.blocks; ++b) {
        const int boundary = job.blockStart(b);
        for (int r = 0; r < job.up + job.down; ++r) {
            const int row = boundary - job.up + r;
            if (row >= 0 && row < job.height)
                std::memcpy(saved + job.perBoundary * (b - 1) + static_cast<std::size_t>(r) * w,
                            src + static_cast<std::ptrdiff_t>(row) * srcStride, sizeof(T) * w);
        }
    }
    runParts(static_cast<unsigned int>(job.blocks),
             [&](unsigned int b) { separableBlockOf(job, static_cast<int>(b)); });
    return StsNoErr;
}

// Checks shared by every filter; StsNoErr when the call may go ahead. The
// region is the destination plane, the source covers the same size.
template <typename T>
StatusCode checkArguments(const Plane<const T>& src, const Plane<T>& dst, const T* kernel, FilterSize kernelSize,
                          FilterPoint anchor) {
    if (src.data == nullptr || dst.data == nullptr || kernel == nullptr) return StsNullPtrErr;
    if (dst.width < 1 || dst.height < 1 || kernelSize.width < 1 || kernelSize.height < 1) return StsSizeErr;
    if (dst.width > INT32_MAX || dst.height > INT32_MAX || src.width != dst.width || src.height != dst.height)
        return StsSizeErr;
    if (!strideFits(src) || !strideFits(dst)) return StsStepErr;
    if (anchor.x < 0 || anchor.x >= kernelSize.width || anchor.y < 0 || anchor.y >= kernelSize.height)
        return StsAnchorErr;
    return StsNoErr;
}

FilterSize regionOf(unsigned int width, unsigned int height) {
    return {static_cast<int>(width), static_cast<int>(height)};
}

// The checked 2-D convolution; the row and column filters are its kernels of
// one row and of one column.
template <typename T>
StatusCode filter(const Plane<const T>& src, const Plane<T>& dst, const T* kernel, FilterSize kernelSize,
                  FilterPoint anchor) {
    const StatusCode status = checkArguments(src, dst, kernel, kernelSize, anchor);
    if (status != StsNoErr) return status;
    convolve(src.data, src.stride, dst.data, dst.stride, regionOf(dst.width, dst.height), kernel, kernelSize.width,
             kernelSize.height, anchor.x, anchor.y);
    return StsNoErr;
}

// Bytes of the double-precision work buffer: the kernel plus room to align it.
constexpr std::int64_t bufferAlignment = 64;

}  // namespace

template <typename T>
StatusCode filterRow(SourcePlane<T> src, Plane<T> dst, const T* kernel, int kernelSize, int anchor) {
    return filter(src, dst, kernel, {kernelSize, 1}, {anchor, 0});
}

template <typename T>
StatusCode filterColumn(SourcePlane<T> src, Plane<T> dst, const T* kernel, int kernelSize, int anchor) {
    return filter(src, dst, kernel, {1, kernelSize}, {0, anchor});
}

StatusCode filter2D(Plane<const float> src, Plane<float> dst, const float* kernel, FilterSize kernelSize,
                    FilterPoint anchor) {
    return filter(src, dst, kernel, kernelSize, anchor);
}

StatusCode filter2DGetBufferSize(FilterSize kernelSize, int roiWidth, int* bufferSize) {
    if (bufferSize == nullptr) return StsNullPtrErr;
    if (kernelSize.width < 1 || kernelSize.height < 1 || roiWidth < 1) return StsSizeErr;
    const std::int64_t bytes =
        static_cast<std::int64_t>(kernelSize.width) * kernelSize.height * 8 + bufferAlignment;
    if (bytes > INT32_MAX) return StsSizeErr;
    *bufferSize = static_cast<int>(bytes);
    return StsNoErr;
}

StatusCode filter2D(Plane<const double> src, Plane<double> dst, const double* kernel, FilterSize kernelSize,
                    FilterPoint anchor, unsigned char* buffer) {
    if (buffer == nullptr) return StsNullPtrErr;
    const StatusCode status = checkArguments(src, dst, kernel, kernelSize, anchor);
    if (status != StsNoErr) return status;
    // The kernel is copied into the aligned start of the buffer and read from there.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t aligned = (address + bufferAlignment - 1) & ~static_cast<std::uintptr_t>(bufferAlignment - 1);
    double* taps = reinterpret_cast<double*>(aligned);
    const std::size_t count = static_cast<std::size_t>(kernelSize.width) * kernelSize.height;
    std::memcpy(taps, kernel, count * sizeof(double));
    convolve(src.data, src.stride, dst.data, dst.stride, regionOf(dst.width, dst.height), taps, kernelSize.width,
             kernelSize.height, anchor.x, anchor.y);
    return StsNoErr;
}

template <typename T>
StatusCode filterSeparable(SourcePlane<T> src, Plane<T> dst, const T* rowKernel, int rowKernelSize, int rowAnchor,
                           const T* columnKernel, int columnKernelSize, int columnAnchor) {
    if (columnKernel == nullptr) return StsNullPtrErr;
    const StatusCode status =
        checkArguments(src, dst, rowKernel, {rowKernelSize, columnKernelSize}, {rowAnchor, columnAnchor});
    if (status != StsNoErr) return status;
    return separable(src.data, src.stride, dst.data, dst.stride, regionOf(dst.width, dst.height), rowKernel,
                     rowKernelSize, rowAnchor, columnKernel, columnKernelSize, columnAnchor);
}

#define DRAVIK_INSTANTIATE(T)                                                                                   \
    template StatusCode filterRow<T>(SourcePlane<T>, Plane<T>, const T*, int, int);                             \
    template StatusCode filterColumn<T>(SourcePlane<T>, Plane<T>, const T*, int, int);                          \
    template StatusCode filterSeparable<T>(SourcePlane<T>, Plane<T>, const T*, int, int, const T*, int, int);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform
