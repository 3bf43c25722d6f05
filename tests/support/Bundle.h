#pragma once

// The engine bundle of one precision for the whole test program: built once,
// installed as the engines of the real and complex SmartImage of that
// precision, as the workflow factory does.

#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"

template <typename T>
IPPCalculationDelegate<T>* installedBundle() {
    static IPPCalculationDelegate<T>* bundle = [] {
        auto* b = new IPPCalculationDelegate<T>();
        SmartImage<T>::setCalculationDelegate(b);
        SmartImage<Complex<T>>::setCalculationDelegate(b);
        return b;
    }();
    return bundle;
}
