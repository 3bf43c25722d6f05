#include "Calculation/LucyRichardsonContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Calculation/CameraResponseCalculator.h"
#include "Calculation/EngineChecks.h"
#include "Calculation/IFilterEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IOlamatEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/TileGrid.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

// Work units (see platform::partsFor) of one element of a pass with an
// exponential and a logarithm, and of a pass of a few additions and products.
constexpr double responseElementWork = 200.0;
constexpr double simpleElementWork = 8.0;

// body(begin, end) over [0, n) in contiguous parts on the library's threads.
// Every element is computed alone, so the bits do not depend on the parts.
template <typename Body>
void elementwise(std::size_t n, double work, Body body) {
    platform::parallelFor(n, work, platform::vectorized(body));
}

template <typename T>
void requireSameSize(const RawImage<T>& a, const RawImage<T>& b, const char* operation) {
    if (a.getSize() != b.getSize() || !a.holdsPlane() || !b.holdsPlane())
        refuse("Incorrect parameters", std::string(operation) + ": images must have one size", 0);
}

// out[x] = the OR of in[x - R .. x + R] within [0, n).
template <std::size_t R>
void runOf(const unsigned char* __restrict in, unsigned char* __restrict out, std::size_t n) {
    const auto bounded = [&](std::size_t x) {
        unsigned char v = 0;
        for (std::size_t u = x >= R ? x - R : 0; u <= x + R && u < n; ++u) v |= in[u];
        out[x] = v;
    };
    if (n <= 2 * R) {
        for (std::size_t x = 0; x < n; ++x) bounded(x);
        return;
    }
    for (std::size_t x = 0; x < R; ++x) bounded(x);
#pragma omp simd
    for (std::size_t x = R; x < n - R; ++x) {
        unsigned char v = in[x - R];
#pragma GCC unroll 8
        for (std::size_t d = 1; d <= 2 * R; ++d) v |= in[x - R + d];
        out[x] = v;
    }
    for (std::size_t x = n - R; x < n; ++x) bounded(x);
}

inline void orInto(unsigned char* __restrict into, const unsigned char* __restrict from, std::size_t n) {
#pragma omp simd
    for (std::size_t x = 0; x < n; ++x) into[x] |= from[x];
}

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
      pieces(makePieces(delegate, blur)),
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
bool LucyRichardsonContext<T>::isStructuringElement(const RawImage<unsigned char>& element) {
    const RawImage<unsigned char> ours = structuringElement();
    return element.getSize() == ours.getSize() && element.getChannels() == 1 && element.holdsPlane() &&
           std::equal(ours.data(), ours.data() + ours.planeSize(), element.data());
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::dilatedSaturationMask(const RawImage<T>& estimate) {
    // The mask of the elements at or above the level (NaN: 0), dilated by the
    // structuring element: the union of the 5 x 5 square and the 7-long row and
    // column through its centre. Every row and column of the element is a
    // centred run, so the replicated border of the image engine's dilation
    // reaches nothing that the element does not reach inside the image: the
    // same 0/1 image, in two passes of rows on the library's threads.
    if (!estimate.holdsPlane())
        refuse("Incorrect parameters", "lrSaturationTerms: estimate holds fewer elements than its size", 0);
    const std::size_t w = estimate.width(), h = estimate.height();
    RawImage<T> result(estimate.getSize());
    if (w == 0 || h == 0) return result;
    // Byte planes of the image's size: they come back from the pool when the method registers the size.
    const RawImage<unsigned char> mask(estimate.getSize()), square(estimate.getSize());
    const T* e = estimate.data();
    unsigned char* s = mask.data();
    unsigned char* q = square.data();
    // Row runs of 5 around each element: the square's rows.
    platform::parallelFor(h, 8.0 * static_cast<double>(w), [=](std::size_t first, std::size_t last) {
        for (std::size_t y = first; y < last; ++y) {
            const T* row = e + y * w;
            unsigned char* sr = s + y * w;
#pragma omp simd
            for (std::size_t x = 0; x < w; ++x) sr[x] = row[x] >= saturationLevel ? 1 : 0;
            runOf<2>(sr, q + y * w, w);
        }
    });
    T* out = result.data();
    platform::parallelFor(h, 24.0 * static_cast<double>(w), [=](std::size_t first, std::size_t last) {
        std::vector<unsigned char> runs(w);
        unsigned char* any = runs.data();
        for (std::size_t y = first; y < last; ++y) {
            // The row of 7 through the centre, the square's other rows and the column's ends.
            runOf<3>(s + y * w, any, w);
            for (std::size_t d = 1; d <= 3; ++d) {
                const unsigned char* plane = d <= 2 ? q : s;
                if (y >= d) orInto(any, plane + (y - d) * w, w);
                if (y + d < h) orInto(any, plane + (y + d) * w, w);
            }
            orInto(any, q + y * w, w);
            T* o = out + y * w;
#pragma omp simd
            for (std::size_t x = 0; x < w; ++x) o[x] = any[x] != 0 ? T(1) : T(0);
        }
    });
    return result;
}

template <typename T>
SmartImage<T> LucyRichardsonContext<T>::lrCameraResponseStep(const SmartImage<T>& estimate) {
    // p = max(H x, 0); the response f(p) = p - ln(D) / s with D = 1 + exp(-s (1 - p))
    // is compared with the observation: r = (y / max(f(p), eps) - 1) / D. One
    // pass over the product, each element by the operations and in the order
    // of CameraResponseCalculator and the ratio's steps.
    RawImage<T> p = forward(blur, plainBlur, estimate.image());
    requireSameSize(p, observed, "lrCameraResponseStep");
    using Response = CameraResponseCalculator<T>;
    const T factor = static_cast<T>(-1.0 / static_cast<double>(Response::sharpness));
    const T* y = observed.data();
    T* v = p.data();
    // Below `negligible` = ln(2^-(digits + 1)) the exponential is at most half
    // the rounding step of T at 1 and far below it, so D rounds to 1, ln(D) to
    // 0 and f(p) to p: those elements (most of an image) skip both functions
    // and get the same bits.
    const T negligible = static_cast<T>(-(std::numeric_limits<T>::digits + 1) * std::log(2.0));
    elementwise(p.planeSize(), responseElementWork, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
        for (std::size_t i = begin; i < end; ++i) {
            const T q = v[i] < T(0) ? T(0) : v[i];
            const T exponent = (Response::one - q) * -Response::sharpness;
            T d = T(1), f = q;
            if (!(exponent < negligible)) {
                d = std::exp(exponent) + T(1);
                f = std::log(d) * factor + q;
            }
            f = f < epsilon ? epsilon : f;
            const T ratio = (T(1) / f) * y[i] + T(-1);
            v[i] = ratio / d;
        }
    });
    return SmartImage<T>(p);
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::unsaturatedResidual(const RawImage<T>& residual, const RawImage<T>& dilatedMask) {
    // b = min(support product of the mask, 1): 1 where a saturated pixel
    // reaches the observed pixel through a PSF support. r_u = (1 - b) r,
    // formed in the product's pixels.
    RawImage<T> unsaturated = supportReach(dilatedMask);
    if (unsaturated.isEmpty()) unsaturated = supportProduct(dilatedMask);
    requireSameSize(unsaturated, residual, "lrSplitCorrections");
    const T* r = residual.data();
    T* b = unsaturated.data();
    elementwise(unsaturated.planeSize(), simpleElementWork, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) {
            const T reached = b[i] > T(1) ? T(1) : b[i];
            b[i] = (T(1) - reached) * r[i];
        }
    });
    return unsaturated;
}

template <typename T>
typename LucyRichardsonContext<T>::SplitCorrections LucyRichardsonContext<T>::lrSplitCorrections(
    const RawImage<T>& estimate, const RawImage<T>& dilatedMask) {
    const SmartImage<T> residual = lrCameraResponseStep(SmartImage<T>(estimate));
    RawImage<T> full = transposedProduct(residual.image());
    addOne(full);
    return {full, unsaturatedResidual(residual.image(), dilatedMask)};
}

template <typename T>
typename LucyRichardsonContext<T>::SaturationTerms LucyRichardsonContext<T>::lrSaturationTerms(
    const RawImage<T>& estimate, const RawImage<unsigned char>& element) {
    RawImage<T> saturated;
    if (isStructuringElement(element)) {
        saturated = dilatedSaturationMask(estimate);
    } else {
        const RawImage<T> mask = delegate->getMaskEngine()->thresholdByValueCopy(estimate, saturationLevel, 4);
        // Dilated into a new image: the dilation then runs in bands on the library's threads.
        saturated = delegate->getImageEngine()->dilate(mask, element);
    }
    // The split corrections (lrSplitCorrections), with the full correction
    // formed last: only the blend mask's non-zero elements use it, so its
    // transposed product is formed only there (the blend is the same).
    const SmartImage<T> residual = lrCameraResponseStep(SmartImage<T>(estimate));
    RawImage<T> unsaturated = unsaturatedResidual(residual.image(), saturated);
    // The blur overwrites the mask, which is not needed any more.
    RawImage<T> blend = delegate->getFilterEngine()->gaussianFilter2DInPlace(saturated, blendKernelSize, blendSigma);
    RawImage<T> full = transposedProduct(residual.image(), &blend);
    addOne(full);
    return {full, unsaturated, blend};
}

template <typename T>
bool LucyRichardsonContext<T>::reachesSaturation(const RawImage<T>& estimate) {
    // The largest element is at or above the level exactly when some element
    // is (the maximum passes NaN over, and NaN is never at the level): a
    // vectorised test in parts on the library's threads, each part stopping
    // at its first block that holds one.
    const std::size_t n = estimate.planeSize();
    if (n == 0) return static_cast<double>(T(0)) >= static_cast<double>(saturationLevel);
    if (!estimate.holdsPlane())
        refuse("Incorrect parameters", "lrIterate: estimate holds fewer elements than its size", 0);
    constexpr std::size_t blockLength = 4096;
    const std::size_t blocks = (n + blockLength - 1) / blockLength;
    const T* e = estimate.data();
    std::atomic<bool> found{false};
    platform::parallelFor(blocks, 1.0 * blockLength, platform::vectorized([=, &found](std::size_t first, std::size_t last) DRAVIK_INLINE {
        for (std::size_t b = first; b < last && !found.load(std::memory_order_relaxed); ++b) {
            const std::size_t end = std::min(n, (b + 1) * blockLength);
            int hit = 0;
#pragma omp simd reduction(| : hit)
            for (std::size_t i = b * blockLength; i < end; ++i) hit |= e[i] >= saturationLevel ? 1 : 0;
            if (hit != 0) found.store(true, std::memory_order_relaxed);
        }
    }));
    return found.load();
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::supportReach(const RawImage<T>& mask) const {
    // For a 0/1 mask and a constant operator the support product is the count
    // of mask elements under the support indicator, p(q) = sum over m with
    // k(m) != 0 of S(q + o - m) (S zero beyond the image), so min(p, 1) is the
    // OR of shifted mask rows: exact, where the transform gives the count up
    // to rounding. Empty when that does not hold (the caller takes the product).
    if (!plainSupport || !mask.holdsPlane() || mask.getSize() != support.getImageSize()) return RawImage<T>();
    const RawImage<T>& indicator = support.getPsfArray().images.front();
    if (!indicator.holdsPlane()) return RawImage<T>();
    const std::size_t w = mask.width(), h = mask.height();
    const std::size_t words = (w + 63) / 64;
    std::vector<std::uint64_t> bits(words * h, 0);
    std::vector<unsigned char> rowUsed(h, 0);
    std::atomic<bool> binary{true};
    const T* m = mask.data();
    platform::parallelFor(h, 4.0 * static_cast<double>(w), [&](std::size_t first, std::size_t last) {
        for (std::size_t y = first; y < last; ++y) {
            std::uint64_t* row = bits.data() + y * words;
            bool used = false;
            for (std::size_t x = 0; x < w; ++x) {
                const T v = m[y * w + x];
                if (v == T(1)) {
                    row[x / 64] |= std::uint64_t(1) << (x % 64);
                    used = true;
                } else if (v != T(0)) {
                    binary.store(false, std::memory_order_relaxed);
                }
            }
            rowUsed[y] = used ? 1 : 0;
        }
    });
    if (!binary.load()) return RawImage<T>();

    // The column offsets s = o - mx of each indicator row my, and the row offset o - my.
    const GeneralSize<unsigned int> offset = support.shape2offset(support.getShape());
    const std::size_t kw = indicator.width(), kh = indicator.height();
    std::vector<std::vector<std::int64_t>> shifts(kh);
    double members = 0.0;
    for (std::size_t my = 0; my < kh; ++my)
        for (std::size_t mx = 0; mx < kw; ++mx)
            if (indicator.data()[my * kw + mx] != T(0)) {
                shifts[my].push_back(static_cast<std::int64_t>(offset.first) - static_cast<std::int64_t>(mx));
                members += 1.0;
            }
    RawImage<T> reach(mask.getSize());
    T* out = reach.data();
    platform::parallelFor(h, 2.0 * members * static_cast<double>(words) + 2.0 * static_cast<double>(w),
                          [&](std::size_t first, std::size_t last) {
        std::vector<std::uint64_t> acc(words);
        for (std::size_t y = first; y < last; ++y) {
            std::fill(acc.begin(), acc.end(), 0);
            for (std::size_t my = 0; my < kh; ++my) {
                const std::int64_t sy = static_cast<std::int64_t>(y) + offset.second - static_cast<std::int64_t>(my);
                if (sy < 0 || sy >= static_cast<std::int64_t>(h) || !rowUsed[static_cast<std::size_t>(sy)]) continue;
                const std::uint64_t* src = bits.data() + static_cast<std::size_t>(sy) * words;
                // Output bit X takes source bit X + s (0 beyond the row).
                for (const std::int64_t shift : shifts[my]) {
                    const std::int64_t wordShift = shift >= 0 ? shift / 64 : -((63 - shift) / 64);
                    const unsigned int bitShift = static_cast<unsigned int>(shift - wordShift * 64);
                    for (std::size_t i = 0; i < words; ++i) {
                        const std::int64_t lo = static_cast<std::int64_t>(i) + wordShift;
                        const std::uint64_t a = lo >= 0 && lo < static_cast<std::int64_t>(words) ? src[lo] : 0;
                        const std::uint64_t b =
                            lo + 1 >= 0 && lo + 1 < static_cast<std::int64_t>(words) ? src[lo + 1] : 0;
                        acc[i] |= bitShift == 0 ? a : (a >> bitShift) | (b << (64 - bitShift));
                    }
                }
            }
            T* o = out + y * w;
            for (std::size_t x = 0; x < w; ++x) o[x] = (acc[x / 64] >> (x % 64)) & 1u ? T(1) : T(0);
        }
    });
    return reach;
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::supportProduct(const RawImage<T>& mask) const {
    if (!plainSupport) return support.multiplyEngine(mask);
    // A tile of zeros adds nothing but zeros to the sum, so only the tiles
    // that hold a non-zero mask element are transformed (the same result).
    const OverlapAddMatrix<T>& plain = *plainSupport;
    const Windows<T>& tiles = plain.getWindows();
    const GeneralSize<unsigned int> grid = tiles.getPatchesCount(), side = tiles.getPatchSize(), n = mask.getSize();
    if (!mask.holdsPlane() || n != plain.getImageSize()) return plain.multiplyEngine(mask);
    RawImage<T> used(grid, T(0));
    const T* m = mask.data();
    T* flags = used.data();
    platform::parallelFor(grid.area(), static_cast<double>(side.area()), [=](std::size_t first, std::size_t last) {
        for (std::size_t cell = first; cell < last; ++cell) {
            const std::size_t x0 = (cell % grid.first) * side.first, y0 = (cell / grid.first) * side.second;
            const std::size_t x1 = std::min<std::size_t>(x0 + side.first, n.first);
            const std::size_t y1 = std::min<std::size_t>(y0 + side.second, n.second);
            bool any = false;
            for (std::size_t y = y0; y < y1 && !any; ++y)
                for (std::size_t x = x0; x < x1; ++x)
                    if (m[y * n.first + x] != T(0)) {
                        any = true;
                        break;
                    }
            flags[cell] = any ? T(1) : T(0);
        }
    });
    const unsigned int id = static_cast<std::uint32_t>(plain.getInstanceId()) ^ OverlapAddMatrix<T>::forwardTag;
    Windows<T>& cells = const_cast<Windows<T>&>(tiles);  // the engine only reads it
    return delegate->getOlamatEngine()->multiplyPatches(mask, plain.outputSize(), plain.outputOffset(),
                                                        plain.getPsfSize(), plain.getPsfArray(), cells, used, true, id);
}

template <typename T>
void LucyRichardsonContext<T>::addOne(RawImage<T>& image) {
    T* e = image.data();
    elementwise(image.planeSize(), simpleElementWork, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) e[i] = e[i] + T(1);
    });
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::lrIterate(const RawImage<T>& estimate) {
    const RawImage<unsigned char> element = structuringElement();
    if (reachesSaturation(estimate)) {
        const SaturationTerms terms = lrSaturationTerms(estimate, element);
        // c_u + M (c_full - c_u) with c_u = H^T r_u + 1, in the product's pixels.
        RawImage<T> blended = transposedProduct(terms.unsaturatedResidual);
        requireSameSize(blended, terms.fullCorrection, "lrIterate");
        requireSameSize(blended, terms.blendMask, "lrIterate");
        const T* full = terms.fullCorrection.data();
        const T* mask = terms.blendMask.data();
        T* e = blended.data();
        elementwise(blended.planeSize(), simpleElementWork, [=](std::size_t begin, std::size_t end) DRAVIK_INLINE {
#pragma omp simd
            for (std::size_t i = begin; i < end; ++i) {
                const T unsaturated = e[i] + T(1);
                e[i] = (full[i] - unsaturated) * mask[i] + unsaturated;
            }
        });
        return blended;
    }
    const SmartImage<T> residual = lrCameraResponseStep(SmartImage<T>(estimate));
    RawImage<T> correction = transposedProduct(residual.image());
    addOne(correction);
    return correction;
}

#define DRAVIK_INSTANTIATE(T) template class LucyRichardsonContext<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
