#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// Operating-system services of the library. Each one sits behind a small
// replaceable function (or table of functions) so that tests can substitute
// it; passing null to a setter restores the operating system's own. Setters
// and calls may run on any thread: the current function is held atomically.

// ---- Environment variables --------------------------------------------------

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentVariable(const char* name);

using EnvironmentFunction = std::optional<std::string> (*)(const char* name);
void setEnvironmentFunction(EnvironmentFunction function);

// ---- Local time -------------------------------------------------------------

// The broken-down local time of `t` in the process's time zone.
std::tm localTime(std::time_t t);

using LocalTimeFunction = std::tm (*)(std::time_t t);
void setLocalTimeFunction(LocalTimeFunction function);

// ---- Appending to a file ----------------------------------------------------

// Opens `path` for appending (mode "a"): creates the file when it is missing
// and its folder exists. Null when the file cannot be opened. Folders are
// never created.
std::FILE* openForAppend(const char* path);
// Writes `text` without adding anything; true when it was written.
bool writeText(std::FILE* file, const char* text);
// Closes a file opened by openForAppend.
void closeFile(std::FILE* file);

// ---- Standard output --------------------------------------------------------

// Writes `text` to standard output followed by an end of line, and flushes.
void writeStandardOutputLine(const char* text);

using StandardOutputFunction = void (*)(const char* text);
void setStandardOutputFunction(StandardOutputFunction function);

// ---- Paths ------------------------------------------------------------------

// The native path separator.
constexpr char pathSeparator = '/';

// ---- Memory figures ---------------------------------------------------------

// Memory figures of the process and the machine, in bytes. The virtual
// figures are the process's address space: its limit (RLIMIT_AS, else the
// user address space of x86-64) and what is left of it after the process's
// current virtual size. `ok` is false when the figures could not be read.
struct MemoryFigures {
    bool ok = false;
    std::uint64_t totalVirtual = 0;      // the process's address-space limit
    std::uint64_t availableVirtual = 0;  // what is left of it
    std::uint64_t freePhysical = 0;      // free physical memory of the machine
};
MemoryFigures memoryFigures();

using MemoryFiguresFunction = MemoryFigures (*)();
void setMemoryFiguresFunction(MemoryFiguresFunction function);

}  // namespace platform
