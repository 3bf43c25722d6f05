#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/MemoryPool.h"

namespace detail {
// Writes the level-1 error-log record "Critical error: Not enough memory to
// allocate image object", then throws Status("Critical error", "Not enough
// memory to allocate image object", 0).
[[noreturn]] void failAllocation();

// Element count (width * height * channels) of an image header, computed in
// 64 bits. A header whose byte count exceeds 2^32 - 1 cannot be described by
// the 32-bit header fields and is refused like an exhausted allocation
// (failAllocation), as an exhausted 32-bit process would refuse it.
std::size_t checkedElementCount(const GeneralSize<unsigned int>& size, unsigned int channels, std::size_t elementBytes);
}  // namespace detail

// The working image: a header over a shared, reference-counted block of
// elements from MemoryPool<T>. Pixels are row-major with interleaved channels:
// element (x, y, c) is at (width * y + x) * channels + c. Copies share the block.
template <typename T>
class RawImage {
public:
    using value_type = T;

    RawImage() = default;

    RawImage(GeneralSize<unsigned int> size, unsigned int channels, bool zero) { allocate(size, channels, zero); }
    explicit RawImage(GeneralSize<unsigned int> size) { allocate(size, 1, false); }
    RawImage(GeneralSize<unsigned int> size, unsigned int channels) { allocate(size, channels, false); }

    // One channel, every element = value; a zero value (also -0.0) gives a zeroed block.
    RawImage(GeneralSize<unsigned int> size, T value) requires std::is_floating_point_v<T> {
        const bool zero = (value == T(0));
        allocate(size, 1, zero);
        if (!zero) {
            T* p = data();
            for (std::size_t i = 0; i < elementCount; ++i) p[i] = value;
        }
    }

    // byteSize bytes copied from source. A null source for a non-empty header
    // is refused before anything is allocated.
    RawImage(const T* source, GeneralSize<unsigned int> size, unsigned int channels) {
        if (source == nullptr && detail::checkedElementCount(size, channels, sizeof(T)) != 0)
            throw Status("Incorrect parameters", "RawImage: source buffer cannot be null", 0);
        allocate(size, channels, false);
        if (byteSize != 0 && source != nullptr) std::memcpy(static_cast<void*>(data()), source, byteSize);
    }
    RawImage(const T* source, GeneralSize<unsigned int> size) : RawImage(source, size, 1u) {}

    RawImage(const RawImage& o)
        : channels(o.channels), size(o.size), byteSize(o.byteSize), elementCount(o.elementCount),
          pixelBlock(o.pixelBlock) {}

    // A view of the source under newSize when the areas agree; otherwise the
    // source's size is kept. Channels, byte size and element count stay. The
    // areas are compared in 64 bits, so a size whose 32-bit area merely wraps
    // to the source's never describes more pixels than the block holds.
    RawImage(const RawImage& o, const GeneralSize<unsigned int>& newSize) : RawImage(o) {
        if (static_cast<std::size_t>(newSize.first) * newSize.second == o.planeSize()) size = newSize;
    }

    // Assignment hands the old block to the pool as the destructor does, so a
    // pooled block whose last image is assigned over becomes free for reuse
    // at once instead of staying listed as used until the next purge.
    RawImage& operator=(const RawImage& o) {
        if (this == &o) return *this;
        std::shared_ptr<T> previous = std::move(pixelBlock);
        channels = o.channels;
        size = o.size;
        byteSize = o.byteSize;
        elementCount = o.elementCount;
        pixelBlock = o.pixelBlock;
        reserved = o.reserved;
        reservedBlock = o.reservedBlock;
        if (previous) MemoryPool<T>::release(std::move(previous));
        return *this;
    }

    // The destructor hands its block pointer to MemoryPool<T>::release, which
    // decides under the pool's lock whether this was the block's last image.
    ~RawImage() {
        reservedBlock.reset();
        if (pixelBlock) MemoryPool<T>::release(std::move(pixelBlock));
    }

    // Assigns an empty image: the old block goes back to the pool as above.
    void clear() { *this = RawImage(); }

    GeneralSize<unsigned int> getSize() const { return size; }
    unsigned int width() const { return size.first; }
    unsigned int height() const { return size.second; }
    unsigned int getChannels() const { return channels; }
    unsigned int getByteSize() const { return byteSize; }
    unsigned int numberOfElements() const { return elementCount; }
    T* data() const { return pixelBlock.get(); }
    T* pixelPtr(const GeneralSize<unsigned int>& position) const {
        return data() + (static_cast<std::size_t>(size.first) * position.second + position.first) * channels;
    }
    bool isEmpty() const { return (size.first == 0 || size.second == 0) && !pixelBlock && !reservedBlock; }

    // Number of pixels (width * height) in 64 bits, the extent of "one plane".
    std::size_t planeSize() const { return static_cast<std::size_t>(size.first) * size.second; }
    // False for a header with a size but fewer than width * height elements
    // (a size with no channels): the one-plane operations cannot run on it
    // (requirePlane in Calculation/EngineChecks.h refuses it).
    bool holdsPlane() const { return static_cast<std::size_t>(elementCount) >= planeSize(); }
    const std::shared_ptr<T>& block() const { return pixelBlock; }
    bool sharesBlockWith(const RawImage& o) const { return pixelBlock && pixelBlock == o.pixelBlock; }

private:
    void allocate(GeneralSize<unsigned int> newSize, unsigned int newChannels, bool zero) {
        const std::size_t count = detail::checkedElementCount(newSize, newChannels, sizeof(T));
        pixelBlock = MemoryPool<T>::getMemory(newSize, count, newChannels, zero);
        channels = newChannels;
        size = newSize;
        elementCount = static_cast<unsigned int>(count);
        byteSize = static_cast<unsigned int>(count * sizeof(T));
    }

    unsigned int channels = 0;
    GeneralSize<unsigned int> size{0, 0};
    unsigned int byteSize = 0;
    unsigned int elementCount = 0;
    std::shared_ptr<T> pixelBlock;
    bool reserved = false;
    std::shared_ptr<T> reservedBlock;
};
