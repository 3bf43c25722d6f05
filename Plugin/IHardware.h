#pragma once

#include "Types/Visibility.h"
#include <cstdint>
#include <string>
#include <vector>

#include "Types/Status.h"

// Device description records. Hosts read them by layout: the field order and
// types are fixed. A new record has empty strings, an empty vector and zeros;
// getDevices sets every field.

struct DeviceInfo {
    std::int32_t id = 0;
    std::string name;
    std::string description;
    bool available = false;
    std::int64_t totalVirtualMemory = 0;      // the process's virtual address space, bytes
    std::int64_t availableVirtualMemory = 0;  // what is left of it, bytes
    std::int64_t logicalCpuCount = 0;
    std::int64_t peakRateSingle = 0;          // estimated single-precision element operations per second
    std::int64_t peakRateDouble = 0;          // the same for double precision
};

struct VendorInfo {
    std::int32_t id = 0;
    std::string name;
    std::string description;
    std::vector<DeviceInfo> devices;
};

struct PlatformInfo {
    std::int32_t id = 0;
    std::string name;
    std::string description;
    std::vector<VendorInfo> vendors;
};

// The device object that initializePlugin returns: it describes the processor
// as the one calculation device (vendor 0, device 0) and makes calculation
// workflows. The host deletes it through the virtual destructor.
class DRAVIK_VISIBLE IHardware {
public:
    // One platform holding one vendor holding one device. When the processor
    // cannot be described, the failure is copied into `out` and the result is
    // empty; on success `out` is left as the caller passed it.
    virtual std::vector<PlatformInfo> getDevices(Status& out) = 0;

    // A new workflow for the precision and host pixel type (0 unsigned char,
    // 1 unsigned short, 2 unsigned int), returned as the address of its
    // ICalculationWorkflow<T, P> interface; null with the reason in `out` when
    // the request is refused. Every call ends the workflows made before.
    virtual void* createWorkflow(unsigned int vendorId, unsigned int deviceId, bool doublePrecision, int pixelType,
                                 Status& out) = 0;

    // Deletes the engine bundles of the workflows made so far; the device stays usable.
    virtual void release() = 0;

    virtual ~IHardware() = default;
};
