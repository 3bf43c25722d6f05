#include "Calculation/LucyRichardsonContext.h"

#include "Calculation/CameraResponseCalculator.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IOlamatEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/TileGrid.h"
#include "Types/Instantiation.h"

namespace {

// The operator's windows as the constructors take them (a copy shares the window images).
template <typename T>
Windows<T> windowsOf(const OverlapAddMatrix<T>& matrix) {
    return matrix.getWindows();
}

}  // namespace

template <typename T>
BatchImage<T> LucyRichardsonContext<T>::makeCompanion(ICalculationStepsDelegate<T>* delegate,
                                                      const BatchImage<T>& psfs) {
    IMaskEngine<T>* mask = delegate->getMaskEngine();
    // 1 where a PSF is positive, then also where it is negative: the support indicator.
    BatchImage<T> indicator = mask->threshold(psfs, T(0), 0, T(1));
    delegate->getOlamatEngine()->emptySlot3(indicator, 0);
    mask->threshold(indicator, T(0), 1, T(1));
    return indicator;
}

template <typename T>
LucyRichardsonContext<T>::LucyRichardsonContext(ICalculationStepsDelegate<T>* delegate, IProgressDelegate* progress,
                                                const OverlapAddMatrix<T>& matrix, const RawImage<T>& image)
    : delegate(delegate), observed(image), blur(matrix),
      support([&] {
          Windows<T> windows = windowsOf(blur);
          return OverlapAddMatrix<T>(delegate, makeCompanion(delegate, blur.getPsfArray()), blur.getShape(),
                                     blur.getWindowFunction(), windows, progress, RawImage<T>(), false);
      }()),
      plainBlur(convolvesPlainly(blur) ? plainOperator(delegate, blur) : nullptr),
      plainSupport(plainBlur ? plainOperator(delegate, support) : nullptr),
      progress(progress) {}

template <typename T>
bool LucyRichardsonContext<T>::convolvesPlainly(const OverlapAddMatrix<T>& matrix) {
    // Window function 2 gives windows of zeros, which add up to nothing.
    const int function = matrix.getWindowFunction();
    return matrix.isConstant() && !matrix.getPsfArray().images.empty() && !matrix.skipsAnyCell() &&
           (function == 0 || function == 1);
}

template <typename T>
std::unique_ptr<OverlapAddMatrix<T>> LucyRichardsonContext<T>::plainOperator(ICalculationStepsDelegate<T>* delegate,
                                                                             const OverlapAddMatrix<T>& matrix) {
    const GeneralSize<unsigned int> n = matrix.getImageSize();
    const GeneralSize<unsigned int> grid = computeTileGrid<T>(n, matrix.getPsfSize(), T(0));
    Windows<T> tiles(delegate, n, grid, 0, 0.0);
    return std::make_unique<OverlapAddMatrix<T>>(delegate, BatchImage<T>(grid, matrix.getPsfArray().images.front()),
                                                 matrix.getShape(), 0, tiles, nullptr, RawImage<T>(), false);
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::forward(const OverlapAddMatrix<T>& matrix,
                                              const std::unique_ptr<OverlapAddMatrix<T>>& plain, const RawImage<T>& x) {
    return plain ? plain->multiplyEngine(x) : matrix.multiplyEngine(x);
}

template <typename T>
RawImage<unsigned char> LucyRichardsonContext<T>::structuringElement() {
    static const unsigned char element[49] = {
        0, 0, 0, 1, 0, 0, 0,  //
        0, 1, 1, 1, 1, 1, 0,  //
        0, 1, 1, 1, 1, 1, 0,  //
        1, 1, 1, 1, 1, 1, 1,  //
        0, 1, 1, 1, 1, 1, 0,  //
        0, 1, 1, 1, 1, 1, 0,  //
        0, 0, 0, 1, 0, 0, 0,  //
    };
    return RawImage<unsigned char>(element, GeneralSize<unsigned int>(7, 7), 1u);
}

template <typename T>
SmartImage<T> LucyRichardsonContext<T>::lrCameraResponseStep(const SmartImage<T>& estimate) {
    // p = max(H x, 0); the response is compared with the observation.
    SmartImage<T> prediction(forward(blur, plainBlur, estimate.image()));
    prediction.threshold(T(0), 1);
    CameraResponseCalculator<T> response(delegate, prediction.image());

    SmartImage<T> ratio(static_cast<ICameraResponseCalculator<T>&>(response).applyResponse());
    ratio.threshold(epsilon, 1);
    ratio.inv();
    ratio *= SmartImage<T>(observed);
    ratio += T(-1);
    return SmartImage<T>(response.applyDerivative(ratio.image()));
}

template <typename T>
typename LucyRichardsonContext<T>::SplitCorrections LucyRichardsonContext<T>::lrSplitCorrections(
    const RawImage<T>& estimate, const RawImage<T>& dilatedMask) {
    const SmartImage<T> residual = lrCameraResponseStep(SmartImage<T>(estimate));

    SmartImage<T> full(blur.multiplyTransposedEngine(residual.image()));
    full += T(1);

    // 1 where no saturated pixel reaches the observed pixel through a PSF support, else 0.
    SmartImage<T> reached(forward(support, plainSupport, dilatedMask));
    reached.threshold(T(1), 0);
    SmartImage<T> unreached(reached.getSize(), T(1));
    unreached -= reached;
    return {full.image(), (unreached * residual).image()};
}

template <typename T>
typename LucyRichardsonContext<T>::SaturationTerms LucyRichardsonContext<T>::lrSaturationTerms(
    const RawImage<T>& estimate, const RawImage<unsigned char>& element) {
    RawImage<T> saturated = delegate->getMaskEngine()->thresholdByValueCopy(estimate, saturationLevel, 4);
    delegate->getImageEngine()->dilate(saturated, element);
    SplitCorrections split = lrSplitCorrections(estimate, saturated);
    // The blur overwrites the mask, which is not needed any more.
    RawImage<T> blend = delegate->getFilterEngine()->gaussianFilter2DInPlace(saturated, blendKernelSize, blendSigma);
    return {split.fullCorrection, split.unsaturatedResidual, blend};
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::lrIterate(const RawImage<T>& estimate) {
    const RawImage<unsigned char> element = structuringElement();
    const T largest = delegate->getSortEngine()->maxSingleChannel(estimate);
    if (static_cast<double>(largest) >= static_cast<double>(saturationLevel)) {
        const SaturationTerms terms = lrSaturationTerms(estimate, element);
        SmartImage<T> unsaturated(blur.multiplyTransposedEngine(terms.unsaturatedResidual));
        unsaturated += T(1);
        // c_u + M (c_full - c_u)
        SmartImage<T> blended = SmartImage<T>(terms.fullCorrection) - unsaturated;
        blended *= SmartImage<T>(terms.blendMask);
        blended += unsaturated;
        return blended.image();
    }
    const SmartImage<T> residual = lrCameraResponseStep(SmartImage<T>(estimate));
    SmartImage<T> correction(blur.multiplyTransposedEngine(residual.image()));
    correction += T(1);
    return correction.image();
}

#define DRAVIK_INSTANTIATE(T) template class LucyRichardsonContext<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
