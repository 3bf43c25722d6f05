#include <memory>
#include <type_traits>

#include "Calculation/ICalculationWorkflow.h"

#include "Commands.h"
#include "Parameters.h"

namespace {

template <typename P>
constexpr int pixelTypeOf() {
    return std::is_same_v<P, unsigned char> ? 0 : std::is_same_v<P, unsigned short> ? 1 : 2;
}

template <typename T, typename P>
Status runTyped(IHardware& device, const Settings& settings, const Job& job, JobResult&) {
    Status out;
    void* made = device.createWorkflow(0, 0, std::is_same_v<T, double>, pixelTypeOf<P>(), out);
    if (made == nullptr) {
        if (!out.isError) out = Status("Cannot create the workflow", "the engine returned no workflow", 0);
        return out;
    }
    const std::unique_ptr<ICalculationWorkflow<T, P>> workflow(static_cast<ICalculationWorkflow<T, P>*>(made));
    CalculationParameters<T> params{};
    fillParameters(params, settings, job.input.bits);
    return Status("Not implemented", "this dravik cannot drive the engine's workflows yet", 0);
}

template <typename T>
Status runWithPrecision(IHardware& device, const Settings& settings, const Job& job, JobResult& result) {
    if (job.input.bits == 8) return runTyped<T, unsigned char>(device, settings, job, result);
    return runTyped<T, unsigned short>(device, settings, job, result);
}

}  // namespace

Status runOperation(IHardware& device, const Settings& settings, const Job& job, JobResult& result) {
    if (settings.doublePrecision) return runWithPrecision<double>(device, settings, job, result);
    return runWithPrecision<float>(device, settings, job, result);
}
