#pragma once

// The checks every engine makes on what a caller passes, before it reads or
// writes a pixel block. Each check throws a Status by value; the messages
// begin with the name of the operation that refuses, as the caller passes it.
//
//   refuse                   throws Status(title, message, code)
//   requirePlane             an image holds its width x height elements
//   requirePlatformSuccess   a platform routine returned success
//   requireBatchCells        a batch holds an image for every cell of its grid
//   batchFitsAddressSpace    a batch of images could be held by a 32-bit host
//   requireGridWithinImage   a grid has no more cells than an image has pixels
//   requireKernelWithinImage a kernel is neither wider nor taller than an image

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/PlatformStatus.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

[[noreturn]] inline void refuse(const char* title, const char* message, unsigned int code = 0) {
    throw Status(title, message, code);
}
[[noreturn]] inline void refuse(const char* title, const std::string& message, unsigned int code = 0) {
    throw Status(title, message.c_str(), code);
}

// Refuses an image whose block holds fewer than width x height elements (an
// image with a size but no channels) before an operation reads or writes one
// plane of it: "<operation>: <role> holds fewer elements than its size".
template <typename T>
void requirePlane(const RawImage<T>& image, const char* operation, const char* role = "image",
                  const char* title = "Incorrect parameters") {
    if (!image.holdsPlane())
        refuse(title, std::string(operation) + ": " + role + " holds fewer elements than its size");
}

// Turns the status of a platform routine other than success into a Status
// that carries the platform value as its code.
inline void requirePlatformSuccess(platform::StatusCode status, const char* title, const char* message) {
    if (status != platform::StsNoErr) refuse(title, message, platform::statusCode(status));
}

// Refuses a batch that is read by grid position but holds fewer images than
// its grid has cells: "<operation>: batch holds fewer images than its grid has cells".
template <typename T>
void requireBatchCells(const BatchImage<T>& batch, const char* operation, unsigned int code = 0,
                       const char* title = "Incorrect parameters") {
    const std::uint64_t cells = static_cast<std::uint64_t>(batch.size.first) * batch.size.second;
    if (batch.images.size() < cells)
        refuse(title, std::string(operation) + ": batch holds fewer images than its grid has cells", code);
}

// "<width>x<height>", the form in which the messages name a size.
inline std::string sizeText(const GeneralSize<unsigned int>& size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// Refuses a grid with more cells than an image of `imageSize` has pixels, both
// counted in 64 bits so that no grid wraps: "<operation>: the <role> of GxH
// cells has more cells than the image of WxH has pixels". Such a grid has
// patches or tiles without a pixel of their own, and its per-cell results
// alone can exceed the memory of the image many times over.
inline void requireGridWithinImage(const GeneralSize<unsigned int>& grid, const GeneralSize<unsigned int>& imageSize,
                                   const char* operation, const char* role = "grid",
                                   const char* title = "Incorrect parameters") {
    const std::uint64_t cells = static_cast<std::uint64_t>(grid.first) * grid.second;
    const std::uint64_t pixels = static_cast<std::uint64_t>(imageSize.first) * imageSize.second;
    if (cells > pixels)
        refuse(title, std::string(operation) + ": the " + role + " of " + sizeText(grid) +
                          " cells has more cells than the image of " + sizeText(imageSize) + " has pixels");
}

// Refuses a kernel wider or taller than the image it is to be used on:
// "<operation>: the kernel of KxL is larger than the image of WxH".
inline void requireKernelWithinImage(const GeneralSize<unsigned int>& kernelSize,
                                     const GeneralSize<unsigned int>& imageSize, const char* operation,
                                     const char* title = "Incorrect parameters") {
    if (!kernelSize.isNotGreaterThan(imageSize))
        refuse(title, std::string(operation) + ": the kernel of " + sizeText(kernelSize) +
                          " is larger than the image of " + sizeText(imageSize));
}

// Whether `cells` images of `imageSize` with `channels` elements per pixel,
// headers and pixel blocks together, stay within 2^32 - 1 bytes: a batch that
// a 32-bit host could not hold either is refused before anything is allocated.
template <typename T>
bool batchFitsAddressSpace(std::uint64_t cells, const GeneralSize<unsigned int>& imageSize, unsigned int channels = 1) {
    using Wide = unsigned __int128;
    const Wide pixelBytes = static_cast<Wide>(imageSize.first) * imageSize.second * channels * sizeof(T);
    const Wide total = static_cast<Wide>(cells) * (pixelBytes + sizeof(RawImage<T>));
    return total <= 0xFFFFFFFFu;
}
