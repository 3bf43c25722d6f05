#include "Types/RawImage.h"

#include "Logging/Logger.h"

namespace detail {

void failAllocation() {
    { ErrorLogger(1) << "Critical error: Not enough memory to allocate image object"; }
    throw Status("Critical error", "Not enough memory to allocate image object", 0);
}

std::size_t checkedElementCount(const GeneralSize<unsigned int>& size, unsigned int channels, std::size_t elementBytes) {
    constexpr std::size_t limit = 0xFFFFFFFFull;
    const std::size_t pixels = static_cast<std::size_t>(size.first) * size.second;  // exact in 64 bits
    const bool tooLarge = channels != 0 && (pixels > limit || pixels * channels > limit ||
                                            pixels * channels * elementBytes > limit);
    const std::size_t count = tooLarge ? 0 : pixels * channels;
    if (tooLarge) failAllocation();
    return count;
}

}  // namespace detail

template class RawImage<float>;
template class RawImage<double>;
template class RawImage<unsigned char>;
template class RawImage<Complex<float>>;
template class RawImage<Complex<double>>;
