#include "Calculation/IPPImageEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/ISortEngine.h"
#include "Platform/Colour.h"
#include "Platform/Mirror.h"
#include "Platform/Morphology.h"
#include "Platform/Signal.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The YCbCr range tops of a host pixel type: 0.859 M + 16 s and 0.439 M + 128 s
// (M its largest value, s = 2^(bits - 8)) rounded to single precision, except
// at 8 bits, where they are the nominal 235 and 240.
template <typename P>
struct PixelRange;

template <>
struct PixelRange<unsigned char> {
    static constexpr float lumaScale = 235.0f;
    static constexpr float chromaScale = 240.0f;
};

template <>
struct PixelRange<unsigned short> {
    static constexpr float lumaScale = 60390.56640625f;
    static constexpr float chromaScale = 61537.86328125f;
};

template <>
struct PixelRange<unsigned int> {
    static constexpr float lumaScale = 3957812480.0f;
    static constexpr float chromaScale = 4032974336.0f;
};

// Team work units of one pixel of a colour conversion.
constexpr double colourPixelWork = 40.0;

// Grey weights: the double values, and their nearest floats in the float engine.
template <typename T>
struct GreyWeights {
    static constexpr T red = static_cast<T>(0.298936021293776);
    static constexpr T green = static_cast<T>(0.587043074451121);
    static constexpr T blue = static_cast<T>(0.114020904255103);
};

template <typename T>
inline T weightedGrey(const T* pixel) {
    const double r = static_cast<double>(GreyWeights<T>::red) * static_cast<double>(pixel[0]);
    const double g = static_cast<double>(GreyWeights<T>::green) * static_cast<double>(pixel[1]);
    const double b = static_cast<double>(GreyWeights<T>::blue) * static_cast<double>(pixel[2]);
    return static_cast<T>((r + g) + b);
}

// sRGB constants of IEC 61966-2-1 in the engine's precision.
template <typename T>
struct Srgb {
    static constexpr T encodeThreshold = static_cast<T>(0.0031308);
    static constexpr T decodeThreshold = static_cast<T>(0.04045);
    static constexpr T slope = static_cast<T>(12.92);
    static constexpr T gain = static_cast<T>(1.055);
    static constexpr T offset = static_cast<T>(0.055);
    static constexpr T encodeExponent = static_cast<T>(1.0 / 2.4);
    static constexpr T decodeExponent = static_cast<T>(2.4);
};

// Clamps to [0, 1]; a NaN stays NaN.
template <typename T>
inline T unitClamp(T x) {
    if (x < T(0)) return T(0);
    if (x > T(1)) return T(1);
    return x;
}

template <typename T>
inline T srgbEncode(T x) {
    using C = Srgb<T>;
    const T v = unitClamp(x);
    if (v <= C::encodeThreshold) return static_cast<T>(static_cast<double>(C::slope) * static_cast<double>(v));
    const T power = static_cast<T>(std::pow(static_cast<double>(v), static_cast<double>(C::encodeExponent)));
    return static_cast<T>(static_cast<double>(C::gain) * static_cast<double>(power) - static_cast<double>(C::offset));
}

template <typename T>
inline T srgbDecode(T x) {
    using C = Srgb<T>;
    const T v = unitClamp(x);
    if (v <= C::decodeThreshold) return static_cast<T>(static_cast<double>(v) / static_cast<double>(C::slope));
    const T base = static_cast<T>((static_cast<double>(v) + static_cast<double>(C::offset)) /
                                  static_cast<double>(C::gain));
    return static_cast<T>(std::pow(static_cast<double>(base), static_cast<double>(C::decodeExponent)));
}

// Team work units of one sRGB curve evaluation (a pow in double).
constexpr double srgbCost = 300.0;

// The decoding curve at the working values of every 16-bit sample
// j / 65535 (which include those of every 8-bit sample, k / 255 being
// 257 k / 65535), built once by srgbDecode itself. An element whose bits are
// those of such a value takes its result from the table, any other element is
// computed: the result is the same either way.
template <typename T>
class SrgbDecodeTable {
public:
    static const SrgbDecodeTable& instance() {
        static const SrgbDecodeTable table;
        return table;
    }

    T operator()(T x) const {
        // The nearest index of a table value (a NaN fails the range test).
        const T scaled = x * T(65535);
        if (scaled >= T(0) && scaled <= T(65535)) {
            const std::size_t j = static_cast<std::size_t>(scaled + T(0.5));
            const Entry& e = table[j];
            if (sameBits(e.key, x)) return e.value;
        }
        return computed(x);
    }

private:
    static constexpr std::size_t entries = 65536;

    SrgbDecodeTable() : table(entries) {
        for (std::size_t j = 0; j < entries; ++j) {
            table[j].key = static_cast<T>(static_cast<double>(j) / 65535.0);
            table[j].value = srgbDecode(table[j].key);
        }
    }

    static bool sameBits(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
    [[gnu::noinline]] static T computed(T x) { return srgbDecode(x); }

    // A value beside its key: one cache line holds both.
    struct Entry {
        T key;
        T value;
    };
    std::vector<Entry> table;
};

// Team work units of one table lookup of the decoding curve.
constexpr double srgbLookupCost = 8.0;

// p[k] = f(p[k]) for k < n, on the thread team for large images; `cost` is
// the work of one element in the team's units.
template <typename T, typename F>
void transformInPlace(T* p, std::size_t n, double cost, F f) {
    const auto apply = [&](std::size_t begin, std::size_t end) __attribute__((always_inline)) {
        for (std::size_t k = begin; k < end; ++k) p[k] = f(p[k]);
    };
    platform::parallelFor(n, cost, platform::vectorized(apply));
}

// A one-channel copy of the image's plane in precision D, rounded to nearest.
template <typename D, typename S>
RawImage<D> convertedPlane(const RawImage<S>& image, const char* operation) {
    requirePlane(image, operation);
    RawImage<D> result(image.getSize());
    // Cannot fail: the length is not negative and both blocks hold it.
    (void)platform::signal::convert(image.data(), result.data(), static_cast<std::ptrdiff_t>(image.planeSize()));
    return result;
}

// Dilates a one-channel single-precision image of `size` from src into dst
// (which may be src) with the mask anchored at its centre.
void dilateSingle(const float* src, float* dst, const Size& size, const RawImage<unsigned char>& mask) {
    const unsigned int maskWidth = mask.width();
    const unsigned int maskHeight = mask.height();
    const unsigned char* maskData = mask.data();
    const Size anchor(maskWidth / 2, maskHeight / 2);

    std::size_t stateBytes = 0;
    int status = platform::morphologyStateSize(size.first, maskData, maskWidth, maskHeight, &stateBytes);
    requirePlatformSuccess(
        status, "Calculation error",
        "MorphologyGetSize: Error occurred during computing size of the morphology state structure.");
    // A state that cannot be had is refused by the initialisation below.
    const platform::signal::WorkBuffer state(stateBytes);
    status = platform::morphologyInit(size.first, maskData, maskWidth, maskHeight, anchor.first, anchor.second,
                                      state.data());
    requirePlatformSuccess(status, "Calculation error",
                           "MorphologyInit: Error occurred during morphology state structure initialization");
    status = platform::dilateBorderReplicate(platform::densePlane(src, size.first, size.second),
                                             platform::densePlane(dst, size.first, size.second),
                                             platform::BorderReplicate, state.data());
    requirePlatformSuccess(status, "Calculation error", "DilateBorderReplicate: Error occurred during image dilation");
}

}  // namespace

// ---- channels -------------------------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::getChannel(const RawImage<T>& image, unsigned int k) {
    const unsigned int channels = image.getChannels();
    if (k >= channels) refuse("Incorrect parameters", "getChannel: Requested color channel was not found", k);
    RawImage<T> result(image.getSize());
    const T* src = image.data();
    T* dst = result.data();
    const unsigned int n = static_cast<unsigned int>(image.planeSize());
    platform::parallelFor(static_cast<std::size_t>(n), 4.0, [&](std::size_t begin, std::size_t end) {
        for (unsigned int i = static_cast<unsigned int>(begin); i < static_cast<unsigned int>(end); ++i)
            dst[i] = src[static_cast<std::size_t>(i) * channels + k];
    });
    return result;
}

template <typename T>
void IPPImageEngine<T>::setChannel(RawImage<T>& image, const RawImage<T>& channel, unsigned int k) {
    const unsigned int channels = image.getChannels();
    if (k >= channels) refuse("Incorrect parameters", "setChannel: Requested color channel was not found", k);
    // A channel image of the right size but without elements (no channels) is
    // refused with the size message: it cannot supply width x height values.
    if (image.getSize() != channel.getSize() || !channel.holdsPlane())
        refuse("Incorrect parameters", "setChannel: source image and channel must have the same size", 0);
    const T* src = channel.data();
    T* dst = image.data();
    const unsigned int n = static_cast<unsigned int>(image.planeSize());
    platform::parallelFor(static_cast<std::size_t>(n), 4.0, [&](std::size_t begin, std::size_t end) {
        for (unsigned int i = static_cast<unsigned int>(begin); i < static_cast<unsigned int>(end); ++i)
            dst[static_cast<std::size_t>(i) * channels + k] = src[i];
    });
}

// ---- YCbCr ------------------------------------------------------------------

namespace {

template <typename P>
RawImage<float> toYCbCr(const IntImage<P>& image, float& lumaScale, float& chromaScale) {
    if (image.getChannels() != 3)
        refuse("Incorrect parameters", "RGBToYCbCr: image must have 3 channels", image.getChannels());
    RawImage<float> result(image.getSize(), image.getChannels());
    const P* src = image.data();
    float* dst = result.data();
    const std::size_t n = static_cast<std::size_t>(image.width()) * image.height();
    platform::parallelFor(n, colourPixelWork, [&](std::size_t begin, std::size_t end) {
        platform::rgbToYCbCr(src + 3 * begin, dst + 3 * begin, end - begin);
    });
    lumaScale = PixelRange<P>::lumaScale;
    chromaScale = PixelRange<P>::chromaScale;
    return result;
}

template <typename P>
void fromYCbCr(const RawImage<float>& ycc, IntImage<P>& image) {
    if (ycc.getChannels() != 3)
        refuse("Incorrect parameters", "YCbCrToRGB: YCbCr image must have 3 channels", ycc.getChannels());
    if (image.getChannels() != 3)
        refuse("Incorrect parameters", "YCbCrToRGB: output image must have 3 channels", image.getChannels());
    if (image.getSize() != ycc.getSize())
        refuse("Incorrect parameters", "YCbCrToRGB: output image must have the size of the YCbCr image", 0);
    const float* src = ycc.data();
    P* dst = image.data();
    const std::size_t n = static_cast<std::size_t>(ycc.width()) * ycc.height();
    platform::parallelFor(n, colourPixelWork, [&](std::size_t begin, std::size_t end) {
        platform::yCbCrToRgb(src + 3 * begin, dst + 3 * begin, end - begin);
    });
}

}  // namespace

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned int>& image, float& lumaScale,
                                              float& chromaScale) {
    return toYCbCr(image, lumaScale, chromaScale);
}

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned short>& image, float& lumaScale,
                                              float& chromaScale) {
    return toYCbCr(image, lumaScale, chromaScale);
}

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned char>& image, float& lumaScale,
                                              float& chromaScale) {
    return toYCbCr(image, lumaScale, chromaScale);
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned int>& image) {
    fromYCbCr(ycc, image);
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned short>& image) {
    fromYCbCr(ycc, image);
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& ycc, IntImage<unsigned char>& image) {
    fromYCbCr(ycc, image);
}

// ---- grey and channel averages -----------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::toGrayscale(const RawImage<T>& image) {
    if (image.getChannels() != 3)
        refuse("Incorrect parameters", "toGrayscale: image must have 3 channels", image.getChannels());
    RawImage<T> result(image.getSize());
    const T* src = image.data();
    T* dst = result.data();
    const unsigned int n = static_cast<unsigned int>(image.planeSize());
    const auto convert = [&](std::size_t begin, std::size_t end) __attribute__((always_inline)) {
        for (unsigned int i = static_cast<unsigned int>(begin); i < static_cast<unsigned int>(end); ++i)
            dst[i] = weightedGrey(src + static_cast<std::size_t>(i) * 3);
    };
    platform::parallelFor(static_cast<std::size_t>(n), 12.0, platform::vectorized(convert));
    return result;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::averageChannels(const std::deque<RawImage<T>>& channels) {
    if (channels.size() == 1) {
        const RawImage<T>& only = channels.front();
        requirePlane(only, "averageChannels");
        return RawImage<T>(only.data(), only.getSize());
    }
    // Checked access: a list of neither one nor at least three images throws
    // the runtime's out-of-range error.
    const RawImage<T>& a = channels.at(0);
    const RawImage<T>& b = channels.at(1);
    const RawImage<T>& c = channels.at(2);
    const std::size_t n = a.planeSize();
    if (a.numberOfElements() < n || b.numberOfElements() < n || c.numberOfElements() < n)
        refuse("Incorrect parameters", "averageChannels: every image must hold the first image's pixel count", 0);
    RawImage<T> result(a.getSize());
    T* dst = result.data();
    platform::vec::add(static_cast<std::ptrdiff_t>(n), a.data(), b.data(), dst);
    platform::vec::add(static_cast<std::ptrdiff_t>(n), dst, c.data(), dst);
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(static_cast<double>(dst[i]) / 3.0);
    return result;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::averageInterleavedChannels(const RawImage<T>& image) {
    const unsigned int channels = image.getChannels();
    if (channels != 1 && channels != 3)
        refuse("Incorrect parameters", "averageInterleavedChannels: image must have 1 or 3 channels", channels);
    if (channels == 1) return RawImage<T>(image.data(), image.getSize());
    RawImage<T> result(image.getSize());
    T* dst = result.data();
    const T* src = image.data();
    const std::size_t n = image.planeSize();
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[3 * i] + src[3 * i + 1];
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) dst[i] = dst[i] + src[3 * i + 2];
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(static_cast<double>(dst[i]) / 3.0);
    return result;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::toGrayscaleClipped(const RawImage<T>& image) {
    if (image.getChannels() != 3)
        refuse("Incorrect parameters", "toGrayscaleClipped: image must have 3 channels", image.getChannels());
    RawImage<T> result(image.getSize());
    const T* src = image.data();
    T* dst = result.data();
    const std::size_t n = image.planeSize();
    for (std::size_t i = 0; i < n; ++i) {
        const T* pixel = src + 3 * i;
        const bool saturated = static_cast<double>(pixel[0]) >= 1.0 || static_cast<double>(pixel[1]) >= 1.0 ||
                               static_cast<double>(pixel[2]) >= 1.0;
        dst[i] = saturated ? T(1) : weightedGrey(pixel);
    }
    return result;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::toRGB(const RawImage<T>& image) {
    if (image.getChannels() != 1) refuse("Incorrect parameters", "toRGB: source image must be in grayscale", 0);
    RawImage<T> result(image.getSize(), 3u);
    const T* src = image.data();
    T* dst = result.data();
    const std::size_t n = image.planeSize();
    for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
    return result;
}

// ---- normalisation ------------------------------------------------------------

template <typename T>
BatchImage<T> IPPImageEngine<T>::normalizeBatchToUnitSum(const BatchImage<T>& batch) {
    std::vector<RawImage<T>> images;
    images.reserve(batch.images.size());
    for (const RawImage<T>& image : batch.images) images.push_back(this->normalizeToUnitSum(image));
    return BatchImage<T>(batch.size, std::move(images));
}

// Divides every image by the largest magnitude found over all of them (the
// magnitude of each image's element of largest absolute value). The new images
// are all made before any entry of the vector is replaced.
template <typename T>
void IPPImageEngine<T>::normalizeByMaxAbs(std::vector<RawImage<T>>& images) {
    if (images.empty()) return;
    ISortEngine<T>* sort = delegate->getSortEngine();
    IMathEngine<T>* math = delegate->getMathEngine();
    T largest = T(0);
    for (const RawImage<T>& image : images) {
        requirePlane(image, "normalizeByMaxAbs");
        if (image.planeSize() == 0) continue;
        const T magnitude = std::abs(sort->maxAbs(image));
        if (magnitude > largest) largest = magnitude;
    }
    if (largest == T(0)) refuse("Cannot divide by zero", "", 0);
    std::vector<RawImage<T>> divided;
    divided.reserve(images.size());
    for (const RawImage<T>& image : images) divided.push_back(math->divideByScalar(image, largest));
    for (std::size_t i = 0; i < images.size(); ++i) images[i] = divided[i];
}

template <typename T>
RawImage<T> IPPImageEngine<T>::normalizeToUnitSum(const RawImage<T>& image) {
    requirePlane(image, "normalizeToUnitSum");
    IMathEngine<T>* math = delegate->getMathEngine();
    const T sum = math->sum(image);
    if (static_cast<double>(sum) == 0.0) return delegate->getMiscEngine()->createFilled(image.getSize(), T(0));
    return math->divideByScalar(image, sum);
}

// ---- precision ------------------------------------------------------------------

template <typename T>
RawImage<float> IPPImageEngine<T>::toSinglePrecision(const RawImage<T>& image) {
    if constexpr (std::is_same_v<T, float>)
        return image;  // shares the block
    else
        return convertedPlane<float>(image, "toSinglePrecision");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::fromSinglePrecision(const RawImage<float>& image) {
    if constexpr (std::is_same_v<T, float>)
        return image;  // shares the block
    else
        return convertedPlane<double>(image, "fromSinglePrecision");
}

// ---- dilation -------------------------------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::dilate(const RawImage<T>& image, const RawImage<unsigned char>& mask) {
    requirePlane(image, "dilate");
    requirePlane(mask, "dilate", "mask");
    RawImage<float> out(image.getSize());
    const RawImage<float> src = this->toSinglePrecision(image);
    dilateSingle(src.data(), out.data(), src.getSize(), mask);
    return this->fromSinglePrecision(out);
}

template <typename T>
void IPPImageEngine<T>::dilate(RawImage<T>& image, const RawImage<unsigned char>& mask) {
    requirePlane(image, "dilate");
    requirePlane(mask, "dilate", "mask");
    RawImage<float> src = this->toSinglePrecision(image);
    dilateSingle(src.data(), src.data(), src.getSize(), mask);
    image = this->fromSinglePrecision(src);
}

// ---- sRGB curves ------------------------------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaCompress(RawImage<T>& image) {
    requirePlane(image, "gammaCompress");
    transformInPlace(image.data(), image.planeSize(), srgbCost, [](T x) { return srgbEncode(x); });
    return image;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaCompressAllElements(RawImage<T>& image) {
    transformInPlace(image.data(), image.numberOfElements(), srgbCost, [](T x) { return srgbEncode(x); });
    return image;
}

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaDecompress(RawImage<T>& image) {
    if (image.getChannels() != 3)
        refuse("Incorrect configuration parameters",
               "Gamma decompression is only supported for 3-component pixel data", 0);
    const SrgbDecodeTable<T>& decode = SrgbDecodeTable<T>::instance();
    transformInPlace(image.data(), image.planeSize() * 3, srgbLookupCost, [&decode](T x) { return decode(x); });
    return image;
}

// ---- quadrant fold -------------------------------------------------------------------

// Quadrant q (row-major over the 2 x 2 grid) and the mirror mode that puts the
// source's corner pixel at its element (0, 0).
namespace {
constexpr int quadrantMirror[4] = {-1, 1, 0, 2};
}

template <typename T>
BatchImage<T> IPPImageEngine<T>::fold(const RawImage<T>& image) {
    const Size size = image.getSize();
    if ((size.first & 1u) != 0 || (size.second & 1u) != 0) refuse("Fold", "Image has to be even sized", 0);
    requirePlane(image, "fold");
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    const Size half = size / 2;
    const Size origin[4] = {Size(0, 0), Size(half.first, 0), Size(0, half.second), half};
    std::vector<RawImage<T>> quadrants;
    quadrants.reserve(4);
    for (int q = 0; q < 4; ++q) {
        RawImage<T> cut(half);
        patch->copyRegionSingleChannel(cut, Size(0, 0), image, origin[q], half);
        quadrants.push_back(q == 0 ? cut : this->mirror(cut, quadrantMirror[q]));
    }
    return BatchImage<T>(Size(2, 2), std::move(quadrants));
}

template <typename T>
RawImage<T> IPPImageEngine<T>::unfold(const BatchImage<T>& batch) {
    if (batch.images.size() < 4)
        refuse("Incorrect parameters", "unfold: batch must hold four images",
               static_cast<unsigned int>(batch.images.size()));
    for (int q = 0; q < 4; ++q) requirePlane(batch.images[q], "unfold");
    IPatchEngine<T>* patch = delegate->getPatchEngine();
    const Size half = batch.images[0].getSize();
    RawImage<T> result(half * 2);
    const Size origin[4] = {Size(0, 0), Size(half.first, 0), Size(0, half.second), half};
    for (int q = 0; q < 4; ++q) {
        const RawImage<T> source = q == 0 ? batch.images[0] : this->mirror(batch.images[q], quadrantMirror[q]);
        patch->copyRegionSingleChannel(result, origin[q], source, Size(0, 0), half);
    }
    return result;
}

// ---- cube layouts --------------------------------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::Cubify(const BatchImage<T>& grid) {
    const unsigned int columns = grid.size.first;
    const unsigned int rows = grid.size.second;
    if (columns == 0 || rows == 0) refuse("Incorrect parameters", "Cubify: grid must not be empty", 0);
    requireBatchCells(grid, "Cubify", static_cast<unsigned int>(grid.images.size()));
    const std::size_t cells = static_cast<std::size_t>(columns) * rows;
    RawImage<T> result(grid.images[0].getSize(), static_cast<unsigned int>(cells));

    // Each column writes its own channels, columns shared by the thread team;
    // the first failure is rethrown once every started column has finished.
    const double perColumn = 2.0 * static_cast<double>(result.numberOfElements()) / columns;
    platform::parallelFor(columns, perColumn, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            for (unsigned int j = 0; j < rows; ++j) {
                const std::size_t image = static_cast<std::size_t>(columns) * j + i;
                const unsigned int channel = rows * static_cast<unsigned int>(i) + j;
                this->setChannel(result, grid.images[image], channel);
            }
        }
    });
    return result;
}

template <typename T>
BatchImage<T> IPPImageEngine<T>::UnCubify(const RawImage<T>& image, GeneralSize<unsigned int> arraySize) {
    const unsigned int columns = arraySize.first;
    const unsigned int rows = arraySize.second;
    const std::size_t cells = static_cast<std::size_t>(columns) * rows;
    if (cells != image.getChannels())
        refuse("Incorrect configuration parameters", "UnCubify: arraySize and source channels number should match",
               0);
    std::vector<RawImage<T>> images(cells);
    for (unsigned int i = 0; i < columns; ++i)
        for (unsigned int j = 0; j < rows; ++j)
            images[static_cast<std::size_t>(columns) * j + i] = this->getChannel(image, rows * i + j);
    return BatchImage<T>(arraySize, std::move(images));
}

template <typename T>
RawImage<T> IPPImageEngine<T>::maxChannels(const RawImage<T>& image) {
    const unsigned int channels = image.getChannels();
    requirePlane(image, "maxChannels");
    if (channels <= 1) return RawImage<T>(image.data(), image.getSize());
    RawImage<T> result(image.getSize());
    const T* src = image.data();
    T* dst = result.data();
    const std::size_t n = image.planeSize();
    for (std::size_t p = 0; p < n; ++p) {
        const T* pixel = src + p * channels;
        T held = pixel[0];
        for (unsigned int c = 1; c < channels; ++c)
            if (pixel[c] > held) held = pixel[c];
        dst[p] = held;
    }
    return result;
}

// ---- mirror ------------------------------------------------------------------------------

template <typename T>
RawImage<T> IPPImageEngine<T>::mirror(const RawImage<T>& image, int mode) {
    if (mode < 0 || mode > 2)
        refuse("Incorrect parameters", "mirror: mode must be 0, 1 or 2", static_cast<unsigned int>(mode));
    requirePlane(image, "mirror");
    const std::size_t width = image.width();
    const std::size_t height = image.height();
    RawImage<T> result(image.getSize());
    const T* src = image.data();
    T* dst = result.data();
    const std::size_t rowBytes = width * sizeof(T);

    if (mode == 0) {
        for (std::size_t r = 0; r < height; ++r)
            if (rowBytes != 0) std::memcpy(dst + r * width, src + (height - 1 - r) * width, rowBytes);
        return result;
    }
    for (std::size_t r = 0; r < height; ++r) {
        const int status = platform::flip(src + r * width, dst + r * width, width);
        requirePlatformSuccess(status, "Calculation error", "mirror: Error occurred during Mirror operation");
    }
    if (mode == 2)
        for (std::size_t r = 0; r < height / 2; ++r)
            std::swap_ranges(dst + r * width, dst + (r + 1) * width, dst + (height - 1 - r) * width);
    return result;
}

#define DRAVIK_INSTANTIATE(T) template class IPPImageEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
