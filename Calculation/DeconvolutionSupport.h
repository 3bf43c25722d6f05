#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/OrderedSum.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Platform/Threads.h"
#include "Types/MemoryPool.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

// Checks and pool registrations shared by the deconvolution methods of the
// overlap-add operator.
namespace deconvolution {

// Sizes registered with the memory pools while the work that allocates them
// again and again runs (a method's image-sized planes, its tiles), so that
// their blocks are reused instead of mapped and zeroed afresh; unregistered
// in reverse order on every exit. The blocks stay listed until the pools are
// purged.
class PoolSizes {
public:
    template <typename... Registrations>
    explicit PoolSizes(Registrations... registrations) : undo{registrations()...} {}
    PoolSizes(const PoolSizes&) = delete;
    PoolSizes& operator=(const PoolSizes&) = delete;
    ~PoolSizes() {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    }

private:
    std::vector<std::function<void()>> undo;
};

// Registers `size` with MemoryPool<E> and returns what unregisters it.
template <typename E>
std::function<std::function<void()>()> registration(const GeneralSize<unsigned int>& size) {
    return [size] {
        MemoryPool<E>::registerSize(size);
        return std::function<void()>([size] { MemoryPool<E>::unregisterSize(size); });
    };
}

// A one-channel image of `size` holding zeros, its rows cleared over the
// parallel loops (the pool's block, when the size is registered, or a fresh
// one, whose pages are then touched first by those loops too).
template <typename T>
RawImage<T> zeroedImage(const GeneralSize<unsigned int>& size) {
    RawImage<T> image(size);
    T* data = image.data();
    const std::size_t width = size.first;
    platform::parallelFor(size.second, static_cast<double>(width), [&](std::size_t begin, std::size_t end) {
        std::fill(data + begin * width, data + end * width, T(0));
    });
    return image;
}

// The sum into `result` of the patches of a grid, patch (x, y) of size
// `patch` laid at (x * step.first, y * step.second) and clipped to the result,
// formed by the jobs that make the patches, each element in the row-major
// order of the patches and added as the patch engine adds a patch (patch
// element + sum).
template <typename T>
OrderedSum<T> patchSum(RawImage<T>& result, const GeneralSize<unsigned int>& grid,
                       const GeneralSize<unsigned int>& patch, const GeneralSize<unsigned int>& step) {
    const auto place = [&](const GeneralSize<unsigned int>& position) {
        return Placement{static_cast<std::int64_t>(position.first) * step.first,
                         static_cast<std::int64_t>(position.second) * step.second, patch.first, patch.second};
    };
    return OrderedSum<T>(result, grid, place, true);
}

// Refuses, before any work, what would make a method read past an image or
// return NaN pixels as a result: an image without one channel, an operator
// without one PSF per patch, and a PSF whose elements sum to 0 (or to no number).
template <typename T>
void requireDeconvolvable(const OverlapAddMatrix<T>& matrix, const RawImage<T>& image, const char* operation) {
    const std::string name(operation);
    if (image.getChannels() != 1) refuse("Incorrect parameters", name + ": image must have one channel");
    requirePlane(image, operation);
    OverlapAddMatrix<T>::requirePsfPerCell(matrix.getPsfArray(), matrix.getWindows().getPatchesCount(),
                                           matrix.getPsfSize(), operation);
    for (const RawImage<T>& psf : matrix.getPsfArray().images) {
        double sum = 0.0;
        for (std::size_t i = 0; i < psf.planeSize(); ++i) sum += static_cast<double>(psf.data()[i]);
        if (sum == 0.0 || !std::isfinite(sum)) refuse("Incorrect parameters", name + ": PSF elements must not sum to 0");
    }
}

}  // namespace deconvolution
