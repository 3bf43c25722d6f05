// The shared thread team of the parallel loops: team size from the work,
// every part run once, exceptions carried out, nested and concurrent loops
// (concurrent callers each served by a team of their own),
// and workers that sleep instead of spinning between loops.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Threads.h"

namespace {

unsigned int eightThreads() { return 8; }

// Eight hardware threads and an OpenMP thread count of eight while it lives.
class TeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = omp_get_max_threads();
        platform::setHardwareThreadCountFunction(&eightThreads);
        omp_set_num_threads(8);
    }
    void TearDown() override {
        omp_set_num_threads(saved);
        platform::setHardwareThreadCountFunction(nullptr);
    }
    int saved = 1;
};

TEST_F(TeamTest, PartsFollowTheWork) {
    const double unit = platform::minimumPartWork;
    const struct {
        std::size_t items;
        double workPerItem;
        unsigned int parts;
    } cases[] = {
        {0, 1e9, 1},                 // nothing to share
        {1, 1e9, 1},                 // one item cannot be split
        {1000, unit / 1000, 1},      // one part's worth of work
        {1000, 1.99 * unit / 1000, 1},
        {1000, 3.5 * unit / 1000, 3},
        {1000, 100 * unit / 1000, 8},  // capped by the thread count
        {5, 100 * unit, 5},          // capped by the items
        {1000, -1.0, 1},             // a negative estimate counts as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items of " << c.workPerItem);
        EXPECT_EQ(platform::partsFor(c.items, c.workPerItem), c.parts);
    }
    // A tile-parallel worker's loops stay on its own thread.
    std::thread([] {
        platform::useSingleOpenMPThread();
        EXPECT_EQ(platform::partsFor(1000, 100 * platform::minimumPartWork / 1000), 1u);
    }).join();
}

TEST_F(TeamTest, EveryItemRunsOnceInContiguousRangesOnSeveralThreads) {
    for (const std::size_t items : {std::size_t(7), std::size_t(8), std::size_t(1001)}) {
        SCOPED_TRACE(items);
        std::vector<std::atomic<int>> visits(items);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        // Part 0 waits (at most 5 s) until another part has started: the parts run at once.
        std::atomic<int> started{0};
        platform::parallelFor(items, 1e9, [&](std::size_t begin, std::size_t end) {
            started.fetch_add(1);
            if (begin == 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            ranges.emplace_back(begin, end);
        });
        for (std::size_t i = 0; i < items; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
        EXPECT_EQ(ranges.size(), std::min<std::size_t>(items, 8));
        EXPECT_GT(threads.size(), 1u);
        // The ranges are those of partRange, whichever thread ran them.
        const unsigned int parts = static_cast<unsigned int>(ranges.size());
        for (unsigned int p = 0; p < parts; ++p) {
            std::size_t begin = 0, end = 0;
            platform::partRange(items, parts, p, begin, end);
            EXPECT_EQ(std::count(ranges.begin(), ranges.end(), std::make_pair(begin, end)), 1) << p;
        }
    }
}

TEST_F(TeamTest, AnExceptionOfAPartIsRethrownAndTheTeamStaysUsable) {
    for (const unsigned int failing : {0u, 5u}) {
        SCOPED_TRACE(failing);
        EXPECT_THROW(
            {
                try {
                    platform::runParts(8, [&](unsigned int part) {
                        if (part == failing) throw std::out_of_range("part failed");
                    });
                } catch (const std::out_of_range& e) {
                    EXPECT_STREQ(e.what(), "part failed");
                    throw;
                }
            },
            std::out_of_range);
        std::atomic<int> ran{0};
        platform::runParts(8, [&](unsigned int) { ran.fetch_add(1); });
        EXPECT_EQ(ran.load(), 8);
    }
}

TEST_F(TeamTest, NestedAndConcurrentLoopsComplete) {
    // A loop inside a part runs on that part's thread.
    std::atomic<int> inner{0};
    platform::runParts(8, [&](unsigned int) {
        const std::thread::id self = std::this_thread::get_id();
        platform::runParts(4, [&](unsigned int) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            inner.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 32);

    // Loops from several threads at once: each completes with all its items.
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                std::vector<int> seen(64, 0);
                platform::parallelFor(64, 1e9, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) ++seen[i];
                });
                for (int v : seen)
                    if (v != 1) failures.fetch_add(1);
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Two loops started at once by two callers (two workers of a parallel run
// with loop shares of their own) each get helpers: the second is served by a
// second team instead of running alone on its caller's thread.
TEST_F(TeamTest, ConcurrentCallersEachGetHelpers) {
    std::latch start(2);
    std::set<std::thread::id> threadsOf[2];
    std::mutex seenMutex;
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c)
        callers.emplace_back([&, c] {
            omp_set_num_threads(4);
            start.arrive_and_wait();
            platform::runParts(4, [&](unsigned int) {
                {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    threadsOf[c].insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_GE(threadsOf[0].size(), 2u);
    EXPECT_GE(threadsOf[1].size(), 2u);
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST_F(TeamTest, IdleWorkersSleep) {
    platform::runParts(8, [](unsigned int) {});
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Seven spinning workers would burn over a second of processor time here.
    EXPECT_LT(processCpuSeconds() - before, 0.1);
}

}  // namespace
