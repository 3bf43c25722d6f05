#pragma once

#include <deque>

#include "Types/RawImage.h"

// The saturation masks of the lens estimation: one single-channel image per
// colour channel, in channel order. `flag` tells whether the input reached the
// saturation level; the images are then the channels' masks (1 where a pixel
// may be used, 0 near saturated samples), otherwise all ones. Copies share the
// images' pixel blocks.
template <typename T>
struct SmartImageList {
    bool flag = false;
    std::deque<RawImage<T>> images;
};
