#pragma once

#include "Types/GeneralSize.h"

// The tiling rule of overlap-add processing. Both members of a size are
// treated independently.

// Refuses an overlap that is not finite or lies outside [0, 1) with
// ("Incorrect parameters", "<operation>: overlap must lie in [0, 1)", 0).
void checkOverlap(double overlap, const char* operation);

// Largest tile side per kernel member k: the larger of 1024 and the smallest
// power of two that is at least 5 k. Kernel members above 429496729, whose
// power of two would not fit in 32 bits, are refused ("Incorrect parameters",
// "maxTileSize: kernel size is too large", code = the member).
GeneralSize<unsigned int> maxTileSize(const GeneralSize<unsigned int>& kernelSize);

// Tile count per member: the smallest n >= 1 for which the tile side
// t = ceil(s / (n (1 - o) + o)) with the kernel's support, t + k - 1, stays
// within maxTileSize. T = float converts s, n, k and the largest side to
// single precision and rounds the quotient (formed in double) to single
// precision before its ceiling; T = double works in double throughout. The
// comparison is in double in both forms.
//
// The overlap must be finite and lie in [0, 1): at 1 the tile side never
// shrinks. Anything else is refused ("Incorrect parameters", "computeTileGrid:
// overlap must lie in [0, 1)"). The count is found by doubling and bisection,
// which gives the same n as counting up one by one, because the tile side never
// grows with n; an overlap close to 1 therefore cannot stall the rule. A count
// beyond 32 bits is refused ("Incorrect parameters", "computeTileGrid: the tile
// count does not fit in 32 bits").
template <typename T>
GeneralSize<unsigned int> computeTileGrid(const GeneralSize<unsigned int>& imageSize,
                                          const GeneralSize<unsigned int>& kernelSize, T overlap);

extern template GeneralSize<unsigned int> computeTileGrid<float>(const GeneralSize<unsigned int>&,
                                                                 const GeneralSize<unsigned int>&, float);
extern template GeneralSize<unsigned int> computeTileGrid<double>(const GeneralSize<unsigned int>&,
                                                                  const GeneralSize<unsigned int>&, double);
