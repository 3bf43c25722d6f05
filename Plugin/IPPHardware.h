#pragma once

#include <vector>

#include "Plugin/IHardware.h"
#include "Plugin/IProgressDelegate.h"

template <typename T>
class IPPCalculationDelegate;

// The processor as the one calculation device.
//
// The device owns the engine bundle of the workflow it made last (at most one
// bundle lives at a time): every createWorkflow call deletes both bundles
// before anything else, release and the destructor delete them too, so the
// workflows made earlier must not be used after that.
class IPPHardware : public IHardware {
public:
    // `progress` (may be null, not owned) is handed to every workflow.
    explicit IPPHardware(IProgressDelegate* progress);
    IPPHardware(const IPPHardware&) = delete;
    IPPHardware& operator=(const IPPHardware&) = delete;
    ~IPPHardware() override;

    std::vector<PlatformInfo> getDevices(Status& out) override;
    void* createWorkflow(unsigned int vendorId, unsigned int deviceId, bool doublePrecision, int pixelType,
                         Status& out) override;
    void release() override;

    // What the device holds, for inspection.
    IProgressDelegate* progressDelegate() const { return progress; }
    const IPPCalculationDelegate<float>* singleBundle() const { return floatDelegate; }
    const IPPCalculationDelegate<double>* doubleBundle() const { return doubleDelegate; }

private:
    void deleteBundles();
    template <typename T>
    void* createWorkflowOf(IPPCalculationDelegate<T>*& bundle, int pixelType, Status& out);

    IProgressDelegate* progress;
    IPPCalculationDelegate<float>* floatDelegate;
    IPPCalculationDelegate<double>* doubleDelegate;
};
