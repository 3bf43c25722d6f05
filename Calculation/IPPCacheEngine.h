#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Calculation/ICacheEngine.h"

// The image cache. Stores only while the process-wide switch `cacheEnabled` of
// the precision is on and more physical memory is free than `memoryThreshold`.
// Every interface operation holds `cacheMutex` for its whole work; the
// free-memory test runs before the lock is taken.
template <typename T>
class IPPCacheEngine : public ICacheEngine<T> {
public:
    IPPCacheEngine() = default;
    ~IPPCacheEngine() override = default;

    void addToCache(const RawImage<T>& image, const GeneralSize<unsigned int>& key, std::int64_t id) override;
    void addToCache(const RawImage<Complex<T>>& image, const GeneralSize<unsigned int>& key,
                    std::int64_t id) override;
    RawImage<Complex<T>> getFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) override;
    RawImage<T> getRealFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) override;
    bool isInCache(const GeneralSize<unsigned int>& key, std::int64_t id) override;
    bool isRealInCache(const GeneralSize<unsigned int>& key, std::int64_t id) override;
    void removeFromCache(std::int64_t id) override;
    void removeRealFromCache(std::int64_t id) override;

    // Whether a store may take a new entry now.
    bool canCache();
    // Free physical memory in bytes, asked anew on every call; 0 when the query fails.
    std::uint64_t availablePhysicalMemory();

    // Sets the free-memory threshold of this precision; `first` is not used.
    static void setMemoryThreshold(int first, unsigned int threshold);

    // Process-wide, per precision, without a lock: off when the library loads,
    // and nothing in the library switches it on.
    static bool cacheEnabled;
    // Bytes of free physical memory that must be exceeded to store; 1 GiB at load.
    static unsigned int memoryThreshold;

private:
    std::map<std::int64_t, std::map<GeneralSize<unsigned int>, RawImage<Complex<T>>>> complexCache;
    std::map<std::int64_t, std::map<GeneralSize<unsigned int>, RawImage<T>>> realCache;
    std::mutex cacheMutex;
};

extern template class IPPCacheEngine<float>;
extern template class IPPCacheEngine<double>;
