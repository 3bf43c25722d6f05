#include "Types/MemoryPool.h"

#include <algorithm>
#include <cstring>

#include "Types/RawImage.h"
#include "Platform/Allocator.h"

template <typename T>
std::mutex MemoryPool<T>::mutex;
template <typename T>
std::list<GeneralSize<unsigned int>> MemoryPool<T>::pooledSizes;
template <typename T>
std::list<typename MemoryPool<T>::Entry> MemoryPool<T>::freeList;
template <typename T>
std::list<typename MemoryPool<T>::Entry> MemoryPool<T>::usedList;

template <typename T>
void MemoryPool<T>::raw_deleter(T* block) {
    platform::freeBlock(block);
}

template <typename T>
std::shared_ptr<T> MemoryPool<T>::allocateRaw(std::size_t count, bool zero) {
    void* raw = platform::allocateBlock(count * sizeof(T), zero);
    if (raw == nullptr) detail::failAllocation();
    return std::shared_ptr<T>(static_cast<T*>(raw), &MemoryPool<T>::raw_deleter);
}

template <typename T>
std::shared_ptr<T> MemoryPool<T>::getMemory(const GeneralSize<unsigned int>& size, std::size_t count,
                                            unsigned int channels, bool zero) {
    (void)channels;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(pooledSizes.begin(), pooledSizes.end(), size) == pooledSizes.end()) return allocateRaw(count, zero);

    for (auto it = freeList.begin(); it != freeList.end(); ++it) {
        if (it->size == size && it->count >= count) {
            usedList.splice(usedList.end(), freeList, it);
            std::shared_ptr<T> block = usedList.back().block;
            if (zero && count > 0) std::memset(static_cast<void*>(block.get()), 0, count * sizeof(T));
            return block;
        }
    }
    std::shared_ptr<T> block = allocateRaw(count, zero);
    usedList.push_back(Entry{size, count, block});
    return block;
}

template <typename T>
void MemoryPool<T>::release(std::shared_ptr<T> block) {
    std::lock_guard<std::mutex> lock(mutex);
    // The list entry, the image being destroyed and this argument.
    if (!block || block.use_count() != 3) return;
    for (auto it = usedList.begin(); it != usedList.end(); ++it) {
        if (it->block == block) {
            freeList.splice(freeList.end(), usedList, it);
            return;
        }
    }
}

template <typename T>
void MemoryPool<T>::registerSize(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    pooledSizes.push_back(size);
}

template <typename T>
void MemoryPool<T>::unregisterSize(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    pooledSizes.remove(size);
}

template <typename T>
void MemoryPool<T>::purge() {
    std::lock_guard<std::mutex> lock(mutex);
    freeList.clear();
    usedList.clear();
}

template <typename T>
std::size_t MemoryPool<T>::freeCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return freeList.size();
}

template <typename T>
std::size_t MemoryPool<T>::usedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return usedList.size();
}

template <typename T>
bool MemoryPool<T>::isRegistered(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(pooledSizes.begin(), pooledSizes.end(), size) != pooledSizes.end();
}

template class MemoryPool<float>;
template class MemoryPool<double>;
template class MemoryPool<unsigned char>;
template class MemoryPool<Complex<float>>;
template class MemoryPool<Complex<double>>;
