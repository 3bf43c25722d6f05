/*
 * Holds images in two stores, one complex and one real, each mapping an id to an inner map from a
 * size key to an image. An add passes canCache before it takes the lock and goes through
 * storeFirst; the reads share lookUp and contains. Reads and removals do not consult the switch or
 * the memory figure, so stored entries stay reachable after storing is turned off.
 */
#include "Calculation/IPPCacheEngine.h"

#include "Platform/System.h"
#include "Types/Instantiation.h"

template <typename T>
bool IPPCacheEngine<T>::cacheEnabled = false;
template <typename T>
unsigned int IPPCacheEngine<T>::memoryThreshold = 1073741824u;

namespace {

// Stores a copy of the image (sharing its block) under (id, key) unless the
// key is already taken: the first image stored under a key and id stays.
template <typename Store, typename Image>
void storeFirst(Store& store, const Image& image, const GeneralSize<unsigned int>& key, std::int64_t id) {
    // `created` tells a new inner map from one that already holds other sizes, so the rollback
    // below erases only a map this call made.
    const auto [entry, created] = store.try_emplace(id);
    try {
        // emplace leaves an existing entry alone, so to replace an image its id must be removed
        // first.
        entry->second.emplace(key, image);
    } catch (...) {
        // An exhausted allocation leaves the store as it was.
        if (created) store.erase(entry);
        throw;
    }
}

// A miss in either map gives a default-constructed image and, through find, creates no entry.
template <typename Store>
auto lookUp(const Store& store, const GeneralSize<unsigned int>& key, std::int64_t id) ->
    typename Store::mapped_type::mapped_type {
    const auto entry = store.find(id);
    if (entry == store.end()) return {};
    const auto found = entry->second.find(key);
    if (found == entry->second.end()) return {};
    return found->second;
}

template <typename Store>
bool contains(const Store& store, const GeneralSize<unsigned int>& key, std::int64_t id) {
    const auto entry = store.find(id);
    return entry != store.end() && entry->second.find(key) != entry->second.end();
}

}  // namespace

template <typename T>
void IPPCacheEngine<T>::setMemoryThreshold(int, unsigned int threshold) {
    memoryThreshold = threshold;
}

template <typename T>
std::uint64_t IPPCacheEngine<T>::availablePhysicalMemory() {
    const platform::MemoryFigures figures = platform::memoryFigures();
    return figures.ok ? figures.freePhysical : 0;
}

template <typename T>
bool IPPCacheEngine<T>::canCache() {
    // The comparison in the return below is strict: at the initial threshold, exactly 1073741824
    // free bytes still refuse the store.
    if (!cacheEnabled) return false;
    // A failing memory query answers 0 bytes free, which never exceeds the threshold.
    return availablePhysicalMemory() > static_cast<std::uint64_t>(memoryThreshold);
}

template <typename T>
void IPPCacheEngine<T>::addToCache(const RawImage<T>& image, const GeneralSize<unsigned int>& key, std::int64_t id) {
    if (!canCache()) return;
    std::lock_guard<std::mutex> lock(cacheMutex);
    storeFirst(realCache, image, key, id);
}

template <typename T>
void IPPCacheEngine<T>::addToCache(const RawImage<Complex<T>>& image, const GeneralSize<unsigned int>& key,
                                   std::int64_t id) {
    if (!canCache()) return;
    std::lock_guard<std::mutex> lock(cacheMutex);
    storeFirst(complexCache, image, key, id);
}

template <typename T>
RawImage<Complex<T>> IPPCacheEngine<T>::getFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) {
    // The result is copied out while the lock is held, so a removal on another thread cannot
    // destroy the entry during the copy.
    std::lock_guard<std::mutex> lock(cacheMutex);
    return lookUp(complexCache, key, id);
}

template <typename T>
RawImage<T> IPPCacheEngine<T>::getRealFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return lookUp(realCache, key, id);
}

template <typename T>
bool IPPCacheEngine<T>::isInCache(const GeneralSize<unsigned int>& key, std::int64_t id) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return contains(complexCache, key, id);
}

template <typename T>
bool IPPCacheEngine<T>::isRealInCache(const GeneralSize<unsigned int>& key, std::int64_t id) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return contains(realCache, key, id);
}

template <typename T>
void IPPCacheEngine<T>::removeFromCache(std::int64_t id) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // Drops every size stored under the id; an unknown id changes nothing, and real images under
    // the same id stay.
    complexCache.erase(id);
}

template <typename T>
void IPPCacheEngine<T>::removeRealFromCache(std::int64_t id) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    realCache.erase(id);
}

#define DRAVIK_INSTANTIATE(T) template class IPPCacheEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
