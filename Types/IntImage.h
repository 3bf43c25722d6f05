#pragma once

#include <cstddef>
#include <memory>

#include "Types/GeneralSize.h"

// The host's pixel image (P = unsigned char, unsigned short, unsigned int):
// interleaved, row-major (channel c of pixel (x, y) is element
// (width * y + x) * channels + c), with a shared block from the C heap that is
// never pooled. Copies share the block. Its field layout is part of the host
// interface.
//
// The constructors that allocate compute the byte count in 64 bits and throw
// Status("Critical error", "Not enough memory to allocate image object", 0),
// after its error-log record, when the heap refuses the block or the byte
// count exceeds 2^32 - 1.
template <typename P>
class IntImage {
public:
    IntImage() = default;
    IntImage(GeneralSize<unsigned int> size, unsigned int channels, unsigned int bitsPerChannel, bool zero);
    IntImage(const P* source, GeneralSize<unsigned int> size, unsigned int channels, unsigned int bitsPerChannel);
    IntImage(const IntImage&) = default;
    IntImage& operator=(const IntImage&) = default;
    ~IntImage() = default;

    void reset() { *this = IntImage(); }
    bool isEmpty() const { return size.isEmpty() && !pixelBlock; }
    P* data() const { return pixelBlock.get(); }
    P* pixelAddress(const GeneralSize<unsigned int>& position) const {
        return data() + (static_cast<std::size_t>(size.first) * position.second + position.first) * channels;
    }

    GeneralSize<unsigned int> getSize() const { return size; }
    unsigned int width() const { return size.first; }
    unsigned int height() const { return size.second; }
    unsigned int getChannels() const { return channels; }
    unsigned int getByteSize() const { return byteSize; }
    unsigned int getBitsPerChannel() const { return bitsPerChannel; }
    unsigned int numberOfElements() const { return elementCount; }

    static void raw_deleter(P* block);

private:
    void fillHeader(GeneralSize<unsigned int> size, unsigned int channels, unsigned int bitsPerChannel);
    void allocate(bool zero);

    unsigned int channels = 0;
    GeneralSize<unsigned int> size{0, 0};
    unsigned int byteSize = 0;
    unsigned int bitsPerChannel = 0;
    unsigned int elementCount = 0;
    std::shared_ptr<P> pixelBlock;
};

extern template class IntImage<unsigned char>;
extern template class IntImage<unsigned short>;
extern template class IntImage<unsigned int>;
