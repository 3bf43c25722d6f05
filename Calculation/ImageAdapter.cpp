/*
 * Converts samples between integer host images and floating-point working images, and moves
 * channels and rectangles between host images. The conversions share one shape: the result is
 * allocated uncleared, then parallelFor splits the flat sample index into ranges whose writes do
 * not depend on one another. toWorking holds the division for both toRawImage and getChannel, and
 * copyRows does the row moves for both cutImage and copyRegion. Where a method checks its
 * arguments it does so first and relies on refuse not returning, since the copying code tests
 * nothing again.
 */
#include "Calculation/ImageAdapter.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "Calculation/EngineChecks.h"
#include "Platform/Threads.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

template <typename P>
constexpr unsigned int bitsOf() {
    return static_cast<unsigned int>(sizeof(P) * 8);
}

// Largest sample of P as held for the division: exact in double; in single
// precision 2^32 - 1 becomes 2^32.
template <typename T, typename P>
constexpr T sampleRange() {
    return static_cast<T>(static_cast<double>(std::numeric_limits<P>::max()));
}

template <typename T, typename P>
inline T toWorking(P sample) {
    // For float and 32-bit samples the top sample becomes 4294967295 / 4294967296, which rounds to
    // exactly 1 in single precision, so full scale still maps to 1.
    return static_cast<T>(static_cast<double>(sample) / static_cast<double>(sampleRange<T, P>()));
}

// Piecewise sRGB decoding: a linear foot up to 0.04045 and a power curve above it. For example
// 0.04 gives 0.04 / 12.92 = 0.0031, and 0.5 gives (0.555 / 1.055)^2.4 = 0.214.
template <typename T>
inline T decodeSRGBSample(T v) {
    if (v < T(0)) return T(0);
    if (v > T(1)) return T(1);
    if (v <= T(0.04045)) return v / T(12.92);
    return std::pow((v + T(0.055)) / T(1.055), T(2.4));
}

}  // namespace

template <typename T, typename P>
RawImage<T> ImageAdapter<T, P>::toRawImage(const IntImage<P>& image) const {
    RawImage<T> result(image.getSize(), image.getChannels(), false);
    const P* source = image.data();
    T* target = result.data();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(result.numberOfElements());
    platform::parallelFor(static_cast<std::size_t>(n), 4.0, [&](std::size_t begin, std::size_t end) {
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(begin); i < static_cast<std::ptrdiff_t>(end); ++i)
            target[i] = toWorking<T, P>(source[i]);
    });
    return result;
}

template <typename T, typename P>
RawImage<T> ImageAdapter<T, P>::getChannel(const IntImage<P>& image, unsigned int channel, bool decodeSRGB) const {
    // The index test comes before the layout test, so channel 1 of a one-channel image is reported
    // as not found with code 1, while channel 3 of a four-channel image passes here and is refused
    // below with code 4.
    if (channel >= image.getChannels())
        refuse("Incorrect parameters", "getChannel: Requested color channel was not found", channel);
    if (image.getChannels() != 3)
        refuse("Incorrect parameters", "getChannel: host image must have three channels", image.getChannels());
    RawImage<T> result(image.getSize(), 1u, false);
    // Samples are interleaved, so the pointer starts at the wanted channel and the loop steps by
    // three: channel 2 of pixel 4 is sample 3 * 4 + 2 = 14.
    const P* source = image.data() + channel;
    T* target = result.data();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(result.planeSize());
    platform::parallelFor(static_cast<std::size_t>(n), 8.0, [&](std::size_t begin, std::size_t end) {
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(begin); i < static_cast<std::ptrdiff_t>(end); ++i) {
            const T v = toWorking<T, P>(source[3 * i]);
            target[i] = decodeSRGB ? decodeSRGBSample(v) : v;
        }
    });
    return result;
}

template <typename T, typename P>
IntImage<P> ImageAdapter<T, P>::toIntImage(const RawImage<T>& image, const T& scale) const {
    IntImage<P> result(image.getSize(), image.getChannels(), bitsOf<P>(), false);
    const T* source = image.data();
    P* target = result.data();
    const double s = static_cast<double>(scale);
    constexpr double top = static_cast<double>(std::numeric_limits<P>::max());
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(result.numberOfElements());
    platform::parallelFor(static_cast<std::size_t>(n), 10.0, [&](std::size_t begin, std::size_t end) {
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(begin); i < static_cast<std::ptrdiff_t>(end); ++i) {
            // The cast below drops the fraction: 0.5 with scale 255 gives 127.5 and is stored as
            // 127.
            double y = static_cast<double>(source[i]) * s;
            y = y < top ? y : top;  // a NaN product compares false and gives the top
            // The lower clamp has to follow the upper one. Run first, it would turn a NaN into 0
            // instead of the top value.
            y = y > 0.0 ? y : 0.0;
            // Converting a double outside the range of P is undefined behaviour; after both clamps
            // y lies in [0, top], and top is exact in double for 8, 16 and 32 bits.
            target[i] = static_cast<P>(y);
        }
    });
    return result;
}

template <typename T, typename P>
void ImageAdapter<T, P>::setChannel(IntImage<P>& destination, const IntImage<P>& source, unsigned int channel) const {
    if (channel >= destination.getChannels())
        refuse("Incorrect parameters", "setChannel: Requested color channel was not found", channel);
    if (destination.getChannels() != 3)
        refuse("Incorrect parameters", "setChannel: destination must have three channels",
               destination.getChannels());
    if (source.getChannels() != 1)
        refuse("Incorrect parameters", "setChannel: source must have one channel", source.getChannels());
    if (destination.getSize().first != source.getSize().first || destination.getSize().second != source.getSize().second)
        refuse("Incorrect parameters", "setChannel: source image and channel must have the same size", 0);
    const P* from = source.data();
    P* to = destination.data() + channel;
    // The width is widened before the multiplication, so the pixel count is formed in std::size_t
    // and not in 32 bits.
    const std::ptrdiff_t n =
        static_cast<std::ptrdiff_t>(static_cast<std::size_t>(source.width()) * source.height());
    // Writes every third sample only, so the other two channels of the destination keep their
    // values.
    platform::parallelFor(static_cast<std::size_t>(n), 4.0, [&](std::size_t begin, std::size_t end) {
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(begin); i < static_cast<std::ptrdiff_t>(end); ++i)
            to[3 * i] = from[i];
    });
}

namespace {
// Copies `rows` rows of `rowSamples` samples between two row-major blocks.
template <typename P>
void copyRows(P* to, std::size_t toStride, const P* from, std::size_t fromStride, std::size_t rowSamples,
              unsigned int rows) {
    // Strides count samples, not bytes; only the length given to memcpy is in bytes. memcpy also
    // requires that source and target rows do not overlap.
    for (unsigned int r = 0; r < rows; ++r)
        std::memcpy(to + r * toStride, from + r * fromStride, rowSamples * sizeof(P));
}
}  // namespace

template <typename T, typename P>
IntImage<P> ImageAdapter<T, P>::cutImage(const IntImage<P>& image, const GeneralSize<unsigned int>& size,
                                         const GeneralSize<unsigned int>& offset) const {
    if (image.isEmpty()) refuse("Incorrect parameter", "cutImage: Source image cannot be empty", 0);
    // An empty size is refused here, whereas copyRegion accepts one and copies nothing.
    if (size.isEmpty()) refuse("Incorrect parameter", "cutImage: Size cannot be empty", 0);
    if (!regionInside(offset, size, image.getSize()))
        refuse("Incorrect parameter", "cutImage: Specified image doesn't fit inside source image", 0);
    const std::size_t c = image.getChannels();
    IntImage<P> result(size, image.getChannels(), bitsOf<P>(), false);
    // The result is packed while the source rows keep their full stride. Cutting 4 columns from a
    // three-channel image 10 wide copies 12 samples per row, advancing 12 in the result and 30 in
    // the source.
    copyRows(result.data(), size.first * c, image.pixelAddress(offset), image.width() * c, size.first * c,
             size.second);
    return result;
}

template <typename T, typename P>
void ImageAdapter<T, P>::copyRegion(IntImage<P>& destination, const GeneralSize<unsigned int>& destinationOffset,
                                    const IntImage<P>& source, const GeneralSize<unsigned int>& sourceOffset,
                                    const GeneralSize<unsigned int>& size) const {
    if (!regionInside(destinationOffset, size, destination.getSize()))
        refuse("Incorrect parameters",
               "copyRegion: patch must be smaller than destination starting from specified offset", 0);
    if (!regionInside(sourceOffset, size, source.getSize()))
        refuse("Incorrect parameters", "copyRegion: patch is out of source bounds", 0);
    if (source.getChannels() != destination.getChannels())
        refuse("Incorrect parameters", "copyRegion: source and destination must have the same channel count",
               source.getChannels());
    // Placed after the checks, so an empty region with a bad offset or differing channel counts is
    // still refused, and no pixel address is formed for an empty one.
    if (size.isEmpty()) return;
    const std::size_t c = source.getChannels();
    copyRows(destination.pixelAddress(destinationOffset), destination.width() * c, source.pixelAddress(sourceOffset),
             source.width() * c, size.first * c, size.second);
}

// The template bodies live in this source file, so the list must cover each type pair that the
// header declares extern; a pair left out would fail at link time.
#define DRAVIK_INSTANTIATE(T, P) template class ImageAdapter<T, P>;
DRAVIK_FOR_EACH_WORKFLOW(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
