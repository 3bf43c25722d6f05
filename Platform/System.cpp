/*
 * Implements the library's operating-system services. Environment, local time, standard output and
 * memory figures each go through an atomic function pointer that starts at the system version in
 * the unnamed namespace and can be swapped by its setter; the file helpers call the C library
 * directly. A public call loads the pointer once, so a swap made meanwhile affects later calls
 * only.
 */
#include "Platform/System.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace platform {
namespace {

// ---- Operating-system implementations --------------------------------------

std::optional<std::string> osEnvironment(const char* name) {
    // std::getenv must not be given a null name.
    if (name == nullptr) return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer. A variable set
    // to nothing yields an empty string, not nullopt.
    return std::string(value);
}

// localtime_r fills the caller's struct, so threads don't share a static result as with
// std::localtime.
std::tm osLocalTime(std::time_t t) {
    std::tm result{};
    localtime_r(&t, &result);
    return result;
}

void osStandardOutputLine(const char* text) { std::cout << (text != nullptr ? text : "") << std::endl; }

// Current virtual size of the process in bytes, from /proc/self/statm (its
// first figure is the total program size in pages).
bool currentVirtualSize(std::uint64_t& bytes) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) return false;
    const long pageSize = sysconf(_SC_PAGESIZE);
    // For example, 25000 pages of 4096 bytes make 102400000 bytes.
    bytes = pages * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
    return true;
}

MemoryFigures osMemoryFigures() {
    MemoryFigures figures;

    struct sysinfo info {};
    const bool physicalOk = sysinfo(&info) == 0;
    // freeram counts units of mem_unit bytes; widening first keeps the product in 64 bits.
    if (physicalOk) figures.freePhysical = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;

    // The address-space limit of the process, else the 47-bit user address
    // space of x86-64 (128 TiB).
    std::uint64_t limit = std::uint64_t{1} << 47;
    struct rlimit rl {};
    // The soft limit replaces the default only when one is set.
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    std::uint64_t used = 0;
    const bool virtualOk = currentVirtualSize(used);
    figures.totalVirtual = limit;
    // The subtraction is unsigned: without the test, usage above the limit would wrap to a huge
    // figure instead of 0.
    figures.availableVirtual = used < limit ? limit - used : 0;

    // If one reading fails, the fields are still filled as far as possible, so callers must look
    // at ok first. An unreadable size leaves used at 0, which makes the whole limit look
    // available.
    figures.ok = physicalOk && virtualOk;
    return figures;
}

// ---- Installed functions -----------------------------------------------------

std::atomic<EnvironmentFunction> environmentFunction{&osEnvironment};
// These start from constant function addresses, so they are usable even during static
// initialisation elsewhere.
std::atomic<LocalTimeFunction> localTimeFunction{&osLocalTime};
std::atomic<StandardOutputFunction> standardOutputFunction{&osStandardOutputLine};
std::atomic<MemoryFiguresFunction> memoryFiguresFunction{&osMemoryFigures};

}  // namespace

std::optional<std::string> environmentVariable(const char* name) { return environmentFunction.load()(name); }
void setEnvironmentFunction(EnvironmentFunction function) {
    environmentFunction.store(function != nullptr ? function : &osEnvironment);
}

std::tm localTime(std::time_t t) { return localTimeFunction.load()(t); }
void setLocalTimeFunction(LocalTimeFunction function) {
    localTimeFunction.store(function != nullptr ? function : &osLocalTime);
}

std::FILE* openForAppend(const char* path) { return path != nullptr ? std::fopen(path, "a") : nullptr; }

bool writeText(std::FILE* file, const char* text) {
    // True means the stream accepted the text; it may still sit in the buffer until closeFile.
    return file != nullptr && text != nullptr && std::fputs(text, file) >= 0;
}

void closeFile(std::FILE* file) {
    // Accepts null, so the result of a failed openForAppend can be passed straight in.
    if (file != nullptr) std::fclose(file);
}

void writeStandardOutputLine(const char* text) { standardOutputFunction.load()(text); }
void setStandardOutputFunction(StandardOutputFunction function) {
    standardOutputFunction.store(function != nullptr ? function : &osStandardOutputLine);
}

MemoryFigures memoryFigures() { return memoryFiguresFunction.load()(); }
void setMemoryFiguresFunction(MemoryFiguresFunction function) {
    memoryFiguresFunction.store(function != nullptr ? function : &osMemoryFigures);
}

}  // namespace platform
