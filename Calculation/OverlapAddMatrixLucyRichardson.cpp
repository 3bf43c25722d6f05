// Lucy-Richardson deconvolution on the overlap-add operator (slot 6): the
// multiplicative Richardson-Lucy update with a momentum step, the camera
// response in the data term, the saturation-aware split of the update and an
// optional gradient-sign regulariser.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Calculation/DeconvolutionSupport.h"
#include "Calculation/IDeconvolutionEngine.h"
#include "Calculation/IOlamatEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/LucyRichardsonContext.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/ProgressReports.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// clamp(dot(g, gPrev) / (dot(gPrev, gPrev) + eps), 0, 1), the quotient in
// double; a quotient that is not a number gives 1. Both dot products are
// formed in one pass, each in double over chunks of a fixed length whose sums
// are added in order (the same bits for any number of threads), and rounded
// to T.
template <typename T>
T momentumFactor(const RawImage<T>& g, const RawImage<T>& gPrev) {
    if (g.getSize() != gPrev.getSize() || !g.holdsPlane() || !gPrev.holdsPlane())
        refuse("Size mismatch", "dot: size of values must be the same");
    constexpr std::size_t chunk = std::size_t(1) << 16;
    const std::size_t n = g.planeSize();
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<double> across(chunks), along(chunks);
    const T* a = g.data();
    const T* b = gPrev.data();
    platform::parallelFor(chunks, 4.0 * chunk, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            double ab = 0.0, bb = 0.0;
            for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
                ab += static_cast<double>(a[i]) * static_cast<double>(b[i]);
                bb += static_cast<double>(b[i]) * static_cast<double>(b[i]);
            }
            across[c] = ab;
            along[c] = bb;
        }
    });
    double ab = 0.0, bb = 0.0;
    for (std::size_t c = 0; c < chunks; ++c) {
        ab += across[c];
        bb += along[c];
    }
    const double numerator = static_cast<double>(static_cast<T>(ab));
    const double denominator =
        static_cast<double>(static_cast<T>(bb)) + static_cast<double>(LucyRichardsonContext<T>::epsilon);
    const T quotient = static_cast<T>(numerator / denominator);
    if (std::isnan(quotient)) return T(1);
    return std::clamp(quotient, T(0), T(1));
}

// u := max(u, 0) x and x := (x - u) * -1 with that new u, element by element
// in the order of the threshold, product, difference and negation.
template <typename T>
void applyCorrection(RawImage<T>& u, RawImage<T>& x) {
    if (u.getSize() != x.getSize() || !u.holdsPlane() || !x.holdsPlane())
        refuse("Incorrect parameters", "lucyRichardsonDeconvolution: correction and estimate must have one size", 0);
    T* c = u.data();
    T* e = x.data();
    platform::parallelFor(u.planeSize(), 8.0, platform::vectorized([=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) {
            const T updated = (c[i] < T(0) ? T(0) : c[i]) * e[i];
            e[i] = (e[i] - updated) * T(-1);
            c[i] = updated;
        }
    }));
}

// u := u / (1 + (-weight) R) with R the regularisation term of x, in one pass
// of rows on the library's threads: each element by the operations, and in
// the order, of the derivative filters (c x(next) + (-c) x, zero beyond the
// last row and column), their mapping to +-1 / levels, the regularisation
// step and the division.
template <typename T>
void regularize(RawImage<T>& u, const RawImage<T>& x, T weight, int levels) {
    if (u.getSize() != x.getSize() || !u.holdsPlane() || !x.holdsPlane())
        refuse("Incorrect parameters", "lucyRichardsonDeconvolution: correction and estimate must have one size", 0);
    const std::size_t w = x.width(), h = x.height();
    if (w == 0 || h == 0) return;
    const T up = static_cast<T>(1.0 / levels);
    const T down = static_cast<T>(-1.0 / levels);
    const T c = DerivativeOperators<T>::differenceTap();
    const T factor = -weight;
    const T* e = x.data();
    T* v = u.data();
    // The derivative of a row along x, or between two rows along y (`next`
    // null past the last row), mapped to its sign.
    const auto sign = [=](T d) { return d > T(0) ? up : (d < T(0) ? down : d); };
    platform::parallelFor(h, 30.0 * static_cast<double>(w), [=](std::size_t first, std::size_t last) {
        std::vector<T> gx(w), gy(w), gyAbove(w);
        const auto alongY = [&](std::size_t y, T* into) {
            const T* row = e + y * w;
            const T* next = y + 1 < h ? row + w : nullptr;
            for (std::size_t i = 0; i < w; ++i) into[i] = sign(c * (next ? next[i] : T(0)) + (-c) * row[i]);
        };
        for (std::size_t y = first; y < last; ++y) {
            const T* row = e + y * w;
            for (std::size_t i = 0; i < w; ++i) gx[i] = sign(c * (i + 1 < w ? row[i + 1] : T(0)) + (-c) * row[i]);
            alongY(y, gy.data());
            if (y > 0) alongY(y - 1, gyAbove.data());
            T* out = v + y * w;
            for (std::size_t i = 0; i < w; ++i) {
                T q = (gx[i] + gy[i]) * T(-1);
                if (i > 0) q = q + gx[i - 1];
                if (y > 0) q = q + gyAbove[i];
                q = q * c;
                const T term = (q * T(-1)) * factor + T(1);
                out[i] = out[i] / term;
            }
        }
    });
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

    // Every step makes planes of the image's size (and the saturated path byte
    // planes): they come back from the pool.
    const deconvolution::PoolSizes registered(deconvolution::registration<T>(imageSize),
                                              deconvolution::registration<unsigned char>(imageSize));
    LucyRichardsonContext<T> context(delegate, progress, *this, image);
    IDeconvolutionEngine<T>* steps = delegate->getDeconvolutionEngine();

    RawImage<T> x = delegate->getPatchEngine()->cloneSingleChannel(image);
    RawImage<T> previous(image.getSize(), T(0));
    RawImage<T> gPrevious(image.getSize(), T(0));
    T alpha = T(0);

    for (unsigned int i = 1; i <= iterations; ++i) {
        steps->momentumStep(previous, x, alpha);
        RawImage<T> u = context.lrIterate(x);
        if (weight > T(0)) regularize(u, x, weight, regularizationLevels);
        // The new estimate max(u, 0) x in u's pixels, and the update step g =
        // (x - that) times -1 in x's pixels, in one pass.
        applyCorrection(u, x);
        RawImage<T>& step = x;
        if (1 < i && i < iterations) alpha = momentumFactor(step, gPrevious);
        gPrevious = step;
        x = u;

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
