#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// Operating-system services, each behind a replaceable function so that tests
// can substitute them.

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentVariable(const char* name);

// The local time of `t`.
std::tm localTime(std::time_t t);

// The native path separator.
constexpr char pathSeparator = '/';

// Memory figures of the process and the machine, in bytes.
struct MemoryFigures {
    bool ok = false;
    std::uint64_t totalVirtual = 0;      // the process's address-space limit
    std::uint64_t availableVirtual = 0;  // what is left of it
    std::uint64_t freePhysical = 0;      // free physical memory
};
MemoryFigures memoryFigures();

using MemoryFiguresFunction = MemoryFigures (*)();
// Replaces the memory query (null restores the OS query). For tests.
void setMemoryFiguresFunction(MemoryFiguresFunction function);

using EnvironmentFunction = std::optional<std::string> (*)(const char* name);
// Replaces the environment lookup (null restores getenv). For tests.
void setEnvironmentFunction(EnvironmentFunction function);

}  // namespace platform
