#include "Platform/Threads.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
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

// The teams are made as the loops need them and live as long as the process
// (their workers are detached and sleep at exit). The first is made at the
// first parallel loop; another only when a loop starts while every team made
// so far serves another caller (the workers of a parallel run with few
// workers each run their loops at once), up to maxTeams. Each loop wakes no
// more helpers than its share of the threads allows, so the teams together
// run about as many threads as the callers' shares add up to. A child process
// made by fork has none of their workers: it makes teams of its own.
constexpr unsigned int maxTeams = 4;
std::atomic<Team*> teams[maxTeams] = {};
std::mutex teamMutex;

void forgetTeamsInChild() {
    for (std::atomic<Team*>& t : teams) t.store(nullptr, std::memory_order_relaxed);
}

// Team i, made now if it does not exist yet; null when it cannot be made.
Team* teamAt(unsigned int i) {
    Team* t = teams[i].load(std::memory_order_acquire);
    if (t != nullptr) return t;
    std::lock_guard<std::mutex> lock(teamMutex);
    t = teams[i].load(std::memory_order_acquire);
    if (t == nullptr) {
        static std::once_flag forkHandler;
        std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, &forgetTeamsInChild); });
        try {
            t = new Team(hardwareThreadCount() - 1);
        } catch (const std::bad_alloc&) {
            return nullptr;  // the loop runs on its caller's thread
        }
        teams[i].store(t, std::memory_order_release);
    }
    return t;
}

// Runs the loop on the first team that serves no other caller; false when
// every team is busy (or none can be made).
bool runOnATeam(unsigned int parts, const std::function<void(unsigned int)>& body) {
    for (unsigned int i = 0; i < maxTeams; ++i) {
        Team* t = teamAt(i);
        if (t == nullptr) return false;
        if (t->tryRun(parts, body)) return true;
    }
    return false;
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
    if (parts == 1 || Team::inTeam || !runOnATeam(parts, body)) {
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
