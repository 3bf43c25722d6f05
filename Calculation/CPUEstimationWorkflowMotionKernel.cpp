// The kernel step of the motion estimation: per tile, the kernel that maps the
// predicted sharp gradients onto the observed ones, solved in the Fourier
// domain, then thresholded, merged, normalised and re-centred as one batch.

#include <cfloat>
#include <limits>
#include <type_traits>
#include <vector>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/IWindowsEngine.h"
#include "Logging/Logger.h"
#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"

namespace {

// Transform sizes up to which a kernel step keeps its gradient spectra for the
// next step (8 MiB in single precision).
constexpr unsigned long long keptGradientSpectra = 1ull << 20;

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
        refuse("Incorrect parameters", "shape2paddingOffset: unknown shape", 0);
    }
}

template <typename T>
void CPUEstimationWorkflow<T>::checkPatchWeights(const Size& grid, const CalculationParameters<T>* params) {
    const RawImage<T>& weights = params->patchWeights;
    if (!params->usePatchWeights || weights.getSize() == Size(0, 0)) return;
    if (static_cast<std::size_t>(weights.width()) * weights.height() != static_cast<std::size_t>(grid.first) * grid.second ||
        !weights.holdsPlane())
        refuse("Incorrect configuration parameters",
               "patchWeights: the weight map must hold one value per tile of the grid", 0);
}

template <typename T>
typename CPUEstimationWorkflow<T>::TileSolve CPUEstimationWorkflow<T>::prepareTileSolve(
    const BatchImage<T>& kernels, IWindows<T>& windows, const CalculationParameters<T>* params) {
    {
        // Intended: the lens kernel step logs the same step line as the motion
        // kernel step; the log's step lines are fixed texts that hosts read.
        Logger(0) << "Performing motion blur estimation step";
    }
    checkPatchWeights(kernels.size, params);
    const Size kernelSize = kernels[0].getSize();
    TileSolve solve;
    solve.kernelSize = kernelSize;
    solve.fftSize = delegate->getFourierEngine()->optimalFFTSize((windows.getPatchSize() + kernelSize) - 1u);
    solve.shape = static_cast<int>(params->shape);
    solve.useGradientTerm = static_cast<double>(params->gradientWeight) > 0.0;
    if (solve.useGradientTerm) {
        // The spectra depend on the transform size (and the form its
        // transforms take) alone: the steps of a level share them, each
        // scaling a copy of its own.
        auto copyOf = [](const SmartImage<Complex<T>>& image) {
            return SmartImage<Complex<T>>(RawImage<Complex<T>>(image.image().data(), image.getSize()));
        };
        const unsigned long long split = platform::fft::splitAbove();
        if (gradientSpectraSize != solve.fftSize || gradientSpectraSplit != split) {
            gradientSpectra = SmartImage<Complex<T>>();
            gradientSpectraSize = Size(0, 0);
            solve.gradientTerm = derivatives.computeGradients(solve.fftSize);
            if (static_cast<unsigned long long>(solve.fftSize.first) * solve.fftSize.second <= keptGradientSpectra) {
                gradientSpectra = copyOf(solve.gradientTerm);
                gradientSpectraSize = solve.fftSize;
                gradientSpectraSplit = split;
            }
        } else {
            solve.gradientTerm = copyOf(gradientSpectra);
        }
        solve.gradientTerm *= Complex<T>{params->gradientWeight, T(0)};
    }
    solve.beta = Complex<T>{params->kernelRegularization, T(0)};
    solve.floor = Complex<T>{denominatorFloor<T>(), T(0)};
    return solve;
}

template <typename T>
bool CPUEstimationWorkflow<T>::skipsTile(const Size& position, const Size& grid,
                                         const CalculationParameters<T>* params) {
    if (!params->usePatchWeights || params->patchWeights.getSize() == Size(0, 0)) return false;
    return params->patchWeights.data()[position.linearIndex(grid)] == T(0);
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::solveTileKernel(const TileSolve& solve, const PredictionResult<T>& prediction,
                                                      const TileCropper<T>& crop) {
    const Size fftSize = solve.fftSize;
    const Size offset = shape2paddingOffset(solve.shape, solve.kernelSize);
    // The four spectra depend on nothing but their own gradient image. Below
    // the size whose transforms share out their own passes they are made
    // side by side, each on one thread, with the same bits as one after
    // another; above it each transform uses the threads itself.
    const RawImage<T>* gradients[4] = {&prediction.predictedGradientX, &prediction.predictedGradientY,
                                       &prediction.observedGradientX, &prediction.observedGradientY};
    SmartImage<Complex<T>> spectra[4];
    auto spectrum = [&](unsigned int i) {
        SmartImage<T> tile(crop(*gradients[i]));
        spectra[i] = i < 2 ? tile.fft(fftSize) : tile.padImage(fftSize, offset).fft(fftSize);
    };
    if (static_cast<unsigned long long>(fftSize.first) * fftSize.second > platform::fft::splitAbove())
        for (unsigned int i = 0; i < 4; ++i) spectrum(i);
    else
        platform::runParts(4, spectrum);
    SmartImage<Complex<T>>& px = spectra[0];
    SmartImage<Complex<T>>& py = spectra[1];
    SmartImage<Complex<T>>& bx = spectra[2];
    SmartImage<Complex<T>>& by = spectra[3];

    // Numerator conj(Px) Bx + conj(Py) By, in the spectra of the observed tiles.
    bx *= px.conjugate();
    by *= py.conjugate();
    bx += by;
    // Denominator |Px|^2 + |Py|^2 + beta + (G or epsilon), in the spectra of the predicted tiles.
    px *= px.conjugate();
    py *= py.conjugate();
    py += solve.beta;
    px += py;
    if (solve.useGradientTerm)
        px += solve.gradientTerm;
    else
        px += solve.floor;
    bx /= px;
    return bx.ifft(fftSize).cutImage(solve.kernelSize).image();
}

template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::finishKernelBatch(BatchImage<T> kernels,
                                                          const CalculationParameters<T>* params) {
    if (params->mergeTileKernels) kernels = delegate->getWindowsEngine()->averageBatch(kernels);
    kernels = delegate->getImageEngine()->normalizeBatchToUnitSum(kernels);
    if (params->centerKernels) kernels = centerKernels(kernels);
    return kernels;
}

template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::estimateMotionKernel(const BatchImage<T>& kernels,
                                                             const PredictionResult<T>& prediction,
                                                             IWindows<T>& windows,
                                                             CalculationParameters<T>* params) {
    const TileSolve solve = prepareTileSolve(kernels, windows, params);
    const Size k = solve.kernelSize;
    const Size grid = kernels.size;

    std::vector<RawImage<T>> tileKernels(grid.area());
    T runningMax = std::numeric_limits<T>::lowest();

    CroppingTileProducer<T> solveTileJob = [&](const Size& position, TileCropper<T> crop) -> RawImage<T> {
        if (skipsTile(position, grid, params)) return delegate->getMiscEngine()->createFilled(k, T(0));
        return solveTileKernel(solve, prediction, crop);
    };

    TileConsumer<T> storeTilePut = [&](const RawImage<T>& kernel, const Size& position) {
        const std::size_t cell = position.linearIndex(grid);
        if (cell >= tileKernels.size())
            refuse("Incorrect parameters", "estimateMotionKernel: tile position lies outside the grid", 0);
        tileKernels[cell] = kernel;
        const T peak = delegate->getSortEngine()->max(kernel);
        if (!(runningMax > peak)) runningMax = peak;
    };

    delegate->getParallelEngine()->runParallel(solveTileJob, storeTilePut, grid, windows.getPatchSize(),
                                               windows.getOffset());

    BatchImage<T> result(grid, tileKernels);
    const T level = static_cast<T>(static_cast<double>(runningMax) / 20.0);
    delegate->getMaskEngine()->threshold(result, level, 1, T(0));
    return finishKernelBatch(result, params);
}

#define DRAVIK_INSTANTIATE(T)                                                                                     \
    template GeneralSize<unsigned int> CPUEstimationWorkflow<T>::shape2paddingOffset(int, const Size&);           \
    template void CPUEstimationWorkflow<T>::checkPatchWeights(const Size&, const CalculationParameters<T>*);      \
    template CPUEstimationWorkflow<T>::TileSolve CPUEstimationWorkflow<T>::prepareTileSolve(                      \
        const BatchImage<T>&, IWindows<T>&, const CalculationParameters<T>*);                                     \
    template bool CPUEstimationWorkflow<T>::skipsTile(const Size&, const Size&, const CalculationParameters<T>*); \
    template RawImage<T> CPUEstimationWorkflow<T>::solveTileKernel(const TileSolve&, const PredictionResult<T>&,  \
                                                                   const TileCropper<T>&);                        \
    template BatchImage<T> CPUEstimationWorkflow<T>::finishKernelBatch(BatchImage<T>,                             \
                                                                       const CalculationParameters<T>*);          \
    template BatchImage<T> CPUEstimationWorkflow<T>::estimateMotionKernel(                                        \
        const BatchImage<T>&, const PredictionResult<T>&, IWindows<T>&, CalculationParameters<T>*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
