#pragma once

#include <cstdint>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/DerivativeOperators.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"

// Chooses the window of the grey estimation image on which a motion kernel is
// estimated (T = float or double): automatically, as a host rectangle or
// around a host point. The window's nominal size depends on the kernel size
// only (see windowRule); an image smaller than it in both members is used
// whole by all three operations. Keeps nothing between calls, writes no log
// lines and catches nothing.
template <typename T>
class CPUSelectionWorkflow {
public:
    using Size = GeneralSize<unsigned int>;

    // The window rule of a kernel size: side 512 when both members are below
    // 32, else 768 when both are below 62, else 1024; the nominal window is
    // side - kernel + 1 per member. The sizes are signed, so that no unsigned
    // wrap decides a branch.
    struct Window {
        std::int64_t width;
        std::int64_t height;
    };
    // Refuses an empty kernel and one larger than its window side ("Incorrect
    // parameters", "<operation>: ...") before any work.
    static Window windowRule(const Size& kernelSize, const char* operation);
    // Whether an image of `imageSize` is smaller than the nominal window in both members.
    static bool usedWhole(const Size& imageSize, const Window& nominal);
    // The top-left corner of a (width, height) window centred on `centre`:
    // centre - floor(size / 2), clamped to [0, image - size] per member.
    static Size placeWindow(const Size& imageSize, const Size& windowSize, const Size& centre);

    CPUSelectionWorkflow(ICalculationStepsDelegate<T>* delegate_, IProgressDelegate* progress_)
        : delegate(delegate_), derivatives(delegate_), prediction(delegate_, progress_), progress(progress_) {}

    // The window (min(nominal, image) per member) whose box sum of scores is
    // largest; among equal sums the first in row order. `mask` is the
    // estimation mask of the whole image (used when maskPresent()).
    RawImage<T> selectBestRegion(const RawImage<T>& image, const Size& kernelSize, SmartImage<T> mask);
    // The rectangle [origin, end) of the image. Refuses end below origin in a
    // member ("Size overflow") and a rectangle smaller than the nominal window
    // in both members ("Invalid Region", "Region must be larger for given blur size").
    RawImage<T> cutUserRegion(const RawImage<T>& image, const Size& kernelSize, const Size& origin, const Size& end);
    // The window centred on `point`, pulled inside the image.
    RawImage<T> cutRegionAroundPoint(const RawImage<T>& image, const Size& kernelSize, const Size& point);

    // Per pixel: the squared gradient where the gradients of the kernel-sized
    // neighbourhood agree in direction (usefulness above 0.5) and the mask,
    // when present, is 1; else 0. The border frame of ceil(kernel / 2) is 0.
    RawImage<T> scoreRegions(const RawImage<T>& image, const Size& kernelSize, SmartImage<T> mask);

private:
    struct ScoreTiles;
    // Producer and consumer of the score run.
    RawImage<T> scoreTile(const ScoreTiles& tiles, TileCropper<T> crop);
    void storeTileScore(RawImage<T>& scores, const Size& tileSize, const RawImage<T>& tile, const Size& position);
    RawImage<T> cutWindow(const RawImage<T>& image, const Size& windowSize, const Size& offset);

    ICalculationStepsDelegate<T>* delegate;
    DerivativeOperators<T> derivatives;
    CPUPredictionWorkflow<T> prediction;
    IProgressDelegate* progress;
};

extern template class CPUSelectionWorkflow<float>;
extern template class CPUSelectionWorkflow<double>;
