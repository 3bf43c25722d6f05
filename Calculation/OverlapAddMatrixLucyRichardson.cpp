// Lucy-Richardson deconvolution on the overlap-add operator (slot 6): the
// multiplicative Richardson-Lucy update with a momentum step, the camera
// response in the data term, the saturation-aware split of the update and an
// optional gradient-sign regulariser.
#include <algorithm>
#include <cmath>

#include "Calculation/DeconvolutionSupport.h"
#include "Calculation/IDeconvolutionEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IOlamatEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/LucyRichardsonContext.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// clamp(dot(g, gPrev) / (dot(gPrev, gPrev) + eps), 0, 1), the quotient in
// double; a quotient that is not a number gives 1.
template <typename T>
T momentumFactor(IMathEngine<T>* math, const RawImage<T>& g, const RawImage<T>& gPrev) {
    const double numerator = static_cast<double>(math->dot(g, gPrev));
    const double denominator =
        static_cast<double>(math->dot(gPrev, gPrev)) + static_cast<double>(LucyRichardsonContext<T>::epsilon);
    const T quotient = static_cast<T>(numerator / denominator);
    if (std::isnan(quotient)) return T(1);
    return std::clamp(quotient, T(0), T(1));
}

}  // namespace

template <typename T>
RawImage<T> OverlapAddMatrix<T>::lucyRichardsonDeconvolution(const RawImage<T>& image, bool progressSwitch,
                                                             T weight, unsigned int iterations) {
    if (shape != shapeSame)
        refuse("Incorrect parameters", "lucyRichardsonDeconvolution: specified shape is not supported",
                     static_cast<unsigned int>(shape));
    deconvolution::requireDeconvolvable(*this, image, "lucyRichardsonDeconvolution");
    // The ratio of the data term divides the observation by the prediction of
    // the operator's image size element by element.
    if (image.getSize() != imageSize)
        refuse("Incorrect parameters", "lucyRichardsonDeconvolution: image must have the operator's image size",
                     0);

    delegate->hook1(image.getByteSize());
    IOlamatEngine<T>* olamat = delegate->getOlamatEngine();
    const Size patch = windows.getPatchSize();
    olamat->emptySlot2(psfArray, windows, shape2size(patch, shape, psfSize), shape2offset(shape));

    // Every step makes planes of the image's size: they come back from the pool.
    const deconvolution::PoolSizes registered(deconvolution::registration<T>(imageSize));
    LucyRichardsonContext<T> context(delegate, progress, *this, image);
    IDeconvolutionEngine<T>* steps = delegate->getDeconvolutionEngine();
    IMathEngine<T>* math = delegate->getMathEngine();

    RawImage<T> x = delegate->getPatchEngine()->cloneSingleChannel(image);
    RawImage<T> previous(image.getSize(), T(0));
    RawImage<T> gPrevious(image.getSize(), T(0));
    T alpha = T(0);

    for (unsigned int i = 1; i <= iterations; ++i) {
        steps->momentumStep(previous, x, alpha);
        RawImage<T> u = context.lrIterate(x);
        if (weight > T(0)) {
            RawImage<T> term = derivatives.regularizationTerm(x, regularizationLevels);
            steps->applyRegularization(term, u, -weight);
        }
        SmartImage<T> update(u);
        update.threshold(T(0), 1);
        update *= SmartImage<T>(x);

        // g = u - x, formed in x's pixels.
        SmartImage<T> step(x);
        step -= update;
        step *= T(-1);
        if (1 < i && i < iterations) alpha = momentumFactor(math, step.image(), gPrevious);
        gPrevious = step.image();
        x = update.image();

        progressreports::pollCancel(progress, progressSwitch);
    }

    SmartImage<T>(x).threshold(T(0), 1);
    olamat->emptySlot4();
    delegate->hook2(0);
    return x;
}

#define DRAVIK_INSTANTIATE(T) \
    template RawImage<T> OverlapAddMatrix<T>::lucyRichardsonDeconvolution(const RawImage<T>&, bool, T, unsigned int);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
