#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "Calculation/IParallelEngine.h"

// The positions and consumer calls of one parallel run. Positions are handed
// out in row-major order; tiles reach the consumer one at a time and in that
// same order, whichever worker finishes first, so that a consumer summing
// overlapping tiles forms every sum in an order fixed by the grid. A tile
// finished ahead of its turn is held until the tiles before it are consumed
// or lost; at most `window` positions are out (being made or held) at once,
// a worker asking for more waits.
template <typename T>
class OrderedTileDelivery {
public:
    OrderedTileDelivery(const GeneralSize<unsigned int>& grid, TileConsumer<T> consumer, std::uint64_t window);

    // The next position, or the end sentinel when every position is handed out.
    GeneralSize<unsigned int> next();

    // The tile made for `position`: consumed now with every held tile whose
    // turn then comes, or held. An exception of a consumer call ends none of
    // the others; the first one is rethrown here once the held tiles are done.
    void deliver(const RawImage<T>& tile, const GeneralSize<unsigned int>& position);

    // No tile will come for `position` (its producer failed): the tiles after
    // it are not held up by it.
    void lose(const GeneralSize<unsigned int>& position);

private:
    struct Held {
        RawImage<T> tile;
        bool lost = false;
    };
    void put(const GeneralSize<unsigned int>& position, Held held);
    void consumeInTurn();

    TileConsumer<T> consumer;
    unsigned int columns;
    std::uint64_t total;
    std::uint64_t window;

    std::mutex stateMutex;  // the counters and the held tiles
    std::condition_variable room;
    std::uint64_t handedOut = 0;
    std::uint64_t consumed = 0;  // positions consumed or lost, all of them before the others
    std::map<std::uint64_t, Held> held;

    std::mutex consumerMutex;  // taken around the consumer calls, outside stateMutex
};

extern template class OrderedTileDelivery<float>;
extern template class OrderedTileDelivery<double>;
