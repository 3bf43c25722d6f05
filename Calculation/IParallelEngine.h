#pragma once

#include "Types/Visibility.h"
#include <functional>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Tile callbacks of the tile-parallel engine. All are copyable function objects
// taken by value, so that a run holds its own copies for the whole call. A tile
// position is (column, row); tile (x, y) begins at pixel (x * step.first,
// y * step.second).

// Makes the tile of one grid position.
template <typename T>
using TileProducer = std::function<RawImage<T>(const GeneralSize<unsigned int>& position)>;

// Cuts the tile of the position, size and step bound into it out of `image`.
// Valid only during the producer call that received it.
template <typename T>
using TileCropper = std::function<const RawImage<T>(const RawImage<T>& image)>;

// Makes the tile of one grid position, given a ready-made crop function.
template <typename T>
using CroppingTileProducer =
    std::function<RawImage<T>(const GeneralSize<unsigned int>& position, TileCropper<T> crop)>;

// Takes the tile made for a position.
template <typename T>
using TileConsumer = std::function<void(const RawImage<T>& tile, const GeneralSize<unsigned int>& position)>;

// The position handed out when no position is left: both members 2^32 - 1.
inline constexpr GeneralSize<unsigned int> tileEndSentinel{0xFFFFFFFFu, 0xFFFFFFFFu};

inline bool isTileEndSentinel(const GeneralSize<unsigned int>& position) {
    return position.first == tileEndSentinel.first && position.second == tileEndSentinel.second;
}

// Runs a grid of tile jobs: for every grid position a producer makes a tile and
// a consumer takes it. The engine is a member of the engine bundle and is never
// deleted through this interface.
template <typename T>
class DRAVIK_VISIBLE IParallelEngine {
public:
    // On one worker thread per hardware thread; consumer calls are serialised
    // and made in row-major grid order, whichever tile is finished first.
    // tileSize and step are used only by the crop functions handed to the producer.
    virtual void runParallel(CroppingTileProducer<T> producer, TileConsumer<T> consumer,
                             const GeneralSize<unsigned int>& grid, const GeneralSize<unsigned int>& tileSize,
                             const GeneralSize<unsigned int>& step) = 0;

    // On the calling thread, row by row, each row left to right.
    virtual void runSequential(TileProducer<T> producer, TileConsumer<T> consumer,
                               const GeneralSize<unsigned int>& grid) = 0;

    // As runSequential, with a crop function for each position.
    virtual void runSequentialWithCrop(CroppingTileProducer<T> producer, TileConsumer<T> consumer,
                                       const GeneralSize<unsigned int>& grid,
                                       const GeneralSize<unsigned int>& tileSize,
                                       const GeneralSize<unsigned int>& step) = 0;

    // Copies the part of the tile at `position` that lies inside `image` into the
    // top-left corner of `scratch` and returns an image sharing the scratch's block.
    virtual RawImage<T> cutTile(const RawImage<T>& image, RawImage<T>& scratch,
                                const GeneralSize<unsigned int>& position, const GeneralSize<unsigned int>& tileSize,
                                const GeneralSize<unsigned int>& step) = 0;
};
