#include "Types/MemoryPool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/Allocator.h"
#include "Types/Instantiation.h"
#include "Types/RawImage.h"

// The mutex is constant-initialised, so it is usable before any dynamic
// initialisation and after every static destructor has run.
template <typename T>
std::mutex MemoryPool<T>::mutex;

// The three lists of one pool. They are built on first use, behind the guard
// of a function-local static, so an image made during start-up finds them
// ready; and they are destroyed at unload after every static object that was
// built after them. `alive` is a plain flag that outlives the lists, so that
// an image destroyed later still than that returns its block to the heap
// instead of touching destroyed lists.
template <typename T>
struct MemoryPool<T>::Lists {
    std::list<GeneralSize<unsigned int>> pooledSizes;
    std::list<Entry> freeList;
    std::list<Entry> usedList;

    static inline bool alive = false;
    Lists() { alive = true; }
    ~Lists() { alive = false; }
};

template <typename T>
typename MemoryPool<T>::Lists* MemoryPool<T>::lists() {
    static Lists instance;
    return Lists::alive ? &instance : nullptr;
}

template <typename T>
void MemoryPool<T>::raw_deleter(T* block) {
    platform::freeBlock(block);
}

// Runs under the caller's lock. On failure the error-log record is written
// while the lock is held, then the Status leaves through getMemory, which
// releases the lock; the lists are unchanged.
template <typename T>
std::shared_ptr<T> MemoryPool<T>::allocateRaw(std::size_t count, bool zero) {
    if (count > SIZE_MAX / sizeof(T)) detail::failAllocation();
    void* raw = platform::allocateBlock(count * sizeof(T), zero);
    if (raw == nullptr) detail::failAllocation();
    return std::shared_ptr<T>(static_cast<T*>(raw), &MemoryPool<T>::raw_deleter);
}

template <typename T>
std::shared_ptr<T> MemoryPool<T>::getMemory(const GeneralSize<unsigned int>& size, std::size_t count,
                                            unsigned int channels, bool zero) {
    (void)channels;  // the count already holds the channels
    std::lock_guard<std::mutex> lock(mutex);
    Lists* l = lists();
    if (l == nullptr || std::find(l->pooledSizes.begin(), l->pooledSizes.end(), size) == l->pooledSizes.end())
        return allocateRaw(count, zero);

    // The oldest free block of this size that is large enough.
    for (auto it = l->freeList.begin(); it != l->freeList.end(); ++it) {
        if (it->size == size && it->count >= count) {
            l->usedList.splice(l->usedList.end(), l->freeList, it);
            std::shared_ptr<T> block = l->usedList.back().block;
            if (zero && count > 0) std::memset(static_cast<void*>(block.get()), 0, count * sizeof(T));
            return block;
        }
    }
    std::shared_ptr<T> block = allocateRaw(count, zero);
    l->usedList.push_back(Entry{size, count, block});
    return block;
}

template <typename T>
void MemoryPool<T>::release(std::shared_ptr<T> block) {
    std::lock_guard<std::mutex> lock(mutex);
    Lists* l = lists();
    // The image being destroyed or assigned over handed its own pointer over,
    // so a listed block whose last image this is has two holders: its list
    // entry and this argument. The argument is dropped before the lock is released: had the
    // image kept its pointer until after this call, another thread could take
    // the block from the free list in between, and its own release would then
    // count one holder too many and leave the block listed as used for good.
    if (l != nullptr && block && block.use_count() == 2) {
        for (auto it = l->usedList.begin(); it != l->usedList.end(); ++it) {
            if (it->block == block) {
                l->freeList.splice(l->freeList.end(), l->usedList, it);
                break;
            }
        }
    }
    block.reset();
}

template <typename T>
void MemoryPool<T>::registerSize(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (Lists* l = lists()) l->pooledSizes.push_back(size);
}

template <typename T>
void MemoryPool<T>::unregisterSize(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (Lists* l = lists()) l->pooledSizes.remove(size);
}

template <typename T>
void MemoryPool<T>::purge() {
    // Blocks freed here go back to the heap only; nothing below takes a lock.
    std::lock_guard<std::mutex> lock(mutex);
    if (Lists* l = lists()) {
        l->freeList.clear();
        l->usedList.clear();
    }
}

template <typename T>
std::size_t MemoryPool<T>::freeCount() {
    std::lock_guard<std::mutex> lock(mutex);
    const Lists* l = lists();
    return l != nullptr ? l->freeList.size() : 0;
}

template <typename T>
std::size_t MemoryPool<T>::usedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    const Lists* l = lists();
    return l != nullptr ? l->usedList.size() : 0;
}

template <typename T>
bool MemoryPool<T>::isRegistered(const GeneralSize<unsigned int>& size) {
    std::lock_guard<std::mutex> lock(mutex);
    const Lists* l = lists();
    return l != nullptr && std::find(l->pooledSizes.begin(), l->pooledSizes.end(), size) != l->pooledSizes.end();
}

#define DRAVIK_INSTANTIATE(E) template class MemoryPool<E>;
DRAVIK_FOR_EACH_ELEMENT(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
