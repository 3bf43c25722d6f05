/*
 * Keeps the vector level in one atomic shared by all threads. The first vectorLevel() call fills
 * it from the environment and the processor; a setVectorLevel() made earlier takes its place, and
 * the environment is then not read.
 */
#include "Platform/VectorLevel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// -1 until the first query.
std::atomic<int> level{-1};

VectorLevel startingLevel() {
    const char* choice = std::getenv("DRAVIK_VECTOR");
    if (choice != nullptr && std::strcmp(choice, "baseline") == 0) return VectorLevel::Baseline;
    return processorHasAvx2() ? VectorLevel::Avx2 : VectorLevel::Baseline;
}

}  // namespace

bool processorHasAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

VectorLevel vectorLevel() {
    int current = level.load(std::memory_order_relaxed);
    if (current < 0) {
        // The exchange fails when another thread has stored a level meanwhile. That level stands,
        // and the reload returns it instead of this thread's own choice.
        int expected = -1;
        level.compare_exchange_strong(expected, static_cast<int>(startingLevel()), std::memory_order_relaxed);
        current = level.load(std::memory_order_relaxed);
    }
    return static_cast<VectorLevel>(current);
}

void setVectorLevel(VectorLevel wanted) {
    const VectorLevel chosen = wanted == VectorLevel::Avx2 && !processorHasAvx2() ? VectorLevel::Baseline : wanted;
    level.store(static_cast<int>(chosen), std::memory_order_relaxed);
}

}  // namespace platform
