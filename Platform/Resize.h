#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"
#include "Platform/Plane.h"

// Resize of one-channel images with square pixels, on OpenCV's conventions
// so that results can be checked against cv2.resize: pixel centres at
// half-pixel positions (source x = (target x + 0.5) / factor - 0.5), a
// replicated border, cubic convolution with a = -0.75 over 4 x 4 samples, or
// bilinear interpolation over 2 x 2 samples; no smoothing when shrinking.
//
// Each interpolated value is computed in double as the nearest source sample
// plus the weighted differences of the other samples from it, so a constant
// image stays exactly constant in both modes; an axis whose length does not
// change is copied. The two passes (along rows, then along columns) run on
// rows kept in the caller's work buffer.
namespace platform::resize {

// Interpolation codes.
inline constexpr int Linear = 2;
inline constexpr int Cubic = 4;

// Bytes of the work buffer that `resize` needs for these sizes.
// StsSizeErr for a zero width or height; StsInterpolationErr for an unknown
// code; StsNullPtrErr for a null `bytes`.
StatusCode bufferSize(unsigned int sourceWidth, unsigned int sourceHeight, unsigned int targetWidth,
                      unsigned int targetHeight, int interpolation, std::size_t* bytes);

// Resizes the plane `source` into the plane `target` (T = float or double).
// The factors are target length / source length of each axis; `buffer`
// holds at least bufferSize(...) bytes. Statuses as bufferSize, plus
// StsNullPtrErr for a null array, StsStepErr for a stride shorter than a row
// and StsBadArgErr for a factor that is not positive and finite.
template <typename T>
StatusCode resize(SourcePlane<T> source, Plane<T> target, double xFactor, double yFactor, int interpolation,
                  unsigned char* buffer);

}  // namespace platform::resize
