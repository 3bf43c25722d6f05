#include "Platform/SmallMatrix.h"

namespace platform::matrix {
namespace {

// Element at a byte offset from a base pointer.
template <typename T>
inline const T* at(const T* base, std::ptrdiff_t bytes) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(base) + bytes);
}
template <typename T>
inline T* at(T* base, std::ptrdiff_t bytes) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + bytes);
}

inline StatusCode checkVector(const void* src, std::ptrdiff_t srcStride2, const void* dst, std::ptrdiff_t dstStride2,
                              std::ptrdiff_t len) {
    if (len < 0) return StsSizeErr;
    if (srcStride2 <= 0 || dstStride2 <= 0) return StsStepErr;
    if (len > 0 && (src == nullptr || dst == nullptr)) return StsNullPtrErr;
    return StsNoErr;
}

inline StatusCode checkMatrix(const void* p, std::ptrdiff_t stride0, std::ptrdiff_t stride2, std::ptrdiff_t width,
                              std::ptrdiff_t height) {
    if (width < 1 || height < 1) return StsSizeErr;
    if (stride0 <= 0 || stride2 <= 0) return StsStepErr;
    if (p == nullptr) return StsNullPtrErr;
    return StsNoErr;
}

// Contiguous vectors get a loop the compiler can vectorise; other strides
// walk by bytes.
template <typename T, typename Op>
StatusCode vectorWithConstant(const T* src, std::ptrdiff_t srcStride2, T value, T* dst, std::ptrdiff_t dstStride2,
                              std::ptrdiff_t len, Op op) {
    if (const StatusCode s = checkVector(src, srcStride2, dst, dstStride2, len); s != StsNoErr) return s;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(sizeof(T));
    if (srcStride2 == size && dstStride2 == size) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = op(src[i], value);
    } else {
        for (std::ptrdiff_t i = 0; i < len; ++i) *at(dst, i * dstStride2) = op(*at(src, i * srcStride2), value);
    }
    return StsNoErr;
}

template <typename T>
StatusCode addT(const T* src1, std::ptrdiff_t src1Stride2, const T* src2, std::ptrdiff_t src2Stride2, T* dst,
                std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    if (const StatusCode s = checkVector(src1, src1Stride2, dst, dstStride2, len); s != StsNoErr) return s;
    if (const StatusCode s = checkVector(src2, src2Stride2, dst, dstStride2, len); s != StsNoErr) return s;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(sizeof(T));
    if (src1Stride2 == size && src2Stride2 == size && dstStride2 == size) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = src1[i] + src2[i];
    } else {
        for (std::ptrdiff_t i = 0; i < len; ++i)
            *at(dst, i * dstStride2) = *at(src1, i * src1Stride2) + *at(src2, i * src2Stride2);
    }
    return StsNoErr;
}

template <typename T>
StatusCode sumT(const T* src, std::ptrdiff_t srcStride2, std::ptrdiff_t len, T* sum) {
    if (const StatusCode s = checkVector(src, srcStride2, sum, sizeof(T), len); s != StsNoErr) return s;
    if (sum == nullptr) return StsNullPtrErr;
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) s += static_cast<double>(*at(src, i * srcStride2));
    *sum = static_cast<T>(s);
    return StsNoErr;
}

template <typename T>
StatusCode copyT(const T* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, T* dst,
                 std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2, std::ptrdiff_t width, std::ptrdiff_t height) {
    if (const StatusCode s = checkMatrix(src, srcStride0, srcStride2, width, height); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(dst, dstStride0, dstStride2, width, height); s != StsNoErr) return s;
    for (std::ptrdiff_t i = 0; i < height; ++i) {
        const T* s = at(src, i * srcStride0);
        T* d = at(dst, i * dstStride0);
        for (std::ptrdiff_t j = 0; j < width; ++j) *at(d, j * dstStride2) = *at(s, j * srcStride2);
    }
    return StsNoErr;
}

template <typename T>
StatusCode transposeT(const T* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, std::ptrdiff_t width,
                      std::ptrdiff_t height, T* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2) {
    if (const StatusCode s = checkMatrix(src, srcStride0, srcStride2, width, height); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(dst, dstStride0, dstStride2, height, width); s != StsNoErr) return s;
    // Source row i becomes destination column i.
    for (std::ptrdiff_t i = 0; i < height; ++i) {
        const T* s = at(src, i * srcStride0);
        for (std::ptrdiff_t j = 0; j < width; ++j) *at(dst, j * dstStride0 + i * dstStride2) = *at(s, j * srcStride2);
    }
    return StsNoErr;
}

// A B, element (i, j) = sum over k of A(i, k) B(k, j). The columns of a
// result row are taken in blocks: for each block the rows of B are walked in
// order of k, which reads B row by row, and the block's sums are held in
// double on the stack, so each element is accumulated in order of k and
// rounded once.
template <typename T>
StatusCode multiplyT(const T* a, std::ptrdiff_t aStride0, std::ptrdiff_t aStride2, std::ptrdiff_t aWidth,
                     std::ptrdiff_t aHeight, const T* b, std::ptrdiff_t bStride0, std::ptrdiff_t bStride2,
                     std::ptrdiff_t bWidth, std::ptrdiff_t bHeight, T* c, std::ptrdiff_t cStride0,
                     std::ptrdiff_t cStride2) {
    if (const StatusCode s = checkMatrix(a, aStride0, aStride2, aWidth, aHeight); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(b, bStride0, bStride2, bWidth, bHeight); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(c, cStride0, cStride2, bWidth, aHeight); s != StsNoErr) return s;
    if (aWidth != bHeight) return StsSizeErr;

    constexpr std::ptrdiff_t kBlock = 256;
    double acc[kBlock];
    for (std::ptrdiff_t i = 0; i < aHeight; ++i) {
        const T* aRow = at(a, i * aStride0);
        T* cRow = at(c, i * cStride0);
        for (std::ptrdiff_t j0 = 0; j0 < bWidth; j0 += kBlock) {
            const std::ptrdiff_t count = bWidth - j0 < kBlock ? bWidth - j0 : kBlock;
            for (std::ptrdiff_t j = 0; j < count; ++j) acc[j] = 0.0;
            for (std::ptrdiff_t k = 0; k < aWidth; ++k) {
                const double aik = static_cast<double>(*at(aRow, k * aStride2));
                const T* bRow = at(b, k * bStride0 + j0 * bStride2);
                for (std::ptrdiff_t j = 0; j < count; ++j) acc[j] += aik * static_cast<double>(*at(bRow, j * bStride2));
            }
            for (std::ptrdiff_t j = 0; j < count; ++j) *at(cRow, (j0 + j) * cStride2) = static_cast<T>(acc[j]);
        }
    }
    return StsNoErr;
}

// A B^T, element (i, j) = the dot product of row i of A and row j of B,
// accumulated in double in order and rounded once.
template <typename T>
StatusCode multiplyTransposedT(const T* a, std::ptrdiff_t aStride0, std::ptrdiff_t aStride2, std::ptrdiff_t aWidth,
                               std::ptrdiff_t aHeight, const T* b, std::ptrdiff_t bStride0, std::ptrdiff_t bStride2,
                               std::ptrdiff_t bWidth, std::ptrdiff_t bHeight, T* c, std::ptrdiff_t cStride0,
                               std::ptrdiff_t cStride2) {
    if (const StatusCode s = checkMatrix(a, aStride0, aStride2, aWidth, aHeight); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(b, bStride0, bStride2, bWidth, bHeight); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(c, cStride0, cStride2, bHeight, aHeight); s != StsNoErr) return s;
    if (aWidth != bWidth) return StsSizeErr;

    for (std::ptrdiff_t i = 0; i < aHeight; ++i) {
        const T* aRow = at(a, i * aStride0);
        T* cRow = at(c, i * cStride0);
        for (std::ptrdiff_t j = 0; j < bHeight; ++j) {
            const T* bRow = at(b, j * bStride0);
            double s = 0.0;
            for (std::ptrdiff_t k = 0; k < aWidth; ++k)
                s += static_cast<double>(*at(aRow, k * aStride2)) * static_cast<double>(*at(bRow, k * bStride2));
            *at(cRow, j * cStride2) = static_cast<T>(s);
        }
    }
    return StsNoErr;
}

}  // namespace

StatusCode addConstant(const float* src, std::ptrdiff_t srcStride2, float value, float* dst,
                       std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride2, value, dst, dstStride2, len, [](float x, float v) { return x + v; });
}
StatusCode addConstant(const double* src, std::ptrdiff_t srcStride2, double value, double* dst,
                       std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride2, value, dst, dstStride2, len, [](double x, double v) { return x + v; });
}

StatusCode multiplyConstant(const float* src, std::ptrdiff_t srcStride2, float value, float* dst,
                            std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride2, value, dst, dstStride2, len, [](float x, float v) { return x * v; });
}
StatusCode multiplyConstant(const double* src, std::ptrdiff_t srcStride2, double value, double* dst,
                            std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride2, value, dst, dstStride2, len, [](double x, double v) { return x * v; });
}

StatusCode add(const float* src1, std::ptrdiff_t src1Stride2, const float* src2, std::ptrdiff_t src2Stride2,
               float* dst, std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return addT(src1, src1Stride2, src2, src2Stride2, dst, dstStride2, len);
}
StatusCode add(const double* src1, std::ptrdiff_t src1Stride2, const double* src2, std::ptrdiff_t src2Stride2,
               double* dst, std::ptrdiff_t dstStride2, std::ptrdiff_t len) {
    return addT(src1, src1Stride2, src2, src2Stride2, dst, dstStride2, len);
}

StatusCode sum(const float* src, std::ptrdiff_t srcStride2, std::ptrdiff_t len, float* sum) {
    return sumT(src, srcStride2, len, sum);
}
StatusCode sum(const double* src, std::ptrdiff_t srcStride2, std::ptrdiff_t len, double* sum) {
    return sumT(src, srcStride2, len, sum);
}

StatusCode copy(const float* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, float* dst,
                std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2, std::ptrdiff_t width, std::ptrdiff_t height) {
    return copyT(src, srcStride0, srcStride2, dst, dstStride0, dstStride2, width, height);
}
StatusCode copy(const double* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, double* dst,
                std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2, std::ptrdiff_t width, std::ptrdiff_t height) {
    return copyT(src, srcStride0, srcStride2, dst, dstStride0, dstStride2, width, height);
}

StatusCode transpose(const float* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, std::ptrdiff_t width,
                     std::ptrdiff_t height, float* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2) {
    return transposeT(src, srcStride0, srcStride2, width, height, dst, dstStride0, dstStride2);
}
StatusCode transpose(const double* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, std::ptrdiff_t width,
                     std::ptrdiff_t height, double* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2) {
    return transposeT(src, srcStride0, srcStride2, width, height, dst, dstStride0, dstStride2);
}

StatusCode multiply(const float* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                    std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const float* src2,
                    std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                    std::ptrdiff_t src2Height, float* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2) {
    return multiplyT(src1, src1Stride0, src1Stride2, src1Width, src1Height, src2, src2Stride0, src2Stride2, src2Width,
                     src2Height, dst, dstStride0, dstStride2);
}
StatusCode multiply(const double* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                    std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const double* src2,
                    std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                    std::ptrdiff_t src2Height, double* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2) {
    return multiplyT(src1, src1Stride0, src1Stride2, src1Width, src1Height, src2, src2Stride0, src2Stride2, src2Width,
                     src2Height, dst, dstStride0, dstStride2);
}

StatusCode multiplyTransposed(const float* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                              std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const float* src2,
                              std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                              std::ptrdiff_t src2Height, float* dst, std::ptrdiff_t dstStride0,
                              std::ptrdiff_t dstStride2) {
    return multiplyTransposedT(src1, src1Stride0, src1Stride2, src1Width, src1Height, src2, src2Stride0, src2Stride2,
                               src2Width, src2Height, dst, dstStride0, dstStride2);
}
StatusCode multiplyTransposed(const double* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                              std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const double* src2,
                              std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                              std::ptrdiff_t src2Height, double* dst, std::ptrdiff_t dstStride0,
                              std::ptrdiff_t dstStride2) {
    return multiplyTransposedT(src1, src1Stride0, src1Stride2, src1Width, src1Height, src2, src2Stride0, src2Stride2,
                               src2Width, src2Height, dst, dstStride0, dstStride2);
}

}  // namespace platform::matrix
