#include "Commands.h"

Status runOperation(IHardware& device, const Settings& settings, const Job& job, JobResult&) {
    Status out;
    void* workflow = device.createWorkflow(0, 0, settings.doublePrecision, job.input.bits == 8 ? 0 : 1, out);
    if (workflow == nullptr) return out;
    return Status("Not implemented", "this dravik cannot drive the engine's workflows yet", 0);
}
