// Tile-parallel engine: the runs, their failure handling and the tile cutter.
// Also built under ThreadSanitizer; nothing here starts OpenMP work.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Calculation/IParallelEngine.h"
#include "Calculation/TileJobPlanes.h"
#include "Platform/Threads.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "support/TestSupport.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Injected thread services. Plain function pointers, so the state is global.
std::atomic<unsigned int> injectedThreadCount{4};
// The count is read at call time, so a test can change it between runs without installing the
// function again.
unsigned int fixedThreadCount() { return injectedThreadCount.load(); }

// Stays -1 on threads that did not come through taggedStart, such as the one running the test.
thread_local int workerIndex = -1;       // start order of the worker running this thread
std::atomic<int> startedWorkers{0};
std::atomic<int> failStartsFrom{1 << 30};  // starts with an index from here on fail

// Takes the place of the platform's thread start. The index is claimed before the failure check,
// so a refused start counts in startedWorkers too: with failStartsFrom = 2, calls 0 and 1 give
// threads, and call 2 throws the same exception type that std::thread uses when no thread can be
// created.
std::thread taggedStart(std::function<void()> body) {
    const int index = startedWorkers.fetch_add(1);
    if (index >= failStartsFrom.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread([index, body = std::move(body)] {
        // Set inside the new thread, because a thread_local written by the starting thread would
        // not be seen here.
        workerIndex = index;
        body();
    });
}

class ParallelTest : public ::testing::Test {
protected:
    // The injected state is global and outlives a test, so each test begins from four threads, no
    // counted starts and no failing start.
    void SetUp() override {
        injectedThreadCount = 4;
        startedWorkers = 0;
        failStartsFrom = 1 << 30;
        platform::setHardwareThreadCountFunction(&fixedThreadCount);
        platform::setStartThreadFunction(&taggedStart);
    }
    void TearDown() override {
        // Both hooks are process-wide. They are taken out so that tests without this fixture, such
        // as ParallelDoubleTest, do not run on the injected functions.
        platform::setHardwareThreadCountFunction(nullptr);
        platform::setStartThreadFunction(nullptr);
    }

    // Declared before engine, since members are initialised in order and the pointer is fetched
    // from this object.
    IPPCalculationDelegate<float> bundle;
    IParallelEngine<float>* engine = bundle.getParallelEngine();
};

// Records every consumed position and fails the test if the consumer is ever
// entered while another call is still inside it.
struct ConsumerLog {
    // A flag rather than a mutex: a lock would serialise overlapping calls itself and so hide the
    // very overlap being looked for.
    std::atomic<bool> inside{false};
    std::atomic<int> reentries{0};
    std::vector<int> consumedCount;  // written only inside the (serialised) consumer
    explicit ConsumerLog(std::size_t cells) : consumedCount(cells, 0) {}

    // The returned callable holds a pointer to this log, so the log must outlive the run.
    TileConsumer<float> consumer(const Size& grid) {
        return [this, grid](const RawImage<float>& tile, const Size& position) {
            // exchange returns the previous value, so true means that another call has entered and
            // not yet left.
            if (inside.exchange(true)) ++reentries;
            std::this_thread::yield();  // widen the window for an overlapping call
            const int index = static_cast<int>(position.second * grid.first + position.first);
            // A tile counts only if its value matches the position it arrives with. In a 7 x 5
            // grid, position (2, 1) has index 1 * 7 + 2 = 9, and a tile holding anything else
            // leaves that count at 0.
            if (tile.data()[0] == static_cast<float>(index)) ++consumedCount[static_cast<std::size_t>(index)];
            inside = false;
        };
    }
};

// Each tile is a single element holding its row-major index, which lets the consumer tell whether
// tile and position belong together. The counters are captured by reference and are atomic because
// several workers increment them; the vector must outlive the run.
CroppingTileProducer<float> indexProducer(const Size& grid, std::vector<std::atomic<int>>& produced) {
    return [grid, &produced](const Size& position, TileCropper<float>) {
        const unsigned int index = position.second * grid.first + position.first;
        ++produced[index];
        return RawImage<float>(Size{1, 1}, static_cast<float>(index));
    };
}

TEST_F(ParallelTest, EveryPositionIsProducedAndConsumedOnce) {
    // One worker, then 3 and 8, neither of which divides the 35 cells, so the work cannot split
    // evenly.
    for (unsigned int threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        injectedThreadCount = threads;
        const Size grid{7, 5};
        std::vector<std::atomic<int>> produced(35);
        ConsumerLog log(35);
        engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, {4, 4}, {4, 4});
        for (int i = 0; i < 35; ++i) {
            EXPECT_EQ(produced[i], 1) << i;
            EXPECT_EQ(log.consumedCount[i], 1) << i;
        }
        EXPECT_EQ(log.reentries, 0);
    }
}

// Tiles that finish out of order still reach the consumer in row-major
// order, a producer failure holding none of the later tiles up; at most two
// tiles per worker are out (being made or waiting) at once.
TEST_F(ParallelTest, ConsumerSeesTheTilesInRowMajorOrder) {
    injectedThreadCount = 4;
    const Size grid{7, 5};
    for (int failing : {-1, 9}) {
        SCOPED_TRACE(failing);
        std::atomic<int> started{0}, consumed{0}, widest{0};
        std::vector<int> order;
        CroppingTileProducer<float> producer = [&](const Size& position, TileCropper<float>) {
            const int index = static_cast<int>(position.second * grid.first + position.first);
            // Tiles started but not yet consumed, counting this one.
            const int ahead = ++started - consumed;
            // Atomic maximum: a failed exchange reloads w with the current value, and the loop
            // ends once the stored value is at least ahead or the exchange succeeds.
            for (int w = widest; ahead > w && !widest.compare_exchange_weak(w, ahead);) {
            }
            // Later tiles of a row finish first.
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (6 - position.first)));
            if (index == failing) throw Status("Producer failed", "", 0);
            return RawImage<float>(Size{1, 1}, static_cast<float>(index));
        };
        // The vector is appended to without a lock, relying on the engine to make consumer calls
        // one at a time.
        TileConsumer<float> consumer = [&](const RawImage<float>& tile, const Size&) {
            order.push_back(static_cast<int>(tile.data()[0]));
            ++consumed;
        };
        if (failing < 0)
            engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1});
        else
            EXPECT_THROW(engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1}), Status);
        std::vector<int> expected;
        for (int i = 0; i < 35; ++i)
            if (i != failing) expected.push_back(i);
        EXPECT_EQ(order, expected);
        // The width is checked only in the run without a failure: tile 9 is started but never
        // consumed, so from then on the difference would stay one too high.
        if (failing < 0) {
            EXPECT_LE(widest, 2 * 4);
        }
    }
}

// A tile job is taken to hold 16 tile-sized planes unless the caller states
// another figure (TileJobPlanes), and the jobs of one run share 512 MiB: with
// float tiles of w x h and p planes, at most 2^29 / (4 p w h) workers. A scope
// ends with its block, and the figure it replaced holds again.
TEST_F(ParallelTest, LargeTilesStartFewerWorkers) {
    struct Case {
        Size tile;
        unsigned int planes;  // 0: none stated
        int workers;
    };
    // Worked figures: 1024 x 1024 with 16 planes takes 2^26 bytes per job, giving 8 workers; with
    // 12 planes 10.7 rounds down to 10; with 6 planes 21.3 is capped by the 15 threads. At 4096 x
    // 4096 with 16 planes one job needs 2^30 bytes, more than the whole budget, yet one worker
    // still runs.
    const Case cases[] = {{{4, 4}, 0, 15},       {{1024, 1024}, 0, 8},  {{1024, 1536}, 0, 5},
                          {{2048, 2048}, 0, 2},  {{4096, 4096}, 0, 1},  {{1024, 1024}, 6, 15},
                          {{1024, 1024}, 12, 10}, {{2048, 2048}, 6, 5}, {{4096, 4096}, 64, 1},
                          {{4096, 4096}, 0, 1}};  // again unstated after the scopes above
    injectedThreadCount = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tile.first << "x" << c.tile.second << ", " << c.planes << " planes");
        // The optional lives for one pass of the loop, so a stated figure is withdrawn before the
        // next case, and a case with 0 constructs no scope at all.
        std::optional<TileJobPlanes> stated;
        if (c.planes != 0) stated.emplace(c.planes);
        startedWorkers = 0;
        // 24 cells exceed the 15 threads, so the number of cells never limits the workers here.
        const Size grid{6, 4};
        std::vector<std::atomic<int>> produced(24);
        ConsumerLog log(24);
        // The producer returns 1 x 1 tiles whatever the case, so the worker count must follow from
        // the tile size passed in, not from the tiles made.
        engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, c.tile, c.tile);
        EXPECT_EQ(startedWorkers, c.workers);
        EXPECT_EQ(tileRunWorkers(15, c.tile, sizeof(float), 24), static_cast<unsigned int>(c.workers));
        for (int i = 0; i < 24; ++i) EXPECT_EQ(log.consumedCount[i], 1) << i;
    }
    // A figure stated on one thread leaves the runs of another alone; 0 counts as 1.
    const TileJobPlanes one(0);
    EXPECT_EQ(TileJobPlanes::current(), 1u);
    unsigned int elsewhere = 0;
    std::thread([&] { elsewhere = TileJobPlanes::current(); }).join();
    EXPECT_EQ(elsewhere, TileJobPlanes::usual);
    // The scope of one plane is still open: 4096 x 4096 floats take 2^26 bytes, and 2^29 / 2^26 =
    // 8. The next two calls use tiny tiles, where the cell count decides, down to no workers for
    // no cells.
    EXPECT_EQ(tileRunWorkers(15, {4096, 4096}, sizeof(float), 24), 8u);
    EXPECT_EQ(tileRunWorkers(15, {4, 4}, sizeof(float), 3), 3u);
    EXPECT_EQ(tileRunWorkers(15, {4, 4}, sizeof(float), 0), 0u);
}

TEST_F(ParallelTest, ZeroThreadCountStillDoesTheWork) {
    // std::thread::hardware_concurrency may return 0 when the count is unknown, so a zero must be
    // treated as one worker rather than none.
    injectedThreadCount = 0;
    const Size grid{3, 2};
    std::vector<std::atomic<int>> produced(6);
    ConsumerLog log(6);
    engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, {1, 1}, {1, 1});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(log.consumedCount[i], 1) << i;
    EXPECT_EQ(startedWorkers, 1);
}

TEST_F(ParallelTest, GridWithAZeroMemberMakesNoCalls) {
    for (const Size grid : {Size{0, 5}, Size{5, 0}, Size{0, 0}}) {
        SCOPED_TRACE(testing::Message() << grid.first << "x" << grid.second);
        std::atomic<int> calls{0};
        CroppingTileProducer<float> cropping = [&calls](const Size&, TileCropper<float>) {
            ++calls;
            return RawImage<float>();
        };
        TileProducer<float> plain = [&calls](const Size&) {
            ++calls;
            return RawImage<float>();
        };
        TileConsumer<float> consumer = [&calls](const RawImage<float>&, const Size&) { ++calls; };
        // The parallel run and both sequential ones share the same counter, so a single call of
        // any producer or consumer shows up.
        engine->runParallel(cropping, consumer, grid, {2, 2}, {2, 2});
        engine->runSequential(plain, consumer, grid);
        engine->runSequentialWithCrop(cropping, consumer, grid, {2, 2}, {2, 2});
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(startedWorkers, 0);  // no cell, no worker
}

// No more workers than cells: four hardware threads, grids of 1, 3 and 4 cells.
TEST_F(ParallelTest, FewCellsStartOneWorkerPerCell) {
    for (const Size grid : {Size{1, 1}, Size{3, 1}, Size{1, 4}}) {
        SCOPED_TRACE(testing::Message() << grid.first << "x" << grid.second);
        // The counter adds up over runs, so it is cleared for each grid.
        startedWorkers = 0;
        const unsigned int cells = grid.first * grid.second;
        std::vector<std::atomic<int>> produced(cells);
        ConsumerLog log(cells);
        engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, {1, 1}, {1, 1});
        EXPECT_EQ(startedWorkers, static_cast<int>(cells));
        for (unsigned int i = 0; i < cells; ++i) {
            EXPECT_EQ(produced[i], 1) << i;
            EXPECT_EQ(log.consumedCount[i], 1) << i;
        }
    }
}

TEST_F(ParallelTest, OneFailingProducerLetsTheOthersFinish) {
    const Size grid{6, 4};
    std::vector<std::atomic<int>> produced(24);
    ConsumerLog log(24);
    CroppingTileProducer<float> producer = [grid, &produced](const Size& position, TileCropper<float>) {
        const unsigned int index = position.second * grid.first + position.first;
        // Counted before the throw, so tile 5 shows as produced once but never consumed. The loop
        // at the end thereby also proves that the failed tile is not tried again.
        ++produced[index];
        if (index == 5) throw Status("Producer failed", "tile 5", 5);
        return RawImage<float>(Size{1, 1}, static_cast<float>(index));
    };
    // The producer's Status reaches the caller.
    expectStatus([&] { engine->runParallel(producer, log.consumer(grid), grid, {1, 1}, {1, 1}); }, "Producer failed",
                 "tile 5", 5);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(produced[i], 1) << i;
        EXPECT_EQ(log.consumedCount[i], i == 5 ? 0 : 1) << i;
    }
}

TEST_F(ParallelTest, ThrowingConsumerReleasesItsLock) {
    const Size grid{4, 4};
    std::atomic<int> consumed{0};
    CroppingTileProducer<float> producer = [](const Size&, TileCropper<float>) { return RawImage<float>(Size{1, 1}, 0.f); };
    TileConsumer<float> consumer = [&consumed](const RawImage<float>&, const Size& position) {
        // Throws before the increment, so 15 of the 16 tiles are counted. A lock still held after
        // the exception would block the remaining workers and hang the run.
        if (position.first == 1 && position.second == 1) throw std::runtime_error("consumer");
        ++consumed;
    };
    EXPECT_THROW(engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1}), std::runtime_error);
    EXPECT_EQ(consumed, 15);  // the other workers still got the consumer lock
}

TEST_F(ParallelTest, FirstStartedWorkerWinsOverEarlierFailure) {
    injectedThreadCount = 2;
    const Size grid{2, 1};
    CroppingTileProducer<float> producer = [](const Size&, TileCropper<float>) -> RawImage<float> {
        const int me = workerIndex;
        // The first worker fails last in time; its failure must still win.
        if (me == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The code carries the start index of the failing worker, so code 0 in the caller
        // identifies the first worker even though worker 1 throws without waiting.
        throw Status("Worker failed", "", static_cast<unsigned int>(me));
    };
    TileConsumer<float> consumer = [](const RawImage<float>&, const Size&) {};
    EXPECT_EQ(thrownStatus([&] { engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1}); }).code, 0u);
}

TEST_F(ParallelTest, FailingThreadStartKeepsTheStartedWorkers) {
    failStartsFrom = 2;  // two workers start, the third start fails
    const Size grid{5, 5};
    std::vector<std::atomic<int>> produced(25);
    ConsumerLog log(25);
    // No exception is expected here: a refused start is not reported as long as some workers run,
    // and those two must take over all 25 tiles.
    engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, {1, 1}, {1, 1});
    for (int i = 0; i < 25; ++i) EXPECT_EQ(log.consumedCount[i], 1) << i;
}

TEST_F(ParallelTest, NoThreadCanStartReportsTheFailure) {
    failStartsFrom = 0;
    const Size grid{2, 2};
    std::vector<std::atomic<int>> produced(4);
    ConsumerLog log(4);
    // With no worker at all, the exception from taggedStart reaches the caller, and the tiles are
    // not made on the calling thread instead.
    EXPECT_THROW(engine->runParallel(indexProducer(grid, produced), log.consumer(grid), grid, {1, 1}, {1, 1}),
                 std::system_error);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(produced[i], 0);
}

TEST_F(ParallelTest, SequentialRunsInRowMajorOrderAndStopsAtAFailure) {
    std::vector<Size> order;
    TileProducer<float> producer = [](const Size&) { return RawImage<float>(Size{1, 1}, 1.f); };
    TileConsumer<float> consumer = [&order](const RawImage<float>&, const Size& position) {
        // Recorded before the throw, so the failing position (1, 1) is the last entry and the four
        // cells after it must be absent.
        order.push_back(position);
        if (position.first == 1 && position.second == 1) throw Status("Consumer failed", "", 0);
    };
    EXPECT_THROW(engine->runSequential(producer, consumer, {3, 3}), Status);
    const std::vector<Size> expected{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(order, expected);
}

// A 5 x 4 image holding 1 + its element index, so that zeros mark the area beyond it.
RawImage<float> rampImage() {
    RawImage<float> image(Size{5, 4});
    for (unsigned int i = 0; i < 20; ++i) image.data()[i] = static_cast<float>(i + 1);
    return image;
}

// The tile of `image` at origin (x0, y0), tile size 3 x 3, zeros beyond the image.
std::vector<float> expectedTile(unsigned int x0, unsigned int y0) {
    std::vector<float> tile(9, 0.f);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 3; ++x)
            if (x0 + x < 5 && y0 + y < 4) tile[y * 3 + x] = static_cast<float>((y0 + y) * 5 + x0 + x + 1);
    return tile;
}

TEST_F(ParallelTest, CutTileCopiesInsideAndZeroFillsBeyondTheEdges) {
    const RawImage<float> image = rampImage();
    struct Case {
        Size position;
        Size step;
        unsigned int x0, y0;
    };
    // The origin is position times step, member by member: position (1, 0) with step (2, 1) starts
    // at column 2 and still fits, as columns 2 to 4 are inside the width of 5.
    const Case cases[] = {
        {{0, 0}, {3, 3}, 0, 0},  // interior: an exact copy
        {{1, 0}, {3, 3}, 3, 0},  // right edge: two columns beyond the image
        {{1, 1}, {3, 3}, 3, 3},  // bottom-right corner
        {{1, 0}, {2, 1}, 2, 0},  // overlapping step
        {{0, 1}, {2, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.first << "," << c.position.second);
        RawImage<float> scratch(Size{3, 3}, 1u, true);
        const RawImage<float> tile = engine->cutTile(image, scratch, c.position, {3, 3}, c.step);
        // The tile uses the memory of the scratch image, so a later cut into the same scratch
        // would overwrite it. Each case therefore gets its own.
        EXPECT_TRUE(tile.sharesBlockWith(scratch));
        EXPECT_EQ(tile.getSize(), (Size{3, 3}));
        EXPECT_EQ(elements(tile), expectedTile(c.x0, c.y0));
    }
}

TEST_F(ParallelTest, CutTileWithOriginOutsideGivesTheZeroTile) {
    const RawImage<float> image = rampImage();
    // Each row is a position followed by its step.
    const Size outside[][2] = {
        {{2, 0}, {3, 3}},                  // x0 = 6 beyond width 5
        {{0, 2}, {3, 2}},                  // y0 = 4, exactly the height
        {{0x10000u, 0}, {0x10000u, 1}},    // x0 = 2^32 would wrap to 0 in 32 bits
    };
    for (const auto& c : outside) {
        RawImage<float> scratch(Size{3, 3}, 1u, true);
        const RawImage<float> tile = engine->cutTile(image, scratch, c[0], {3, 3}, c[1]);
        EXPECT_EQ(elements(tile), std::vector<float>(9, 0.f));
    }
}

TEST_F(ParallelTest, CutTileRefusesATooSmallScratch) {
    const RawImage<float> image = rampImage();
    // One column narrower than the 3 x 3 tile, though high enough.
    RawImage<float> scratch(Size{2, 3}, 1u, true);
    const Status status = thrownStatus([&] { engine->cutTile(image, scratch, {0, 0}, {3, 3}, {3, 3}); });
    EXPECT_EQ(status.title, "Incorrect parameters");
    // rfind with start 0 can match only at the beginning, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(status.message.rfind("cutTile:", 0), 0u);
}

TEST_F(ParallelTest, CropFunctionsCutTheTileOfTheirPosition) {
    const RawImage<float> image = rampImage();
    const Size grid{2, 2};
    std::mutex mutex;
    std::vector<std::vector<float>> parallelTiles(4), sequentialTiles(4);
    // The position goes unused because the cropper handed in is already tied to the tile of the
    // current call. A wrong pairing shows up as the wrong tile content at that position.
    auto producer = [&image](const Size&, TileCropper<float> crop) { return RawImage<float>(crop(image)); };
    // Makes a consumer that stores the elements of each tile under its row-major index. The target
    // vector is captured by reference, and a null lock means that the run is sequential.
    auto collect = [grid](std::vector<std::vector<float>>& into, std::mutex* lock) {
        return [&into, lock, grid](const RawImage<float>& tile, const Size& position) {
            // A default-constructed unique_lock owns nothing, so without a mutex its destructor
            // does nothing; otherwise the lock is held until the elements are stored.
            std::unique_lock<std::mutex> guard;
            if (lock != nullptr) guard = std::unique_lock<std::mutex>(*lock);
            into[position.second * grid.first + position.first] = elements(tile);
        };
    };
    engine->runParallel(producer, collect(parallelTiles, &mutex), grid, {3, 3}, {3, 3});
    engine->runSequentialWithCrop(producer, collect(sequentialTiles, nullptr), grid, {3, 3}, {3, 3});
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 2; ++x) {
            EXPECT_EQ(parallelTiles[y * 2 + x], expectedTile(3 * x, 3 * y));
            EXPECT_EQ(sequentialTiles[y * 2 + x], expectedTile(3 * x, 3 * y));
        }
}

TEST_F(ParallelTest, RunCanBeRepeatedWithTheSameCallables) {
    const Size grid{3, 3};
    std::vector<std::atomic<int>> produced(9);
    ConsumerLog log(9);
    // Named callables are passed to both runs, so the first run must leave them usable. The log is
    // not reset in between, hence a count of 2 per tile.
    const CroppingTileProducer<float> producer = indexProducer(grid, produced);
    const TileConsumer<float> consumer = log.consumer(grid);
    engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1});
    engine->runParallel(producer, consumer, grid, {1, 1}, {1, 1});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(log.consumedCount[i], 2) << i;
}

// Runs outside the fixture, so without the injected thread count and thread start.
TEST(ParallelDoubleTest, DoubleEngineRunsTheSameWay) {
    IPPCalculationDelegate<double> bundle;
    const Size grid{4, 3};
    std::atomic<int> total{0};
    CroppingTileProducer<double> producer = [](const Size& p, TileCropper<double>) {
        // One is added to the index so that the first tile also contributes to the sum and its
        // loss would be noticed.
        return RawImage<double>(Size{1, 1}, static_cast<double>(p.second * 4 + p.first + 1));
    };
    TileConsumer<double> consumer = [&total](const RawImage<double>& tile, const Size&) {
        total += static_cast<int>(tile.data()[0]);
    };
    bundle.getParallelEngine()->runParallel(producer, consumer, grid, {1, 1}, {1, 1});
    EXPECT_EQ(total, 78);  // 1 + 2 + ... + 12
}

}  // namespace
