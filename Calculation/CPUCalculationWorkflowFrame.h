#pragma once

// The failure frame that the four host operations of CPUCalculationWorkflow
// share, and their fallback outputs.

#include <deque>
#include <string>

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/CalculationParameters.h"
#include "Calculation/EngineChecks.h"
#include "Types/BatchImage.h"
#include "Types/Complex.h"
#include "Types/IntImage.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace workflowframe {

template <typename T>
void purgePools() {
    MemoryPool<T>::purge();
    MemoryPool<Complex<T>>::purge();
}

// Runs `steps` and returns the cleared Status when they succeed. A thrown
// Status is returned whole; anything else becomes an error with
// `catchAllTitle` and "Unknown error occurred". After a failure `fallback`
// writes the operation's fallback output and, with `purge`, the pools of T
// are purged. Nothing leaves the frame: a fallback that fails itself falls
// back further on its own and never replaces the first failure.
template <typename T, typename Steps, typename Fallback>
Status run(const char* catchAllTitle, Steps&& steps, Fallback&& fallback, bool purge) {
    Status result;
    try {
        steps();
        return result;
    } catch (const Status& failure) {
        result = failure;
    } catch (...) {
        result = Status(catchAllTitle, "Unknown error occurred", 0);
    }
    fallback();
    if (purge) purgePools<T>();
    return result;
}

// A host operation given no parameter record.
inline void requireParameters(const void* params, const char* operation) {
    if (params == nullptr)
        refuse("Incorrect parameters", (std::string(operation) + ": parameter record cannot be null").c_str(), 0);
}

// The 1 x 1 one-channel image with bitsPerChannel 1; its sample is not set.
template <typename P>
void fallbackImage(IntImage<P>& output) noexcept {
    try {
        output = IntImage<P>(GeneralSize<unsigned int>(1, 1), 1, 1, false);
    } catch (...) {
        output = IntImage<P>();
    }
}

// A 1 x 1 grid of one 1 x 1 kernel of value 1: what is left when even the
// estimation's initial kernels cannot be made.
template <typename T>
BatchImage<T> unitKernels() noexcept {
    try {
        return BatchImage<T>(GeneralSize<unsigned int>(1, 1), RawImage<T>(GeneralSize<unsigned int>(1, 1), T(1)));
    } catch (...) {
        return BatchImage<T>();
    }
}

// The estimation's initial kernels for the size 1 x 1 and the record as it
// stands (psfGrid as the failure left it), when its grids pass the checks for
// an image of `imageSize`: a refused grid never gets kernels of its own.
template <typename T>
void fallbackKernels(BatchImage<T>& kernels, CPUEstimationWorkflow<T>& estimation,
                     const CalculationParameters<T>* params, const GeneralSize<unsigned int>& imageSize) noexcept {
    try {
        if (params != nullptr) {
            CPUEstimationWorkflow<T>::checkKernelGrids(imageSize, params, "fallback");
            kernels = estimation.initializeKernel(GeneralSize<unsigned int>(1, 1), params);
            return;
        }
    } catch (...) {
    }
    kernels = unitKernels<T>();
}

// The lens form: the estimation's initial kernels for 1 x 1 and three
// channels (under the same grid checks), else three unit grids.
template <typename T>
void fallbackLensKernels(std::deque<BatchImage<T>>& psfs, CPUEstimationWorkflow<T>& estimation,
                         const CalculationParameters<T>* params, const GeneralSize<unsigned int>& imageSize) noexcept {
    try {
        if (params != nullptr) {
            CPUEstimationWorkflow<T>::checkKernelGrids(imageSize, params, "fallback");
            psfs = estimation.initializeLensKernels(GeneralSize<unsigned int>(1, 1), params, 3);
            return;
        }
    } catch (...) {
    }
    try {
        psfs = std::deque<BatchImage<T>>(3, unitKernels<T>());
    } catch (...) {
        psfs.clear();
    }
}

}  // namespace workflowframe
