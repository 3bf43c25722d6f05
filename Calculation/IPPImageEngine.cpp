#include "Calculation/IPPImageEngine.h"

#include "Types/Status.h"

// Placeholder bodies; the operations follow.
namespace {
[[noreturn]] void notYet(const char* name) { throw Status("Not implemented", name, 0); }
}  // namespace

template <typename T>
RawImage<T> IPPImageEngine<T>::getChannel(const RawImage<T>& /*image*/, unsigned int /*k*/) {
    notYet("getChannel");
}

template <typename T>
void IPPImageEngine<T>::setChannel(RawImage<T>& /*image*/, const RawImage<T>& /*channel*/, unsigned int /*k*/) {
    notYet("setChannel");
}

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned int>& /*image*/, float& /*lumaScale*/, float& /*chromaScale*/) {
    notYet("RGBToYCbCr");
}

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned short>& /*image*/, float& /*lumaScale*/, float& /*chromaScale*/) {
    notYet("RGBToYCbCr");
}

template <typename T>
RawImage<float> IPPImageEngine<T>::RGBToYCbCr(const IntImage<unsigned char>& /*image*/, float& /*lumaScale*/, float& /*chromaScale*/) {
    notYet("RGBToYCbCr");
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& /*ycc*/, IntImage<unsigned int>& /*image*/) {
    notYet("YCbCrToRGB");
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& /*ycc*/, IntImage<unsigned short>& /*image*/) {
    notYet("YCbCrToRGB");
}

template <typename T>
void IPPImageEngine<T>::YCbCrToRGB(const RawImage<float>& /*ycc*/, IntImage<unsigned char>& /*image*/) {
    notYet("YCbCrToRGB");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::toGrayscale(const RawImage<T>& /*image*/) {
    notYet("toGrayscale");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::averageChannels(const std::deque<RawImage<T>>& /*channels*/) {
    notYet("averageChannels");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::averageInterleavedChannels(const RawImage<T>& /*image*/) {
    notYet("averageInterleavedChannels");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::toGrayscaleClipped(const RawImage<T>& /*image*/) {
    notYet("toGrayscaleClipped");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::toRGB(const RawImage<T>& /*image*/) {
    notYet("toRGB");
}

template <typename T>
BatchImage<T> IPPImageEngine<T>::normalizeBatchToUnitSum(const BatchImage<T>& /*batch*/) {
    notYet("normalizeBatchToUnitSum");
}

template <typename T>
void IPPImageEngine<T>::normalizeByMaxAbs(std::vector<RawImage<T>>& /*images*/) {
    notYet("normalizeByMaxAbs");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::normalizeToUnitSum(const RawImage<T>& /*image*/) {
    notYet("normalizeToUnitSum");
}

template <typename T>
RawImage<float> IPPImageEngine<T>::toSinglePrecision(const RawImage<T>& /*image*/) {
    notYet("toSinglePrecision");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::fromSinglePrecision(const RawImage<float>& /*image*/) {
    notYet("fromSinglePrecision");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::dilate(const RawImage<T>& /*image*/, const RawImage<unsigned char>& /*mask*/) {
    notYet("dilate");
}

template <typename T>
void IPPImageEngine<T>::dilate(RawImage<T>& /*image*/, const RawImage<unsigned char>& /*mask*/) {
    notYet("dilate");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaCompress(RawImage<T>& /*image*/) {
    notYet("gammaCompress");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaCompressAllElements(RawImage<T>& /*image*/) {
    notYet("gammaCompressAllElements");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::gammaDecompress(RawImage<T>& /*image*/) {
    notYet("gammaDecompress");
}

template <typename T>
BatchImage<T> IPPImageEngine<T>::fold(const RawImage<T>& /*image*/) {
    notYet("fold");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::unfold(const BatchImage<T>& /*batch*/) {
    notYet("unfold");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::Cubify(const BatchImage<T>& /*grid*/) {
    notYet("Cubify");
}

template <typename T>
BatchImage<T> IPPImageEngine<T>::UnCubify(const RawImage<T>& /*image*/, GeneralSize<unsigned int> /*arraySize*/) {
    notYet("UnCubify");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::maxChannels(const RawImage<T>& /*image*/) {
    notYet("maxChannels");
}

template <typename T>
RawImage<T> IPPImageEngine<T>::mirror(const RawImage<T>& /*image*/, int /*mode*/) {
    notYet("mirror");
}

template class IPPImageEngine<float>;
template class IPPImageEngine<double>;
