#pragma once

#include <type_traits>

#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/Complex.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

template <typename T>
class SmartImage;

namespace detail {
// The engine precision of an element type: float for float and Complex<float>,
// double for double and Complex<double>.
template <typename T>
struct EnginePrecision {
    using type = T;
};
template <typename R>
struct EnginePrecision<Complex<R>> {
    using type = R;
};
template <typename T>
inline constexpr bool isComplexElement = !std::is_same_v<T, typename EnginePrecision<T>::type>;
}  // namespace detail

// A working image with arithmetic operators. Each operator runs exactly one
// operation of the engines installed process-wide for its element type (the
// engines of the bundle of the last workflow of that precision) and hands the
// engine's result back in one of these forms:
//   new      - a new SmartImage over the engine's result image, flag false;
//   in place - the engine writes into this image, *this is returned;
//   copy     - the engine writes into this image's pixel block, a copy of this
//              value (flag kept) is returned;
//   wrapped  - as copy, but the returned value is a new SmartImage over this
//              image (flag false);
//   scalar   - the engine's value is returned.
// Copies share the pixel block, so a write through one is seen by all.
//
// The conjugated flag: conjugate() returns a copy that stands for the complex
// conjugate as the right operand of a product. Only the products with a
// SmartImage right operand read it, and only on the right operand; a flagged
// real right operand is refused by the math engine ("Not supported").
//
// Instantiated for float, double, Complex<float> and Complex<double>; every
// instantiation has its own set of engine pointers.
template <typename T>
class SmartImage {
public:
    // The precision of the engines: float for float and Complex<float>.
    using U = typename detail::EnginePrecision<T>::type;
    static constexpr bool isComplex = detail::isComplexElement<T>;
    static constexpr bool isReal = !isComplex;
    using Size = GeneralSize<unsigned int>;

    // Stores the bundle and the engines that its getters return. Tests nothing.
    static void setCalculationDelegate(ICalculationStepsDelegate<U>* calculationDelegate);
    // Clears every engine pointer when they came from `calculationDelegate`, so
    // that operators throw the installation Status instead of calling engines
    // that are about to go. The bundle's destructor calls it.
    static void releaseCalculationDelegate(const ICalculationStepsDelegate<U>* calculationDelegate);

    // Throws ("Calculation error occurred", "Calculation delegate was not set
    // for SmartImage", 0) unless every engine pointer of this instantiation is set.
    void checkDelegate() const;

    // ---- construction and copying -------------------------------------------
    SmartImage() = default;
    // Shares the image's block; throws the installation Status when no engines are installed.
    SmartImage(RawImage<T> image);
    // A new one-channel image of `size` with every element `value`.
    SmartImage(const Size& size, T value) requires isReal;
    SmartImage(const SmartImage& other) = default;
    SmartImage& operator=(const SmartImage& other) = default;
    ~SmartImage() = default;

    // A copy of the image, sharing its block.
    RawImage<T> image() const { return rawImage; }
    Size getSize() const { return rawImage.getSize(); }
    // A copy of this value with the flag set; it sets, it does not toggle.
    SmartImage conjugate() const;
    // The same flag read on an estimation mask, where it tells that a mask is
    // present (set through conjugate()); the image is looked at only then.
    bool maskPresent() const { return conjugated; }

    // ---- real and complex images ----------------------------------------------
    // Products with a SmartImage choose the multiply-by-conjugate operation when
    // b is flagged. Scalars are of the element type (complex for complex images).
    SmartImage operator*(const SmartImage& b) const;
    SmartImage operator*(const T& s) const;
    SmartImage& operator+=(const SmartImage& b);
    // Real images: this times b over b's width and height, row by row; b must
    // be no wider and no higher than this image.
    SmartImage& operator*=(const SmartImage& b);
    SmartImage& operator/=(const SmartImage& b);
    SmartImage& operator*=(const T& s);
    SmartImage& operator+=(const T& s);

    // ---- real images -----------------------------------------------------------
    SmartImage operator+(const SmartImage& b) const requires isReal;
    SmartImage operator-(const SmartImage& b) const requires isReal;
    SmartImage& operator-=(const SmartImage& b) requires isReal;

    SmartImage sqr() const requires isReal;
    SmartImage sqrt() const requires isReal;
    SmartImage cos() const requires isReal;
    SmartImage ln() const requires isReal;
    // In place: returns this value itself.
    SmartImage& exp() requires isReal;
    // 1 / x in place: returns a copy that shares the block.
    SmartImage inv() requires isReal;
    // The signed value of the element of largest magnitude.
    T maxAbs() const requires isReal;
    // The largest of the first width * height elements.
    T extremum() const requires isReal;

    SmartImage<Complex<U>> fft(const Size& size) const requires isReal;
    SmartImage<Complex<U>> toComplex() const requires isReal;
    SmartImage padImage(const Size& size, const Size& offset) const requires isReal;
    // pad.first columns and pad.second rows, split by `placement`.
    SmartImage padReplicate(const Size& pad, unsigned int placement) const requires isReal;
    // The top-left region of `size`.
    SmartImage cutImage(const Size& size) const requires isReal;
    SmartImage circShift(Size shift) const requires isReal;
    // b added into this image with its top-left corner at offset, clipped.
    SmartImage addPatch(const Size& offset, const SmartImage& b) requires isReal;
    // Mode 1 raises the elements below level to level, any other mode lowers those above.
    SmartImage threshold(T level, int mode) requires isReal;
    // Mode 1 replaces the elements below level by value, any other mode those above.
    SmartImage thresholdInplace(T level, int mode, T value) requires isReal;
    SmartImage dilate(const RawImage<unsigned char>& mask) requires isReal;
    SmartImage gaussianFilter(int kernelSize, T sigma) requires isReal;

    // ---- complex images ----------------------------------------------------------
    // The modulus of every element.
    SmartImage<U> abs() const requires isComplex;
    // The real image of the half spectrum at transform size `size`.
    SmartImage<U> ifft(const Size& size) const requires isComplex;

private:
    bool conjugated = false;
    RawImage<T> rawImage;

    static ICalculationStepsDelegate<U>* delegate;
    static IMathEngine<U>* mathEngine;
    static IFourierEngine<U>* fourierEngine;
    static IResizeEngine<U>* resizeEngine;
    static IPatchEngine<U>* patchEngine;
    static IMaskEngine<U>* maskEngine;
    static IMiscEngine<U>* miscEngine;
    static ISortEngine<U>* sortEngine;
    static IImageEngine<U>* imageEngine;
    static IFilterEngine<U>* filterEngine;
};

// The SmartImage that the constructor from an image builds.
template <typename T>
SmartImage<T> makeSmartImage(RawImage<T> image) {
    return SmartImage<T>(image);
}

extern template class SmartImage<float>;
extern template class SmartImage<double>;
extern template class SmartImage<Complex<float>>;
extern template class SmartImage<Complex<double>>;
