// The kernel step of the motion estimation: per tile, the kernel that maps the
// predicted sharp gradients onto the observed ones, solved in the Fourier
// domain, then thresholded, merged, normalised and re-centred as one batch.

#include <cfloat>
#include <limits>
#include <type_traits>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/IWindowsEngine.h"
#include "Logging/Logger.h"

namespace {

// Added to the denominator when there is no gradient term.
template <typename T>
constexpr T denominatorFloor() {
    if constexpr (std::is_same_v<T, float>)
        return FLT_EPSILON;
    else
        return DBL_EPSILON;
}

}  // namespace

template <typename T>
GeneralSize<unsigned int> CPUEstimationWorkflow<T>::shape2paddingOffset(int shape, const Size& kernelSize) {
    switch (shape) {
    case 0:
        return kernelSize - 1u;
    case 1:
        return GeneralSize<T>(static_cast<T>(kernelSize.first) / T(2), static_cast<T>(kernelSize.second) / T(2))
            .floorToUnsigned();
    case 2:
        return Size(0, 0);
    default:
        throw Status("Incorrect parameters", "shape2paddingOffset: unknown shape", 0);
    }
}

template <typename T>
void CPUEstimationWorkflow<T>::checkPatchWeights(const Size& grid, const CalculationParameters<T>* params) {
    const RawImage<T>& weights = params->patchWeights;
    if (!params->usePatchWeights || weights.getSize() == Size(0, 0)) return;
    if (static_cast<std::size_t>(weights.width()) * weights.height() != static_cast<std::size_t>(grid.first) * grid.second ||
        !weights.holdsPlane())
        throw Status("Incorrect configuration parameters",
                     "patchWeights: the weight map must hold one value per tile of the grid", 0);
}

template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::estimateMotionKernel(const BatchImage<T>& kernels,
                                                             const PredictionResult<T>& prediction,
                                                             IWindows<T>& windows,
                                                             CalculationParameters<T>* params) {
    {
        Logger(0) << "Performing motion blur estimation step";
    }
    const Size k = kernels[0].getSize();
    const Size patch = windows.getPatchSize();
    const Size step = windows.getOffset();
    const Size fftSize = delegate->getFourierEngine()->optimalFFTSize((patch + k) - 1u);
    const Size grid = kernels.size;
    checkPatchWeights(grid, params);

    const bool useGradientTerm = static_cast<double>(params->gradientWeight) > 0.0;
    SmartImage<Complex<T>> gradientTerm;
    if (useGradientTerm) {
        gradientTerm = derivatives.computeGradients(fftSize);
        gradientTerm *= Complex<T>{params->gradientWeight, T(0)};
    }
    const Complex<T> beta{params->kernelRegularization, T(0)};
    const Complex<T> floor{denominatorFloor<T>(), T(0)};
    const int shape = static_cast<int>(params->shape);
    const bool usePatchWeights = params->usePatchWeights != 0;
    const bool haveWeights = params->patchWeights.getSize() != Size(0, 0);
    const T* weights = params->patchWeights.data();

    std::vector<RawImage<T>> tileKernels(grid.area());
    T runningMax = std::numeric_limits<T>::lowest();

    CroppingTileProducer<T> solveTileJob = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        T weight = T(1);
        if (usePatchWeights && haveWeights) weight = weights[position.linearIndex(grid)];
        if (usePatchWeights && weight == T(0)) return delegate->getMiscEngine()->createFilled(k, T(0));

        SmartImage<Complex<T>> px = SmartImage<T>(crop(prediction.predictedGradientX)).fft(fftSize);
        SmartImage<Complex<T>> py = SmartImage<T>(crop(prediction.predictedGradientY)).fft(fftSize);
        const Size offset = shape2paddingOffset(shape, k);
        SmartImage<Complex<T>> bx =
            SmartImage<T>(crop(prediction.observedGradientX)).padImage(fftSize, offset).fft(fftSize);
        SmartImage<Complex<T>> by =
            SmartImage<T>(crop(prediction.observedGradientY)).padImage(fftSize, offset).fft(fftSize);

        // Numerator conj(Px) Bx + conj(Py) By, in the spectra of the observed tiles.
        bx *= px.conjugate();
        by *= py.conjugate();
        bx += by;
        // Denominator |Px|^2 + |Py|^2 + beta + (G or epsilon), in the spectra of the predicted tiles.
        px *= px.conjugate();
        py *= py.conjugate();
        py += beta;
        px += py;
        if (useGradientTerm)
            px += gradientTerm;
        else
            px += floor;
        bx /= px;
        return bx.ifft(fftSize).cutImage(k).image();
    };

    TileConsumer<T> storeTilePut = [&](const RawImage<T>& kernel, const Size& position) {
        const std::size_t cell = position.linearIndex(grid);
        if (cell >= tileKernels.size())
            throw Status("Incorrect parameters", "estimateMotionKernel: tile position lies outside the grid", 0);
        tileKernels[cell] = kernel;
        const T peak = delegate->getSortEngine()->max(kernel);
        if (!(runningMax > peak)) runningMax = peak;
    };

    delegate->getParallelEngine()->runParallel(solveTileJob, storeTilePut, grid, patch, step);

    BatchImage<T> result(grid, tileKernels);
    const T level = static_cast<T>(static_cast<double>(runningMax) / 20.0);
    delegate->getMaskEngine()->threshold(result, level, 1, T(0));
    if (params->mergeTileKernels) result = delegate->getWindowsEngine()->averageBatch(result);
    result = delegate->getImageEngine()->normalizeBatchToUnitSum(result);
    if (params->centerKernels) result = centerKernels(result);
    return result;
}

#define DRAVIK_MOTION_KERNEL_INSTANCES(T)                                                                        \
    template GeneralSize<unsigned int> CPUEstimationWorkflow<T>::shape2paddingOffset(int, const Size&);         \
    template void CPUEstimationWorkflow<T>::checkPatchWeights(const Size&, const CalculationParameters<T>*);    \
    template BatchImage<T> CPUEstimationWorkflow<T>::estimateMotionKernel(                                       \
        const BatchImage<T>&, const PredictionResult<T>&, IWindows<T>&, CalculationParameters<T>*);

DRAVIK_MOTION_KERNEL_INSTANCES(float)
DRAVIK_MOTION_KERNEL_INSTANCES(double)
