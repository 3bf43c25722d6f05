#include "Calculation/TileGrid.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "Calculation/EngineChecks.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

constexpr unsigned int largestKernelMember = 429496729u;  // 5 k stays at or below 2^31

unsigned int maxTileSide(unsigned int k) {
    if (k > largestKernelMember) refuse("Incorrect parameters", "maxTileSize: kernel size is too large", k);
    const unsigned int v = 5u * k;
    unsigned int p = 0;
    if (v != 0) {
        p = 1;
        while (p < v) p <<= 1;
    }
    return p >= 1024u ? p : 1024u;
}

// True while n tiles leave a tile whose support t + k - 1 exceeds the largest side m.
template <typename T>
bool tileTooLarge(unsigned int s, unsigned int k, unsigned int m, T o, std::uint64_t n) {
    if constexpr (std::is_same_v<T, float>) {
        const float sf = static_cast<float>(s);
        const float nf = static_cast<float>(n);
        const double quotient =
            static_cast<double>(sf) / (static_cast<double>(nf) * (1.0 - static_cast<double>(o)) + static_cast<double>(o));
        const float t = std::ceil(static_cast<float>(quotient));
        return static_cast<double>(t) + static_cast<double>(static_cast<float>(k)) - 1.0 >
               static_cast<double>(static_cast<float>(m));
    } else {
        const double t = std::ceil(static_cast<double>(s) / (static_cast<double>(n) * (1.0 - o) + o));
        return t + static_cast<double>(k) - 1.0 > static_cast<double>(m);
    }
}

template <typename T>
unsigned int tileCount(unsigned int s, unsigned int k, unsigned int m, T o) {
    if (!tileTooLarge(s, k, m, o, 1)) return 1;
    constexpr std::uint64_t limit = std::numeric_limits<unsigned int>::max();
    // Invariant: lo is too few tiles, hi is enough (or the limit).
    std::uint64_t lo = 1;
    std::uint64_t hi = 2;
    while (tileTooLarge(s, k, m, o, hi)) {
        if (hi == limit) refuse("Incorrect parameters", "computeTileGrid: the tile count does not fit in 32 bits", 0);
        lo = hi;
        hi = hi * 2 > limit ? limit : hi * 2;
    }
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (tileTooLarge(s, k, m, o, mid))
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<unsigned int>(hi);
}

}  // namespace

void checkOverlap(double overlap, const char* operation) {
    if (!std::isfinite(overlap) || overlap < 0.0 || overlap >= 1.0)
        refuse("Incorrect parameters", (std::string(operation) + ": overlap must lie in [0, 1)").c_str(), 0);
}

GeneralSize<unsigned int> maxTileSize(const GeneralSize<unsigned int>& kernelSize) {
    return {maxTileSide(kernelSize.first), maxTileSide(kernelSize.second)};
}

template <typename T>
GeneralSize<unsigned int> computeTileGrid(const GeneralSize<unsigned int>& imageSize,
                                          const GeneralSize<unsigned int>& kernelSize, T overlap) {
    checkOverlap(static_cast<double>(overlap), "computeTileGrid");
    const GeneralSize<unsigned int> largest = maxTileSize(kernelSize);
    return {tileCount(imageSize.first, kernelSize.first, largest.first, overlap),
            tileCount(imageSize.second, kernelSize.second, largest.second, overlap)};
}

#define DRAVIK_INSTANTIATE(T)                                                               \
    template GeneralSize<unsigned int> computeTileGrid<T>(const GeneralSize<unsigned int>&, \
                                                          const GeneralSize<unsigned int>&, T);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
