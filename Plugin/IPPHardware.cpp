#include "Plugin/IPPHardware.h"

#include <cstdint>
#include <limits>

#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/IPPCacheEngine.h"
#include "Platform/Cpu.h"
#include "Platform/System.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/Complex.h"
#include "Types/SmartImage.h"

namespace {

// The fixed texts of the description (UTF-8; the registered sign is C2 AE).
constexpr const char* platformName = "Intel\u00AE Integrated Performance Primitives Plugin";
constexpr const char* platformDescription = "Multicore Powered Library for Multimedia and Data Processing";
constexpr const char* vendorDescription = "Intel Corporation";
constexpr const char* deviceDescription = "Processor supporting the Intel\u00AE Streaming SIMD Extensions";

// The free-memory threshold of the image cache, set for every workflow.
constexpr unsigned int cacheMemoryThreshold = 1073741824u;  // 1 GiB

// Identifies the calling processor; throws the failing step's Status with
// libcpuid's error text as its message.
platform::CpuIdentity identifyCpu() {
    if (!platform::cpuPresent())
        throw Status("Cannot identify CPU", platform::cpuErrorText().c_str(), 0);
    platform::CpuRawData raw;
    int result = platform::cpuRawData(raw);
    if (result != 0)
        throw Status("Cannot get CPU information", platform::cpuErrorText().c_str(),
                     static_cast<unsigned int>(result));
    platform::CpuIdentity identity;
    result = platform::cpuIdentify(raw, identity);
    if (result != 0)
        throw Status("Cannot parse information about CPU", platform::cpuErrorText().c_str(),
                     static_cast<unsigned int>(result));
    return identity;
}

// Element operations per second that the processor can reach at most: every
// logical processor finishing one vector of elements per clock (32-byte
// vectors with AVX, 16 bytes without). Integer arithmetic, truncating.
std::int64_t estimatePeakRate(const platform::CpuIdentity& cpu, std::int64_t elementBytes) {
    const std::int64_t vectorBytes = cpu.avx ? 32 : 16;
    const int clock = platform::cpuClockMHz();
    if (clock <= 0) throw Status("Cannot get CPU frequency", platform::cpuErrorText().c_str(), 0);
    return static_cast<std::int64_t>(cpu.totalLogicalCpus) * clock * 1000000 * vectorBytes / elementBytes;
}

std::int64_t toSigned(std::uint64_t bytes) {
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes < largest ? bytes : largest);
}

}  // namespace

IPPHardware::IPPHardware(IProgressDelegate* progress_)
    : progress(progress_), floatDelegate(nullptr), doubleDelegate(nullptr) {}

IPPHardware::~IPPHardware() { deleteBundles(); }

std::vector<PlatformInfo> IPPHardware::getDevices(Status& out) {
    try {
        const platform::CpuIdentity cpu = identifyCpu();

        DeviceInfo device;
        device.id = 0;
        device.name = cpu.brand;
        device.description = deviceDescription;
        device.available = true;
        // The process's virtual address space; both figures are 0 when the
        // operating system cannot tell them.
        const platform::MemoryFigures memory = platform::memoryFigures();
        device.totalVirtualMemory = memory.ok ? toSigned(memory.totalVirtual) : 0;
        device.availableVirtualMemory = memory.ok ? toSigned(memory.availableVirtual) : 0;
        device.peakRateSingle = estimatePeakRate(cpu, 4);
        device.peakRateDouble = estimatePeakRate(cpu, 8);
        device.logicalCpuCount = cpu.totalLogicalCpus;

        VendorInfo vendor;
        vendor.id = 0;
        vendor.name = cpu.vendor;
        vendor.description = vendorDescription;
        vendor.devices.push_back(device);

        PlatformInfo platformInfo;
        platformInfo.id = 0;
        platformInfo.name = platformName;
        platformInfo.description = platformDescription;
        platformInfo.vendors.push_back(vendor);

        return {platformInfo};
    } catch (const Status& failure) {
        out = failure;
        return {};
    }
}

void* IPPHardware::createWorkflow(unsigned int vendorId, unsigned int deviceId, bool doublePrecision, int pixelType,
                                  Status& out) {
    out.clear();
    // Before any refusal: every request ends the workflows made before it.
    deleteBundles();

    if (vendorId != 0 || deviceId != 0) {
        out = Status("Cannot initialize selected device, because it doesn't exists",
                     "Device with specified vendor id and device id not found", 0);
        return nullptr;
    }
    if (pixelType < 0 || pixelType > 2) {
        out = Status("CalculationDelegate was not initialized", "CalculationDelegate was not initialized", 0);
        return nullptr;
    }
    return doublePrecision ? createWorkflowOf(doubleDelegate, pixelType, out)
                           : createWorkflowOf(floatDelegate, pixelType, out);
}

// Builds the bundle of precision T into `bundle`, installs it as the engines
// of SmartImage<T> and SmartImage<Complex<T>>, and makes the workflow over it
// for the pixel type (0 unsigned char, 1 unsigned short, 2 unsigned int). The
// workflow is handed out as its interface pointer, so the host's cast of the
// result back to ICalculationWorkflow<T, P>* is valid.
template <typename T>
void* IPPHardware::createWorkflowOf(IPPCalculationDelegate<T>*& bundle, int pixelType, Status& out) {
    IPPCacheEngine<T>::setMemoryThreshold(1, cacheMemoryThreshold);
    bundle = new IPPCalculationDelegate<T>();
    SmartImage<T>::setCalculationDelegate(bundle);
    SmartImage<Complex<T>>::setCalculationDelegate(bundle);

    (void)out;  // stays as createWorkflow cleared it
    ICalculationStepsDelegate<T>* steps = bundle;
    switch (pixelType) {
        case 0:
            return static_cast<ICalculationWorkflow<T, unsigned char>*>(
                new CPUCalculationWorkflow<T, unsigned char>(steps, progress));
        case 1:
            return static_cast<ICalculationWorkflow<T, unsigned short>*>(
                new CPUCalculationWorkflow<T, unsigned short>(steps, progress));
        default:
            return static_cast<ICalculationWorkflow<T, unsigned int>*>(
                new CPUCalculationWorkflow<T, unsigned int>(steps, progress));
    }
}

void IPPHardware::release() { deleteBundles(); }

// Single precision first, then double; each through its virtual destructor.
void IPPHardware::deleteBundles() {
    if (floatDelegate != nullptr) delete static_cast<ICalculationStepsDelegate<float>*>(floatDelegate);
    floatDelegate = nullptr;
    if (doubleDelegate != nullptr) delete static_cast<ICalculationStepsDelegate<double>*>(doubleDelegate);
    doubleDelegate = nullptr;
}
