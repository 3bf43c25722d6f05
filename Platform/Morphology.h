#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"
#include "Platform/Plane.h"

namespace platform {

// Grey-scale dilation of one-channel single-precision images.
//
// The structuring element is a byte mask of maskWidth x maskHeight read row by
// row; every non-zero byte is a member. With the anchor (ax, ay) laid on the
// output pixel (x, y), the output is the largest source value under a member:
//     dst(x, y) = max { src(x + j - ax, y + i - ay) : mask(j, i) != 0 }
// Positions outside the image take the value of the nearest edge pixel
// (replicated border). This is OpenCV's convention for cv2.dilate with
// BORDER_REPLICATE, against which the routine is checked.
//
// The work runs in three stages, each with its own failure: the caller asks for
// the size of the state buffer, allocates it, initialises it for a region width
// and a mask, and then dilates any number of images of at most that width.
// Source and destination may be the same buffer with the same stride: the
// rows still needed are kept in the state.
//
// A mask whose bytes are all non-zero (a full rectangle) is dilated separably
// by running maxima: van Herk / Gil-Werman down the columns (three comparisons
// per element whatever the mask height) and along the rows for masks wider
// than 16; narrower rows take log2(width) + 1 vectorised passes of doubling
// windows, which cost less there. Any other mask is dilated by a plain scan over
// its members.

inline constexpr int BorderReplicate = 1;

// Bytes of state needed for a region width and a mask.
// Fails with StsNullPtrErr (mask or stateBytes missing) or StsSizeErr (a width,
// mask width or mask height below 1, or a state too large to describe).
StatusCode morphologyStateSize(unsigned int regionWidth, const unsigned char* mask, unsigned int maskWidth,
                               unsigned int maskHeight, std::size_t* stateBytes);

// Prepares a state buffer of at least morphologyStateSize bytes.
// Fails with StsNullPtrErr (mask or state missing), StsSizeErr, StsAnchorErr
// (anchor outside the mask) or StsZeroMaskErr (no member).
StatusCode morphologyInit(unsigned int regionWidth, const unsigned char* mask, unsigned int maskWidth,
                          unsigned int maskHeight, unsigned int anchorX, unsigned int anchorY, void* state);

// Dilates the plane src into dst, a plane of the same size.
// Fails with StsNullPtrErr, StsSizeErr (region empty, wider than the state's
// region, or planes of different sizes), StsStepErr (a stride below the
// width), StsBorderErr (a border type other than BorderReplicate) or
// StsContextErr (a state that was not initialised).
StatusCode dilateBorderReplicate(Plane<const float> src, Plane<float> dst, int borderType, void* state);

}  // namespace platform
