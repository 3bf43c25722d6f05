#pragma once

#include "Calculation/IWindows.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/BatchImage.h"

// The window set of one image: patch grid, patch size, step between patches,
// power-of-two patch size, window function and the window of every patch,
// built by the windows engine so that the windows add up to one over the image.
// Immutable once built; copies share the window images.
template <typename T>
class Windows : public IWindows<T> {
public:
    using Size = GeneralSize<unsigned int>;

    // The bundle is used during construction only, to reach the windows engine.
    // A grid or an image size with a zero member, and a grid with more cells
    // than the image has pixels, are refused before any work.
    Windows(ICalculationStepsDelegate<T>* delegate, const Size& imageSize, const Size& patchesCount,
            const int& windowFunction, double overlap);
    Windows(const Windows& other) = default;
    Windows& operator=(const Windows& other) = default;
    ~Windows() = default;

    // ceil(imageSize / (patchesCount * (1 - overlap) + overlap)) per member, in
    // double precision: the smallest patch for which the grid covers the image.
    static Size computePatchSize(const Size& imageSize, const Size& patchesCount, double overlap);

    Size getImageSize() const override { return imageSize; }
    Size getPatchesCount() const override { return patchesCount; }
    Size getOffset() const override { return offset; }
    Size getPowerOfTwoSize() const override { return powerOfTwoSize; }
    Size getPatchSize() const override { return patchSize; }
    Size getGridSize() const override { return patchesCount; }
    int getWindowFunction() const override { return windowFunction; }
    RawImage<T> getWindow(const unsigned int& index) const override;
    RawImage<T> getWindow(const Size& position) const override;

private:
    Size imageSize;
    Size patchesCount;
    Size offset{0, 0};
    Size powerOfTwoSize{0, 0};
    Size patchSize{0, 0};
    int windowFunction;
    BatchImage<T> windows;
};

extern template class Windows<float>;
extern template class Windows<double>;
