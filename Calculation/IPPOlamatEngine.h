#pragma once

#include "Calculation/IOlamatEngine.h"
#include "Plugin/ICalculationStepsDelegate.h"

// The patch products on the processor. Each cell is one job of the
// tile-parallel engine: the windowed tile is laid into an FFT-friendly block
// of at least P + M - 1 (so the circular convolution is the linear one),
// transformed, multiplied by the cell's PSF spectrum (looked up in the
// complex-image cache under the product's id and the cell, else computed and
// offered to it) and transformed back; the consumer adds the block into the
// result under the engine's consumer lock. The block, patch and half-spectrum
// sizes are registered with the memory pools for the duration of one product
// and released on every exit, so products are expected to run one at a time.
template <typename T>
class IPPOlamatEngine : public IOlamatEngine<T> {
public:
    explicit IPPOlamatEngine(ICalculationStepsDelegate<T>* delegate) : delegate(delegate) {}

    RawImage<T> multiplyPatches(const RawImage<T>& source, const GeneralSize<unsigned int>& outputSize,
                                const GeneralSize<unsigned int>& outputOffset, const GeneralSize<unsigned int>& psfSize,
                                const BatchImage<T>& psfArray, IWindows<T>& windows, const RawImage<T>& weights,
                                bool skipZeroWeight, unsigned int cacheId) override;
    RawImage<T> multiplyPatchesTransposed(const RawImage<T>& source, const GeneralSize<unsigned int>& imageSize,
                                          const GeneralSize<unsigned int>& psfSize, const BatchImage<T>& psfArray,
                                          IWindows<T>& windows, const RawImage<T>& weights, bool skipZeroWeight,
                                          int shape, const GeneralSize<unsigned int>& offset,
                                          unsigned int cacheId) override;
    void emptySlot2(const BatchImage<T>&, IWindows<T>&, const GeneralSize<unsigned int>&,
                    const GeneralSize<unsigned int>&) override {}
    void emptySlot3(const BatchImage<T>&, unsigned int) override {}
    void emptySlot4() override {}

private:
    ICalculationStepsDelegate<T>* delegate;
};

extern template class IPPOlamatEngine<float>;
extern template class IPPOlamatEngine<double>;
