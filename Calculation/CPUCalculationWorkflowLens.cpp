// The lens estimation operation.

#include "Calculation/CPUCalculationWorkflow.h"
#include "Calculation/CPUCalculationWorkflowFrame.h"

// Lens estimation is not available in this build: the operation answers
// through its failure frame with three 1 x 1 initial kernel grids.
template <typename T, typename P>
Status CPUCalculationWorkflow<T, P>::estimateLens(const IntImage<P>&, CalculationParameters<T>* params,
                                                  std::deque<BatchImage<T>>& psfs) {
    return workflowframe::run<T>(
        "Error in Lens Estimation",
        [&] {
            workflowframe::requireParameters(params, "estimateLens");
            throw Status("Not implemented", "estimateLens: lens estimation is not available yet", 0);
        },
        [&] {
            BatchImage<T> kernels;
            workflowframe::fallbackKernels(kernels, estimation, params);
            psfs = std::deque<BatchImage<T>>(3, kernels);
        },
        true);
}

#define INSTANTIATE(T, P)                                                                                        \
    template Status CPUCalculationWorkflow<T, P>::estimateLens(const IntImage<P>&, CalculationParameters<T>*,    \
                                                               std::deque<BatchImage<T>>&);
DRAVIK_FOR_EACH_WORKFLOW(INSTANTIATE)
#undef INSTANTIATE
