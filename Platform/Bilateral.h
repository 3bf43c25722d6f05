#pragma once

#include <type_traits>

#include "Platform/PlatformStatus.h"

namespace platform {

// Bilateral filter of a width x height single-channel image (rows
// contiguous) into `dst` (not the source): every pixel becomes the weighted
// mean of the pixels of the (2 radius + 1)^2 square around it that lie in the
// image (pixels beyond the image are left out, not replaced), with weights
//     w = k(i, j) * e(-(v - c)^2 / q),
//     k(i, j) = e(-(i^2 + j^2) / (2 spatialSigma^2)),  q = (rangeSigma + rangeSigma) * rangeSigma in T,
// c the centre pixel, v the window pixel. Every weight is computed in double
// precision from values of T, with the exponential's argument and result
// rounded to single precision, and the sums rounded to T after every step, so
// the vector (AVX2) and baseline forms, and any number of threads, give the
// same bits. Rows are shared by the thread team.
//
// Statuses: StsNoErr (also for an image without pixels, where nothing is
// read or written); StsNullPtrErr for a null array; StsSizeErr for a width,
// height or radius below 0; StsMemAllocErr when the scratch memory cannot be
// had (nothing is then written).
template <typename T>
StatusCode bilateralFilter(const T* src, T* dst, int width, int height, int radius,
                           std::type_identity_t<T> spatialSigma, std::type_identity_t<T> rangeSigma);

}  // namespace platform
