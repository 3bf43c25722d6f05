#include "Calculation/OrderedTileDelivery.h"

#include <exception>
#include <utility>

#include "Types/Instantiation.h"

template <typename T>
OrderedTileDelivery<T>::OrderedTileDelivery(const GeneralSize<unsigned int>& grid, TileConsumer<T> consumer,
                                            std::uint64_t window)
    : consumer(std::move(consumer)), columns(grid.first),
      total(static_cast<std::uint64_t>(grid.first) * grid.second), window(window < 1 ? 1 : window) {}

template <typename T>
GeneralSize<unsigned int> OrderedTileDelivery<T>::next() {
    std::unique_lock<std::mutex> lock(stateMutex);
    // The position `consumed` is out with a live worker (a failed one is
    // marked lost first), so the wait always ends.
    room.wait(lock, [this] { return handedOut >= total || handedOut - consumed < window; });
    if (handedOut >= total) return tileEndSentinel;
    const std::uint64_t index = handedOut++;
    return {static_cast<unsigned int>(index % columns), static_cast<unsigned int>(index / columns)};
}

template <typename T>
void OrderedTileDelivery<T>::deliver(const RawImage<T>& tile, const GeneralSize<unsigned int>& position) {
    put(position, Held{tile, false});
    consumeInTurn();
}

template <typename T>
void OrderedTileDelivery<T>::lose(const GeneralSize<unsigned int>& position) {
    put(position, Held{RawImage<T>(), true});
    consumeInTurn();
}

template <typename T>
void OrderedTileDelivery<T>::put(const GeneralSize<unsigned int>& position, Held tile) {
    const std::uint64_t index = static_cast<std::uint64_t>(position.second) * columns + position.first;
    std::lock_guard<std::mutex> lock(stateMutex);
    held.emplace(index, std::move(tile));
}

template <typename T>
void OrderedTileDelivery<T>::consumeInTurn() {
    // Every put is followed by this call, so the tile whose turn comes last
    // is consumed by the worker that put it or by the one consuming then.
    std::lock_guard<std::mutex> consuming(consumerMutex);
    std::exception_ptr failure;
    for (;;) {
        Held turn;
        std::uint64_t index = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            const auto it = held.find(consumed);
            if (it == held.end()) break;
            index = it->first;
            turn = std::move(it->second);
            held.erase(it);
        }
        if (!turn.lost) {
            try {
                consumer(turn.tile, {static_cast<unsigned int>(index % columns),
                                     static_cast<unsigned int>(index / columns)});
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        turn.tile = RawImage<T>();  // released before the next turn
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            ++consumed;
        }
        room.notify_all();
    }
    if (failure) std::rethrow_exception(failure);
}

#define DRAVIK_INSTANTIATE(T) template class OrderedTileDelivery<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
