/*
 * Supplies the overflow check and the failure path used when image blocks are allocated, and
 * instantiates RawImage for each working element type.
 */
#include "Types/RawImage.h"

#include "Logging/Logger.h"
#include "Types/Instantiation.h"

namespace detail {

void failAllocation() {
    { ErrorLogger(1) << "Critical error: Not enough memory to allocate image object"; }
    throw Status("Critical error", "Not enough memory to allocate image object", 0);
}

std::size_t checkedElementCount(const GeneralSize<unsigned int>& size, unsigned int channels,
                                std::size_t elementBytes) {
    constexpr std::uint64_t limit = 0xFFFFFFFFull;
    // A 65536 x 65536 image gives 4294967296 pixels here and is refused below; a 32-bit product
    // would wrap to 0 and pass as empty.
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.first) * size.second;  // exact in 64 bits
    // Leaving early also keeps limit / channels from dividing by zero.
    if (pixels == 0 || channels == 0) return 0;
    if (elementBytes == 0) elementBytes = 1;
    // pixels * channels * elementBytes > 2^32 - 1, tested without overflow.
    if (pixels > limit / channels || pixels * channels > limit / elementBytes) failAllocation();
    return static_cast<std::size_t>(pixels * channels);
}

}  // namespace detail

#define DRAVIK_INSTANTIATE(E) template class RawImage<E>;
DRAVIK_FOR_EACH_ELEMENT(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
