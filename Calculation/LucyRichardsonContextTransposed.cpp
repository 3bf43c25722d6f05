// The transposed product of a constant operator from the correlations of
// pieces of the image (LucyRichardsonContext<T>::transposedProduct).
//
// A cell's transposed product is its window times the correlation of its
// tile with the PSF, kept on the tile:
//   (H^T r)(q) = sum over cells c holding q of w_c(q) C_c(q),
//   C_c(q) = sum_m r(q + m - o) k(m) over the m with q + m - o in the tile of c,
// o the shape's offset. The patch edges of every cell cut each image axis into
// intervals, and so the image into pieces; every tile is the union of the
// pieces inside it. By linearity C_c is the sum of the pieces' correlations
// C_t, each taken where it reaches the tile, so each piece is transformed once
// (at a block of its size plus M - 1) and serves every cell that holds it,
// about a quarter of the transforms of the cells' own blocks at overlap 0.5.
// The result equals the cells' product up to rounding.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IFourierEngine.h"
#include "Calculation/LucyRichardsonContext.h"
#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Platform/VectorMath.h"
#include "Types/Instantiation.h"
#include "Types/MemoryPool.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// The intervals into which the cells' edges cut one axis of `side` elements:
// their starts, in increasing order, and for every cell the first and the
// end index of the intervals inside its tile.
struct Cuts {
    std::vector<unsigned int> starts;  // one more than the intervals: the last is `side`
    std::vector<std::size_t> first, end;

    Cuts(unsigned int side, unsigned int cells, unsigned int step, unsigned int patch) {
        std::vector<unsigned int> edges{0u, side};
        for (unsigned int c = 0; c < cells; ++c) {
            const std::uint64_t begin = static_cast<std::uint64_t>(c) * step;
            if (begin >= side) continue;
            edges.push_back(static_cast<unsigned int>(begin));
            edges.push_back(static_cast<unsigned int>(std::min<std::uint64_t>(begin + patch, side)));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        starts = edges;
        for (unsigned int c = 0; c < cells; ++c) {
            const std::uint64_t begin = std::min<std::uint64_t>(static_cast<std::uint64_t>(c) * step, side);
            const std::uint64_t stop = std::min<std::uint64_t>(begin + patch, side);
            first.push_back(static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), begin) - starts.begin()));
            end.push_back(static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), stop) - starts.begin()));
        }
    }
    std::size_t count() const { return starts.size() - 1; }
    unsigned int length(std::size_t i) const { return starts[i + 1] - starts[i]; }
};

// Intervals shorter than the PSF form the second class of block lengths, so
// that the thin slivers between nearly touching edges get small transforms.
inline unsigned int lengthClass(unsigned int length, unsigned int psf) { return length < psf ? 1u : 0u; }

}  // namespace

template <typename T>
struct LucyRichardsonContext<T>::Pieces {
    Size grid, patch, step, psf, offset;
    Cuts columns, rows;
    // Block size and scaled PSF spectrum of each pair of length classes (x class + 2 y class).
    Size blocks[4];
    RawImage<Complex<T>> kernels[4];

    Pieces(const Size& grid, const Size& patch, const Size& step, const Size& psf, const Size& offset,
           const Size& image)
        : grid(grid), patch(patch), step(step), psf(psf), offset(offset),
          columns(image.first, grid.first, step.first, patch.first),
          rows(image.second, grid.second, step.second, patch.second) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    // Unregisters the block and spectrum sizes (see makePieces).
    ~Pieces() {
        for (unsigned int c = 4; c-- > 0;) {
            if (blocks[c].isEmpty()) continue;
            MemoryPool<Complex<T>>::unregisterSize(Size(blocks[c].first / 2 + 1, blocks[c].second));
            MemoryPool<T>::unregisterSize(blocks[c]);
        }
    }

    unsigned int classOf(std::size_t column, std::size_t row) const {
        return lengthClass(columns.length(column), psf.first) + 2u * lengthClass(rows.length(row), psf.second);
    }
};

template <typename T>
std::shared_ptr<const typename LucyRichardsonContext<T>::Pieces> LucyRichardsonContext<T>::makePieces(
    ICalculationStepsDelegate<T>* delegate, const OverlapAddMatrix<T>& matrix) {
    if (!matrix.isConstant() || matrix.getPsfArray().images.empty() || matrix.skipsAnyCell()) return nullptr;
    const Windows<T>& windows = matrix.getWindows();
    const Size n = matrix.getImageSize();
    auto pieces = std::make_shared<Pieces>(windows.getPatchesCount(), windows.getPatchSize(), windows.getOffset(),
                                           matrix.getPsfSize(), matrix.shape2offset(matrix.getShape()), n);
    const Size m = pieces->psf;
    if (m.first == 0 || m.second == 0 || pieces->offset.first >= m.first || pieces->offset.second >= m.second)
        return nullptr;

    // The longest interval of each class and axis, then a block for each pair of classes.
    unsigned int longest[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t i = 0; i < pieces->columns.count(); ++i) {
        const unsigned int l = pieces->columns.length(i);
        unsigned int& slot = longest[0][lengthClass(l, m.first)];
        slot = std::max(slot, l);
    }
    for (std::size_t i = 0; i < pieces->rows.count(); ++i) {
        const unsigned int l = pieces->rows.length(i);
        unsigned int& slot = longest[1][lengthClass(l, m.second)];
        slot = std::max(slot, l);
    }
    IFourierEngine<T>* fourier = delegate->getFourierEngine();
    const RawImage<T>& psf = matrix.getPsfArray().images.front();
    for (unsigned int c = 0; c < 4; ++c) {
        const unsigned int lx = longest[0][c % 2], ly = longest[1][c / 2];
        if (lx == 0 || ly == 0) continue;
        const Size block = fourier->optimalFFTSize(Size(lx + m.first - 1, ly + m.second - 1));
        RawImage<Complex<T>> spectrum = fourier->forwardFFT(psf, block);
        // Scaled by 1 / (block area), formed in double and rounded once to T,
        // so that the inverse transforms run unscaled.
        const T scale = static_cast<T>(1.0 / (static_cast<double>(block.first) * block.second));
        Complex<T>* e = spectrum.data();
        for (std::size_t i = 0; i < spectrum.planeSize(); ++i) {
            e[i].re *= scale;
            e[i].im *= scale;
        }
        pieces->kernels[c] = spectrum;
        // The blocks and spectra of every product come back from the pool.
        pieces->blocks[c] = block;
        MemoryPool<T>::registerSize(block);
        MemoryPool<Complex<T>>::registerSize(Size(block.first / 2 + 1, block.second));
    }
    return pieces;
}

template <typename T>
RawImage<T> LucyRichardsonContext<T>::transposedProduct(const RawImage<T>& r, const RawImage<T>* where) const {
    if (!pieces) return blur.multiplyTransposedEngine(r);
    const Pieces& p = *pieces;
    const Size n = blur.getImageSize();
    if (r.getSize() != n || r.getChannels() != 1 || !r.holdsPlane())
        refuse("Incorrect parameters", "multiplyPatchesTransposed: source must have the operator's image size", 0);
    const Size m = p.psf;
    IFourierEngine<T>* fourier = delegate->getFourierEngine();

    // 1. Every piece correlated with the PSF. The piece lies at (M - 1, M - 1)
    // in a zero block; element i of the correlation (top-left part of the
    // block) belongs to image position start + o - (M - 1) + i.
    const std::size_t nx = p.columns.count(), ny = p.rows.count();
    const std::size_t cells = static_cast<std::size_t>(p.grid.first) * p.grid.second;
    // The cells to form: all, or those whose tile holds a non-zero element of
    // `where`; and the pieces inside them.
    std::vector<unsigned char> cellUsed(cells, 1), pieceUsed(nx * ny, 1);
    if (where != nullptr) {
        if (where->getSize() != n || !where->holdsPlane())
            refuse("Incorrect parameters", "multiplyPatchesTransposed: mask must have the operator's image size", 0);
        const T* m = where->data();
        std::vector<unsigned char> touched(nx * ny, 0);
        platform::parallelFor(nx * ny, 1e5, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t ix = k % nx, iy = k / nx;
                const std::size_t x0 = p.columns.starts[ix], x1 = p.columns.starts[ix + 1];
                bool any = false;
                for (std::size_t y = p.rows.starts[iy]; y < p.rows.starts[iy + 1] && !any; ++y)
                    for (std::size_t x = x0; x < x1; ++x)
                        if (m[y * n.first + x] != T(0)) {
                            any = true;
                            break;
                        }
                touched[k] = any ? 1 : 0;
            }
        });
        std::fill(pieceUsed.begin(), pieceUsed.end(), 0);
        for (unsigned int cy = 0; cy < p.grid.second; ++cy)
            for (unsigned int cx = 0; cx < p.grid.first; ++cx) {
                bool any = false;
                for (std::size_t iy = p.rows.first[cy]; iy < p.rows.end[cy]; ++iy)
                    for (std::size_t ix = p.columns.first[cx]; ix < p.columns.end[cx]; ++ix) any = any || touched[iy * nx + ix];
                cellUsed[static_cast<std::size_t>(cy) * p.grid.first + cx] = any ? 1 : 0;
                if (!any) continue;
                for (std::size_t iy = p.rows.first[cy]; iy < p.rows.end[cy]; ++iy)
                    for (std::size_t ix = p.columns.first[cx]; ix < p.columns.end[cx]; ++ix) pieceUsed[iy * nx + ix] = 1;
            }
    }
    std::vector<std::size_t> work;
    for (std::size_t k = 0; k < nx * ny; ++k)
        if (pieceUsed[k]) work.push_back(k);
    std::vector<RawImage<T>> correlations(nx * ny);
    platform::parallelFor(work.size(), 1e7, [&](std::size_t begin, std::size_t end) {
        for (std::size_t job = begin; job < end; ++job) {
            const std::size_t k = work[job];
            const std::size_t ix = k % nx, iy = k / nx;
            const unsigned int cls = p.classOf(ix, iy);
            const Size block = p.blocks[cls];
            const unsigned int x0 = p.columns.starts[ix], w = p.columns.length(ix);
            const unsigned int y0 = p.rows.starts[iy], h = p.rows.length(iy);
            RawImage<T> tile(block);
            for (unsigned int j = 0; j < block.second; ++j) {
                T* row = tile.data() + static_cast<std::size_t>(j) * block.first;
                if (j < m.second - 1 || j - (m.second - 1) >= h) {
                    std::fill(row, row + block.first, T(0));
                    continue;
                }
                const T* s = r.data() + static_cast<std::size_t>(y0 + j - (m.second - 1)) * n.first + x0;
                std::fill(row, row + (m.first - 1), T(0));
                std::copy(s, s + w, row + (m.first - 1));
                std::fill(row + (m.first - 1) + w, row + block.first, T(0));
            }
            RawImage<Complex<T>> spectrum = fourier->forwardFFT(tile, block);
            tile = RawImage<T>();
            const RawImage<Complex<T>>& kernel = p.kernels[cls];
            platform::vec::mulByConj(static_cast<std::ptrdiff_t>(spectrum.planeSize()), spectrum.data(), kernel.data(),
                                     spectrum.data());
            RawImage<T> correlation(block);
            const platform::StatusCode status =
                platform::fft::backwardOverwriting(spectrum.data(), correlation.data(), block.first, block.second);
            if (platform::fft::isSetupFailure(status))
                requirePlatformSuccess(status, "Unable to create FFT descriptor", "");
            requirePlatformSuccess(status, "Unable to compute DFTIBackwardTransform", "");
            correlations[k] = correlation;
        }
    });

    // 2. Row by row: every cell holding the row (in row-major order) adds its
    // window times the sum of its pieces' correlations (in row-major order).
    RawImage<T> result(n);
    const Windows<T>& windows = blur.getWindows();
    std::vector<RawImage<T>> cellWindows(static_cast<std::size_t>(p.grid.first) * p.grid.second);
    for (unsigned int cy = 0; cy < p.grid.second; ++cy)
        for (unsigned int cx = 0; cx < p.grid.first; ++cx) {
            RawImage<T> window = windows.getWindow(Size(cx, cy));
            if (window.getSize() != p.patch || !window.holdsPlane())
                refuse("Incorrect parameters", "multiplyPatchesTransposed: window must have the patch size");
            cellWindows[static_cast<std::size_t>(cy) * p.grid.first + cx] = window;
        }
    const double rowWork = 40.0 * static_cast<double>(n.first);
    platform::parallelFor(n.second, rowWork, [&](std::size_t firstRow, std::size_t endRow) {
        std::vector<T> sum(p.patch.first);
        for (std::size_t y = firstRow; y < endRow; ++y) {
            T* out = result.data() + y * n.first;
            std::fill(out, out + n.first, T(0));
            for (unsigned int cy = 0; cy < p.grid.second; ++cy) {
                const std::uint64_t top = static_cast<std::uint64_t>(cy) * p.step.second;
                if (y < top || y >= top + p.patch.second) continue;
                for (unsigned int cx = 0; cx < p.grid.first; ++cx) {
                    const std::uint64_t left = static_cast<std::uint64_t>(cx) * p.step.first;
                    if (left >= n.first || !cellUsed[static_cast<std::size_t>(cy) * p.grid.first + cx]) continue;
                    const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(p.patch.first, n.first - left));
                    std::fill(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(width), T(0));
                    for (std::size_t iy = p.rows.first[cy]; iy < p.rows.end[cy]; ++iy) {
                        // The correlation's rows begin at start + o - (M - 1).
                        const std::int64_t rowOrigin = static_cast<std::int64_t>(p.rows.starts[iy]) + p.offset.second -
                                                       (static_cast<std::int64_t>(m.second) - 1);
                        const std::int64_t j = static_cast<std::int64_t>(y) - rowOrigin;
                        if (j < 0 || j >= static_cast<std::int64_t>(p.rows.length(iy) + m.second - 1)) continue;
                        for (std::size_t ix = p.columns.first[cx]; ix < p.columns.end[cx]; ++ix) {
                            const RawImage<T>& c = correlations[iy * nx + ix];
                            const std::int64_t colOrigin = static_cast<std::int64_t>(p.columns.starts[ix]) +
                                                           p.offset.first - (static_cast<std::int64_t>(m.first) - 1);
                            // Image columns of the correlation, within the tile.
                            const std::int64_t from = std::max<std::int64_t>(colOrigin, static_cast<std::int64_t>(left));
                            const std::int64_t to =
                                std::min<std::int64_t>(colOrigin + p.columns.length(ix) + m.first - 1,
                                                       static_cast<std::int64_t>(left + width));
                            if (from >= to) continue;
                            const T* src = c.data() + static_cast<std::size_t>(j) * c.width() +
                                           static_cast<std::size_t>(from - colOrigin);
                            T* dst = sum.data() + static_cast<std::size_t>(from - static_cast<std::int64_t>(left));
                            platform::vec::add(to - from, dst, src, dst);
                        }
                    }
                    const T* window = cellWindows[static_cast<std::size_t>(cy) * p.grid.first + cx].data() +
                                      static_cast<std::size_t>(y - top) * p.patch.first;
                    T* dst = out + left;
                    const T* s = sum.data();
                    platform::vectorized(
                        [=](std::size_t count) DRAVIK_INLINE {
#pragma omp simd
                            for (std::size_t i = 0; i < count; ++i) dst[i] = dst[i] + s[i] * window[i];
                        },
                        width);
                }
            }
        }
    });
    return result;
}

#define DRAVIK_INSTANTIATE(T)                                                                                  \
    template std::shared_ptr<const LucyRichardsonContext<T>::Pieces> LucyRichardsonContext<T>::makePieces(     \
        ICalculationStepsDelegate<T>*, const OverlapAddMatrix<T>&);                                            \
    template RawImage<T> LucyRichardsonContext<T>::transposedProduct(const RawImage<T>&, const RawImage<T>*) const;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
