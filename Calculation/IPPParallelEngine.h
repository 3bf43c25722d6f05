#pragma once

#include "Calculation/IParallelEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// Tile-parallel runs on worker threads, one per hardware thread, for one call.
// The bundle pointer is used only to reach the patch engine when cutting tiles.
template <typename T>
class IPPParallelEngine : public IParallelEngine<T> {
public:
    explicit IPPParallelEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    void runParallel(CroppingTileProducer<T> producer, TileConsumer<T> consumer, const GeneralSize<unsigned int>& grid,
                     const GeneralSize<unsigned int>& tileSize, const GeneralSize<unsigned int>& step) override;
    void runSequential(TileProducer<T> producer, TileConsumer<T> consumer,
                       const GeneralSize<unsigned int>& grid) override;
    void runSequentialWithCrop(CroppingTileProducer<T> producer, TileConsumer<T> consumer,
                               const GeneralSize<unsigned int>& grid, const GeneralSize<unsigned int>& tileSize,
                               const GeneralSize<unsigned int>& step) override;
    RawImage<T> cutTile(const RawImage<T>& image, RawImage<T>& scratch, const GeneralSize<unsigned int>& position,
                        const GeneralSize<unsigned int>& tileSize, const GeneralSize<unsigned int>& step) override;

private:
    // The cropper handed to a producer for the tile at `position`: it cuts that
    // tile out of an image into a fresh zeroed scratch image.
    TileCropper<T> cropperFor(const GeneralSize<unsigned int>& position, const GeneralSize<unsigned int>& tileSize,
                              const GeneralSize<unsigned int>& step);

    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPParallelEngine<float>;
extern template class IPPParallelEngine<double>;
