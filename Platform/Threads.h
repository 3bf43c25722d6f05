#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace platform {

// Thread services of the tile-parallel engine, each behind a replaceable
// function so that tests can substitute them.

// The number of worker threads to start for a parallel run: the machine's
// hardware-thread count, where a count of 0 (unknown) counts as 1.
unsigned int hardwareThreadCount();

using HardwareThreadCountFunction = unsigned int (*)();
// Replaces the raw hardware-thread query (null restores the runtime's value). For tests.
void setHardwareThreadCountFunction(HardwareThreadCountFunction function);

// Starts a thread that runs `body`. Throws what the runtime throws when the
// thread cannot be started (std::system_error), or what a replacement throws.
std::thread startThread(std::function<void()> body);

using StartThreadFunction = std::thread (*)(std::function<void()> body);
// Replaces the thread start (null restores std::thread). For tests.
void setStartThreadFunction(StartThreadFunction function);

// Makes OpenMP loops started from the calling thread use one thread. Worker
// threads of a parallel run call this first, so that a machine running one
// worker per hardware thread is not oversubscribed by nested OpenMP teams.
void useSingleOpenMPThread();

// Makes the parallel loops started from the calling thread use at most
// `count` threads (0 counts as 1). A parallel run with fewer workers than
// hardware threads gives each worker its share of the rest, so that the loops
// inside a large tile's job (the split transforms among them) use them.
void useOpenMPThreads(unsigned int count);

// A per-thread value that the parts of a parallel loop take from the thread
// that runs the loop (and the tile-parallel engine's workers from the thread
// that starts them): the FFT layer keeps the transform split limit of
// platform::fft::splitAbove here, 0 standing for its default.
unsigned long long inheritedSplitLimit();
void setInheritedSplitLimit(unsigned long long value);

// Lets the parallel loops started from the calling thread use at most
// `count` threads while it lives, then restores the share they had.
class LoopThreads {
public:
    explicit LoopThreads(unsigned int count);
    ~LoopThreads();
    LoopThreads(const LoopThreads&) = delete;
    LoopThreads& operator=(const LoopThreads&) = delete;

private:
    int previous;
};

// ---- Parallel loops ---------------------------------------------------------
//
// Teams of worker threads serve the parallel loops of the library: one loop
// at a time each, a second team only for a loop that starts while the first
// serves another caller (up to four). Their
// workers sleep on a semaphore between loops (they never spin), and a loop
// wakes only as many of them as its work pays for: a part is given at least
// minimumPartWork units of work (about 200 microseconds: waking a sleeping
// worker costs tens of microseconds, more on a loaded machine),
// so a small image runs on the calling thread and a large one on up to
// maxThreads() threads. The calling thread runs parts too. A loop started
// while every team serves another caller, or from inside a part, runs on its
// own thread. Parts are contiguous ranges fixed by the item count and the part
// count alone, so a loop whose parts write disjoint results gives the same
// bits for any team.

// Work units below which a part is not worth a thread of its own. A unit is
// about a tenth of a nanosecond: one multiply-add of a vectorised filter
// loop; a pixel of a colour conversion or a gamma curve counts tens of units.
inline constexpr double minimumPartWork = 2097152.0;

// The most threads a loop started from the calling thread may use: the
// calling thread's OpenMP thread count (1 in the tile-parallel workers, see
// useSingleOpenMPThread), at most the hardware-thread count.
unsigned int maxThreads();

// The number of parts for `items` items of `workPerItem` units each: 1 for
// small work, at most maxThreads() and at most `items`.
unsigned int partsFor(std::size_t items, double workPerItem);

// Runs body(part) for part = 0 .. parts - 1, on the calling thread and on
// sleeping workers of the team, and returns when all have run. The first
// exception thrown by a part is rethrown here once every started part has
// finished; parts that have not started by then are skipped.
void runParts(unsigned int parts, const std::function<void(unsigned int part)>& body);

// The contiguous range [begin, end) of part `part` of `parts` over `items`.
inline void partRange(std::size_t items, unsigned int parts, unsigned int part, std::size_t& begin, std::size_t& end) {
    begin = items * part / parts;
    end = items * (static_cast<std::size_t>(part) + 1) / parts;
}

// body(begin, end) over contiguous ranges covering [0, items), in as many
// parts as partsFor(items, workPerItem).
template <typename Body>
void parallelFor(std::size_t items, double workPerItem, Body&& body) {
    const unsigned int parts = partsFor(items, workPerItem);
    if (parts <= 1) {
        if (items > 0) body(std::size_t(0), items);
        return;
    }
    runParts(parts, [&](unsigned int part) {
        std::size_t begin = 0, end = 0;
        partRange(items, parts, part, begin, end);
        if (begin < end) body(begin, end);
    });
}

}  // namespace platform
