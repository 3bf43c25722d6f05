#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Processor identification on libcpuid. The calls sit behind a replaceable
// table of functions so that tests can stand in for the processor (a clock of
// 0, failing queries); passing null to the setter restores libcpuid's own.
//
// Results keep libcpuid's conventions: the raw-data and identification
// queries return 0 on success and libcpuid's negative error code otherwise;
// the clock is in MHz and 0 or negative when it cannot be determined; the
// error text describes the last failure (libcpuid's own text).

// The raw CPUID dump of the calling processor, opaque outside this layer.
struct CpuRawData {
    std::vector<unsigned char> bytes;
};

// What the device description needs of the decoded identification.
struct CpuIdentity {
    std::string vendor;                   // CPUID vendor string, e.g. "GenuineIntel"
    std::string brand;                    // processor brand string
    bool avx = false;                     // the AVX feature flag
    std::int32_t totalLogicalCpus = 0;    // logical processors of the whole system
};

// True when the processor has the CPUID instruction.
bool cpuPresent();
// Reads the raw CPUID data of the calling processor.
int cpuRawData(CpuRawData& raw);
// Decodes raw data into `identity`.
int cpuIdentify(const CpuRawData& raw, CpuIdentity& identity);
// The processor clock in MHz; 0 or negative when unknown.
int cpuClockMHz();
// The text of the last failure.
std::string cpuErrorText();

struct CpuFunctions {
    bool (*present)();
    int (*rawData)(CpuRawData& raw);
    int (*identify)(const CpuRawData& raw, CpuIdentity& identity);
    int (*clockMHz)();
    std::string (*errorText)();
};
// The table must stay alive while it is installed.
void setCpuFunctions(const CpuFunctions* functions);

}  // namespace platform
