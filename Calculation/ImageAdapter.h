#pragma once

#include "Types/GeneralSize.h"
#include "Types/IntImage.h"
#include "Types/RawImage.h"

// Conversions between host images (IntImage<P>, P = unsigned char, unsigned
// short or unsigned int) and working images (RawImage<T>, T = float or
// double), and cuts and pastes of host image regions. A working sample is the
// host sample divided by the largest value M of P (255, 65535, 4294967295);
// for T = float M is held in single precision (4294967296 for 32 bits) and the
// quotient is formed in double and rounded once.
//
// The adapter has no state. Every check runs before the first sample is
// written, so a refused call leaves its destination untouched. Images that
// the adapter creates carry bitsPerChannel 8, 16 or 32 by P and are not
// cleared before they are written.
template <typename T, typename P>
class ImageAdapter {
public:
    // Every sample of the host image, in storage order, divided by M.
    RawImage<T> toRawImage(const IntImage<P>& image) const;

    // Channel `channel` of a three-channel host image as a one-channel image,
    // optionally decoded by the sRGB curve (computed in T, inputs clamped to
    // [0, 1]). Refuses a channel index not below the channel count ("Incorrect
    // parameters", "getChannel: Requested color channel was not found", code =
    // index), then a host image without exactly three channels ("getChannel:
    // host image must have three channels", code = its channel count).
    RawImage<T> getChannel(const IntImage<P>& image, unsigned int channel, bool decodeSRGB) const;

    // Every sample times `scale`, in double, clamped to [0, 2^b - 1] (exact
    // M in every instantiation; a NaN product gives M) and truncated.
    IntImage<P> toIntImage(const RawImage<T>& image, const T& scale) const;

    // Writes the one-channel `source` into channel `channel` of the
    // three-channel `destination`. Refuses, in this order: a channel index not
    // below the destination's channel count ("setChannel: Requested color
    // channel was not found", code = index), a destination without three
    // channels ("setChannel: destination must have three channels", code = its
    // channel count), a source without exactly one channel ("setChannel: source
    // must have one channel", code = its channel count), and sizes that differ
    // ("setChannel: source image and channel must have the same size").
    void setChannel(IntImage<P>& destination, const IntImage<P>& source, unsigned int channel) const;

    // A new image of `size` cut from `image` at `offset` (titles "Incorrect
    // parameter", singular).
    IntImage<P> cutImage(const IntImage<P>& image, const GeneralSize<unsigned int>& size,
                         const GeneralSize<unsigned int>& offset) const;

    // Copies the region of `size` at `sourceOffset` of `source` to
    // `destinationOffset` of `destination`. Besides the two bounds checks it
    // refuses images of different channel counts ("copyRegion: source and
    // destination must have the same channel count", code = the source's),
    // whose rows would otherwise be copied past the destination's block.
    void copyRegion(IntImage<P>& destination, const GeneralSize<unsigned int>& destinationOffset,
                    const IntImage<P>& source, const GeneralSize<unsigned int>& sourceOffset,
                    const GeneralSize<unsigned int>& size) const;
};

extern template class ImageAdapter<float, unsigned char>;
extern template class ImageAdapter<float, unsigned short>;
extern template class ImageAdapter<float, unsigned int>;
extern template class ImageAdapter<double, unsigned char>;
extern template class ImageAdapter<double, unsigned short>;
extern template class ImageAdapter<double, unsigned int>;
