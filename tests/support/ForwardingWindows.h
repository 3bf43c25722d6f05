#pragma once

// A window set that forwards to a real one, with a hook that runs before the
// window of a cell is handed out, to make products fail or slow down inside
// their jobs.

#include "Calculation/IWindows.h"
#include "Calculation/Windows.h"

template <typename T>
class ForwardingWindows : public IWindows<T> {
public:
    using Size = GeneralSize<unsigned int>;
    explicit ForwardingWindows(const Windows<T>& w) : inner(w) {}
    Size getImageSize() const override { return inner.getImageSize(); }
    Size getPatchesCount() const override { return inner.getPatchesCount(); }
    Size getOffset() const override { return inner.getOffset(); }
    Size getPowerOfTwoSize() const override { return inner.getPowerOfTwoSize(); }
    Size getPatchSize() const override { return inner.getPatchSize(); }
    Size getGridSize() const override { return inner.getGridSize(); }
    int getWindowFunction() const override { return inner.getWindowFunction(); }
    RawImage<T> getWindow(const unsigned int& index) const override { return inner.getWindow(index); }
    RawImage<T> getWindow(const Size& position) const override {
        beforeWindow(position);
        return inner.getWindow(position);
    }

protected:
    virtual void beforeWindow(const Size&) const {}

private:
    Windows<T> inner;
};
