#include "Calculation/IPPParallelEngine.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <list>
#include <thread>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IPPParallelProcessor.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/OrderedTileDelivery.h"
#include "Calculation/TileJobPlanes.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// The jobs of one run together stay within this many bytes.
constexpr std::uint64_t tileJobBudget = std::uint64_t(512) << 20;

// The planes per job stated for runs started from this thread; 0 for none.
thread_local unsigned int statedPlanes = 0;

}  // namespace

TileJobPlanes::TileJobPlanes(unsigned int planes) : previous(statedPlanes) { statedPlanes = std::max(1u, planes); }

TileJobPlanes::~TileJobPlanes() { statedPlanes = previous; }

unsigned int TileJobPlanes::current() { return statedPlanes != 0 ? statedPlanes : usual; }

// One worker per hardware thread, fewer when the tiles are so large that all
// those jobs at once would exceed the budget; never fewer than one. Which
// worker makes a tile does not change the tile.
unsigned int tileRunWorkers(unsigned int threads, const GeneralSize<unsigned int>& tile, std::size_t elementBytes,
                            std::uint64_t cells) {
    if (cells == 0) return 0;
    threads = std::max(1u, threads);
    const std::uint64_t job =
        static_cast<std::uint64_t>(tile.first) * tile.second * elementBytes * TileJobPlanes::current();
    std::uint64_t workers = threads;
    if (job != 0 && threads > 1) workers = std::clamp<std::uint64_t>(tileJobBudget / job, 1, threads);
    return static_cast<unsigned int>(std::min(workers, cells));
}

template <typename T>
void IPPParallelEngine<T>::runParallel(CroppingTileProducer<T> producer, TileConsumer<T> consumer,
                                       const GeneralSize<unsigned int>& grid,
                                       const GeneralSize<unsigned int>& tileSize,
                                       const GeneralSize<unsigned int>& step) {
    // A list, so that a processor never moves while its thread runs it.
    std::list<IPPParallelProcessor<T>> processors;
    std::vector<std::thread> threads;

    const GeneralSize<unsigned int> tile = tileSize;
    const GeneralSize<unsigned int> stride = step;

    // A count of 0 (unknown) counts as 1, so that a run never ends without work done;
    // no more workers than there are cells (a worker without a cell only costs its start).
    const unsigned int hardwareThreads = platform::hardwareThreadCount();
    const std::uint64_t cells = static_cast<std::uint64_t>(grid.first) * grid.second;
    const unsigned int workers = tileRunWorkers(hardwareThreads, tile, sizeof(T), cells);
    threads.reserve(workers);
    // The threads left over when the budget or the grid allows fewer workers
    // serve the parallel loops inside the jobs: each worker's loops may use
    // its share. One worker per hardware thread leaves each of them one.
    const unsigned int loopThreads = workers > 0 ? std::max(1u, hardwareThreads / workers) : 1u;

    // Positions go out in row-major order and their tiles reach the consumer
    // in that order; each worker may be two tiles ahead of the oldest one.
    OrderedTileDelivery<T> delivery(grid, consumer, 2 * static_cast<std::uint64_t>(workers));
    auto nextPosition = [&delivery] { return delivery.next(); };
    TileProducer<T> produceTile = [this, &producer, &delivery, tile, stride](const GeneralSize<unsigned int>& position) {
        try {
            return producer(position, cropperFor(position, tile, stride));
        } catch (...) {
            try {
                delivery.lose(position);
            } catch (...) {
                // A consumer failure while the later tiles go on: the producer's failure is the one reported.
            }
            throw;
        }
    };
    TileConsumer<T> consumeTile = [&delivery](const RawImage<T>& image, const GeneralSize<unsigned int>& position) {
        delivery.deliver(image, position);
    };

    // Start the workers. When a thread cannot be started, the run goes on with
    // the workers it already has (they drain the whole queue); only when none
    // could be started is the failure reported, after nothing was done.
    std::exception_ptr startFailure;
    // The workers' transforms take the form the caller's would take.
    const unsigned long long split = platform::inheritedSplitLimit();
    try {
        for (unsigned int i = 0; i < workers; ++i) {
            processors.emplace_back(nextPosition, produceTile, consumeTile);
            IPPParallelProcessor<T>* processor = &processors.back();
            threads.push_back(platform::startThread([processor, loopThreads, split] {
                platform::useOpenMPThreads(loopThreads);
                platform::setInheritedSplitLimit(split);
                (*processor)();
            }));
        }
    } catch (...) {
        startFailure = std::current_exception();
    }

    for (std::thread& thread : threads) thread.join();

    if (threads.empty() && startFailure) std::rethrow_exception(startFailure);

    // The first failure in the order in which the workers were created wins.
    for (const IPPParallelProcessor<T>& processor : processors)
        if (processor.error) std::rethrow_exception(processor.error);
}

template <typename T>
void IPPParallelEngine<T>::runSequential(TileProducer<T> producer, TileConsumer<T> consumer,
                                         const GeneralSize<unsigned int>& grid) {
    for (unsigned int y = 0; y < grid.second; ++y) {
        for (unsigned int x = 0; x < grid.first; ++x) {
            const GeneralSize<unsigned int> position{x, y};
            const RawImage<T> tile = producer(position);
            consumer(tile, position);
        }
    }
}

template <typename T>
void IPPParallelEngine<T>::runSequentialWithCrop(CroppingTileProducer<T> producer, TileConsumer<T> consumer,
                                                 const GeneralSize<unsigned int>& grid,
                                                 const GeneralSize<unsigned int>& tileSize,
                                                 const GeneralSize<unsigned int>& step) {
    const GeneralSize<unsigned int> tile = tileSize;
    const GeneralSize<unsigned int> stride = step;
    for (unsigned int y = 0; y < grid.second; ++y) {
        for (unsigned int x = 0; x < grid.first; ++x) {
            const GeneralSize<unsigned int> position{x, y};
            const RawImage<T> produced = producer(position, cropperFor(position, tile, stride));
            consumer(produced, position);
        }
    }
}

template <typename T>
TileCropper<T> IPPParallelEngine<T>::cropperFor(const GeneralSize<unsigned int>& position,
                                                const GeneralSize<unsigned int>& tileSize,
                                                const GeneralSize<unsigned int>& step) {
    return [this, position, tileSize, step](const RawImage<T>& image) -> const RawImage<T> {
        RawImage<T> scratch(tileSize, 1u, true);
        return this->cutTile(image, scratch, position, tileSize, step);
    };
}

template <typename T>
RawImage<T> IPPParallelEngine<T>::cutTile(const RawImage<T>& image, RawImage<T>& scratch,
                                          const GeneralSize<unsigned int>& position,
                                          const GeneralSize<unsigned int>& tileSize,
                                          const GeneralSize<unsigned int>& step) {
    if (scratch.width() < tileSize.first || scratch.height() < tileSize.second)
        refuse("Incorrect parameters", "cutTile: scratch image must be at least the tile size", 0);
    if ((!scratch.isEmpty() && scratch.getChannels() != 1) || (!image.isEmpty() && image.getChannels() != 1))
        refuse("Incorrect parameters", "cutTile: image and scratch must have one channel", 0);

    // The origin in 64 bits: a product beyond 2^32 lies outside every image.
    const std::uint64_t x0 = static_cast<std::uint64_t>(position.first) * step.first;
    const std::uint64_t y0 = static_cast<std::uint64_t>(position.second) * step.second;
    RawImage<T> tile(scratch);
    if (x0 >= image.width() || y0 >= image.height()) return tile;  // nothing of the image lies in the tile

    // Clip the block at the right and bottom edges; the rest of the scratch keeps its values.
    const std::uint64_t spaceRight = image.width() - x0;
    const std::uint64_t spaceBelow = image.height() - y0;
    const unsigned int w = static_cast<unsigned int>(tileSize.first < spaceRight ? tileSize.first : spaceRight);
    const unsigned int h = static_cast<unsigned int>(tileSize.second < spaceBelow ? tileSize.second : spaceBelow);
    if (w == 0 || h == 0) return tile;

    const unsigned int ux0 = static_cast<unsigned int>(x0);
    const unsigned int uy0 = static_cast<unsigned int>(y0);
    delegate->getPatchEngine()->copyBlock(image, ux0, uy0, scratch, w, h);
    return tile;
}

#define DRAVIK_INSTANTIATE(T) template class IPPParallelEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
