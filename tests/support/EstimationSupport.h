#pragma once

// Set-up shared by the motion estimation tests: one engine bundle per
// precision, installed as the SmartImage engines as the workflow factory does,
// and parameter records that start from zeros.

#include <memory>

#include "Calculation/CalculationParameters.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/SmartImage.h"

template <typename T>
ICalculationStepsDelegate<T>* installedBundle() {
    static IPPCalculationDelegate<T>* bundle = [] {
        auto* b = new IPPCalculationDelegate<T>();
        SmartImage<T>::setCalculationDelegate(b);
        SmartImage<Complex<T>>::setCalculationDelegate(b);
        return b;
    }();
    return bundle;
}

// Every field zero or empty.
template <typename T>
std::unique_ptr<CalculationParameters<T>> zeroParameters() {
    return std::unique_ptr<CalculationParameters<T>>(new CalculationParameters<T>{});
}

// The settings under which the motion estimation is held to its quality
// targets: same-shape forward model with the border taper, coarse to fine
// from 5 x 5 in steps of 1.5, seven iterations per level.
template <typename T>
std::unique_ptr<CalculationParameters<T>> motionParameters() {
    std::unique_ptr<CalculationParameters<T>> p = zeroParameters<T>();
    p->kernelSize = GeneralSize<unsigned int>(31, 31);
    p->minKernelSize = GeneralSize<unsigned int>(5, 5);
    p->scaleStep = T(1.5);
    p->iterations = 7;
    p->decay = T(0.9);
    p->shape = 1;
    p->prefilterInput = 1;
    p->centerKernels = 1;
    p->windowFunction = 0;
    p->overlap = 0.0;
    p->denoiseParameters.denoiseKind = 1;
    p->denoiseParameters.gaussKernel = 5;
    p->denoiseParameters.gaussSigma = T(1);
    p->denoiseParameters.bilateralRadius = 3;
    p->denoiseParameters.bilateralSpatialSigma = T(2);
    p->denoiseParameters.bilateralRangeSigma = T(0.5);
    p->denoiseParameters.shockIterations = 1;
    p->denoiseParameters.shockStep = T(1);
    p->denoiseParameters.shockPatch = GeneralSize<unsigned int>(512, 512);
    p->predictionThresholds.useUsefulnessMap = 1;
    p->gradientWeight = T(0);
    p->kernelRegularization = T(1);
    p->latentStepParameter1 = T(0.01);
    p->latentStepParameter2 = T(0);
    p->latentStepFlag = 1;
    return p;
}
