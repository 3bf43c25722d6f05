#include "Calculation/IPPParallelEngine.h"
#include "Types/Status.h"

template <typename T>
void IPPParallelEngine<T>::runParallel(CroppingTileProducer<T>, TileConsumer<T>, const GeneralSize<unsigned int>&,
                                       const GeneralSize<unsigned int>&, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "runParallel: not implemented yet", 0);
}
template <typename T>
void IPPParallelEngine<T>::runSequential(TileProducer<T>, TileConsumer<T>, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "runSequential: not implemented yet", 0);
}
template <typename T>
void IPPParallelEngine<T>::runSequentialWithCrop(CroppingTileProducer<T>, TileConsumer<T>,
                                                 const GeneralSize<unsigned int>&, const GeneralSize<unsigned int>&,
                                                 const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "runSequentialWithCrop: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPParallelEngine<T>::cutTile(const RawImage<T>&, RawImage<T>&, const GeneralSize<unsigned int>&,
                                          const GeneralSize<unsigned int>&, const GeneralSize<unsigned int>&) {
    throw Status("Not implemented", "cutTile: not implemented yet", 0);
}

template class IPPParallelEngine<float>;
template class IPPParallelEngine<double>;
