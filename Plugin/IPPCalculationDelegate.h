#pragma once

#include "Calculation/IPPCacheEngine.h"
#include "Calculation/IPPDeconvolutionEngine.h"
#include "Calculation/IPPFilterEngine.h"
#include "Calculation/IPPFourierEngine.h"
#include "Calculation/IPPImageEngine.h"
#include "Calculation/IPPMaskEngine.h"
#include "Calculation/IPPMathEngine.h"
#include "Calculation/IPPMiscEngine.h"
#include "Calculation/IPPOlamatEngine.h"
#include "Calculation/IPPParallelEngine.h"
#include "Calculation/IPPPatchEngine.h"
#include "Calculation/IPPResizeEngine.h"
#include "Calculation/IPPSolveEngine.h"
#include "Calculation/IPPSortEngine.h"
#include "Calculation/IPPWindowsEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The engine bundle of one precision: every engine held by value, in getter
// order; the engines that need a sibling are built with this bundle's address.
// Getters only compute addresses, so they may be called from any thread.
//
// Deleting the bundle clears the process-wide SmartImage engine pointers that
// were installed from it, so a later operator throws the installation Status
// instead of calling the engines that went with it.
template <typename T>
class IPPCalculationDelegate : public ICalculationStepsDelegate<T> {
public:
    IPPCalculationDelegate();
    IPPCalculationDelegate(const IPPCalculationDelegate&) = delete;
    IPPCalculationDelegate& operator=(const IPPCalculationDelegate&) = delete;
    ~IPPCalculationDelegate() override;

    IFilterEngine<T>* getFilterEngine() override;
    IMathEngine<T>* getMathEngine() override;
    IParallelEngine<T>* getParallelEngine() override;
    ICacheEngine<T>* getCacheEngine() override;
    IImageEngine<T>* getImageEngine() override;
    ISolveEngine<T>* getSolveEngine() override;
    IFourierEngine<T>* getFourierEngine() override;
    IResizeEngine<T>* getResizeEngine() override;
    IPatchEngine<T>* getPatchEngine() override;
    IWindowsEngine<T>* getWindowsEngine() override;
    IMaskEngine<T>* getMaskEngine() override;
    ISortEngine<T>* getSortEngine() override;
    IMiscEngine<T>* getMiscEngine() override;
    IOlamatEngine<T>* getOlamatEngine() override;
    IDeconvolutionEngine<T>* getDeconvolutionEngine() override;
    // The hooks do nothing in this bundle.
    void hook1(unsigned int value) override;
    void hook2(unsigned int value) override;
    void hook3(unsigned int value) override;

private:
    IPPFilterEngine<T> filter;
    IPPMathEngine<T> math;
    IPPParallelEngine<T> parallel;
    IPPCacheEngine<T> cache;
    IPPImageEngine<T> image;
    IPPSolveEngine<T> solve;
    IPPFourierEngine<T> fourier;
    IPPResizeEngine<T> resize;
    IPPPatchEngine<T> patch;
    IPPWindowsEngine<T> windows;
    IPPMaskEngine<T> mask;
    IPPSortEngine<T> sort;
    IPPMiscEngine<T> misc;
    IPPOlamatEngine<T> olamat;
    IPPDeconvolutionEngine<T> deconvolution;
};

extern template class IPPCalculationDelegate<float>;
extern template class IPPCalculationDelegate<double>;
