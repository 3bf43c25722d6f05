#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

// Small-matrix routines on strided data. Strides are in bytes: an element
// stride ("stride2") between neighbouring elements of a vector or of a matrix
// row, and a row stride ("stride0") between the first elements of
// neighbouring rows. A matrix has `width` columns and `height` rows; element
// (row i, column j) is at base + i * stride0 + j * stride2.
//
// Statuses, tested in this order: StsSizeErr for a length below 0 (the
// vector routines accept an empty vector, which needs no pointers) or a width
// or height below 1 (the matrix routines); StsStepErr for a stride of 0 or
// below; StsNullPtrErr for a null pointer. Nothing is written unless the
// status is StsNoErr.
namespace platform::matrix {

// dst[i] = src[i] + value over len strided elements.
StatusCode addConstant(const float* src, std::ptrdiff_t srcStride2, float value, float* dst,
                       std::ptrdiff_t dstStride2, std::ptrdiff_t len);
StatusCode addConstant(const double* src, std::ptrdiff_t srcStride2, double value, double* dst,
                       std::ptrdiff_t dstStride2, std::ptrdiff_t len);

// dst[i] = src[i] * value over len strided elements.
StatusCode multiplyConstant(const float* src, std::ptrdiff_t srcStride2, float value, float* dst,
                            std::ptrdiff_t dstStride2, std::ptrdiff_t len);
StatusCode multiplyConstant(const double* src, std::ptrdiff_t srcStride2, double value, double* dst,
                            std::ptrdiff_t dstStride2, std::ptrdiff_t len);

// dst[i] = src1[i] + src2[i] over len strided elements; dst may be src1 or src2.
StatusCode add(const float* src1, std::ptrdiff_t src1Stride2, const float* src2, std::ptrdiff_t src2Stride2,
               float* dst, std::ptrdiff_t dstStride2, std::ptrdiff_t len);
StatusCode add(const double* src1, std::ptrdiff_t src1Stride2, const double* src2, std::ptrdiff_t src2Stride2,
               double* dst, std::ptrdiff_t dstStride2, std::ptrdiff_t len);

// *sum = the sum of len strided elements, in order (float accumulates in double).
StatusCode sum(const float* src, std::ptrdiff_t srcStride2, std::ptrdiff_t len, float* sum);
StatusCode sum(const double* src, std::ptrdiff_t srcStride2, std::ptrdiff_t len, double* sum);

// Copy of a width x height matrix between strided layouts.
StatusCode copy(const float* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, float* dst,
                std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2, std::ptrdiff_t width, std::ptrdiff_t height);
StatusCode copy(const double* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, double* dst,
                std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2, std::ptrdiff_t width, std::ptrdiff_t height);

// dst (height x width of src, i.e. src's width rows) = transpose of src.
// The destination must not overlap the source.
StatusCode transpose(const float* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, std::ptrdiff_t width,
                     std::ptrdiff_t height, float* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2);
StatusCode transpose(const double* src, std::ptrdiff_t srcStride0, std::ptrdiff_t srcStride2, std::ptrdiff_t width,
                     std::ptrdiff_t height, double* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2);

// dst = A B, with A of src1Width columns and src1Height rows and B of
// src2Width columns and src2Height rows; requires src1Width == src2Height
// (else StsSizeErr). dst has src2Width columns and src1Height rows and must
// not overlap either source. Each element is the sum over k in order,
// accumulated in double and rounded once.
StatusCode multiply(const float* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                    std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const float* src2,
                    std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                    std::ptrdiff_t src2Height, float* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2);
StatusCode multiply(const double* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                    std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const double* src2,
                    std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                    std::ptrdiff_t src2Height, double* dst, std::ptrdiff_t dstStride0, std::ptrdiff_t dstStride2);

// dst = A B^T, B given by its stored layout (src2Width columns, src2Height
// rows); requires src1Width == src2Width. dst has src2Height columns and
// src1Height rows.
StatusCode multiplyTransposed(const float* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                              std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const float* src2,
                              std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                              std::ptrdiff_t src2Height, float* dst, std::ptrdiff_t dstStride0,
                              std::ptrdiff_t dstStride2);
StatusCode multiplyTransposed(const double* src1, std::ptrdiff_t src1Stride0, std::ptrdiff_t src1Stride2,
                              std::ptrdiff_t src1Width, std::ptrdiff_t src1Height, const double* src2,
                              std::ptrdiff_t src2Stride0, std::ptrdiff_t src2Stride2, std::ptrdiff_t src2Width,
                              std::ptrdiff_t src2Height, double* dst, std::ptrdiff_t dstStride0,
                              std::ptrdiff_t dstStride2);

}  // namespace platform::matrix
