#include "Platform/Threads.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <vector>

namespace platform {
namespace {

unsigned int runtimeHardwareThreadCount() { return std::thread::hardware_concurrency(); }

std::thread runtimeStartThread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<HardwareThreadCountFunction> hardwareThreadCountFunction{&runtimeHardwareThreadCount};
std::atomic<StartThreadFunction> startThreadFunction{&runtimeStartThread};

}  // namespace

unsigned int hardwareThreadCount() {
    const unsigned int count = hardwareThreadCountFunction.load()();
    return count == 0 ? 1u : count;
}

void setHardwareThreadCountFunction(HardwareThreadCountFunction function) {
    hardwareThreadCountFunction.store(function != nullptr ? function : &runtimeHardwareThreadCount);
}

std::thread startThread(std::function<void()> body) { return startThreadFunction.load()(std::move(body)); }

void setStartThreadFunction(StartThreadFunction function) {
    startThreadFunction.store(function != nullptr ? function : &runtimeStartThread);
}

void useSingleOpenMPThread() { omp_set_num_threads(1); }

void useOpenMPThreads(unsigned int count) { omp_set_num_threads(static_cast<int>(std::clamp(count, 1u, 65536u))); }

namespace {
thread_local unsigned long long threadSplitLimit = 0;
}  // namespace

unsigned long long inheritedSplitLimit() { return threadSplitLimit; }

void setInheritedSplitLimit(unsigned long long value) { threadSplitLimit = value; }

LoopThreads::LoopThreads(unsigned int count) : previous(omp_get_max_threads()) { useOpenMPThreads(count); }

LoopThreads::~LoopThreads() { omp_set_num_threads(previous); }

namespace {

// The team. Workers wait on `wake`; a loop releases one token per worker it
// wants, and waits until each of those workers has checked out (`left`
// reaches 0), so no worker ever reads the description of a loop that has
// ended or not yet begun.
class Team {
public:
    explicit Team(unsigned int workers) {
        for (unsigned int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the loops still run, on fewer threads
            }
        }
        for (std::thread& t : threads) t.detach();
        workerCount = static_cast<unsigned int>(threads.size());
    }

    // Runs the loop; false when the team is busy with another caller's loop.
    bool tryRun(unsigned int parts, const std::function<void(unsigned int)>& body) {
        std::unique_lock<std::mutex> busy(running, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        job = &body;
        partCount = parts;
        next.store(0, std::memory_order_relaxed);
        failed.store(false, std::memory_order_relaxed);
        error = nullptr;
        // The parts' transforms take the form the caller's would take.
        transformSplit = inheritedSplitLimit();
        const unsigned int helpers = std::min(workerCount, parts - 1);
        left.store(helpers, std::memory_order_relaxed);
        wake.release(static_cast<std::ptrdiff_t>(helpers));
        // Loops started from the parts run on their own thread.
        inTeam = true;
        runAvailableParts();
        inTeam = false;
        for (unsigned int l = left.load(std::memory_order_acquire); l != 0; l = left.load(std::memory_order_acquire))
            left.wait(l, std::memory_order_acquire);
        job = nullptr;
        if (error) std::rethrow_exception(error);
        return true;
    }

private:
    void work() {
        inTeam = true;
        for (;;) {
            wake.acquire();
            setInheritedSplitLimit(transformSplit);
            runAvailableParts();
            if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_one();
        }
    }

    void runAvailableParts() {
        for (;;) {
            const unsigned int part = next.fetch_add(1, std::memory_order_relaxed);
            if (part >= partCount) return;
            if (failed.load(std::memory_order_relaxed)) continue;
            try {
                (*job)(part);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }

public:
    static thread_local bool inTeam;

private:
    std::vector<std::thread> threads;
    unsigned int workerCount = 0;
    std::mutex running;
    std::counting_semaphore<> wake{0};
    const std::function<void(unsigned int)>* job = nullptr;
    unsigned int partCount = 0;
    unsigned long long transformSplit = 0;
    std::atomic<unsigned int> next{0};
    std::atomic<unsigned int> left{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
};

thread_local bool Team::inTeam = false;

// The team is made at the first parallel loop and lives as long as the
// process (its workers are detached and sleep at exit). A child process made
// by fork has none of its workers: it makes a team of its own.
std::atomic<Team*> team{nullptr};
std::mutex teamMutex;

void forgetTeamInChild() { team.store(nullptr, std::memory_order_relaxed); }

Team& theTeam() {
    Team* t = team.load(std::memory_order_acquire);
    if (t != nullptr) return *t;
    std::lock_guard<std::mutex> lock(teamMutex);
    t = team.load(std::memory_order_acquire);
    if (t == nullptr) {
        static std::once_flag forkHandler;
        std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, &forgetTeamInChild); });
        t = new Team(hardwareThreadCount() - 1);
        team.store(t, std::memory_order_release);
    }
    return *t;
}

}  // namespace

unsigned int maxThreads() {
    const int omp = omp_get_max_threads();
    return std::max(1u, std::min(hardwareThreadCount(), static_cast<unsigned int>(std::max(1, omp))));
}

unsigned int partsFor(std::size_t items, double workPerItem) {
    if (items <= 1 || Team::inTeam) return 1;
    const double work = static_cast<double>(items) * std::max(workPerItem, 0.0);
    const double byWork = work / minimumPartWork;
    if (byWork < 2.0) return 1;
    const double cap = static_cast<double>(std::min<std::size_t>(maxThreads(), items));
    return static_cast<unsigned int>(std::min(cap, byWork));
}

void runParts(unsigned int parts, const std::function<void(unsigned int part)>& body) {
    if (parts == 0) return;
    if (parts == 1 || Team::inTeam || !theTeam().tryRun(parts, body)) {
        // On this thread alone, with the same parts and the same error rule.
        std::exception_ptr error;
        for (unsigned int p = 0; p < parts && !error; ++p) {
            try {
                body(p);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace platform
