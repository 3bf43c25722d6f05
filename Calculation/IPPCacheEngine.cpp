#include "Calculation/IPPCacheEngine.h"
#include "Types/Status.h"

template <typename T>
bool IPPCacheEngine<T>::cacheEnabled = false;
template <typename T>
unsigned int IPPCacheEngine<T>::memoryThreshold = 1073741824u;

template <typename T>
void IPPCacheEngine<T>::setMemoryThreshold(int, unsigned int threshold) {
    memoryThreshold = threshold;
}
template <typename T>
bool IPPCacheEngine<T>::canCache() { return false; }
template <typename T>
std::uint64_t IPPCacheEngine<T>::availablePhysicalMemory() { return 0; }
template <typename T>
void IPPCacheEngine<T>::addToCache(const RawImage<T>&, const GeneralSize<unsigned int>&, std::int64_t) {}
template <typename T>
void IPPCacheEngine<T>::addToCache(const RawImage<Complex<T>>&, const GeneralSize<unsigned int>&, std::int64_t) {}
template <typename T>
RawImage<Complex<T>> IPPCacheEngine<T>::getFromCache(const GeneralSize<unsigned int>&, std::int64_t) { return {}; }
template <typename T>
RawImage<T> IPPCacheEngine<T>::getRealFromCache(const GeneralSize<unsigned int>&, std::int64_t) { return {}; }
template <typename T>
bool IPPCacheEngine<T>::isInCache(const GeneralSize<unsigned int>&, std::int64_t) { return false; }
template <typename T>
bool IPPCacheEngine<T>::isRealInCache(const GeneralSize<unsigned int>&, std::int64_t) { return false; }
template <typename T>
void IPPCacheEngine<T>::removeFromCache(std::int64_t) {}
template <typename T>
void IPPCacheEngine<T>::removeRealFromCache(std::int64_t) {}

template class IPPCacheEngine<float>;
template class IPPCacheEngine<double>;
