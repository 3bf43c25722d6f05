/*
 * Builds, for each patch of the window grid, three planes of the kernel support: the patch's
 * distance from the image centre and the support's coordinates turned to the patch's polar angle.
 * One pair of offset grids is made first and reused for all patches; the engine's element-wise
 * operations then combine it with each patch's sine and cosine.
 */
#include "Calculation/PatchGeometry.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "Calculation/IMathEngine.h"
#include "Types/Instantiation.h"

template <typename T>
StepImages<T> computePatchGeometry(ICalculationStepsDelegate<T>& bundle, const GeneralSize<unsigned int>& kernelSize,
                                   const IWindows<T>& windows) {
    using Size = GeneralSize<unsigned int>;
    IMathEngine<T>& math = *bundle.getMathEngine();
    const Size image = windows.getImageSize();
    const Size grid = windows.getPatchesCount();
    const Size step = windows.getOffset();
    const Size patch = windows.getPatchSize();

    const T centreX = static_cast<T>(image.first / 2.0);
    const T centreY = static_cast<T>(image.second / 2.0);
    // Halving and flooring makes the support odd, so it has a middle element at (hx, hy): a kernel
    // 4 wide gives hx = 2 and 5 columns.
    const unsigned int hx = static_cast<unsigned int>(std::floor(kernelSize.first / 2.0));
    const unsigned int hy = static_cast<unsigned int>(std::floor(kernelSize.second / 2.0));
    const Size support{2 * hx + 1, 2 * hy + 1};

    RawImage<T> xGrid(support), yGrid(support);
    for (unsigned int j = 0; j < support.second; ++j)
        for (unsigned int i = 0; i < support.first; ++i) {
            const std::size_t at = static_cast<std::size_t>(j) * support.first + i;
            // The indices are unsigned, so they are made signed before subtracting; left of hx the
            // difference would otherwise wrap.
            xGrid.data()[at] = static_cast<T>(static_cast<int>(i) - static_cast<int>(hx));
            yGrid.data()[at] = static_cast<T>(static_cast<int>(hy) - static_cast<int>(j));
        }
    const RawImage<T> X = xGrid, Y = yGrid;
    const RawImage<T> ones(support, T(1));

    const std::size_t patches = static_cast<std::size_t>(grid.first) * grid.second;
    std::vector<RawImage<T>> radius(patches), rotatedX(patches), rotatedY(patches);
    for (unsigned int y = 0; y < grid.second; ++y) {
        for (unsigned int x = 0; x < grid.first; ++x) {
            const std::size_t idx = static_cast<std::size_t>(y) * grid.first + x;
            // patch.first / 2 is an integer division, and the 0.5 moves from the pixel's index to
            // its middle. With image 15, patch 5 and step 5, column 1 gives 5 + 2 + 0.5 - 7.5 = 0.
            const T dx = static_cast<T>(static_cast<double>(x) * step.first + patch.first / 2) + T(0.5) - centreX;
            const T dy = static_cast<T>(static_cast<double>(y) * step.second + patch.second / 2) + T(0.5) - centreY;
            const T r = std::sqrt(dx * dx + dy * dy);
            // A patch exactly at the centre has atan2(0, 0) = 0, so its coordinates stay
            // unrotated.
            const T theta = static_cast<T>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
            const T cosTheta = static_cast<T>(std::cos(static_cast<double>(theta)));
            const T sinTheta = static_cast<T>(std::sin(static_cast<double>(theta)));
            // Y grows upwards but dy downwards, hence the minus: this is the offset's signed
            // component pointing away from the image centre.
            rotatedX[idx] = math.subtract(math.multiply(X, cosTheta), math.multiply(Y, sinTheta));
            rotatedY[idx] = math.abs(math.add(math.multiply(X, sinTheta), math.multiply(Y, cosTheta)));
            radius[idx] = math.multiply(ones, r);
        }
    }
    return StepImages<T>{BatchImage<T>(grid, std::move(radius)), BatchImage<T>(grid, std::move(rotatedX)),
                         BatchImage<T>(grid, std::move(rotatedY))};
}

#define DRAVIK_INSTANTIATE(T)                                                                                       \
    template StepImages<T> computePatchGeometry<T>(ICalculationStepsDelegate<T>&, const GeneralSize<unsigned int>&, \
                                                   const IWindows<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
