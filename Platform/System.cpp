#include "Platform/System.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace {

std::optional<std::string> getenvLookup(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Current virtual size of the process, from /proc/self/statm (pages).
std::uint64_t currentVirtualSize() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) return 0;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

MemoryFigures osMemoryFigures() {
    MemoryFigures figures;
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return figures;
    figures.freePhysical = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;

    // The address-space limit of the process, else the user address space of x86-64 (128 TiB).
    std::uint64_t limit = 1ull << 47;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    const std::uint64_t used = currentVirtualSize();
    figures.totalVirtual = limit;
    figures.availableVirtual = used < limit ? limit - used : 0;
    figures.ok = true;
    return figures;
}

std::atomic<EnvironmentFunction> environmentFunction{&getenvLookup};
std::atomic<MemoryFiguresFunction> memoryFunction{&osMemoryFigures};

}  // namespace

std::optional<std::string> environmentVariable(const char* name) { return environmentFunction.load()(name); }

std::tm localTime(std::time_t t) {
    std::tm result{};
    localtime_r(&t, &result);
    return result;
}

MemoryFigures memoryFigures() { return memoryFunction.load()(); }

void setMemoryFiguresFunction(MemoryFiguresFunction function) {
    memoryFunction.store(function ? function : &osMemoryFigures);
}

void setEnvironmentFunction(EnvironmentFunction function) {
    environmentFunction.store(function ? function : &getenvLookup);
}

}  // namespace platform
