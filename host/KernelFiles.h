#pragma once

#include <string>
#include <vector>

#include "ImageFiles.h"

// Blur kernels in files: as an image (PNG, TIFF, JPEG; grey, or the mean of
// the colour channels) or as a plain-text matrix, one row of numbers per line
// separated by blanks, tabs or commas; '#' starts a comment.

// Reads a kernel and normalises it to sum 1. The form is told by the file's
// first bytes. Throws FileError for an unreadable file, a ragged or empty
// matrix, a text that is not a number, a value that is negative or not finite,
// and a kernel whose sum is 0.
GreyPlane readKernel(const std::string& path);

// Parses the text of a matrix file (`name` is used in error texts); the values
// are returned as written.
GreyPlane parseKernelText(const std::string& text, const std::string& name);

// A grid of kernels (columns x rows, cells row-major) as text: one matrix per
// cell, each after a comment line naming its cell, separated by blank lines.
// A single kernel is its matrix alone. Values are written with 9 significant
// digits.
std::string kernelText(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows);

// A grid of kernels drawn as one image: the cells side by side with a one-pixel
// gap, all divided by the largest value of the grid, so that its peak is white.
GreyPlane kernelMosaic(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows);
