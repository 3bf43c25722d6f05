/*
 * Forwards each processor query through one shared atomic pointer to a function table, initially
 * the libcpuid one. Identification takes two steps: a raw dump is stored as plain bytes, then
 * copied back into libcpuid's struct and decoded.
 */
#include "Platform/Cpu.h"

#include <libcpuid/libcpuid.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// ---- libcpuid implementations ---------------------------------------------

bool cpuidPresent() { return cpuid_present() != 0; }

int cpuidRawData(CpuRawData& raw) {
    cpu_raw_data_t data{};
    const int result = cpuid_get_raw_data(&data);
    // Filled even when the query fails, so a correct size does not prove valid data; callers must
    // check the result.
    raw.bytes.resize(sizeof(data));
    std::memcpy(raw.bytes.data(), &data, sizeof(data));
    return result;
}

int cpuidIdentify(const CpuRawData& raw, CpuIdentity& identity) {
    // Raw data that did not come from cpuidRawData is refused as libcpuid
    // refuses bad input, without reading it.
    if (raw.bytes.size() != sizeof(cpu_raw_data_t)) return ERR_HANDLE;
    cpu_raw_data_t data{};
    std::memcpy(&data, raw.bytes.data(), sizeof(data));
    cpu_id_t id{};
    const int result = cpu_identify(&data, &id);
    // On failure `identity` keeps its previous contents.
    if (result != 0) return result;
    identity.vendor = id.vendor_str;
    identity.brand = id.brand_str;
    identity.avx = id.flags[CPU_FEATURE_AVX] != 0;
    identity.totalLogicalCpus = id.total_logical_cpus;
    return 0;
}

int cpuidClockMHz() { return cpu_clock(); }

std::string cpuidErrorText() {
    const char* text = cpuid_error();
    // Building a std::string from null is undefined, so no text becomes an empty string.
    return text != nullptr ? std::string(text) : std::string();
}

const CpuFunctions cpuidFunctions{&cpuidPresent, &cpuidRawData, &cpuidIdentify, &cpuidClockMHz, &cpuidErrorText};

std::atomic<const CpuFunctions*> cpuFunctions{&cpuidFunctions};

}  // namespace

// The pointer is loaded anew per call, so a swap between two queries can mix tables.
bool cpuPresent() { return cpuFunctions.load()->present(); }
int cpuRawData(CpuRawData& raw) { return cpuFunctions.load()->rawData(raw); }
int cpuIdentify(const CpuRawData& raw, CpuIdentity& identity) { return cpuFunctions.load()->identify(raw, identity); }
int cpuClockMHz() { return cpuFunctions.load()->clockMHz(); }
std::string cpuErrorText() { return cpuFunctions.load()->errorText(); }

void setCpuFunctions(const CpuFunctions* functions) {
    // Does not wait for calls already running through the previous table.
    cpuFunctions.store(functions != nullptr ? functions : &cpuidFunctions);
}

}  // namespace platform
