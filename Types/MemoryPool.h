#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "Types/Complex.h"
#include "Types/GeneralSize.h"

// Process-wide pool of pixel blocks of one element type (float, double,
// unsigned char, Complex<float>, Complex<double>); class statics only.
//
// Blocks are kept for reuse only for sizes registered beforehand: a block of
// a registered size is listed as used while images hold it, moves to the free
// list when its last image is destroyed, and is handed out again, oldest free
// block first. Blocks of other sizes are plain heap blocks freed with their
// last image. `purge` drops both lists.
//
// Every entry records the element count of the request that made its block,
// and a free block is reused only when it holds at least the requested count,
// so the pool never hands out a block smaller than the request.
//
// Every public operation holds the pool's mutex for its whole duration. It is
// the innermost lock of the library apart from the logging mutex, which an
// allocation failure takes to write its error-log record.
template <typename T>
class MemoryPool {
public:
    struct Entry {
        GeneralSize<unsigned int> size;  // the image size of the request that made the block
        std::size_t count;               // the element count of that request: the block's capacity
        std::shared_ptr<T> block;
    };

    // A block of at least `count` elements for an image of `size`; zero-filled
    // (exactly `count` elements) when `zero` is set. `channels` is the
    // request's channel count (count = width * height * channels for images).
    // Throws the critical-error Status, after its error-log record, when the
    // heap refuses the block.
    static std::shared_ptr<T> getMemory(const GeneralSize<unsigned int>& size, std::size_t count, unsigned int channels,
                                        bool zero);
    // Called by the image destructor, assignment and clear, which hand over
    // the image's own block pointer: a listed block whose last image this was
    // moves to the free list. The pointer is dropped under the pool's lock.
    static void release(std::shared_ptr<T> block);
    static void registerSize(const GeneralSize<unsigned int>& size);
    // Removes every registration of `size`. Its listed blocks stay until purge.
    static void unregisterSize(const GeneralSize<unsigned int>& size);
    // Drops the free list, then the used list. Blocks that images still hold
    // stay valid and are freed with their last image.
    static void purge();

    static void raw_deleter(T* block);

    // Read-only views for diagnostics and tests.
    static std::size_t freeCount();
    static std::size_t usedCount();
    static bool isRegistered(const GeneralSize<unsigned int>& size);

private:
    struct Lists;
    static Lists* lists();
    static std::shared_ptr<T> allocateRaw(std::size_t count, bool zero);

    static std::mutex mutex;
};

extern template class MemoryPool<float>;
extern template class MemoryPool<double>;
extern template class MemoryPool<unsigned char>;
extern template class MemoryPool<Complex<float>>;
extern template class MemoryPool<Complex<double>>;
