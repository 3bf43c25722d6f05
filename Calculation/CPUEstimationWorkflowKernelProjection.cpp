// The lens estimation's patch geometry, kernel projection and kernel
// regression as members of the estimator, on its engine bundle.

#include "Calculation/CPUEstimationWorkflow.h"
#include "Calculation/KernelProjection.h"
#include "Calculation/KernelRegression.h"
#include "Calculation/PatchGeometry.h"
#include "Types/Instantiation.h"

// Forwards five estimator members to global function templates of the same names, passing the
// arguments on unchanged and returning their result. The four numerical ones also pass
// `*delegate`, so they work with this estimator's engines. The geometry has to be built before the
// projection that reads it, and from the same kernel size and windows as the kernels being
// projected.
template <typename T>
StepImages<T> CPUEstimationWorkflow<T>::computePatchGeometry(const Size& kernelSize, const IWindows<T>& windows) {
    // The leading `::` is needed: without it the name would find this member itself, which takes
    // no engine bundle.
    return ::computePatchGeometry<T>(*delegate, kernelSize, windows);
}

// The grid arrives by non-const reference and a grid is returned as well; the level loop stores
// the result back into the slot it passed in.
template <typename T>
BatchImage<T> CPUEstimationWorkflow<T>::projectKernels(BatchImage<T>& kernelArray, const StepImages<T>& geometry) {
    return ::projectKernels<T>(*delegate, kernelArray, geometry);
}

// H is the one non-const image here, so the call can change the caller's matrix.
template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::kernelRegression(const RawImage<T>& x, const RawImage<T>& y, RawImage<T>& H,
                                                       const RawImage<T>& z, const RawImage<T>& R, int kind) {
    return ::kernelRegression<T>(*delegate, x, y, H, z, R, kind);
}

template <typename T>
RawImage<T> CPUEstimationWorkflow<T>::kernelFunction(const RawImage<T>& X, int kind) {
    return ::kernelFunction<T>(*delegate, X, kind);
}

// The range search needs no engine and works from the tree and the two bounds alone.
template <typename T>
std::vector<unsigned int> CPUEstimationWorkflow<T>::getPointsInRange(KDTree& tree, const RawImage<T>& lower,
                                                                     const RawImage<T>& upper) {
    return ::getPointsInRange<T>(tree, lower, upper);
}

// The member bodies live in this source file, so other sources can link them only through these
// instantiations; a changed signature has to be changed here too.
#define DRAVIK_INSTANTIATE(T)                                                                                  \
    template StepImages<T> CPUEstimationWorkflow<T>::computePatchGeometry(const Size&, const IWindows<T>&);    \
    template BatchImage<T> CPUEstimationWorkflow<T>::projectKernels(BatchImage<T>&, const StepImages<T>&);     \
    template RawImage<T> CPUEstimationWorkflow<T>::kernelRegression(                                           \
        const RawImage<T>&, const RawImage<T>&, RawImage<T>&, const RawImage<T>&, const RawImage<T>&, int);    \
    template RawImage<T> CPUEstimationWorkflow<T>::kernelFunction(const RawImage<T>&, int);                    \
    template std::vector<unsigned int> CPUEstimationWorkflow<T>::getPointsInRange(KDTree&, const RawImage<T>&, \
                                                                                  const RawImage<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
