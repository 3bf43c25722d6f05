/*
 * Binds one precision's engines into a single object and hands them out as interface pointers into
 * that object. Construction passes the bundle's own address to the engines that look up siblings
 * through the getters, so the object must stay at one address. Destruction first detaches the
 * bundle from the image types, then the engines go.
 */
#include "Plugin/IPPCalculationDelegate.h"

#include "Types/Instantiation.h"
#include "Types/SmartImage.h"

// Members are built in declaration order; the engines that reach siblings keep
// this bundle's address (not owned).
template <typename T>
IPPCalculationDelegate<T>::IPPCalculationDelegate()
    : filter(this), parallel(this), image(this), windows(this), mask(this), misc(this), olamat(this), deconvolution(this) {}

template <typename T>
IPPCalculationDelegate<T>::~IPPCalculationDelegate() {
    // This body runs before any member is destroyed, so the engines still exist while the image
    // type lets go of them.
    SmartImage<T>::releaseCalculationDelegate(this);
    // The complex instantiation has static state of its own, and createWorkflowOf installs the
    // bundle in both.
    SmartImage<Complex<T>>::releaseCalculationDelegate(this);
}

// The pointer refers to a member: callers must not delete it, and it dies with the bundle.
template <typename T>
IFilterEngine<T>* IPPCalculationDelegate<T>::getFilterEngine() {
    return &filter;
}
template <typename T>
IMathEngine<T>* IPPCalculationDelegate<T>::getMathEngine() {
    return &math;
}
template <typename T>
IParallelEngine<T>* IPPCalculationDelegate<T>::getParallelEngine() {
    return &parallel;
}
template <typename T>
ICacheEngine<T>* IPPCalculationDelegate<T>::getCacheEngine() {
    return &cache;
}
template <typename T>
IImageEngine<T>* IPPCalculationDelegate<T>::getImageEngine() {
    return &image;
}
template <typename T>
ISolveEngine<T>* IPPCalculationDelegate<T>::getSolveEngine() {
    return &solve;
}
template <typename T>
IFourierEngine<T>* IPPCalculationDelegate<T>::getFourierEngine() {
    return &fourier;
}
template <typename T>
IResizeEngine<T>* IPPCalculationDelegate<T>::getResizeEngine() {
    return &resize;
}
template <typename T>
IPatchEngine<T>* IPPCalculationDelegate<T>::getPatchEngine() {
    return &patch;
}
template <typename T>
IWindowsEngine<T>* IPPCalculationDelegate<T>::getWindowsEngine() {
    return &windows;
}
template <typename T>
IMaskEngine<T>* IPPCalculationDelegate<T>::getMaskEngine() {
    return &mask;
}
template <typename T>
ISortEngine<T>* IPPCalculationDelegate<T>::getSortEngine() {
    return &sort;
}
template <typename T>
IMiscEngine<T>* IPPCalculationDelegate<T>::getMiscEngine() {
    return &misc;
}
// Declared after the engines above, so destroyed before them.
template <typename T>
IOlamatEngine<T>* IPPCalculationDelegate<T>::getOlamatEngine() {
    return &olamat;
}
template <typename T>
IDeconvolutionEngine<T>* IPPCalculationDelegate<T>::getDeconvolutionEngine() {
    return &deconvolution;
}

// The interface's hooks are pure virtual, so empty bodies are needed to make the bundle
// instantiable.
template <typename T>
void IPPCalculationDelegate<T>::hook1(unsigned int) {}
template <typename T>
void IPPCalculationDelegate<T>::hook2(unsigned int) {}
template <typename T>
void IPPCalculationDelegate<T>::hook3(unsigned int) {}

// The header's extern template declarations suppress implicit instantiation elsewhere; without
// these definitions, users would fail to link.
#define DRAVIK_INSTANTIATE(T) template class IPPCalculationDelegate<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
