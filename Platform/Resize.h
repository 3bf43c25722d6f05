#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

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

// Resizes `source` (sourceWidth x sourceHeight, rows `sourceStep` bytes apart)
// into `target` (targetWidth x targetHeight, rows `targetStep` bytes apart).
// The factors are target length / source length of each axis; `buffer`
// holds at least bufferSize(...) bytes. Statuses as bufferSize, plus
// StsNullPtrErr for a null array and StsStepErr for a step shorter than a row.
StatusCode resize(const float* source, unsigned int sourceWidth, unsigned int sourceHeight, std::size_t sourceStep,
                  float* target, unsigned int targetWidth, unsigned int targetHeight, std::size_t targetStep,
                  double xFactor, double yFactor, int interpolation, unsigned char* buffer);
StatusCode resize(const double* source, unsigned int sourceWidth, unsigned int sourceHeight, std::size_t sourceStep,
                  double* target, unsigned int targetWidth, unsigned int targetHeight, std::size_t targetStep,
                  double xFactor, double yFactor, int interpolation, unsigned char* buffer);

}  // namespace platform::resize
