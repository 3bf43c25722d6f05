/*
 * Fades the outer frame of a one-channel image by multiplying it with the matching parts of a
 * window, and prepares padded channels for deconvolution. padForDeconvolution adds replicated
 * borders and passes the result to createBorderWeights, which changes it in place. The margin it
 * takes is meant to come from deconvolutionMargin, and the caller needs the same value again to
 * cut the padding off. The window, the region products and the padding come from the engines of
 * the delegate.
 */
#include "Calculation/BorderWeights.h"

#include <cmath>

#include "Calculation/EngineChecks.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/IWindowsEngine.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> createBorderWeights(ICalculationStepsDelegate<T>* delegate, RawImage<T>& image,
                                const GeneralSize<unsigned int>& kernelSize, int windowFunction) {
    using Size = GeneralSize<unsigned int>;
    if (!image.isEmpty() && image.getChannels() != 1)
        refuse("Incorrect parameters", "createBorderWeights: image must have one channel", 0);
    // The kernel made odd, its half size floored in T.
    const Size k(kernelSize.first | 1u, kernelSize.second | 1u);
    const Size h(static_cast<unsigned int>(std::floor(static_cast<T>(k.first) / T(2))),
                 static_cast<unsigned int>(std::floor(static_cast<T>(k.second) / T(2))));
    const RawImage<T> window = delegate->getWindowsEngine()->createWindow(windowFunction, k);
    // Refused (Size overflow) before any pixel changes when the image is smaller than the kernel.
    const Size inner = image.getSize() - k;
    const unsigned int w = image.width();
    const unsigned int ht = image.height();

    IMathEngine<T>* math = delegate->getMathEngine();
    // As k = 2h + 1, an offset of k - h skips the window's centre line: k = 5 gives h = 2, and the
    // far part starts at 3. A kernel one pixel wide or high has no corners.
    if (h.first > 0 && h.second > 0) {
        math->multiplyRegion(image, Size(0, 0), window, Size(0, 0), h);
        math->multiplyRegion(image, Size(w - h.first, 0), window, Size(k.first - h.first, 0), h);
        math->multiplyRegion(image, Size(0, ht - h.second), window, Size(0, k.second - h.second), h);
        math->multiplyRegion(image, Size(w - h.first, ht - h.second), window,
                             Size(k.first - h.first, k.second - h.second), h);
    }
    if (h.second > 0) {
        // The bound is inclusive because inner + 1 = w - 2h: with w = 10 and k = 5, x runs from 2
        // to 7, the six columns between the corners. No pixel is therefore weighted twice.
        for (unsigned int j = 0; j <= inner.first; ++j) {
            const unsigned int x = h.first + j;
            math->multiplyRegion(image, Size(x, 0), window, Size(h.first, 0), Size(1, h.second));
            math->multiplyRegion(image, Size(x, ht - h.second), window, Size(h.first, k.second - h.second),
                                 Size(1, h.second));
        }
    }
    if (h.first > 0) {
        for (unsigned int i = 0; i <= inner.second; ++i) {
            const unsigned int y = h.second + i;
            math->multiplyRegion(image, Size(0, y), window, Size(0, h.second), Size(h.first, 1));
            math->multiplyRegion(image, Size(w - h.first, y), window, Size(k.first - h.first, h.second),
                                 Size(h.first, 1));
        }
    }
    return image;
}

GeneralSize<unsigned int> deconvolutionMargin(const GeneralSize<unsigned int>& kernelSize, bool varying) {
    // A kernel 15 wide gives a margin of 30 when it serves the whole image and 15 in a grid.
    return varying ? kernelSize : kernelSize * 2;
}

template <typename T>
RawImage<T> padForDeconvolution(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& channel,
                                const GeneralSize<unsigned int>& margin) {
    // The engine takes the height before the width, and totals for both sides, hence the doubled
    // margin.
    RawImage<T> padded =
        delegate->getResizeEngine()->padImageReplicate(channel, margin.second * 2, margin.first * 2, PadCentred);
    // A margin of 14 asks for a window of 28, made 29, whose half is 14: the fade ends where the
    // channel's own pixels begin.
    return createBorderWeights<T>(delegate, padded, margin * 2, 1);
}

#define DRAVIK_INSTANTIATE(T)                                                                      \
    template RawImage<T> createBorderWeights<T>(ICalculationStepsDelegate<T>*, RawImage<T>&,       \
                                                const GeneralSize<unsigned int>&, int);            \
    template RawImage<T> padForDeconvolution<T>(ICalculationStepsDelegate<T>*, const RawImage<T>&, \
                                                const GeneralSize<unsigned int>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
