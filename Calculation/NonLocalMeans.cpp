#include "Calculation/NonLocalMeans.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

// How the work is laid out
// ------------------------
// The weights of one search offset (dx, dy) come from running column sums:
// B[x] holds the distance of column x of the patch around (x, y) to the same
// column around its partner (x + dx, y + dy), summed over the patch rows and
// the three components. B moves down a row by adding the entering patch row
// and removing the leaving one, and the window sum along a row slides by one
// addition and one subtraction, so the cost per pixel does not grow with the
// patch radius.
//
// The rows are split into one contiguous block per thread. A thread rebuilds
// every column sum from scratch at the start of its block and wherever the
// patch is cut by the top or bottom edge, and moves it down incrementally
// elsewhere; results can therefore differ in the last bits with the number of
// threads.
//
// For locality a thread does not sweep its whole block once per offset:
// it keeps one column-sum row per offset and walks its block in bands of a few
// rows. Within a band it takes the search rows dy in order, and for each row
// of the band the 15 offsets dx of that search row, in order. Every pixel
// still receives its 225 contributions in offset order (dy outer, dx inner),
// and every column-sum row sees the rows of the block in increasing order, so
// the values are those of one pass per offset over the block; but the band's
// accumulators stay in the core's cache instead of streaming through memory
// 225 times, the window sums of the 15 offsets run side by side, and a band is
// normalised as soon as its last offset is in.
//
// Precision: every stored value (column sums, window sums, accumulators,
// weight sums) is single precision; each expression is evaluated in double
// from its single-precision operands and rounded once when it is stored.

namespace {

constexpr int searchRadius = 7;
constexpr int searchSide = 2 * searchRadius + 1;
constexpr int offsetCount = searchSide * searchSide;

// Bit pattern of 1.0f, and one unit of the exponent field of a float.
constexpr double oneBits = 1065353216.0;
constexpr double exponentUnit = 8388608.0;

// The weight of the rounded product v = s * h. Written without branches and
// without a float-to-integer conversion so that the accumulation loop
// vectorises: the pattern i is integral (a float of at least 2^23), so adding
// 2^52 places it in the low 32 bits of a double's mantissa. A pattern outside
// [2^23, 2^32), and a NaN, are masked to 0.
inline float weightOfProduct(float v) {
    const float i = static_cast<float>(oneBits - exponentUnit * static_cast<double>(v));
    const double id = i;
    const bool valid = (id >= exponentUnit) & (id < 4294967296.0);
    const std::uint32_t keep = 0u - static_cast<std::uint32_t>(valid);
    const auto raw = std::bit_cast<std::uint64_t>(id + 4503599627370496.0);
    return std::bit_cast<float>(static_cast<std::uint32_t>(raw) & keep);
}

struct Job {
    std::size_t width = 0;
    std::size_t height = 0;
    int r = 0;
    float h = 0;
    float w0 = 0;  // weight of Y differences
    float w1 = 0;  // weight of Cb and Cr differences
    double chroma = 0;
    const float* planes = nullptr;  // Y, Cb, Cr planes of the source, width * height each
    float* result = nullptr;        // interleaved Y, Cb, Cr
    std::size_t band = 1;           // rows per band
};

// Per-thread scratch: one column-sum row per offset, the window sums of the
// 15 offsets of one search row, and the four accumulator planes (Y, Cb, Cr,
// weight sum) of one band.
struct Scratch {
    float* sums;
    float* window;
    float* accumulators;
    unsigned char* flags;  // per offset: its column sums are valid for the current row
};

// B[x] += w_c (P_c[x] - Q_c[x])^2 for c = 0, 1, 2, one rounding per term.
inline void addPatchRow(float* __restrict b, const float* __restrict p0, const float* __restrict p1,
                        const float* __restrict p2, const float* __restrict q0, const float* __restrict q1,
                        const float* __restrict q2, std::size_t begin, std::size_t end, double w0, double w1) {
#pragma omp simd
    for (std::size_t x = begin; x < end; ++x) {
        const double d0 = static_cast<double>(p0[x]) - static_cast<double>(q0[x]);
        float v = static_cast<float>(static_cast<double>(b[x]) + w0 * (d0 * d0));
        const double d1 = static_cast<double>(p1[x]) - static_cast<double>(q1[x]);
        v = static_cast<float>(static_cast<double>(v) + w1 * (d1 * d1));
        const double d2 = static_cast<double>(p2[x]) - static_cast<double>(q2[x]);
        b[x] = static_cast<float>(static_cast<double>(v) + w1 * (d2 * d2));
    }
}

// B[x] += w_c ((E_c[x] - F_c[x])^2 - (L_c[x] - M_c[x])^2): the patch row E/F
// enters, the row L/M leaves; one rounding per component.
inline void movePatchRow(float* __restrict b, const float* const* enter, const float* const* enterPartner,
                         const float* const* leave, const float* const* leavePartner, std::size_t begin,
                         std::size_t end, double w0, double w1) {
    const float* __restrict e0 = enter[0];
    const float* __restrict e1 = enter[1];
    const float* __restrict e2 = enter[2];
    const float* __restrict f0 = enterPartner[0];
    const float* __restrict f1 = enterPartner[1];
    const float* __restrict f2 = enterPartner[2];
    const float* __restrict l0 = leave[0];
    const float* __restrict l1 = leave[1];
    const float* __restrict l2 = leave[2];
    const float* __restrict m0 = leavePartner[0];
    const float* __restrict m1 = leavePartner[1];
    const float* __restrict m2 = leavePartner[2];
#pragma omp simd
    for (std::size_t x = begin; x < end; ++x) {
        const double a0 = static_cast<double>(e0[x]) - static_cast<double>(f0[x]);
        const double c0 = static_cast<double>(l0[x]) - static_cast<double>(m0[x]);
        float v = static_cast<float>(static_cast<double>(b[x]) + w0 * (a0 * a0 - c0 * c0));
        const double a1 = static_cast<double>(e1[x]) - static_cast<double>(f1[x]);
        const double c1 = static_cast<double>(l1[x]) - static_cast<double>(m1[x]);
        v = static_cast<float>(static_cast<double>(v) + w1 * (a1 * a1 - c1 * c1));
        const double a2 = static_cast<double>(e2[x]) - static_cast<double>(f2[x]);
        const double c2 = static_cast<double>(l2[x]) - static_cast<double>(m2[x]);
        b[x] = static_cast<float>(static_cast<double>(v) + w1 * (a2 * a2 - c2 * c2));
    }
}

// Adds g * partner to the three accumulators and g to the weight sum, with
// g = patchWeight(window[x], h).
inline void accumulate(float* __restrict a0, float* __restrict a1, float* __restrict a2, float* __restrict ws,
                       const float* __restrict window, const float* __restrict q0, const float* __restrict q1,
                       const float* __restrict q2, std::size_t begin, std::size_t end, float h) {
#pragma omp simd
    for (std::size_t x = begin; x < end; ++x) {
        const double g = weightOfProduct(window[x] * h);
        a0[x] = static_cast<float>(static_cast<double>(a0[x]) + g * static_cast<double>(q0[x]));
        a1[x] = static_cast<float>(static_cast<double>(a1[x]) + g * static_cast<double>(q1[x]));
        a2[x] = static_cast<float>(static_cast<double>(a2[x]) + g * static_cast<double>(q2[x]));
        ws[x] = static_cast<float>(static_cast<double>(ws[x]) + g);
    }
}

// Window sums of `windowGroup` consecutive column-sum rows (row stride
// `width`) into as many window rows. The window of 2r + 1 column sums is
// centred on x where it fits and held at the first or last 2r + 1 columns
// near the edges; a row narrower than the window sums the columns it has.
// Each running sum is a chain of dependent roundings, so several offsets run
// side by side to keep the processor busy.
constexpr int windowGroup = 5;
static_assert(searchSide % windowGroup == 0, "the search rows split into whole groups");

inline void windowSums(const float* sums, float* window, std::size_t width, std::size_t r) {
    const std::size_t last = std::min(2 * r, width - 1);
    float s[windowGroup];
    for (int g = 0; g < windowGroup; ++g) {
        const float* b = sums + g * width;
        double first = 0.0;
        for (std::size_t i = 0; i <= last; ++i) first += static_cast<double>(b[i]);
        s[g] = static_cast<float>(first);
    }
    // The window slides for r < x < width - r.
    const std::size_t slideBegin = std::min(width, r + 1);
    const std::size_t slideEnd = std::max(slideBegin, width > r ? width - r : 0);
    for (std::size_t x = 0; x < slideBegin; ++x)
        for (int g = 0; g < windowGroup; ++g) window[g * width + x] = s[g];
    for (std::size_t x = slideBegin; x < slideEnd; ++x) {
#pragma GCC unroll 5
        for (int g = 0; g < windowGroup; ++g) {
            const float* b = sums + g * width;
            s[g] = static_cast<float>(static_cast<double>(s[g]) +
                                      (static_cast<double>(b[x + r]) - static_cast<double>(b[x - r - 1])));
            window[g * width + x] = s[g];
        }
    }
    for (std::size_t x = slideEnd; x < width; ++x)
        for (int g = 0; g < windowGroup; ++g) window[g * width + x] = s[g];
}

// Search offset dx = dxIndex - 7: the columns [x0, x1) whose partner column
// (x + shift) lies inside an image of the given width.
struct Offset {
    Offset(int dxIndex, std::size_t width)
        : shift(dxIndex - searchRadius),
          x0(static_cast<std::size_t>(std::max<std::ptrdiff_t>(-shift, 0))),
          x1(width - std::min(width, static_cast<std::size_t>(std::max<std::ptrdiff_t>(shift, 0)))) {}
    std::ptrdiff_t shift;
    std::size_t x0;
    std::size_t x1;
};

// One thread's block of rows [rowBegin, rowEnd).
inline DRAVIK_INLINE void denoiseRowsOf(const Job& job, const Scratch& scratch, std::size_t rowBegin,
                                        std::size_t rowEnd) {
    const std::size_t W = job.width;
    const std::size_t H = job.height;
    const std::size_t plane = W * H;
    const int r = job.r;
    const std::size_t ru = static_cast<std::size_t>(r);
    const double w0 = job.w0;
    const double w1 = job.w1;
    const float* Y = job.planes;
    auto row = [&](int c, std::size_t y) { return Y + c * plane + y * W; };

    std::fill(scratch.flags, scratch.flags + offsetCount, static_cast<unsigned char>(0));
    for (std::size_t band0 = rowBegin; band0 < rowEnd; band0 += job.band) {
        const std::size_t band1 = std::min(rowEnd, band0 + job.band);
        const std::size_t bandRows = band1 - band0;
        float* acc = scratch.accumulators;
        std::fill(acc, acc + 4 * bandRows * W, 0.0f);

        // The 15 offsets of one search row dy share the patch rows and the
        // validity of their column sums; their window sums run side by side.
        for (int dyIndex = 0; dyIndex < searchSide; ++dyIndex) {
            const int dy = dyIndex - searchRadius;
            for (std::size_t y = band0; y < band1; ++y) {
                const std::ptrdiff_t yy = static_cast<std::ptrdiff_t>(y) + dy;
                if (yy < 0 || yy >= static_cast<std::ptrdiff_t>(H)) continue;
                const std::size_t py = static_cast<std::size_t>(yy);
                // Patch rows above and below that exist for the pixel and its partner.
                const std::size_t top = std::min({ru, y, py});
                const std::size_t bottom = std::min({ru, H - 1 - y, H - 1 - py});
                const bool whole = top == ru && bottom == ru;
                const bool movable = ru + y + 1 + static_cast<std::size_t>(std::max(dy, 0)) < H;
                const std::size_t local = (y - band0) * W;

                // Column sums of row y, from scratch where they are not carried down.
                for (int dxIndex = 0; dxIndex < searchSide; ++dxIndex) {
                    const int k = dyIndex * searchSide + dxIndex;
                    if (scratch.flags[k] != 0) continue;
                    const Offset o(dxIndex, W);
                    float* b = scratch.sums + static_cast<std::size_t>(k) * W;
                    std::fill(b, b + W, 0.0f);
                    if (o.x0 < o.x1) {
                        for (std::size_t j = y - top; j <= y + bottom; ++j) {
                            const std::size_t pj = j + py - y;
                            addPatchRow(b, row(0, j), row(1, j), row(2, j), row(0, pj) + o.shift,
                                        row(1, pj) + o.shift, row(2, pj) + o.shift, o.x0, o.x1, w0, w1);
                        }
                    }
                    scratch.flags[k] = whole ? 1 : 0;
                }

                const float* sums = scratch.sums + static_cast<std::size_t>(dyIndex) * searchSide * W;
                for (int first = 0; first < searchSide; first += windowGroup)
                    windowSums(sums + first * W, scratch.window + first * W, W, ru);

                // Contributions in offset order, dx inner.
                for (int dxIndex = 0; dxIndex < searchSide; ++dxIndex) {
                    const Offset o(dxIndex, W);
                    if (o.x0 >= o.x1) continue;
                    accumulate(acc + local, acc + bandRows * W + local, acc + 2 * bandRows * W + local,
                               acc + 3 * bandRows * W + local, scratch.window + dxIndex * W, row(0, py) + o.shift,
                               row(1, py) + o.shift, row(2, py) + o.shift, o.x0, o.x1, job.h);
                }

                // Move the column sums down for row y + 1 when its patch is whole.
                for (int dxIndex = 0; dxIndex < searchSide; ++dxIndex) {
                    const int k = dyIndex * searchSide + dxIndex;
                    if (scratch.flags[k] == 0 || !movable) {
                        scratch.flags[k] = 0;
                        continue;
                    }
                    const Offset o(dxIndex, W);
                    if (o.x0 >= o.x1) continue;
                    const float* enter[3] = {row(0, y + ru + 1), row(1, y + ru + 1), row(2, y + ru + 1)};
                    const float* enterPartner[3] = {row(0, py + ru + 1) + o.shift, row(1, py + ru + 1) + o.shift,
                                                    row(2, py + ru + 1) + o.shift};
                    const float* leave[3] = {row(0, y - ru), row(1, y - ru), row(2, y - ru)};
                    const float* leavePartner[3] = {row(0, py - ru) + o.shift, row(1, py - ru) + o.shift,
                                                    row(2, py - ru) + o.shift};
                    movePatchRow(scratch.sums + static_cast<std::size_t>(k) * W, enter, enterPartner, leave,
                                 leavePartner, o.x0, o.x1, w0, w1);
                }
            }
        }

        // The band is complete: Y is the weighted mean, Cb and Cr are blended with the source.
        const double keep = 1.0 - job.chroma;
        for (std::size_t y = band0; y < band1; ++y) {
            const std::size_t local = (y - band0) * W;
            const float* __restrict a0 = acc + local;
            const float* __restrict a1 = acc + bandRows * W + local;
            const float* __restrict a2 = acc + 2 * bandRows * W + local;
            const float* __restrict ws = acc + 3 * bandRows * W + local;
            const float* __restrict cb = row(1, y);
            const float* __restrict cr = row(2, y);
            float* __restrict out = job.result + y * W * 3;
            for (std::size_t x = 0; x < W; ++x) {
                const double s = ws[x];
                out[3 * x] = static_cast<float>(static_cast<double>(a0[x]) / s);
                out[3 * x + 1] =
                    static_cast<float>(keep * static_cast<double>(cb[x]) + (job.chroma * static_cast<double>(a1[x])) / s);
                out[3 * x + 2] =
                    static_cast<float>(keep * static_cast<double>(cr[x]) + (job.chroma * static_cast<double>(a2[x])) / s);
            }
        }
    }
}

// The rows in the form of the library's vector level.
void denoiseRows(const Job& job, const Scratch& scratch, std::size_t rowBegin, std::size_t rowEnd) {
    platform::vectorized([](auto&&... arguments) DRAVIK_INLINE { denoiseRowsOf(arguments...); }, job, scratch,
                         rowBegin, rowEnd);
}

// Team work units of one search offset of one pixel.
constexpr double pixelOffsetWork = 8.0;

// Rows [begin, end) of `count` rows for member `index` of a team of `team`:
// one contiguous block per member, the first count % team members one row more
// (the static schedule without a chunk size).
inline void blockOf(std::size_t count, std::size_t team, std::size_t index, std::size_t& begin, std::size_t& end) {
    const std::size_t share = count / team;
    const std::size_t extra = count % team;
    begin = index * share + std::min(index, extra);
    end = begin + share + (index < extra ? 1 : 0);
}

}  // namespace

template <typename T>
float NonLocalMeans<T>::patchWeight(float distance, float h) {
    return weightOfProduct(static_cast<float>(static_cast<double>(distance) * static_cast<double>(h)));
}

template <typename T>
RawImage<float> NonLocalMeans<T>::denoise(const RawImage<float>& src, int radius, float intensity, float luma,
                                          float lumaScale, float chroma, float chromaScale) {
    if (src.getChannels() != 3)
        refuse("Incorrect parameter", "Input image in non-local means denoising must have 3 elements per pixel",
               0);
    if (radius < 1 || radius > 4)
        refuse("Incorrect parameter",
               "Radius of the patch in non-local means denoising must be in interval [1, 4]", 0);
    if (intensity < 0)
        refuse("Incorrect parameter", "Intensity in non-local means denoising must be positive", 0);
    if (luma < 0 || luma > 1)
        refuse("Incorrect parameter", "Luma in non-local means denoising must be in interval [0, 1]", 0);
    if (chroma < 0 || chroma > 1)
        refuse("Incorrect parameter", "Chroma in non-local means denoising must be in interval [0, 1]", 0);

    const GeneralSize<unsigned int> size = src.getSize();
    RawImage<float> result(size, 3, true);
    const std::size_t W = size.first;
    const std::size_t H = size.second;
    if (W == 0 || H == 0) return result;

    Job job;
    job.width = W;
    job.height = H;
    job.r = radius;
    job.h = static_cast<float>(3000.0 / (1.0 + static_cast<double>(intensity)));
    const float a = static_cast<float>(1.0 / static_cast<double>(lumaScale));
    const float b = static_cast<float>(1.0 / static_cast<double>(chromaScale));
    job.w0 = static_cast<float>(static_cast<double>(a) * static_cast<double>(a));
    job.w1 = static_cast<float>(static_cast<double>(b) * static_cast<double>(b));
    job.chroma = chroma;
    job.result = result.data();
    // A band's four accumulator planes should stay within a core's own cache.
    job.band = std::clamp<std::size_t>(32768 / W, 1, 32);

    // The number of parts (blocks of rows, each with scratch of its own) is
    // fixed here from the work and the thread count; each part's rows are
    // those of its block, so the result depends on the part count only.
    const unsigned int parts = platform::partsFor(H, static_cast<double>(W) * offsetCount * pixelOffsetWork);

    // The source as three planes, so that every inner loop runs over contiguous rows.
    RawImage<float> planes(size, 3u);
    float* planar = planes.data();
    const float* interleaved = src.data();
    const std::size_t plane = W * H;
    platform::parallelFor(plane, 4.0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            planar[i] = interleaved[3 * i];
            planar[plane + i] = interleaved[3 * i + 1];
            planar[2 * plane + i] = interleaved[3 * i + 2];
        }
    });
    job.planes = planar;

    // Scratch of every part, allocated once for the call.
    const unsigned int scratchRows = static_cast<unsigned int>(offsetCount + searchSide + 4 * job.band);
    std::vector<RawImage<float>> buffers;
    buffers.reserve(parts);
    for (unsigned int t = 0; t < parts; ++t) buffers.emplace_back(GeneralSize<unsigned int>(size.first, scratchRows), 1u);
    std::vector<unsigned char> flags(static_cast<std::size_t>(parts) * offsetCount, 0);

    platform::runParts(parts, [&](unsigned int id) {
        float* base = buffers[id].data();
        const Scratch scratch{base, base + offsetCount * W, base + (offsetCount + searchSide) * W,
                              flags.data() + static_cast<std::size_t>(id) * offsetCount};
        std::size_t begin = 0;
        std::size_t end = 0;
        blockOf(H, parts, id, begin, end);
        denoiseRows(job, scratch, begin, end);
    });
    return result;
}

#define DRAVIK_INSTANTIATE(T) template class NonLocalMeans<T>;
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
