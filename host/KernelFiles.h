#pragma once

#include <string>
#include <vector>

#include "ImageFiles.h"

// Blur kernels in files: as an image (PNG, TIFF, JPEG; grey, or the mean of
// the colour channels) or as a plain-text matrix, one row of numbers per line
// separated by blanks, tabs or commas; '#' starts a comment.

// A kernel file is read whole, so its size is bounded: more than this many
// bytes, and more than kernelLimit values, are refused before they are read.
inline constexpr std::size_t maxKernelFileBytes = std::size_t(64) << 20;
inline constexpr PixelLimit kernelLimit{std::uint64_t(1) << 20, "kernel",
                                        "a kernel holds at most 1048576 values (1024 x 1024)"};

// Reads a kernel and normalises it to sum 1. The form is told by the file's
// first bytes. Throws FileError for an unreadable file, a file or kernel
// larger than the bounds above, a ragged or empty matrix, a text that is not
// a number or holds a NUL byte, a value that is negative or not finite, and a
// kernel whose sum is 0 or not finite.
GreyPlane readKernel(const std::string& path);

// Parses the text of a matrix file (`name` is used in error texts); the values
// are returned as written (one too small for a double comes back as its
// nearest, a subnormal number or 0).
GreyPlane parseKernelText(const std::string& text, const std::string& name);

// A grid of kernels (columns x rows, cells row-major) as text: one matrix per
// cell, each after a comment line naming its cell, separated by blank lines.
// A single kernel is its matrix alone. Values are written with 9 significant
// digits.
std::string kernelText(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows);

// A grid of kernels drawn as one image: the cells side by side with a one-pixel
// gap, all divided by the largest value of the grid, so that its peak is white.
GreyPlane kernelMosaic(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows);
