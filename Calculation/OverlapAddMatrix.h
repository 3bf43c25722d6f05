#pragma once

#include <cstdint>
#include <vector>

#include "Calculation/DerivativeOperators.h"
#include "Calculation/IOverlapAddMatrix.h"
#include "Calculation/IWindows.h"
#include "Calculation/SolveTableCache.h"
#include "Calculation/Windows.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/BatchImage.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Convolution shapes shared by the operator and its users: where the part of
// a full convolution with a PSF of size M that a product keeps begins.
enum ConvolutionShape : int {
    shapeValid = 0,  // offset M - 1, size N - M + 1
    shapeSame = 1,   // offset floor(M / 2), size N
    shapeFull = 2,   // offset (0, 0), size N + M - 1
};

// What the fast deconvolution transforms once per call: the PSF spectrum of
// a constant operator (empty otherwise) and conj(K) Y, the observation patch's
// spectrum times its conjugated PSF spectrum, per patch in row-major order.
template <typename T>
struct FastSpectra {
    RawImage<Complex<T>> kernel;
    std::vector<RawImage<Complex<T>>> observed;
};

// The overlap-add operator over a patch decomposition (Windows<T>) of an image
// of size N: patch grid G, patch size P, step S. An operator is built either
// over a PSF array (one PSF of size M per cell of G, row-major) or over an
// image (the image-based operator of the olamat_X exports). Only `transposed`
// changes after construction; the products only read the operator, so a
// failed product leaves it as it was. Copies share every pixel block and keep
// the instance id (and with it the cache ids of every product site).
//
// The owner serialises construction, transpose, products and destruction;
// the products themselves run their cell jobs on the tile-parallel engine.
template <typename T>
class OverlapAddMatrix : public IOverlapAddMatrix<T> {
public:
    using Size = GeneralSize<unsigned int>;

    // Second tags of the product sites, XOR-ed into the low word of a cache id,
    // and the first tags that form its high word (0 for the engine's sites).
    static constexpr std::uint32_t forwardTag = 0xCD123ABCu;
    static constexpr std::uint32_t transposedTag = 0x548ABEDDu;
    static constexpr std::uint32_t psfProductHigh = 0xABC456u, psfProductTag = 0x87EDC123u;            // slot 1
    static constexpr std::uint32_t correlationHigh = 0x54879u, correlationTag = 0x8ABCFE14u;          // slot 2
    static constexpr std::uint32_t regularizedHigh = 0xAEDCu, regularizedTag = 0xB12354CAu;           // slot 4
    static constexpr std::uint32_t fastFourierHigh = 0xA1B4Cu, fastFourierTag = 0x545687EDu;          // slot 5
    static constexpr std::uint32_t autocorrelationHigh = 0xA1234u, autocorrelationTag = 0xABCD5678u;  // slot 7

    // Over a PSF array. `windows` must be a Windows<T>; the operator keeps a
    // copy. A shape other than 0, 1 and 2 throws "Shape not implemented" (code
    // = the shape); shape 0 with a PSF larger than the image "Size overflow";
    // an empty PSF size (no PSF array, or an empty first PSF) is refused.
    OverlapAddMatrix(ICalculationStepsDelegate<T>* delegate, const BatchImage<T>& psfArray, const int& shape,
                     const int& windowFunction, IWindows<T>& windows, IProgressDelegate* progress,
                     RawImage<T> patchWeights, bool skipZeroWeight);
    // Over an image of the windows' image size, for PSFs of `psfSize` (not empty).
    OverlapAddMatrix(ICalculationStepsDelegate<T>* delegate, const RawImage<T>& image, const Size& psfSize,
                     const int& shape, const int& windowFunction, IWindows<T>& windows, IProgressDelegate* progress,
                     RawImage<T> patchWeights, bool skipZeroWeight);
    OverlapAddMatrix(const OverlapAddMatrix& other) = default;
    OverlapAddMatrix& operator=(const OverlapAddMatrix&) = delete;
    // Evicts the complex-image cache entries of every product site but slot 7.
    ~OverlapAddMatrix() override;

    // ---- interface slots ----------------------------------------------------------
    RawImage<T> mtimes(const RawImage<T>& x) override;
    RawImage<T> mtimes(const BatchImage<T>& psfs) override;
    BatchImage<T> mtimesTransposed(const RawImage<T>& x) override;
    void transpose() override;
    RawImage<T> regularizedDeconvolution(const RawImage<T>& image, const RawImage<T>& priorX,
                                         const RawImage<T>& priorY, bool progress, T weight, T parameter,
                                         bool useGradientPrior) override;
    RawImage<T> fastDeconvolution(const RawImage<T>& image, bool progress, T weight, T parameter) override;
    RawImage<T> lucyRichardsonDeconvolution(const RawImage<T>& image, bool progress, T weight,
                                            unsigned int iterations) override;
    RawImage<T> autocorrelationProduct(const RawImage<T>& x) override;

    // ---- sizes and offsets of the shapes ----------------------------------------
    // The zero image in which a tile of `size` is placed before it is
    // correlated with a PSF: size + M - 1 for shapes 0 and 1, size for shape 2.
    static Size shape2size(const Size& size, int shape, const Size& psfSize);
    // M - 1, floor(M / 2) or (0, 0).
    Size shape2offset(int shape) const;
    Size workingSize(const Size& size, int shape) const { return shape2size(size, shape, psfSize); }
    // The forward product's size from N and M: N - M + 1, N or N + M - 1.
    Size patchOutputSize() const;
    // The size of a forward product; for shape 2 the extent of all blocks,
    // (P + M - 1) + (G - 1) * S.
    Size outputSize() const;
    // The offset by which forward blocks are shifted.
    Size outputOffset() const;

    // ---- the two engine products of slot 0 ----------------------------------------
    RawImage<T> multiplyEngine(const RawImage<T>& x) const;
    RawImage<T> multiplyTransposedEngine(const RawImage<T>& x) const;

    // ---- steps of the deconvolution methods -------------------------------------------
    // Range and step of the sample grid of the fast method's solve tables.
    static constexpr T fastSolveRange = T(10);
    static constexpr T fastSolveStep = T(0.0001);
    // The tile-sized planes that one patch job of the fast method's spectra
    // and x-step holds at once (TileJobPlanes): its block laid out, its
    // spectrum, and the inverse transform's copy and result (a block is about
    // 1.1 patches).
    static constexpr unsigned int fastPatchJobPlanes = 6;
    // The Lucy-Richardson regulariser maps derivative signs to +-1 / levels.
    static constexpr int regularizationLevels = 255;
    // The splitting weights of the fast method's iterations, in order: 1, then
    // times 2 sqrt(2) while below 256.
    static std::vector<T> fastDeconvolutionBetas();
    // The fast method's w-step: the tabulated minimisers of the derivatives of
    // x on its own tiling (tile, stride, grid), combined into one image of size N.
    RawImage<T> fastDeconvolutionGradientPass(const RawImage<T>& x, T beta, T parameter, SolveTableCache<T>& cache,
                                              const Size& stride, const Size& grid, const Size& tile) const;
    // The fast method's spectra that stay the same in every iteration, from
    // the observation y at the FFT size blockSize.
    FastSpectra<T> fastDeconvolutionSpectra(const RawImage<T>& y, const Size& blockSize) const;
    // The fast method's x-step: the new estimate of size N from the
    // observation's spectra and the w-step's result, patch by patch at the FFT
    // size blockSize.
    RawImage<T> fastDeconvolutionFourierPass(const FastSpectra<T>& spectra, const Size& blockSize, T weight, T beta,
                                             const SmartImage<Complex<T>>& gradientPower,
                                             const SmartImage<T>& w) const;

    // ---- read access ----------------------------------------------------------------
    bool isConstant() const { return isConst; }
    // True when the products skip some cell for its zero weight.
    bool skipsAnyCell() const;
    bool isTransposed() const { return transposed; }
    int getShape() const { return shape; }
    int getWindowFunction() const { return windowFunction; }
    Size getPsfSize() const { return psfSize; }
    Size getImageSize() const { return imageSize; }
    Size getProductSize() const { return productSize; }
    int getInstanceId() const { return instanceId; }
    const Windows<T>& getWindows() const { return windows; }
    const BatchImage<T>& getPsfArray() const { return psfArray; }

    // The 64-bit cache id of a product site: high word `high`, low word the
    // instance id XOR `tag`.
    std::int64_t cacheId(std::uint32_t high, std::uint32_t tag) const;

    // Refuses ("Incorrect parameters", "<operation>: ...") a PSF array whose
    // grid is not `grid`, that holds fewer images than the grid has cells, or
    // one of whose PSFs is larger than `psfSize`.
    static void requirePsfPerCell(const BatchImage<T>& psfs, const Size& grid, const Size& psfSize,
                                  const char* operation);
    // Refuses a weight image that would be read (skipZeroWeight set, not
    // empty) but holds fewer elements than the grid has cells.
    static void requireWeightPerCell(const RawImage<T>& weights, bool skipZeroWeight, const Size& grid,
                                     const char* operation);

protected:
    // The weight test of the products: true when the cell at `index` is skipped.
    bool skipsCell(unsigned int index) const;
    // The spectrum at `block` of the PSF at `position` (key (0, 0) for a
    // constant operator), looked up in the complex-image cache under `id`
    // first; the result is offered to the cache either way.
    RawImage<Complex<T>> cachedPsfSpectrum(const Size& position, std::int64_t id, const Size& block) const;

    ICalculationStepsDelegate<T>* delegate;
    bool isConst = false;
    DerivativeOperators<T> derivatives;
    BatchImage<T> psfArray;
    Size psfSize;
    Size imageSize;
    int shape;
    RawImage<T> patchWeights;
    bool skipZeroWeight;
    Windows<T> windows;
    Size productSize;
    RawImage<T> image;
    bool transposed = false;
    int windowFunction;
    IProgressDelegate* progress;
    int instanceId;
};

extern template class OverlapAddMatrix<float>;
extern template class OverlapAddMatrix<double>;
