#pragma once

#include "Types/BatchImage.h"
#include "Types/RawImage.h"

// The result of a blur-kernel estimation: the latent (sharp) image of the last
// pyramid level and the kernels of that level, one per cell of its tile or
// patch grid in row-major order. Copies share the pixel blocks.
template <typename T>
struct KernelEstimate {
    RawImage<T> latentImage;
    BatchImage<T> kernels;

    KernelEstimate() = default;
    KernelEstimate(const BatchImage<T>& kernels_, const RawImage<T>& latentImage_)
        : latentImage(latentImage_), kernels(kernels_) {}
    KernelEstimate(const KernelEstimate&) = default;
    // Kernels first, then the latent image (members are destroyed in the same order).
    KernelEstimate& operator=(const KernelEstimate& other) {
        kernels = other.kernels;
        latentImage = other.latentImage;
        return *this;
    }
    ~KernelEstimate() = default;

    BatchImage<T>& kernel() { return kernels; }
    const BatchImage<T>& kernel() const { return kernels; }
};
