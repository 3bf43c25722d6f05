/*
 * Filters images by convolution and builds smoothing, derivatives and edge weights on top of it.
 * The 2-D paths make or receive a small kernel and go through gaussianFilter or
 * gaussianFilterInPlace to convolve2D, which has the resize engine pad the image with zeros before
 * the platform filter runs; row and column filters do the same along one axis in filterAlong. The
 * separable Gaussian and the bilateral filter call the platform directly, while the shock filters
 * and the denoising are forwarded to classes of their own. The helper engines are asked from the
 * delegate at each use.
 */
#include "Calculation/IPPFilterEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/PlatformPlane.h"
#include "Platform/Bilateral.h"
#include "Platform/Filters.h"
#include "Platform/PlatformStatus.h"
#include "Platform/Signal.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// Sobel kernels scaled by 1/8, row by row.
template <typename T>
constexpr T sobelX[9] = {T(0.125), T(0), T(-0.125), T(0.25), T(0), T(-0.25), T(0.125), T(0), T(-0.125)};
// The taps of one sign add up to 0.5 and lie two pixels from those of the other sign, so a ramp
// rising by 1 per pixel gives a response of magnitude 2 * 0.5 = 1: the result is in intensity per
// pixel.
template <typename T>
constexpr T sobelY[9] = {T(0.125), T(0.25), T(0.125), T(0), T(0), T(0), T(-0.125), T(-0.25), T(-0.125)};

// Five-tap smoothing and derivative filters of derivativeFilter.
template <typename T>
constexpr T smoothingTaps[5] = {T(0.037659), T(0.249153), T(0.426375), T(0.249153), T(0.037659)};
// The derivative taps are antisymmetric and cancel to 0, so flat areas give no response; the
// smoothing taps add up to 0.999999, so they keep the level.
template <typename T>
constexpr T derivativeTaps[5] = {T(-0.109604), T(-0.276691), T(0), T(0.276691), T(0.109604)};

inline platform::FilterSize regionOf(const Size& size) {
    return {static_cast<int>(size.first), static_cast<int>(size.second)};
}

// The 2-D convolution of `src` with `kernel` written to `dst` (src's size, one
// element per pixel): pads a zero-extended copy, then runs the platform filter
// from it, so `dst` may be the source's own block.
template <typename T>
void convolve2D(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& src, const RawImage<T>& kernel, T* dst) {
    const Size kernelSize = kernel.getSize();
    const Size margin = kernelSize - 1u;  // refuses a kernel with a zero dimension
    // The padding holds margin - anchor zeros before the image and anchor zeros after it. Five
    // taps give margin 4, anchor 2 and offset 2; four taps give margin 3, anchor 1 and offset 2,
    // so an even kernel is padded unevenly.
    const Size anchor((kernelSize.first - 1) / 2, (kernelSize.second - 1) / 2);
    const Size offset = margin - anchor;
    const RawImage<T> padded = delegate->getResizeEngine()->padImage(src, src.getSize() + margin, offset);

    const platform::FilterSize taps = regionOf(kernelSize);
    const platform::FilterPoint point{static_cast<int>(anchor.first), static_cast<int>(anchor.second)};
    // The plane starts at the first image pixel inside the padded copy, so the filter's reads
    // beyond the image's edges land on the zeros around it.
    const platform::Plane<const T> source = planeAt(padded, offset, src.getSize());
    const platform::Plane<T> target = platform::densePlane(dst, src.width(), src.height());

    platform::StatusCode status = platform::StsNoErr;
    if constexpr (std::is_same_v<T, float>) {
        status = platform::filter2D(source, target, kernel.data(), taps, point);
    } else {
        // The platform call of this precision needs a work buffer from the caller. Its size may be
        // used only after the query's status has been checked.
        int bufferSize = 0;
        status = platform::filter2DGetBufferSize(taps, static_cast<int>(src.width()), &bufferSize);
        requirePlatformSuccess(status, "Calculation error",
                               "gaussianFilter: Error occurred during FilterGetBufSize() operation");
        const platform::signal::WorkBuffer buffer(static_cast<std::size_t>(bufferSize));
        if (!buffer) detail::failAllocation();
        status = platform::filter2D(source, target, kernel.data(), taps, point, buffer.data());
    }
    requirePlatformSuccess(status, "Calculation error", "gaussianFilter: Error occurred during ippiFilter() operation");
}

// One-dimensional normalised Gaussian of n taps, computed in double and rounded
// once: its outer product with itself is the 2-D kernel of gaussianKernel up
// to rounding. A sigma whose variance term is 0 gives the unit impulse.
template <typename T>
void gaussianTaps(unsigned int n, T sigma, T* taps) {
    const double s = static_cast<double>(sigma);
    // This is twice the squared sigma, so the sign of sigma does not matter. With n = 3 and sigma
    // = 1 it is 2, the raw weights are 0.6065, 1 and 0.6065, and division by their sum 2.2131
    // gives 0.2741, 0.4519 and 0.2741.
    const double denominator = (s + s) * s;
    const long long c = (static_cast<long long>(n) - 1) / 2;
    // Also reached when the square of a tiny sigma underflows. Without this branch the centre tap
    // would be 0 / 0, and the NaN would spread to all taps through the sum.
    if (denominator == 0.0) {
        for (unsigned int i = 0; i < n; ++i) taps[i] = T(0);
        taps[c] = T(1);
        return;
    }
    double sum = 0.0;
    for (unsigned int i = 0; i < n; ++i) {
        const double d = static_cast<double>((static_cast<long long>(i) - c) * (static_cast<long long>(i) - c));
        sum += std::exp(-d / denominator);
    }
    for (unsigned int i = 0; i < n; ++i) {
        const double d = static_cast<double>((static_cast<long long>(i) - c) * (static_cast<long long>(i) - c));
        taps[i] = static_cast<T>(std::exp(-d / denominator) / sum);
    }
}

[[noreturn]] void refuseGaussianSize(unsigned int kernelSize) {
    refuse("kernelSize must be odd and greater than or equal to 3.", "", kernelSize);
}

// The convolution of `src` with the `taps` taps of a one-row or one-column
// kernel along `axis` (Size(1, 0) for rows, Size(0, 1) for columns): a copy
// of src zero-extended along the axis, then the platform filter `filter`
// from it. Its failure, and an empty kernel, throw `failure`.
template <typename T, typename Filter>
RawImage<T> filterAlong(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& src, const RawImage<T>& kernel,
                        unsigned int taps, const Size& axis, const char* failure, Filter filter) {
    platform::StatusCode status = platform::StsNoErr;
    if (taps == 0) {
        // No padding can be laid out for an empty kernel; the platform filter refuses it.
        RawImage<T> result(src.getSize());
        status = filter(planeOf(src), planeOf(result), kernel.data(), 0, 0);
        // Should the platform filter report success for zero taps, a size error is put in its
        // place, so the thrown code always names a failure.
        refuse("Calculation error", failure,
               platform::statusCode(status == platform::StsNoErr ? platform::StsSizeErr : status));
    }
    // Five taps give anchor 2 and 2 zeros before the image. For an even count the split is the
    // reverse of convolve2D's: four taps give anchor 2 and 1 zero before, where convolve2D has
    // anchor 1 and 2 zeros before. Moving an even kernel from one path to the other therefore
    // shifts the result by a pixel.
    const unsigned int anchor = taps / 2;
    const unsigned int before = taps - 1 - anchor;
    // The axis acts as a 0 or 1 factor, so offset and padding grow in the filtered direction only.
    const Size offset(axis.first * before, axis.second * before);
    const Size paddedSize(src.width() + axis.first * (taps - 1), src.height() + axis.second * (taps - 1));
    const RawImage<T> padded = delegate->getResizeEngine()->padImage(src, paddedSize, offset);
    RawImage<T> result(src.getSize());
    status = filter(planeAt(padded, offset, src.getSize()), planeOf(result), kernel.data(), static_cast<int>(taps),
                    static_cast<int>(anchor));
    requirePlatformSuccess(status, "Calculation error", failure);
    return result;
}

}  // namespace

template <typename T>
RawImage<T> IPPFilterEngine<T>::rowFilter(const RawImage<T>& src, const RawImage<T>& kernel) {
    // filterAlong reads the kernel as a single run of width taps, so further rows would never be
    // used.
    if (kernel.height() != 1) refuse("Invalid parameters", "rowFilter: kernel must have only one row", 0);
    return filterAlong(delegate, src, kernel, kernel.width(), Size(1, 0),
                       "rowFilter: Error occurred during row filter operation",
                       [](auto... arguments) { return platform::filterRow<T>(arguments...); });
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::columnFilter(const RawImage<T>& src, const RawImage<T>& kernel) {
    if (kernel.width() != 1) refuse("Invalid parameters", "columnFilter: kernel must have only one column", 0);
    return filterAlong(delegate, src, kernel, kernel.height(), Size(0, 1),
                       "columnFilter: Error occurred during column filter operation",
                       [](auto... arguments) { return platform::filterColumn<T>(arguments...); });
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::lowpassFilter(const RawImage<T>& src, const GeneralSize<unsigned int>& kernelSize) {
    if (kernelSize > src.getSize())
        refuse("Invalid parameters", "lowpassFilter: kernel must be smaller than image", 0);
    // The ones are not divided by their number, so each result is a sum and not a mean: a 3 x 3
    // kernel over a constant 2 gives 18 inside the image and 8 at a corner, where only four pixels
    // count.
    const RawImage<T> kernel(kernelSize, T(1));
    return gaussianFilter(src, kernel);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::sobelEdgeWeights(const RawImage<T>& src, T edgeThreshold) {
    IMathEngine<T>* math = delegate->getMathEngine();
    const RawImage<T> kernelX(sobelX<T>, Size(3, 3));
    const RawImage<T> kernelY(sobelY<T>, Size(3, 3));

    RawImage<T> gx = gaussianFilter(src, kernelX);
    // The zeros around the image look like a strong edge along its rim, so the rim takes the
    // values of its inner neighbours before squaring. This step also refuses images with a side of
    // 2 or less.
    replicateBorderInplace(gx);
    RawImage<T> gx2 = math->multiply(std::as_const(gx), std::as_const(gx));
    gx.clear();

    RawImage<T> gy = gaussianFilter(src, kernelY);
    replicateBorderInplace(gy);
    RawImage<T> gy2 = math->multiply(std::as_const(gy), std::as_const(gy));
    gy.clear();

    RawImage<T> m = math->add(std::as_const(gx2), std::as_const(gy2));
    gx2.clear();
    gy2.clear();

    T level;
    // m holds squared gradient magnitudes, so a given threshold is squared as well, which spares a
    // root per pixel: 0.5 becomes 0.25. Zero selects an automatic level of four times the mean of
    // m; a sum of 50 over 100 pixels gives 2. The count cannot be 0 here, because the border step
    // has already refused such images.
    if (edgeThreshold == T(0)) {
        const T scaledSum = T(4) * math->sum(m);
        const T count = static_cast<T>(m.numberOfElements());
        level = static_cast<T>(static_cast<double>(scaledSum) / static_cast<double>(count));
    } else {
        level = edgeThreshold * edgeThreshold;
    }

    IMaskEngine<T>* mask = delegate->getMaskEngine();
    RawImage<T> t(src.getSize());
    // The order matters: the second call takes up the result of the first with m and t in swapped
    // roles, and m is what the caller receives.
    mask->threshold(m, t, level, 0, T(1));
    mask->threshold(t, m, T(1), 1, T(0));
    return m;
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter2D(const RawImage<T>& src, unsigned int kernelSize, T sigma) {
    // Tested ahead of gaussianKernel, which refuses the same sizes with other messages and with
    // code 0 instead of the size.
    if (kernelSize % 2 == 0 || kernelSize < 3) refuseGaussianSize(kernelSize);
    const RawImage<T> kernel = gaussianKernel(kernelSize, sigma);
    return gaussianFilter(src, kernel);
}

// The Gaussian kernel is the outer product of a one-dimensional Gaussian with
// itself, so the in-place form filters rows, then columns: n + n instead of
// n * n multiply-adds per pixel, with the results of the 2-D kernel up to
// rounding. The separable platform filter counts the pixels outside the image
// as 0 and works in place on the source's own block, so no padded copy is made.
template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter2DInPlace(RawImage<T>& src, unsigned int kernelSize, T sigma) {
    if (kernelSize % 2 == 0 || kernelSize < 3) refuseGaussianSize(kernelSize);
    // An image without pixels goes to the 2-D core, whose padding refuses it.
    if (src.isEmpty()) return gaussianFilterInPlace(src, gaussianKernel(kernelSize, sigma));
    // The separable filter reads and writes width x height elements in place.
    requirePlane(src, "gaussianFilter2DInPlace", "image", "Invalid parameters");
    const RawImage<T> taps(Size(kernelSize, 1));
    gaussianTaps(kernelSize, sigma, taps.data());

    const int n = static_cast<int>(kernelSize);
    const int c = (n - 1) / 2;
    const platform::Plane<T> plane = planeOf(src);
    // Source and target are the same plane and one set of taps serves both axes, with c as the
    // anchor: 2 for five taps.
    const platform::StatusCode status =
        platform::filterSeparable(plane, plane, taps.data(), n, c, taps.data(), n, c);
    requirePlatformSuccess(status, "Calculation error", "gaussianFilter: Error occurred during ippiFilter() operation");
    return src;
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::derivativeFilter(const RawImage<T>& src, int direction) {
    RawImage<T> kernel(Size(5, 5));
    T* k = kernel.data();
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            // Direction 3 differentiates down the columns and smooths along the rows; every other
            // value does the opposite, and none is refused. For direction 3 the element at j = 0,
            // i = 2 is 0.426375 * -0.109604, about -0.0467. The rim is not replaced afterwards, so
            // it keeps the response to the zeros outside the image.
            const T a = direction == 3 ? smoothingTaps<T>[i] : derivativeTaps<T>[i];
            const T b = direction == 3 ? derivativeTaps<T>[j] : smoothingTaps<T>[j];
            k[j * 5 + i] = static_cast<T>(static_cast<double>(a) * static_cast<double>(b) * 1.0);
        }
    }
    return gaussianFilter(src, kernel);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::bilateralFilter(const RawImage<T>& src, int radius, T spatialSigma, T rangeSigma) {
    if (radius < 0)
        refuse("Invalid parameters", "bilateralFilter: radius must not be negative",
               static_cast<unsigned int>(radius));
    requirePlane(src, "bilateralFilter", "image", "Invalid parameters");
    RawImage<T> result(src.getSize());
    // An image without pixels is answered here and never reaches the platform filter.
    if (src.width() == 0 || src.height() == 0) return result;
    const platform::StatusCode status =
        platform::bilateralFilter(src.data(), result.data(), static_cast<int>(src.width()),
                                  static_cast<int>(src.height()), radius, spatialSigma, rangeSigma);
    // Must come before the general check, which would report exhausted memory as a calculation
    // error.
    if (status == platform::StsMemAllocErr) detail::failAllocation();
    requirePlatformSuccess(status, "Calculation error", "bilateralFilter: Error occurred during bilateral filtering");
    return result;
}

// Takes any kernel, not just Gaussian ones: the box, Sobel and derivative kernels all pass through
// here, so a platform failure in any of them carries a gaussianFilter message. The source is left
// unchanged.
template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilter(const RawImage<T>& src, const RawImage<T>& kernel) {
    RawImage<T> result(src.getSize());
    convolve2D(delegate, src, kernel, result.data());
    return result;
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianFilterInPlace(RawImage<T>& src, const RawImage<T>& kernel) {
    // The padded copy is complete before the first write, so a refusal during padding leaves src
    // as it was.
    convolve2D(delegate, src, kernel, src.data());
    return src;
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::gaussianKernel(unsigned int kernelSize, T sigma) {
    if (kernelSize % 2 == 0) refuse("kernelSize must be odd.", "", 0);
    if (kernelSize < 3) refuse("kernelSize must be greater than or equal to 3.", "", 0);
    const unsigned int n = kernelSize;
    RawImage<T> kernel(Size(n, n));
    T* k = kernel.data();
    // Widened before multiplying, since n * n no longer fits 32 bits from n = 65537 on.
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const long long c = (static_cast<long long>(n) - 1) / 2;
    const double s = static_cast<double>(sigma);
    const double denominator = (s + s) * s;
    if (denominator == 0.0) {
        // The limit of ever smaller sigmas: all weight on the centre.
        for (std::size_t e = 0; e < count; ++e) k[e] = T(0);
        k[static_cast<std::size_t>(c) * n + c] = T(1);
        return kernel;
    }
    // Each weight and the running sum are rounded to T at every step, unlike in gaussianTaps, so
    // the two agree only up to rounding. With n = 3 and sigma = 1 the raw weights are 0.3679 at
    // the corners, 0.6065 at the sides and 1 in the centre, with sum 4.8976.
    T sum = 0;
    for (unsigned int y = 0; y < n; ++y) {
        for (unsigned int x = 0; x < n; ++x) {
            const long long dx = static_cast<long long>(x) - c;
            const long long dy = static_cast<long long>(y) - c;
            const T negated = static_cast<T>(-(dx * dx + dy * dy));
            const T e = static_cast<T>(static_cast<double>(negated) / denominator);
            const T w = static_cast<T>(std::exp(static_cast<double>(e)));
            k[static_cast<std::size_t>(y) * n + x] = w;
            sum = static_cast<T>(static_cast<double>(sum) + static_cast<double>(w));
        }
    }
    // Makes the weights add up to 1 up to rounding, so flat areas keep their level; the example
    // above ends at 0.0751, 0.1238 and 0.2042. For a finite sigma the sum is at least 1, because
    // the centre adds exp(0).
    for (std::size_t e = 0; e < count; ++e) k[e] = static_cast<T>(static_cast<double>(k[e]) / static_cast<double>(sum));
    return kernel;
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::replicateBorderInplace(RawImage<T>& image) {
    const unsigned int w = image.width();
    const unsigned int h = image.height();
    // With a side of 2 both lines are border, and there is no inner line to copy from.
    if (w <= 2 || h <= 2) refuse("replicateBorderInplace", "Image should be larger then 2x2", 0);
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    // Rows come first and the columns then run over the full height, which settles the corners:
    // pixel (1, 0) receives the value of (1, 1), and the column copy carries it on to (0, 0).
    // Copying columns of height h - 2 would leave the corners with values from the old outer
    // columns.
    patch->insertRow(image, patch->selectRows(image, 1u, 1), 0);
    patch->insertRow(image, patch->selectRows(image, h - 2, 1), h - 1);
    patch->copyRegionSingleChannel(image, Size(0, 0), image, Size(1, 0), Size(1, h));
    patch->copyRegionSingleChannel(image, Size(w - 1, 0), image, Size(w - 2, 0), Size(1, h));
    return image;
}

// ---- shock filters and non-local means ----

#include "Calculation/IImageEngine.h"
#include "Calculation/NonLocalMeans.h"
#include "Calculation/ShockFilter.h"

template <typename T>
RawImage<T> IPPFilterEngine<T>::shock(RawImage<T>& src, int iterations, double step, int scale, int method,
                                      const GeneralSize<unsigned int>& patch) {
    return ShockFilter<T>::shock(src, iterations, step, scale, method, patch);
}

template <typename T>
std::deque<RawImage<T>> IPPFilterEngine<T>::shock(std::deque<RawImage<T>>& images, int iterations, double step,
                                                  int scale, int method, const GeneralSize<unsigned int>& patch) {
    return ShockFilter<T>::shock(images, iterations, step, scale, method, patch);
}

template <typename T>
RawImage<T> IPPFilterEngine<T>::shockMultiElement(RawImage<T>& image, int iterations, double step, int scale,
                                                  int method, const GeneralSize<unsigned int>& patch) {
    // Only this form needs an image engine, and it takes the one the delegate holds at the time of
    // the call.
    return ShockFilter<T>::shockMultiElement(image, iterations, step, scale, method, patch,
                                             *delegate->getImageEngine());
}

template <typename T>
RawImage<float> IPPFilterEngine<T>::denoising(const RawImage<float>& src, int radius, float intensity, float luma,
                                              float lumaScale, float chroma, float chromaScale) {
    // Images are float in both precisions; T only selects which NonLocalMeans class does the work.
    return NonLocalMeans<T>::denoise(src, radius, intensity, luma, lumaScale, chroma, chromaScale);
}

// ---- end of shock filters and non-local means ----

#define DRAVIK_INSTANTIATE(T) template class IPPFilterEngine<T>;
// The method bodies exist only in this source file, so each precision that other code links
// against has to be instantiated here.
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
