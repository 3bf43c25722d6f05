// The kernel step of the lens estimation: per patch of the PSF grid, the
// kernel that maps the channel's predicted sharp gradients onto its observed
// ones (the solve of the motion kernel step), each patch thresholded against
// its own maximum, then merged, normalised and re-centred as one batch.

#include <mutex>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/ISortEngine.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"

template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::estimateLensKernels(const BatchImage<T>& kernels,
                                                            const PredictionResult<T>& prediction,
                                                            IWindows<T>& windows, CalculationParameters<T>* params) {
    const TileSolve solve = prepareTileSolve(kernels, windows, params);
    const Size k = solve.kernelSize;
    const Size grid = kernels.size;

    std::vector<RawImage<T>> tileKernels(grid.area());
    // The solves of one call never overlap; the lookups and thresholds do.
    std::mutex solveMutex;

    CroppingTileProducer<T> solveLensTileJob = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        RawImage<T> kernel;
        if (skipsTile(position, grid, params)) {
            kernel = delegate->getMiscEngine()->createFilled(k, T(0));
        } else {
            std::lock_guard<std::mutex> lock(solveMutex);
            // The other patch jobs wait for this solve or only threshold: its
            // loops may use every thread while it holds the lock.
            const platform::LoopThreads all(platform::hardwareThreadCount());
            kernel = solveTileKernel(solve, prediction, crop);
        }
        // Against the patch's own maximum; the float level is formed in double.
        const T peak = delegate->getSortEngine()->max(kernel);
        const T level = static_cast<T>(static_cast<double>(peak) / 20.0);
        RawImage<T> thresholded(kernel.getSize());
        delegate->getMaskEngine()->threshold(kernel, thresholded, level, 1, T(0));
        return thresholded;
    };

    TileConsumer<T> storeKernelPut = [&](const RawImage<T>& kernel, const Size& position) {
        const std::size_t cell = position.linearIndex(grid);
        if (cell >= tileKernels.size())
            refuse("Incorrect parameters", "estimateLensKernels: patch position lies outside the grid", 0);
        tileKernels[cell] = kernel;
    };

    delegate->getParallelEngine()->runParallel(solveLensTileJob, storeKernelPut, grid, windows.getPatchSize(),
                                               windows.getOffset());
    return finishKernelBatch(BatchImage<T>(grid, tileKernels), params);
}

#define DRAVIK_INSTANTIATE(T)                                             \
    template BatchImage<T> CPUEstimationWorkflow<T>::estimateLensKernels( \
        const BatchImage<T>&, const PredictionResult<T>&, IWindows<T>&, CalculationParameters<T>*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
