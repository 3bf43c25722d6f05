#include "Platform/Filters.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// The vector types below live only inside always-inlined helpers, so the
// compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace platform {
namespace {

// Work below this many multiply-adds runs on the calling thread.
constexpr std::int64_t parallelWork = 1 << 18;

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
inline __attribute__((always_inline)) Vec<T> load(const T* p) {
    Vec<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline __attribute__((always_inline)) void store(T* p, const Vec<T>& v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline __attribute__((always_inline)) Vec<T> broadcast(T value) {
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
inline __attribute__((always_inline)) void convolveRow(const T* origin, std::ptrdiff_t step, const T* kernel, int kw,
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

// Row-by-row convolution over the whole region, rows shared by OpenMP threads.
template <typename T>
void convolveRegion(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, FilterSize roi,
                    const T* kernel, int kw, int kh, int ax, int ay) {
    const std::int64_t work = static_cast<std::int64_t>(roi.width) * roi.height * kw * kh;
    const int height = roi.height;
#pragma omp parallel for schedule(static) if (work > parallelWork)
    for (int y = 0; y < height; ++y) {
        const T* origin = src + (static_cast<std::ptrdiff_t>(y) + ay) * srcStride + ax;
        convolveRow(origin, srcStride, kernel, kw, kh, dst + static_cast<std::ptrdiff_t>(y) * dstStride, roi.width);
    }
}

__attribute__((target_clones("avx2", "default"))) void convolveRegionF(const float* src, std::ptrdiff_t srcStride,
                                                                       float* dst, std::ptrdiff_t dstStride,
                                                                       FilterSize roi, const float* kernel, int kw,
                                                                       int kh, int ax, int ay) {
    convolveRegion(src, srcStride, dst, dstStride, roi, kernel, kw, kh, ax, ay);
}

__attribute__((target_clones("avx2", "default"))) void convolveRegionD(const double* src, std::ptrdiff_t srcStride,
                                                                       double* dst, std::ptrdiff_t dstStride,
                                                                       FilterSize roi, const double* kernel, int kw,
                                                                       int kh, int ax, int ay) {
    convolveRegion(src, srcStride, dst, dstStride, roi, kernel, kw, kh, ax, ay);
}

inline void convolve(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                     FilterSize roi, const float* kernel, int kw, int kh, int ax, int ay) {
    convolveRegionF(src, srcStride, dst, dstStride, roi, kernel, kw, kh, ax, ay);
}
inline void convolve(const double* src, std::ptrdiff_t srcStride, double* dst, std::ptrdiff_t dstStride,
                     FilterSize roi, const double* kernel, int kw, int kh, int ax, int ay) {
    convolveRegionD(src, srcStride, dst, dstStride, roi, kernel, kw, kh, ax, ay);
}

// Separable convolution tile by tile. A tile of tileRows output rows and
// tileColumns output columns first filters the source rows it needs with the
// row kernel into the thread's buffer, then filters the buffer's columns with
// the column kernel into the destination. Each intermediate value is the same
// whatever tile computes it, so the tiling does not change the result.
constexpr int tileRows = 64;
constexpr int tileBytes = 2048;  // bytes of one buffer row

template <typename T>
StatusCode separableRegion(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, FilterSize roi,
                           const T* rowKernel, int kw, int ax, const T* columnKernel, int kh, int ay) {
    constexpr int tileColumns = tileBytes / static_cast<int>(sizeof(T));
    const int bufferRows = tileRows + kh - 1;
    const std::size_t perThread = static_cast<std::size_t>(bufferRows) * tileColumns;

    const int tilesAcross = (roi.width + tileColumns - 1) / tileColumns;
    const int tilesDown = (roi.height + tileRows - 1) / tileRows;
    const std::int64_t tiles = static_cast<std::int64_t>(tilesAcross) * tilesDown;
    const std::int64_t work = static_cast<std::int64_t>(roi.width) * roi.height * (kw + kh);
    const int threads = work > parallelWork ? std::max(1, omp_get_max_threads()) : 1;

    std::unique_ptr<T[]> buffer(new (std::nothrow) T[perThread * static_cast<std::size_t>(threads)]);
    if (!buffer) return StsMemAllocErr;

#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (std::int64_t t = 0; t < tiles; ++t) {
        T* rows = buffer.get() + perThread * static_cast<std::size_t>(omp_get_thread_num());
        const int x0 = static_cast<int>(t % tilesAcross) * tileColumns;
        const int y0 = static_cast<int>(t / tilesAcross) * tileRows;
        const int width = std::min(tileColumns, roi.width - x0);
        const int height = std::min(tileRows, roi.height - y0);
        // Buffer row r holds the row sums of source row y0 + ay - (kh - 1) + r.
        for (int r = 0; r < height + kh - 1; ++r) {
            const std::ptrdiff_t sourceRow = static_cast<std::ptrdiff_t>(y0) + ay - (kh - 1) + r;
            convolveRow(src + sourceRow * srcStride + x0 + ax, 0, rowKernel, kw, 1,
                        rows + static_cast<std::size_t>(r) * tileColumns, width);
        }
        for (int y = 0; y < height; ++y) {
            convolveRow(rows + static_cast<std::size_t>(y + kh - 1) * tileColumns, tileColumns, columnKernel, 1, kh,
                        dst + static_cast<std::ptrdiff_t>(y0 + y) * dstStride + x0, width);
        }
    }
    return StsNoErr;
}

__attribute__((target_clones("avx2", "default"))) StatusCode separableRegionF(
    const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, FilterSize roi,
    const float* rowKernel, int kw, int ax, const float* columnKernel, int kh, int ay) {
    return separableRegion(src, srcStride, dst, dstStride, roi, rowKernel, kw, ax, columnKernel, kh, ay);
}

__attribute__((target_clones("avx2", "default"))) StatusCode separableRegionD(
    const double* src, std::ptrdiff_t srcStride, double* dst, std::ptrdiff_t dstStride, FilterSize roi,
    const double* rowKernel, int kw, int ax, const double* columnKernel, int kh, int ay) {
    return separableRegion(src, srcStride, dst, dstStride, roi, rowKernel, kw, ax, columnKernel, kh, ay);
}

inline StatusCode separable(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                            FilterSize roi, const float* rowKernel, int kw, int ax, const float* columnKernel, int kh,
                            int ay) {
    return separableRegionF(src, srcStride, dst, dstStride, roi, rowKernel, kw, ax, columnKernel, kh, ay);
}
inline StatusCode separable(const double* src, std::ptrdiff_t srcStride, double* dst, std::ptrdiff_t dstStride,
                            FilterSize roi, const double* rowKernel, int kw, int ax, const double* columnKernel,
                            int kh, int ay) {
    return separableRegionD(src, srcStride, dst, dstStride, roi, rowKernel, kw, ax, columnKernel, kh, ay);
}

// A byte step as an element stride; false for a step that is not positive, not
// a whole number of elements, or shorter than one region row.
template <typename T>
bool strideOf(std::ptrdiff_t step, int width, std::ptrdiff_t& stride) {
    const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(sizeof(T));
    if (step <= 0 || step % bytes != 0 || step / bytes < width) return false;
    stride = step / bytes;
    return true;
}

// Checks shared by every filter; StsNoErr when the call may go ahead.
template <typename T>
StatusCode checkArguments(const T* src, std::ptrdiff_t srcStep, const T* dst, std::ptrdiff_t dstStep, FilterSize roi,
                          const T* kernel, FilterSize kernelSize, FilterPoint anchor, std::ptrdiff_t& srcStride,
                          std::ptrdiff_t& dstStride) {
    if (src == nullptr || dst == nullptr || kernel == nullptr) return StsNullPtrErr;
    if (roi.width < 1 || roi.height < 1 || kernelSize.width < 1 || kernelSize.height < 1) return StsSizeErr;
    if (!strideOf<T>(srcStep, roi.width, srcStride) || !strideOf<T>(dstStep, roi.width, dstStride)) return StsStepErr;
    if (anchor.x < 0 || anchor.x >= kernelSize.width || anchor.y < 0 || anchor.y >= kernelSize.height)
        return StsAnchorErr;
    return StsNoErr;
}

template <typename T>
StatusCode rowFilter(const T* src, std::ptrdiff_t srcStep, T* dst, std::ptrdiff_t dstStep, FilterSize roi,
                     const T* kernel, int kernelSize, int anchor) {
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status =
        checkArguments(src, srcStep, dst, dstStep, roi, kernel, {kernelSize, 1}, {anchor, 0}, srcStride, dstStride);
    if (status != StsNoErr) return status;
    convolve(src, srcStride, dst, dstStride, roi, kernel, kernelSize, 1, anchor, 0);
    return StsNoErr;
}

template <typename T>
StatusCode columnFilter(const T* src, std::ptrdiff_t srcStep, T* dst, std::ptrdiff_t dstStep, FilterSize roi,
                        const T* kernel, int kernelSize, int anchor) {
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status =
        checkArguments(src, srcStep, dst, dstStep, roi, kernel, {1, kernelSize}, {0, anchor}, srcStride, dstStride);
    if (status != StsNoErr) return status;
    convolve(src, srcStride, dst, dstStride, roi, kernel, 1, kernelSize, 0, anchor);
    return StsNoErr;
}

// Bytes of the double-precision work buffer: the kernel plus room to align it.
constexpr std::int64_t bufferAlignment = 64;

}  // namespace

StatusCode filterRow(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, FilterSize roi,
                     const float* kernel, int kernelSize, int anchor) {
    return rowFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor);
}

StatusCode filterRow(const double* src, std::ptrdiff_t srcStep, double* dst, std::ptrdiff_t dstStep, FilterSize roi,
                     const double* kernel, int kernelSize, int anchor) {
    return rowFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor);
}

StatusCode filterColumn(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                        FilterSize roi, const float* kernel, int kernelSize, int anchor) {
    return columnFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor);
}

StatusCode filterColumn(const double* src, std::ptrdiff_t srcStep, double* dst, std::ptrdiff_t dstStep,
                        FilterSize roi, const double* kernel, int kernelSize, int anchor) {
    return columnFilter(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor);
}

StatusCode filter2D(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep, FilterSize roi,
                    const float* kernel, FilterSize kernelSize, FilterPoint anchor) {
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status =
        checkArguments(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, srcStride, dstStride);
    if (status != StsNoErr) return status;
    convolve(src, srcStride, dst, dstStride, roi, kernel, kernelSize.width, kernelSize.height, anchor.x, anchor.y);
    return StsNoErr;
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

StatusCode filter2D(const double* src, std::ptrdiff_t srcStep, double* dst, std::ptrdiff_t dstStep, FilterSize roi,
                    const double* kernel, FilterSize kernelSize, FilterPoint anchor, unsigned char* buffer) {
    if (buffer == nullptr) return StsNullPtrErr;
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status =
        checkArguments(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, srcStride, dstStride);
    if (status != StsNoErr) return status;
    // The kernel is copied into the aligned start of the buffer and read from there.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t aligned = (address + bufferAlignment - 1) & ~static_cast<std::uintptr_t>(bufferAlignment - 1);
    double* taps = reinterpret_cast<double*>(aligned);
    const std::size_t count = static_cast<std::size_t>(kernelSize.width) * kernelSize.height;
    std::memcpy(taps, kernel, count * sizeof(double));
    convolve(src, srcStride, dst, dstStride, roi, taps, kernelSize.width, kernelSize.height, anchor.x, anchor.y);
    return StsNoErr;
}

StatusCode filterSeparable(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                           FilterSize roi, const float* rowKernel, int rowKernelSize, int rowAnchor,
                           const float* columnKernel, int columnKernelSize, int columnAnchor) {
    if (columnKernel == nullptr) return StsNullPtrErr;
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status = checkArguments(src, srcStep, dst, dstStep, roi, rowKernel,
                                             {rowKernelSize, columnKernelSize}, {rowAnchor, columnAnchor}, srcStride,
                                             dstStride);
    if (status != StsNoErr) return status;
    return separable(src, srcStride, dst, dstStride, roi, rowKernel, rowKernelSize, rowAnchor, columnKernel,
                     columnKernelSize, columnAnchor);
}

StatusCode filterSeparable(const double* src, std::ptrdiff_t srcStep, double* dst, std::ptrdiff_t dstStep,
                           FilterSize roi, const double* rowKernel, int rowKernelSize, int rowAnchor,
                           const double* columnKernel, int columnKernelSize, int columnAnchor) {
    if (columnKernel == nullptr) return StsNullPtrErr;
    std::ptrdiff_t srcStride = 0, dstStride = 0;
    const StatusCode status = checkArguments(src, srcStep, dst, dstStep, roi, rowKernel,
                                             {rowKernelSize, columnKernelSize}, {rowAnchor, columnAnchor}, srcStride,
                                             dstStride);
    if (status != StsNoErr) return status;
    return separable(src, srcStride, dst, dstStride, roi, rowKernel, rowKernelSize, rowAnchor, columnKernel,
                     columnKernelSize, columnAnchor);
}

}  // namespace platform
