/*
 * Carries out image arithmetic, transforms, padding and masking by passing rawImage to engines
 * reached through class-wide pointers. setCalculationDelegate has to fill those pointers first,
 * and each operation that uses an engine calls checkDelegate before it. The real and complex
 * instantiations hold separate pointers, so a transform between them needs both installed. Results
 * are either wrapped in a new SmartImage or written into rawImage; since copies of a RawImage
 * share one block, an in-place write can show in other images too.
 */
#include "Types/SmartImage.h"

#include <utility>

#include "Calculation/IFilterEngine.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/IImageEngine.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/IResizeEngine.h"
#include "Calculation/ISortEngine.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

// Process-wide engine pointers, one set per instantiation, null until a bundle
// is installed. They are plain values: written on the host's thread by the
// workflow factory (and cleared by the bundle's destructor), read by operators
// on any thread.
template <typename T>
ICalculationStepsDelegate<typename SmartImage<T>::U>* SmartImage<T>::delegate = nullptr;
template <typename T>
IMathEngine<typename SmartImage<T>::U>* SmartImage<T>::mathEngine = nullptr;
template <typename T>
IFourierEngine<typename SmartImage<T>::U>* SmartImage<T>::fourierEngine = nullptr;
template <typename T>
IResizeEngine<typename SmartImage<T>::U>* SmartImage<T>::resizeEngine = nullptr;
template <typename T>
IPatchEngine<typename SmartImage<T>::U>* SmartImage<T>::patchEngine = nullptr;
template <typename T>
IMaskEngine<typename SmartImage<T>::U>* SmartImage<T>::maskEngine = nullptr;
template <typename T>
IMiscEngine<typename SmartImage<T>::U>* SmartImage<T>::miscEngine = nullptr;
template <typename T>
ISortEngine<typename SmartImage<T>::U>* SmartImage<T>::sortEngine = nullptr;
template <typename T>
IImageEngine<typename SmartImage<T>::U>* SmartImage<T>::imageEngine = nullptr;
template <typename T>
IFilterEngine<typename SmartImage<T>::U>* SmartImage<T>::filterEngine = nullptr;

// ---- installation -------------------------------------------------------------

template <typename T>
void SmartImage<T>::setCalculationDelegate(ICalculationStepsDelegate<U>* calculationDelegate) {
    // The delegate must not be null, because its getters are called right away. The pointers they
    // return are kept without ownership, so the engines have to stay alive until
    // releaseCalculationDelegate or another installation replaces them.
    delegate = calculationDelegate;
    mathEngine = calculationDelegate->getMathEngine();
    fourierEngine = calculationDelegate->getFourierEngine();
    resizeEngine = calculationDelegate->getResizeEngine();
    patchEngine = calculationDelegate->getPatchEngine();
    maskEngine = calculationDelegate->getMaskEngine();
    miscEngine = calculationDelegate->getMiscEngine();
    sortEngine = calculationDelegate->getSortEngine();
    imageEngine = calculationDelegate->getImageEngine();
    filterEngine = calculationDelegate->getFilterEngine();
}

template <typename T>
void SmartImage<T>::releaseCalculationDelegate(const ICalculationStepsDelegate<U>* calculationDelegate) {
    // Only the delegate now installed can clear the pointers. If A is installed, then B, a late
    // release of A finds delegate == B and returns, leaving B's engines in place.
    if (calculationDelegate == nullptr || delegate != calculationDelegate) return;
    delegate = nullptr;
    mathEngine = nullptr;
    fourierEngine = nullptr;
    resizeEngine = nullptr;
    patchEngine = nullptr;
    maskEngine = nullptr;
    miscEngine = nullptr;
    sortEngine = nullptr;
    imageEngine = nullptr;
    filterEngine = nullptr;
}

template <typename T>
void SmartImage<T>::checkDelegate() const {
    // The engines are tested one by one because a getter may have returned null even though a
    // delegate is set.
    if (delegate == nullptr || mathEngine == nullptr || fourierEngine == nullptr || resizeEngine == nullptr ||
        patchEngine == nullptr || maskEngine == nullptr || miscEngine == nullptr || sortEngine == nullptr ||
        imageEngine == nullptr || filterEngine == nullptr) {
        throw Status("Calculation error occurred", "Calculation delegate was not set for SmartImage", 0);
    }
}

// ---- construction ---------------------------------------------------------------

template <typename T>
SmartImage<T>::SmartImage(RawImage<T> image) : rawImage(std::move(image)) {
    // RawImage declares a copy constructor and no move constructor, so std::move above copies the
    // header and shares the block. If the check throws, the rawImage member is destroyed and gives
    // up its share. Operators that return SmartImage(...) pass through this check a second time.
    checkDelegate();
    conjugated = false;
}

template <typename T>
SmartImage<T>::SmartImage(const Size& size, T value) requires isReal {
    checkDelegate();
    rawImage = miscEngine->createFilled(size, value);
    conjugated = false;
}

template <typename T>
SmartImage<T> SmartImage<T>::conjugate() const {
    // No pixel is conjugated here. The flag is a request that operator* and operator*= read from
    // their right operand, so a * b.conjugate() ends in multiplyConjugated(a, b) without a
    // separate pass over the data.
    SmartImage copy(*this);
    copy.conjugated = true;
    return copy;
}

// ---- operators of real and complex images -------------------------------------
// The const image of this value selects the engine forms that make a new image;
// the non-const one selects the forms that write into it.

template <typename T>
SmartImage<T> SmartImage<T>::operator+(const SmartImage& b) const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->add(rawImage, b.rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::operator-(const SmartImage& b) const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->subtract(rawImage, b.rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::operator*(const SmartImage& b) const {
    checkDelegate();
    // The product is wrapped by the constructor that sets conjugated to false, so it does not
    // inherit the flag of b.
    if (b.conjugated) return SmartImage(mathEngine->multiplyConjugated(rawImage, b.rawImage));
    return SmartImage(mathEngine->multiply(rawImage, b.rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::operator*(const T& s) const {
    checkDelegate();
    return SmartImage(mathEngine->multiply(rawImage, s));
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator+=(const SmartImage& b) {
    checkDelegate();
    mathEngine->addInplace(rawImage, b.rawImage);
    return *this;
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator-=(const SmartImage& b) requires isReal {
    checkDelegate();
    mathEngine->subInplace(rawImage, b.rawImage);
    return *this;
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator*=(const SmartImage& b) {
    checkDelegate();
    // The calls have the same names as in operator*, but rawImage is not const here, which picks
    // the in-place overloads. Nothing is assigned from them, so the overloads that make a new
    // image would leave this one unchanged.
    if (b.conjugated)
        mathEngine->multiplyConjugated(rawImage, b.rawImage);
    else
        mathEngine->multiply(rawImage, b.rawImage);
    return *this;
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator/=(const SmartImage& b) {
    checkDelegate();
    mathEngine->divideInplace(rawImage, b.rawImage);
    return *this;
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator*=(const T& s) {
    checkDelegate();
    // The in-place scalar product is multiplyInPlace for real elements and the non-const multiply
    // for complex ones. if constexpr discards the other branch, so each engine type needs only the
    // form its elements use.
    if constexpr (isReal)
        mathEngine->multiplyInPlace(rawImage, s);
    else
        mathEngine->multiply(rawImage, s);
    return *this;
}

template <typename T>
SmartImage<T>& SmartImage<T>::operator+=(const T& s) {
    checkDelegate();
    // Same split as in the scalar operator*=: addInPlace for real elements, the non-const add for
    // complex ones.
    if constexpr (isReal)
        mathEngine->addInPlace(rawImage, s);
    else
        mathEngine->add(rawImage, s);
    return *this;
}

// ---- element-wise functions and reductions of real images ----------------------

template <typename T>
SmartImage<T> SmartImage<T>::sqr() const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->sqr(rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::sqrt() const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->sqrt(rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::cos() const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->cos(rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::ln() const requires isReal {
    checkDelegate();
    return SmartImage(mathEngine->ln(rawImage));
}

template <typename T>
SmartImage<T>& SmartImage<T>::exp() requires isReal {
    checkDelegate();
    // Unlike sqr, sqrt, cos and ln, this works on the image it is called on. A caller who still
    // needs the old values must keep them in a separate block, not in a copy that shares this one.
    mathEngine->exp(rawImage);
    return *this;
}

template <typename T>
SmartImage<T> SmartImage<T>::inv() requires isReal {
    checkDelegate();
    // Also in place, although the method returns by value: after y = x.inv(), x has changed as
    // well.
    mathEngine->inv(rawImage);
    return *this;
}

template <typename T>
T SmartImage<T>::maxAbs() const requires isReal {
    checkDelegate();
    return sortEngine->maxAbs(rawImage);
}

template <typename T>
T SmartImage<T>::extremum() const requires isReal {
    checkDelegate();
    return sortEngine->maxSingleChannel(rawImage);
}

// ---- transforms, sizes and shifts of real images -------------------------------

template <typename T>
SmartImage<Complex<typename SmartImage<T>::U>> SmartImage<T>::fft(const Size& size) const requires isReal {
    checkDelegate();
    // The transform runs first, then the result's constructor checks the pointers of
    // SmartImage<Complex<U>>. With no delegate installed there, the call throws and the computed
    // result is dropped.
    return SmartImage<Complex<U>>(fourierEngine->forwardFFT(rawImage, size));
}

template <typename T>
SmartImage<Complex<typename SmartImage<T>::U>> SmartImage<T>::toComplex() const requires isReal {
    checkDelegate();
    return SmartImage<Complex<U>>(miscEngine->toComplex(rawImage));
}

template <typename T>
SmartImage<T> SmartImage<T>::padImage(const Size& size, const Size& offset) const requires isReal {
    checkDelegate();
    return SmartImage(resizeEngine->padImage(rawImage, size, offset));
}

template <typename T>
SmartImage<T> SmartImage<T>::padReplicate(const Size& pad, unsigned int placement) const requires isReal {
    checkDelegate();
    // The second component goes in before the first: a pad of (3, 5) is passed as 5, 3. addPatch
    // below passes its offset as first, second.
    return SmartImage(resizeEngine->padImageReplicate(rawImage, pad.second, pad.first, placement));
}

template <typename T>
SmartImage<T> SmartImage<T>::cutImage(const Size& size) const requires isReal {
    checkDelegate();
    return SmartImage(resizeEngine->cutImageSingleChannel(rawImage, size, Size(0, 0)));
}

template <typename T>
SmartImage<T> SmartImage<T>::circShift(Size shift) const requires isReal {
    checkDelegate();
    return SmartImage(miscEngine->circShift(rawImage, shift));
}

// ---- operators that write into this image's block ------------------------------

template <typename T>
SmartImage<T> SmartImage<T>::addPatch(const Size& offset, const SmartImage& b) requires isReal {
    checkDelegate();
    patchEngine->addPatchToImage(rawImage, offset.first, offset.second, b.rawImage);
    // Wraps a copy of the header over the same block, so the returned image and this one show the
    // same pixels, and a later write into the block through either reaches both.
    return SmartImage(rawImage);
}

template <typename T>
SmartImage<T> SmartImage<T>::threshold(T level, int mode) requires isReal {
    checkDelegate();
    // rawImage is both source and destination, so the engine has to accept one image in both
    // roles.
    maskEngine->threshold(rawImage, rawImage, level, mode);
    return SmartImage(rawImage);
}

template <typename T>
SmartImage<T> SmartImage<T>::thresholdInplace(T level, int mode, T value) requires isReal {
    checkDelegate();
    maskEngine->threshold(rawImage, rawImage, level, mode, value);
    return SmartImage(rawImage);
}

template <typename T>
SmartImage<T> SmartImage<T>::dilate(const RawImage<unsigned char>& mask) requires isReal {
    checkDelegate();
    imageEngine->dilate(rawImage, mask);
    return *this;
}

template <typename T>
SmartImage<T> SmartImage<T>::gaussianFilter(int kernelSize, T sigma) requires isReal {
    checkDelegate();
    // The engine takes an unsigned size: a negative one would pass as a huge odd size.
    if (kernelSize < 0)
        throw Status("kernelSize must be odd and greater than or equal to 3.", "", static_cast<unsigned int>(kernelSize));
    // The value is not negative here, so the cast keeps it. Only the sign was tested: a size of 4
    // or 1 is passed on as it is.
    filterEngine->gaussianFilter2DInPlace(rawImage, static_cast<unsigned int>(kernelSize), sigma);
    return *this;
}

// ---- complex images ---------------------------------------------------------------

template <typename T>
SmartImage<typename SmartImage<T>::U> SmartImage<T>::abs() const requires isComplex {
    checkDelegate();
    return SmartImage<U>(mathEngine->abs(rawImage));
}

template <typename T>
SmartImage<typename SmartImage<T>::U> SmartImage<T>::ifft(const Size& size) const requires isComplex {
    checkDelegate();
    // The mirror of fft: the result is real, so its constructor checks the pointers of
    // SmartImage<U>, not those of this complex type.
    return SmartImage<U>(fourierEngine->backwardFFT(rawImage, size));
}

// Both kinds are needed: fft and toComplex produce the complex one, abs and ifft the real one.
// Members whose requires clause fails for a type are left out of its instantiation. The member
// bodies live in this source file, so a further precision has to be instantiated here before other
// sources can link to it.
#define DRAVIK_INSTANTIATE(T)     \
    template class SmartImage<T>; \
    template class SmartImage<Complex<T>>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
