/*
 * Does arithmetic on strided vectors and small matrices in single and double precision. Each
 * routine runs its checks first and returns a failing status before it touches the destination.
 * The two routines that take a constant share one helper, which hands contiguous vectors to the
 * parallel loops; the others loop on the caller's thread. Sums and matrix products accumulate in
 * double and convert to T once per result element. Nothing is kept between calls.
 */
#include "Platform/SmallMatrix.h"

#include "Platform/Threads.h"
#include "Types/Instantiation.h"

namespace platform::matrix {
namespace {

// The order of the tests decides which status a call with several bad arguments gets: length, then
// strides, then pointers. Strides are tested even for an empty vector, so len 0 with stride 0
// gives StsStepErr, while len 0 with null pointers and positive strides passes.
inline StatusCode checkVector(const void* src, std::ptrdiff_t srcStride, const void* dst, std::ptrdiff_t dstStride,
                              std::ptrdiff_t len) {
    if (len < 0) return StsSizeErr;
    if (srcStride <= 0 || dstStride <= 0) return StsStepErr;
    if (len > 0 && (src == nullptr || dst == nullptr)) return StsNullPtrErr;
    return StsNoErr;
}

// A matrix of `width` x `height`.
template <typename T>
StatusCode checkMatrix(const Plane<T>& m, unsigned int width, unsigned int height) {
    // The caller names the size the plane must have, so a destination of the wrong shape is turned
    // away here, before its stride or pointer is looked at.
    if (m.width < 1 || m.height < 1 || m.width != width || m.height != height) return StsSizeErr;
    if (!strideFits(m)) return StsStepErr;
    if (m.data == nullptr) return StsNullPtrErr;
    return StsNoErr;
}
// For a source, whose own size sets the terms: the equality tests hold trivially and only the
// minimum size, stride and pointer tests can fail.
template <typename T>
StatusCode checkMatrix(const Plane<T>& m) {
    return checkMatrix(m, m.width, m.height);
}

// Contiguous vectors get a loop the compiler can vectorise.
template <typename T, typename Op>
StatusCode vectorWithConstant(const T* src, std::ptrdiff_t srcStride, T value, T* dst, std::ptrdiff_t dstStride,
                              std::ptrdiff_t len, Op op) {
    // Must come before the loops: a negative len would turn into a huge count in the cast to
    // std::size_t below.
    if (const StatusCode s = checkVector(src, srcStride, dst, dstStride, len); s != StsNoErr) return s;
    if (srcStride == 1 && dstStride == 1) {
        // Long vectors run in parts on the parallel loops: each element alone, the same result for any team.
        parallelFor(static_cast<std::size_t>(len), 3.0, [=](std::size_t begin, std::size_t end) {
#pragma omp simd
            for (std::size_t i = begin; i < end; ++i) dst[i] = op(src[i], value);
        });
    } else {
        // Strided vectors stay on the caller's thread. With srcStride 2 and dstStride 3, element 4
        // is read at src[8] and written at dst[12].
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i * dstStride] = op(src[i * srcStride], value);
    }
    return StsNoErr;
}

}  // namespace

template <typename T>
StatusCode addConstant(const T* src, std::ptrdiff_t srcStride, std::type_identity_t<T> value, T* dst,
                       std::ptrdiff_t dstStride, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride, value, dst, dstStride, len, [](T a, T b) { return a + b; });
}

template <typename T>
StatusCode multiplyConstant(const T* src, std::ptrdiff_t srcStride, std::type_identity_t<T> value, T* dst,
                            std::ptrdiff_t dstStride, std::ptrdiff_t len) {
    return vectorWithConstant(src, srcStride, value, dst, dstStride, len, [](T a, T b) { return a * b; });
}

template <typename T>
StatusCode add(const T* src1, std::ptrdiff_t src1Stride, const T* src2, std::ptrdiff_t src2Stride, T* dst,
               std::ptrdiff_t dstStride, std::ptrdiff_t len) {
    // Two passes cover the three pointers and strides; dst is merely tested twice. Both must pass
    // before the first write.
    if (const StatusCode s = checkVector(src1, src1Stride, dst, dstStride, len); s != StsNoErr) return s;
    if (const StatusCode s = checkVector(src2, src2Stride, dst, dstStride, len); s != StsNoErr) return s;
    if (src1Stride == 1 && src2Stride == 1 && dstStride == 1) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = src1[i] + src2[i];
    } else {
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i * dstStride] = src1[i * src1Stride] + src2[i * src2Stride];
    }
    return StsNoErr;
}

template <typename T>
StatusCode sum(const T* src, std::ptrdiff_t srcStride, std::ptrdiff_t len, T* sum) {
    // The result is passed as a vector of stride 1, so src and sum are both tested when there are
    // elements to add.
    if (const StatusCode s = checkVector(src, srcStride, sum, 1, len); s != StsNoErr) return s;
    // checkVector skips pointers when len is 0, yet the result is still written then (as 0), so
    // sum needs its own test.
    if (sum == nullptr) return StsNullPtrErr;
    // Double keeps small terms that float would lose: 16777216 + 1 + 1 gives 16777218 here, while
    // a float total would stay at 16777216.
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) s += static_cast<double>(src[i * srcStride]);
    *sum = static_cast<T>(s);
    return StsNoErr;
}

template <typename T>
StatusCode copy(SourcePlane<T> src, Plane<T> dst) {
    if (const StatusCode s = checkMatrix(src); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(dst, src.width, src.height); s != StsNoErr) return s;
    // Going row by row lets the two planes have different strides; elements between a row's width
    // and its stride are left alone.
    for (unsigned int i = 0; i < src.height; ++i) {
        const T* s = src.row(i);
        T* d = dst.row(i);
        for (unsigned int j = 0; j < src.width; ++j) d[j] = s[j];
    }
    return StsNoErr;
}

template <typename T>
StatusCode transpose(SourcePlane<T> src, Plane<T> dst) {
    if (const StatusCode s = checkMatrix(src); s != StsNoErr) return s;
    // Width and height swap: a source 3 wide and 2 high needs a destination 2 wide and 3 high, and
    // its element (1, 2) lands at (2, 1).
    if (const StatusCode s = checkMatrix(dst, src.height, src.width); s != StsNoErr) return s;
    // Source row i becomes destination column i.
    for (unsigned int i = 0; i < src.height; ++i) {
        // The planes must not share storage. In a 2 x 2 matrix transposed onto itself, row 0 would
        // overwrite element (1, 0) before row 1 is read.
        const T* s = src.row(i);
        for (unsigned int j = 0; j < src.width; ++j) dst.row(j)[i] = s[j];
    }
    return StsNoErr;
}

// A B, element (i, j) = sum over k of A(i, k) B(k, j). The columns of a
// result row are taken in blocks: for each block the rows of B are walked in
// order of k, which reads B row by row, and the block's sums are held in
// double on the stack, so each element is accumulated in order of k and
// rounded once.
template <typename T>
StatusCode multiply(SourcePlane<T> a, SourcePlane<T> b, Plane<T> c) {
    if (const StatusCode s = checkMatrix(a); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(b); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(c, b.width, a.height); s != StsNoErr) return s;
    // The inner sizes must agree because k indexes both the columns of A and the rows of B.
    if (a.width != b.height) return StsSizeErr;

    const std::ptrdiff_t aWidth = a.width, aHeight = a.height, bWidth = b.width;
    // Fixes the stack use at 256 doubles (2048 bytes) whatever the width of B.
    constexpr std::ptrdiff_t kBlock = 256;
    double acc[kBlock];
    for (std::ptrdiff_t i = 0; i < aHeight; ++i) {
        const T* aRow = a.row(i);
        T* cRow = c.row(i);
        // A width of 600 gives blocks starting at 0, 256 and 512, with counts 256, 256 and 88. Row
        // i of A is read again for each block, after earlier blocks of the result row were stored,
        // so c must not overlap a.
        for (std::ptrdiff_t j0 = 0; j0 < bWidth; j0 += kBlock) {
            const std::ptrdiff_t count = bWidth - j0 < kBlock ? bWidth - j0 : kBlock;
            // The buffer is reused, so sums left from the previous block or row must be cleared.
            for (std::ptrdiff_t j = 0; j < count; ++j) acc[j] = 0.0;
            for (std::ptrdiff_t k = 0; k < aWidth; ++k) {
                const double aik = static_cast<double>(aRow[k]);
                const T* bRow = b.row(k) + j0;
                for (std::ptrdiff_t j = 0; j < count; ++j) acc[j] += aik * static_cast<double>(bRow[j]);
            }
            for (std::ptrdiff_t j = 0; j < count; ++j) cRow[j0 + j] = static_cast<T>(acc[j]);
        }
    }
    return StsNoErr;
}

// A B^T, element (i, j) = the dot product of row i of A and row j of B,
// accumulated in double in order and rounded once.
template <typename T>
StatusCode multiplyTransposed(SourcePlane<T> a, SourcePlane<T> b, Plane<T> c) {
    if (const StatusCode s = checkMatrix(a); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(b); s != StsNoErr) return s;
    if (const StatusCode s = checkMatrix(c, b.height, a.height); s != StsNoErr) return s;
    if (a.width != b.width) return StsSizeErr;

    // Both operands are read along their rows, so no blocking or buffer is needed. With A of 2
    // rows and B of 4, c is 4 wide and 2 high.
    for (unsigned int i = 0; i < a.height; ++i) {
        const T* aRow = a.row(i);
        T* cRow = c.row(i);
        for (unsigned int j = 0; j < b.height; ++j) {
            const T* bRow = b.row(j);
            double s = 0.0;
            for (unsigned int k = 0; k < a.width; ++k) s += static_cast<double>(aRow[k]) * static_cast<double>(bRow[k]);
            cRow[j] = static_cast<T>(s);
        }
    }
    return StsNoErr;
}

// The template bodies live in this source file, so other files can link only to the forms
// instantiated here. A new routine needs its own line in this list, with std::type_identity_t<T>
// written as plain T.
#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template StatusCode addConstant<T>(const T*, std::ptrdiff_t, T, T*, std::ptrdiff_t, std::ptrdiff_t);          \
    template StatusCode multiplyConstant<T>(const T*, std::ptrdiff_t, T, T*, std::ptrdiff_t, std::ptrdiff_t);     \
    template StatusCode add<T>(const T*, std::ptrdiff_t, const T*, std::ptrdiff_t, T*, std::ptrdiff_t,             \
                               std::ptrdiff_t);                                                                    \
    template StatusCode sum<T>(const T*, std::ptrdiff_t, std::ptrdiff_t, T*);                                      \
    template StatusCode copy<T>(SourcePlane<T>, Plane<T>);                                                         \
    template StatusCode transpose<T>(SourcePlane<T>, Plane<T>);                                                    \
    template StatusCode multiply<T>(SourcePlane<T>, SourcePlane<T>, Plane<T>);                                     \
    template StatusCode multiplyTransposed<T>(SourcePlane<T>, SourcePlane<T>, Plane<T>);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::matrix
