#pragma once

#include "Types/Visibility.h"
#include <cstdint>

#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Cache of working images keyed by a caller-chosen 64-bit id and a size, with
// one store for real images and one for complex images (spectra). Stored and
// returned images share the caller's pixel block. A miss returns an empty image.
template <typename T>
class DRAVIK_VISIBLE ICacheEngine {
public:
    virtual void addToCache(const RawImage<T>& image, const GeneralSize<unsigned int>& key, std::int64_t id) = 0;
    virtual void addToCache(const RawImage<Complex<T>>& image, const GeneralSize<unsigned int>& key,
                            std::int64_t id) = 0;
    virtual RawImage<Complex<T>> getFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) = 0;
    virtual RawImage<T> getRealFromCache(const GeneralSize<unsigned int>& key, std::int64_t id) = 0;
    virtual bool isInCache(const GeneralSize<unsigned int>& key, std::int64_t id) = 0;
    virtual bool isRealInCache(const GeneralSize<unsigned int>& key, std::int64_t id) = 0;
    virtual void removeFromCache(std::int64_t id) = 0;
    virtual void removeRealFromCache(std::int64_t id) = 0;
    virtual ~ICacheEngine() = default;
};
