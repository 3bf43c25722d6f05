/*
 * Builds the host's pixel image in two steps: fillHeader sets the size fields, then allocate gets
 * a block of byteSize bytes and ties it to raw_deleter. The header must come first because
 * allocate reads byteSize, and an oversized header throws before any block is requested.
 */
#include "Types/IntImage.h"

#include <cstring>

#include "Platform/Allocator.h"
#include "Types/Instantiation.h"
#include "Types/RawImage.h"

// Runs when the last image sharing the block lets go; the block returns through the platform
// allocator that supplied it, not through delete.
template <typename P>
void IntImage<P>::raw_deleter(P* block) {
    platform::freeBlock(block);
}

template <typename P>
IntImage<P>::IntImage(GeneralSize<unsigned int> size_, unsigned int channels_, unsigned int bits, bool zero) {
    fillHeader(size_, channels_, bits);
    allocate(zero);
}

template <typename P>
IntImage<P>::IntImage(const P* source, GeneralSize<unsigned int> size_, unsigned int channels_, unsigned int bits) {
    fillHeader(size_, channels_, bits);
    // Tested before allocate, so a refused call never takes a block; a null source passes when the
    // byte count is 0.
    if (source == nullptr && byteSize != 0)
        throw Status("Incorrect parameters", "IntImage: source buffer cannot be null", 0);
    allocate(false);
    if (byteSize != 0 && source != nullptr) std::memcpy(data(), source, byteSize);
}

// The header in its documented order; the byte count is computed in 64 bits
// and a header above 2^32 - 1 bytes is refused like a failed allocation.
template <typename P>
void IntImage<P>::fillHeader(GeneralSize<unsigned int> size_, unsigned int channels_, unsigned int bits) {
    const std::size_t count = detail::checkedElementCount(size_, channels_, sizeof(P));
    channels = channels_;
    size = size_;
    byteSize = static_cast<unsigned int>(count * sizeof(P));
    bitsPerChannel = bits;
    elementCount = static_cast<unsigned int>(count);
}

template <typename P>
void IntImage<P>::allocate(bool zero) {
    void* raw = platform::allocateBlock(byteSize, zero);
    if (raw == nullptr) detail::failAllocation();
    pixelBlock = std::shared_ptr<P>(static_cast<P*>(raw), &IntImage<P>::raw_deleter);
}

#define DRAVIK_INSTANTIATE(P) template class IntImage<P>;
DRAVIK_FOR_EACH_PIXEL(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
