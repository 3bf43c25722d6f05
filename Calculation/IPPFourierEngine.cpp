#include "Calculation/IPPFourierEngine.h"

#include <algorithm>
#include <cstddef>

#include "Calculation/EngineChecks.h"
#include "Platform/Blas.h"
#include "Platform/Fft.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

const std::uint16_t fftSizeTable[fftSizeTableLength] = {
    200, 208, 210, 216, 220, 224, 225, 231, 234, 240, 242, 243, 245, 250, 252, 256, 260, 264, 270, 273, 275,
    280, 286, 288, 294, 297, 300, 308, 312, 315, 320, 324, 325, 330, 336, 338, 343, 350, 351, 352, 360, 363,
    364, 375, 378, 384, 385, 390, 392, 396, 400, 405, 416, 420, 429, 432, 440, 441, 448, 450, 455, 462, 468,
    480, 484, 486, 490, 495, 500, 504, 507, 512, 520, 525, 528, 539, 540, 546, 550, 560, 567, 572, 576, 585,
    588, 594, 600, 605, 616, 624, 625, 630, 637, 640, 648, 650, 660, 672, 675, 676, 686, 693, 700, 702, 704,
    715, 720, 726, 728, 729, 735, 750, 756, 768, 770, 780, 784, 792, 800, 810, 819, 825, 832, 840, 845, 847,
    858, 864, 875, 880, 882, 891, 896, 900, 910, 924, 936, 945, 960, 968, 972, 975, 980, 990, 1000, 1001, 1008,
    1014, 1024, 1029, 1040, 1050, 1053, 1056, 1078, 1080, 1089, 1092, 1100, 1120, 1125, 1134, 1144, 1152, 1155,
    1170, 1176, 1183, 1188, 1200, 1210, 1215, 1225, 1232, 1248, 1250, 1260, 1274, 1280, 1287, 1296, 1300, 1320,
    1323, 1331, 1344, 1350, 1352, 1365, 1372, 1375, 1386, 1400, 1404, 1408, 1430, 1440, 1452, 1456, 1458, 1470,
    1485, 1500, 1512, 1521, 1536, 1540, 1560, 1568, 1573, 1575, 1584, 1600, 1617, 1620, 1625, 1638, 1650, 1664,
    1680, 1690, 1694, 1701, 1715, 1716, 1728, 1750, 1755, 1760, 1764, 1782, 1792, 1800, 1815, 1820, 1848, 1859,
    1872, 1875, 1890, 1911, 1920, 1925, 1936, 1944, 1950, 1960, 1980,
};

const std::uint16_t fftSizeIndex[fftSizeIndexLength] = {
    0, 13, 26, 37, 50, 59, 68, 78, 86, 95, 102, 111, 118, 126, 133, 138, 144, 151, 158, 163, 169, 175, 181, 186,
    192, 197, 202, 207, 212, 217, 222, 226, 232, 236, 240, 245,
};

bool isFFTSizeInTable(unsigned int n) { return n - 200u <= 1780u; }

unsigned int fftSizeTableStart(unsigned int n) { return fftSizeIndex[(n - 200u) / 50u]; }

unsigned int nextFFTSize(unsigned int n) {
    if (!isFFTSizeInTable(n)) return n;
    unsigned int i = fftSizeTableStart(n);
    while (fftSizeTable[i] < n) ++i;  // ends at 1980 at the latest
    return fftSizeTable[i];
}

unsigned int nextEvenFFTSize(unsigned int n) {
    if (!isFFTSizeInTable(n)) return n;
    unsigned int i = fftSizeTableStart(n);
    while (fftSizeTable[i] < n || (fftSizeTable[i] & 1u) != 0) ++i;  // 1980 is even
    return fftSizeTable[i];
}

GeneralSize<unsigned int> optimalFFTSize(const GeneralSize<unsigned int>& size) {
    // The width becomes the halved dimension of the spectrum, so it is made even.
    return {nextEvenFFTSize(size.first), nextFFTSize(size.second)};
}

namespace {

// A transform that fails to set up reports the descriptor failure, any other
// failure that of the transform itself.
void requireTransformSuccess(platform::StatusCode status, const char* transformTitle) {
    if (platform::fft::isSetupFailure(status)) requirePlatformSuccess(status, "Unable to create FFT descriptor", "");
    requirePlatformSuccess(status, transformTitle, "");
}

}  // namespace

template <typename T>
RawImage<Complex<T>> IPPFourierEngine<T>::forwardFFT(const RawImage<T>& image, const GeneralSize<unsigned int>& size) {
    const unsigned int w = size.first;
    const unsigned int h = size.second;

    // The transform reads the image's width x height elements (or its top-left
    // part): an image header with a size but no channels holds fewer.
    requirePlane(image, "forwardFFT");

    // An image of another size is zero-padded or cropped to its top-left w x h part first.
    RawImage<T> working = image;
    if (image.getSize() != size) {
        working = RawImage<T>(size, 1, false);
        const unsigned int rows = std::min(image.height(), h);
        const unsigned int columns = std::min(image.width(), w);
        platform::blas::copyIntoZeros(columns, rows, image.data(), image.width(), working.data(), w, h, 0, 0);
    }

    RawImage<Complex<T>> result(GeneralSize<unsigned int>(w / 2 + 1, h));
    const platform::StatusCode status = platform::fft::forward(working.data(), result.data(), w, h);
    requireTransformSuccess(status, "Unable to compute DFTIForwardTransform");
    return result;
}

template <typename T>
RawImage<T> IPPFourierEngine<T>::backwardFFT(const RawImage<Complex<T>>& spectrum,
                                             const GeneralSize<unsigned int>& size) {
    const unsigned int w = size.first;
    const unsigned int h = size.second;

    // The transform reads (w/2 + 1) * h complex elements: refuse a smaller spectrum.
    const std::size_t needed = (static_cast<std::size_t>(w / 2) + 1) * h;
    if (spectrum.numberOfElements() < needed)
        refuse("Incorrect parameters", "backwardFFT: spectrum is smaller than the transform size", 0);

    // Scale 1 / (w * h) from the integer product in double; the single-precision engine rounds it once.
    const double scale = 1.0 / static_cast<double>(static_cast<std::size_t>(w) * h);

    // The transform runs on a copy of the spectrum (the caller's is never
    // changed), a working image of the half-spectrum size: the memory pool
    // serves it again when that size is registered, as it is for results.
    RawImage<Complex<T>> working(GeneralSize<unsigned int>(w / 2 + 1, h));
    RawImage<T> result(size);
    const platform::StatusCode status =
        platform::fft::backward(spectrum.data(), working.data(), result.data(), w, h, static_cast<T>(scale));
    requireTransformSuccess(status, "Unable to compute DFTIBackwardTransform");
    return result;
}

template <typename T>
BatchImage<Complex<T>> IPPFourierEngine<T>::forwardBatchFFT(const BatchImage<T>&, const GeneralSize<unsigned int>&) {
    refuse("Not implemented", "'forwardBatchFFT' method is not implemented", 0);
}

template <typename T>
BatchImage<T> IPPFourierEngine<T>::backwardBatchFFT(const BatchImage<Complex<T>>&, const GeneralSize<unsigned int>&) {
    refuse("Not implemented", "'backwardBatchFFT' method is not implemented", 0);
}

template <typename T>
GeneralSize<unsigned int> IPPFourierEngine<T>::optimalFFTSize(const GeneralSize<unsigned int>& size) {
    return ::optimalFFTSize(size);
}

#define DRAVIK_INSTANTIATE(T) template class IPPFourierEngine<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
