#include "Platform/Threads.h"

#include <omp.h>

#include <atomic>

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

}  // namespace platform
