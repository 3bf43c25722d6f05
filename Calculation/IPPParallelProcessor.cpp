/*
 * Drives one worker through its tiles by calling three stored callbacks in turn, holding one tile
 * at a time and keeping a failure as data.
 */
#include "Calculation/IPPParallelProcessor.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

template <typename T>
IPPParallelProcessor<T>::IPPParallelProcessor(NextPosition next, TileProducer<T> produce, TileConsumer<T> consume)
    : next(std::move(next)), produce(std::move(produce)), consume(std::move(consume)) {}

template <typename T>
void IPPParallelProcessor<T>::operator()() {
    try {
        GeneralSize<unsigned int> position = next();
        while (!isTileEndSentinel(position)) {
            {
                RawImage<T> tile = produce(position);
                consume(tile, position);
            }  // the tile is released before the next position is taken
            position = next();
        }
    } catch (...) {
        // An exception that left a thread's function would terminate the program, so it waits here
        // until the run has joined its threads.
        error = std::current_exception();
    }
}

#define DRAVIK_INSTANTIATE(T) template class IPPParallelProcessor<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
