#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "Types/Complex.h"
#include "Types/GeneralSize.h"

// Process-wide pool of pixel blocks of one element type. Blocks are kept for
// reuse only for sizes registered beforehand; other blocks are plain heap
// blocks freed with their last image. Every public operation holds the pool's
// mutex for its whole duration; it is the innermost lock of the system.
//
// Entries record the element count of the request that made their block, and
// a free block is reused only when it holds at least the requested count, so
// the pool never hands out a block smaller than the request.
template <typename T>
class MemoryPool {
public:
    struct Entry {
        GeneralSize<unsigned int> size;
        std::size_t count;
        std::shared_ptr<T> block;
    };

    static std::shared_ptr<T> getMemory(const GeneralSize<unsigned int>& size, std::size_t count, unsigned int channels,
                                        bool zero);
    static void release(std::shared_ptr<T> block);
    static void registerSize(const GeneralSize<unsigned int>& size);
    static void unregisterSize(const GeneralSize<unsigned int>& size);
    static void purge();

    static void raw_deleter(T* block);

    // Read-only views for diagnostics and tests.
    static std::size_t freeCount();
    static std::size_t usedCount();
    static bool isRegistered(const GeneralSize<unsigned int>& size);

private:
    static std::shared_ptr<T> allocateRaw(std::size_t count, bool zero);

    static std::mutex mutex;
    static std::list<GeneralSize<unsigned int>> pooledSizes;
    static std::list<Entry> freeList;
    static std::list<Entry> usedList;
};

extern template class MemoryPool<float>;
extern template class MemoryPool<double>;
extern template class MemoryPool<unsigned char>;
extern template class MemoryPool<Complex<float>>;
extern template class MemoryPool<Complex<double>>;
