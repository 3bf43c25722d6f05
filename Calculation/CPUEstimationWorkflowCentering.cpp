// Re-centring of a kernel batch by one common whole-pixel circular shift.

#include <cmath>
#include <cstdint>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Types/Instantiation.h"

namespace {

// floor(v + 0.5) above zero, ceil(v - 0.5) otherwise, as a signed 32-bit value.
std::int32_t roundHalfAwayFromZero(double v) {
    const double r = v > 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    if (!(r > -2147483648.0 && r < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(r);
}

}  // namespace

// Every kernel whose sum is positive and finite contributes the offset of its
// centre of mass from the centre of its frame; the batch moves by the rounded
// mean of those offsets. Kernels without mass (skipped tiles, or tiles that the
// threshold cleared) have no centre: counting them would drag every kernel
// towards the frame's corner, so they are left out of the mean, and a batch
// with no such kernel is returned unshifted.
template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::centerKernels(BatchImage<T> kernels) {
    IMathEngine<T>* math = delegate->getMathEngine();
    IMiscEngine<T>* misc = delegate->getMiscEngine();
    const Size grid = kernels.size;
    RawImage<T> offsetsX(grid, T(0));
    RawImage<T> offsetsY(grid, T(0));
    unsigned int counted = 0;

    TileProducer<T> centroidJob = [&](const Size& position) -> RawImage<T> {
        const RawImage<T>& kernel = kernels.at(position);
        const double mass = static_cast<double>(math->sum(kernel));
        if (!(mass > 0.0) || !std::isfinite(mass)) return kernel;
        const GeneralSize<T> half(static_cast<T>(kernel.width()) / T(2), static_cast<T>(kernel.height()) / T(2));
        const GeneralSize<T> centre = misc->centroid(kernel, false);
        const std::size_t cell = position.linearIndex(grid);
        offsetsX.data()[cell] = static_cast<T>(static_cast<double>(half.first - centre.first) + 0.5);
        offsetsY.data()[cell] = static_cast<T>(static_cast<double>(half.second - centre.second) + 0.5);
        ++counted;
        return kernel;
    };
    delegate->getParallelEngine()->runSequential(
        centroidJob, [](const RawImage<T>&, const Size&) {}, grid);

    if (counted == 0) return misc->circShift(kernels, Size(0, 0));
    const T n = static_cast<T>(counted);
    const T meanX = static_cast<T>(static_cast<double>(math->sum(offsetsX)) / static_cast<double>(n));
    const T meanY = static_cast<T>(static_cast<double>(math->sum(offsetsY)) / static_cast<double>(n));
    const std::int32_t dx = roundHalfAwayFromZero(static_cast<double>(meanX));
    const std::int32_t dy = roundHalfAwayFromZero(static_cast<double>(meanY));
    return misc->circShift(kernels, Size(static_cast<unsigned int>(dx), static_cast<unsigned int>(dy)));
}

#define DRAVIK_INSTANTIATE(T) template BatchImage<T> CPUEstimationWorkflow<T>::centerKernels(BatchImage<T>);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
