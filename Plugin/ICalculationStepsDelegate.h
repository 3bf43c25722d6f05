#pragma once

#include "Types/Visibility.h"

template <typename T> class IFilterEngine;
template <typename T> class IMathEngine;
template <typename T> class IParallelEngine;
template <typename T> class ICacheEngine;
template <typename T> class IImageEngine;
template <typename T> class ISolveEngine;
template <typename T> class IFourierEngine;
template <typename T> class IResizeEngine;
template <typename T> class IPatchEngine;
template <typename T> class IWindowsEngine;
template <typename T> class IMaskEngine;
template <typename T> class ISortEngine;
template <typename T> class IMiscEngine;
template <typename T> class IOlamatEngine;
template <typename T> class IDeconvolutionEngine;

// The engine bundle of one precision (T = float or double): one engine of each
// kind, reached through these getters in this fixed order. Engines that need
// another engine keep a pointer to their bundle and ask it. Every getter
// returns the same engine for the life of the bundle; the hooks take one
// 32-bit value each. Hosts delete a bundle through the virtual destructor.
template <typename T>
class DRAVIK_VISIBLE ICalculationStepsDelegate {
public:
    virtual IFilterEngine<T>* getFilterEngine() = 0;
    virtual IMathEngine<T>* getMathEngine() = 0;
    virtual IParallelEngine<T>* getParallelEngine() = 0;
    virtual ICacheEngine<T>* getCacheEngine() = 0;
    virtual IImageEngine<T>* getImageEngine() = 0;
    virtual ISolveEngine<T>* getSolveEngine() = 0;
    virtual IFourierEngine<T>* getFourierEngine() = 0;
    virtual IResizeEngine<T>* getResizeEngine() = 0;
    virtual IPatchEngine<T>* getPatchEngine() = 0;
    virtual IWindowsEngine<T>* getWindowsEngine() = 0;
    virtual IMaskEngine<T>* getMaskEngine() = 0;
    virtual ISortEngine<T>* getSortEngine() = 0;
    virtual IMiscEngine<T>* getMiscEngine() = 0;
    virtual IOlamatEngine<T>* getOlamatEngine() = 0;
    virtual IDeconvolutionEngine<T>* getDeconvolutionEngine() = 0;
    virtual void hook1(unsigned int value) = 0;
    virtual void hook2(unsigned int value) = 0;
    virtual void hook3(unsigned int value) = 0;
    virtual ~ICalculationStepsDelegate() = default;
};
