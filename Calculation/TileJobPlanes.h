#pragma once

#include <cstddef>
#include <cstdint>

#include "Types/GeneralSize.h"

// The tile-parallel engine keeps the jobs of one run within a memory budget:
// it starts as many workers as jobs of the run's tile size fit in it, at most
// one per hardware thread. A job counts as `usual` tile-sized planes (crops,
// gradients, padded spectra and products at once) unless the code starting the
// run states what its jobs hold: the runs started from the thread that made a
// TileJobPlanes count its figure while it lives (a scope made inside another
// stands until it ends, then the outer figure holds again). Runs started from
// other threads, the workers of a run among them, are not affected. The figure
// changes the speed and the memory of a run, never its tiles.
class TileJobPlanes {
public:
    static constexpr unsigned int usual = 16;

    // `planes` tile-sized planes per job; 0 counts as 1.
    explicit TileJobPlanes(unsigned int planes);
    ~TileJobPlanes();
    TileJobPlanes(const TileJobPlanes&) = delete;
    TileJobPlanes& operator=(const TileJobPlanes&) = delete;

    // The figure for runs started from the calling thread now.
    static unsigned int current();

private:
    unsigned int previous;
};

// The workers that a run of `cells` tiles of `tile` elements of `elementBytes`
// bytes each gets when the calling thread starts it now, on `threads` hardware
// threads (0 counts as 1): as many as jobs fit in the budget, at least one, at
// most `threads` and at most `cells` (none for no cell).
unsigned int tileRunWorkers(unsigned int threads, const GeneralSize<unsigned int>& tile, std::size_t elementBytes,
                            std::uint64_t cells);
