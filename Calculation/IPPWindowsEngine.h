#pragma once

#include "Calculation/IWindowsEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The windows engine. Holds only the pointer to the bundle that owns it; the
// resize and patch engines are asked from the bundle when they are needed.
// averageBatch computes with SmartImage arithmetic, so it runs on the engines
// installed process-wide for the precision.
template <typename T>
class IPPWindowsEngine : public IWindowsEngine<T> {
public:
    using Size = GeneralSize<unsigned int>;

    explicit IPPWindowsEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    BatchImage<T> chopImage(const RawImage<T>& image, const Size& patchesCount, const Size& patchSize,
                            const Size& offset) override;
    RawImage<T> mergePatches(const BatchImage<T>& patches, const Size& offset) override;
    RawImage<T> createWindow(const int& windowFunction, const Size& size) override;
    BatchImage<T> createPatchWindows(const int& windowFunction, const Size& patchesCount, const Size& patchSize,
                                     const Size& offset) override;
    BatchImage<T> averageBatch(const BatchImage<T>& batch) override;

private:
    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPWindowsEngine<float>;
extern template class IPPWindowsEngine<double>;
