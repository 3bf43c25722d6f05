#pragma once

#include <cstddef>
#include <type_traits>

#include "Platform/PlatformStatus.h"
#include "Platform/Plane.h"

// Small-matrix routines, for T = float and double. A vector is `len` elements
// `stride` elements apart; a matrix is a plane (Platform/Plane.h) of `width`
// columns and `height` rows, element (row i, column j) at data[i * stride + j].
//
// Statuses, tested in this order: StsSizeErr for a length below 0 (the
// vector routines accept an empty vector, which needs no pointers), a width
// or height below 1, or planes whose sizes do not fit together (the matrix
// routines); StsStepErr for a vector stride of 0 or below, or a plane stride
// below its width; StsNullPtrErr for a null pointer. Nothing is written unless
// the status is StsNoErr.
namespace platform::matrix {

// dst[i] = src[i] + value over len strided elements.
template <typename T>
StatusCode addConstant(const T* src, std::ptrdiff_t srcStride, std::type_identity_t<T> value, T* dst,
                       std::ptrdiff_t dstStride, std::ptrdiff_t len);

// dst[i] = src[i] * value over len strided elements.
template <typename T>
StatusCode multiplyConstant(const T* src, std::ptrdiff_t srcStride, std::type_identity_t<T> value, T* dst,
                            std::ptrdiff_t dstStride, std::ptrdiff_t len);

// dst[i] = src1[i] + src2[i] over len strided elements; dst may be src1 or src2.
template <typename T>
StatusCode add(const T* src1, std::ptrdiff_t src1Stride, const T* src2, std::ptrdiff_t src2Stride, T* dst,
               std::ptrdiff_t dstStride, std::ptrdiff_t len);

// *sum = the sum of len strided elements, in order (float accumulates in double).
template <typename T>
StatusCode sum(const T* src, std::ptrdiff_t srcStride, std::ptrdiff_t len, T* sum);

// dst = src, planes of the same size.
template <typename T>
StatusCode copy(SourcePlane<T> src, Plane<T> dst);

// dst = src^T: dst has src.height columns and src.width rows.
template <typename T>
StatusCode transpose(SourcePlane<T> src, Plane<T> dst);

// dst = A B; requires A's width == B's height, and dst of B's width and A's
// height (else StsSizeErr). dst must not overlap either source. Each element
// is the sum over k in order, accumulated in double and rounded once.
template <typename T>
StatusCode multiply(SourcePlane<T> a, SourcePlane<T> b, Plane<T> dst);

// dst = A B^T; requires A's width == B's width, and dst of B's height and A's
// height.
template <typename T>
StatusCode multiplyTransposed(SourcePlane<T> a, SourcePlane<T> b, Plane<T> dst);

}  // namespace platform::matrix
