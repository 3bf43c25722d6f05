#include "Platform/Bilateral.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "Platform/Threads.h"
#include "Platform/VectorLevel.h"
#include "Types/Instantiation.h"

// The vector types of the bilateral loops live only inside always-inlined
// helpers, so the compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace platform {
namespace {

// ---- bilateral filter ---------------------------------------------------------------
//
// Every weight is computed in double precision from values of T, with the
// exponential's argument and result rounded to single precision. On
// processors with AVX2, eight pixels of a row run side by side in the lanes of
// two vectors wherever their windows are not cut by the left or right border;
// all other pixels run one at a time through the same expressions on scalars,
// so every pixel gets the value of the one-pixel evaluation.

typedef double Lanes4 __attribute__((vector_size(32)));
typedef long long Integers4 __attribute__((vector_size(32)));

template <typename V>
using IntegersOf = std::conditional_t<std::is_same_v<V, double>, long long, Integers4>;

template <typename V>
inline DRAVIK_INLINE V splat(double value) {
    if constexpr (std::is_same_v<V, double>) {
        return value;
    } else {
        return V{value, value, value, value};
    }
}

// exp(x) in double precision, within a few units in the last place, for an
// argument of at most 0 (or NaN) whose result is then rounded to single
// precision: a result below the smallest normal double is returned as 0, since
// it rounds to 0 in single precision anyway; NaN stays NaN. Reduction
// x = n ln 2 + t with |t| <= ln 2 / 2, then the Taylor series of exp(t) to
// degree 13 (truncation error below 1e-17). Very negative arguments and
// -infinity give n < -1022 and so 0.
template <typename V>
inline DRAVIK_INLINE V exponential(V x) {
    using I = IntegersOf<V>;
    const V shifter = splat<V>(6755399441055744.0);  // 1.5 * 2^52: adding it rounds to an integer
    const V shifted = x * splat<V>(1.4426950408889634) + shifter;
    const V n = shifted - shifter;
    const V t = (x - n * splat<V>(0.693147180369123816490)) - n * splat<V>(1.90821492927058770002e-10);
    // Estrin's scheme: short dependency chains, so that the weights of several
    // window elements are computed at the same time.
    const V t2 = t * t;
    const V t4 = t2 * t2;
    const V t8 = t4 * t4;
    const V p01 = splat<V>(1.0) + t;
    const V p23 = splat<V>(1.0 / 2.0) + splat<V>(1.0 / 6.0) * t;
    const V p45 = splat<V>(1.0 / 24.0) + splat<V>(1.0 / 120.0) * t;
    const V p67 = splat<V>(1.0 / 720.0) + splat<V>(1.0 / 5040.0) * t;
    const V p89 = splat<V>(1.0 / 40320.0) + splat<V>(1.0 / 362880.0) * t;
    const V p1011 = splat<V>(1.0 / 3628800.0) + splat<V>(1.0 / 39916800.0) * t;
    const V p1213 = splat<V>(1.0 / 479001600.0) + splat<V>(1.0 / 6227020800.0) * t;
    const V q0 = p01 + p23 * t2;
    const V q1 = p45 + p67 * t2;
    const V q2 = p89 + p1011 * t2;
    const V r0 = q0 + q1 * t4;
    const V r1 = q2 + p1213 * t4;
    const V p = r0 + r1 * t8;
    // 2^n from the low bits of the shifted value; a NaN argument keeps p NaN.
    // The compiler's own bit cast, not std::bit_cast: that is a function, which
    // a build without inlining calls out of line, compiled without AVX2, with
    // 256-bit vectors passed in a calling convention the caller does not use.
    const I integer = __builtin_bit_cast(I, shifted) - __builtin_bit_cast(I, shifter);
    const V scale = __builtin_bit_cast(V, (integer + 1023LL) << 52);
    const V result = p * scale;
    return n < splat<V>(-1022.0) ? splat<V>(0.0) : result;
}

// Rounding to single precision and back, and loading T widened to double.
inline double roundToFloat(double value) { return static_cast<double>(static_cast<float>(value)); }
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 roundToFloat(Lanes4 value) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(value));
}

template <typename T>
inline double roundToT(double value) {
    if constexpr (std::is_same_v<T, float>) return roundToFloat(value);
    return value;
}
template <typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 roundToT(Lanes4 value) {
    if constexpr (std::is_same_v<T, float>) return roundToFloat(value);
    return value;
}

DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 loadWide(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline Lanes4 loadWide(const double* p) { return _mm256_loadu_pd(p); }

// The weight of one window element and its two sums:
// d = v - c, g = e(-d * d / q), w = g * k, sum += w * v, weightSum += w;
// once on scalars and once, with the same expressions, on four lanes.
template <typename T>
inline void accumulate(double v, double c, double k, double q, double& sum, double& weightSum) {
    const double d = roundToT<T>(v - c);
    const double g = roundToFloat(exponential(roundToFloat(-d * d / q)));
    const double w = roundToT<T>(g * k);
    sum = roundToT<T>(sum + w * v);
    weightSum = roundToT<T>(weightSum + w);
}
template <typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void accumulate(Lanes4 v, Lanes4 c, Lanes4 k, Lanes4 q,
                                                        Lanes4& sum, Lanes4& weightSum) {
    const Lanes4 d = roundToT<T>(v - c);
    const Lanes4 g = roundToFloat(exponential(roundToFloat(-d * d / q)));
    const Lanes4 w = roundToT<T>(g * k);
    sum = roundToT<T>(sum + w * v);
    weightSum = roundToT<T>(weightSum + w);
}

// One pixel (x, y) with the window rows y0 .. y1 and columns x0 .. x1.
template <typename T>
inline T bilateralPixel(const T* src, int width, int x, int y, int x0, int x1, int y0, int y1, int r,
                        const double* kernel, double q) {
    const std::size_t side = static_cast<std::size_t>(2 * r + 1);
    const double c = static_cast<double>(src[static_cast<std::size_t>(y) * width + x]);
    double sum = 0, weightSum = 0;
    for (int yy = y0; yy <= y1; ++yy) {
        const T* row = src + static_cast<std::size_t>(yy) * width;
        const double* krow = kernel + static_cast<std::size_t>(r + yy - y) * side + r;
        for (int xx = x0; xx <= x1; ++xx)
            accumulate<T>(static_cast<double>(row[xx]), c, krow[xx - x], q, sum, weightSum);
    }
    return static_cast<T>(roundToT<T>(sum / weightSum));
}

// Pixels x .. x + 7 of row y, whose windows lie inside the row, in single
// precision: the steps whose double-precision evaluation rounded to float is
// the float operation itself (d = v - c, w = g * k, weightSum + w) run on eight
// float lanes, the others on two vectors of four doubles.
DRAVIK_TARGET_AVX2 inline void bilateralEightFloat(const float* src, int width, int x, int y, int y0,
                                                   int y1, int r, const double* kernel, double q,
                                                   float* out) {
    const std::size_t side = static_cast<std::size_t>(2 * r + 1);
    const __m256 c = _mm256_loadu_ps(src + static_cast<std::size_t>(y) * width + x);
    const Lanes4 divisor = splat<Lanes4>(q);
    Lanes4 sum0 = splat<Lanes4>(0.0), sum1 = sum0;
    __m256 weightSum = _mm256_setzero_ps();
    for (int yy = y0; yy <= y1; ++yy) {
        const float* row = src + static_cast<std::size_t>(yy) * width + x;
        const double* krow = kernel + static_cast<std::size_t>(r + yy - y) * side + r;
        for (int dx = -r; dx <= r; ++dx) {
            const __m256 k = _mm256_set1_ps(static_cast<float>(krow[dx]));
            const __m256 v = _mm256_loadu_ps(row + dx);
            const __m256 d = _mm256_sub_ps(v, c);
            const Lanes4 d0 = _mm256_cvtps_pd(_mm256_castps256_ps128(d));
            const Lanes4 d1 = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
            const __m128 a0 = _mm256_cvtpd_ps(-d0 * d0 / divisor);
            const __m128 a1 = _mm256_cvtpd_ps(-d1 * d1 / divisor);
            const __m128 g0 = _mm256_cvtpd_ps(exponential<Lanes4>(_mm256_cvtps_pd(a0)));
            const __m128 g1 = _mm256_cvtpd_ps(exponential<Lanes4>(_mm256_cvtps_pd(a1)));
            const __m256 w = _mm256_mul_ps(_mm256_set_m128(g1, g0), k);
            weightSum = _mm256_add_ps(weightSum, w);
            const Lanes4 w0 = _mm256_cvtps_pd(_mm256_castps256_ps128(w));
            const Lanes4 w1 = _mm256_cvtps_pd(_mm256_extractf128_ps(w, 1));
            const Lanes4 v0 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
            const Lanes4 v1 = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
            sum0 = roundToFloat(sum0 + w0 * v0);
            sum1 = roundToFloat(sum1 + w1 * v1);
        }
    }
    const Lanes4 result0 = roundToFloat(sum0 / _mm256_cvtps_pd(_mm256_castps256_ps128(weightSum)));
    const Lanes4 result1 = roundToFloat(sum1 / _mm256_cvtps_pd(_mm256_extractf128_ps(weightSum, 1)));
    _mm_storeu_ps(out + x, _mm256_cvtpd_ps(result0));
    _mm_storeu_ps(out + x + 4, _mm256_cvtpd_ps(result1));
}

// Pixels x .. x + 7 of row y, whose windows lie inside the row.
template <typename T>
DRAVIK_TARGET_AVX2 inline void bilateralEight(const T* src, int width, int x, int y, int y0, int y1,
                                              int r, const double* kernel, double q, T* out) {
    if constexpr (std::is_same_v<T, float>) {
        bilateralEightFloat(src, width, x, y, y0, y1, r, kernel, q, out);
        return;
    }
    const std::size_t side = static_cast<std::size_t>(2 * r + 1);
    const T* centre = src + static_cast<std::size_t>(y) * width + x;
    const Lanes4 c0 = loadWide(centre), c1 = loadWide(centre + 4);
    const Lanes4 divisor = splat<Lanes4>(q);
    Lanes4 sum0 = splat<Lanes4>(0.0), sum1 = sum0, weightSum0 = sum0, weightSum1 = sum0;
    for (int yy = y0; yy <= y1; ++yy) {
        const T* row = src + static_cast<std::size_t>(yy) * width + x;
        const double* krow = kernel + static_cast<std::size_t>(r + yy - y) * side + r;
        for (int dx = -r; dx <= r; ++dx) {
            const Lanes4 k = splat<Lanes4>(krow[dx]);
            accumulate<T>(loadWide(row + dx), c0, k, divisor, sum0, weightSum0);
            accumulate<T>(loadWide(row + dx + 4), c1, k, divisor, sum1, weightSum1);
        }
    }
    const Lanes4 result0 = roundToT<T>(sum0 / weightSum0);
    const Lanes4 result1 = roundToT<T>(sum1 / weightSum1);
    for (int l = 0; l < 4; ++l) {
        out[x + l] = static_cast<T>(result0[l]);
        out[x + 4 + l] = static_cast<T>(result1[l]);
    }
}

// Row y; with eightWide (the AVX2 form only) the pixels whose windows lie
// inside the row run eight at a time. A kernel of both vector forms.
template <typename T>
inline DRAVIK_INLINE void bilateralRow(const T* src, int width, int height, int y, int r, const double* kernel,
                                       double q, T* out, bool eightWide) {
    const int y0 = std::max(0, y - r);
    const int y1 = std::min(height - 1, y + r);
    T* row = out + static_cast<std::size_t>(y) * width;
    int x = 0;
    if (eightWide) {
        for (; x < std::min(r, width); ++x)
            row[x] = bilateralPixel(src, width, x, y, 0, std::min(width - 1, x + r), y0, y1, r, kernel, q);
        // Pixels x .. x + 7 have whole windows when x >= r and x + 7 + r < width.
        for (; x + 7 + r < width; x += 8) bilateralEight(src, width, x, y, y0, y1, r, kernel, q, row);
    }
    for (; x < width; ++x)
        row[x] = bilateralPixel(src, width, x, y, std::max(0, x - r), std::min(width - 1, x + r), y0, y1, r, kernel, q);
}

// ---- bilateral filter with shared pair weights ----------------------------------------
//
// The weight of a pixel p for its window element at offset o equals the weight
// of p + o for the offset -o: the difference d changes its sign only, and the
// spatial weight is symmetric. So each pair is weighed once. Rows are walked
// from the top in column tiles; for every row the weights of the "forward"
// offsets (dy > 0, or dy = 0 and dx > 0) are computed for the tile and its
// margins and kept for the next r rows, and each pixel then adds up its whole
// window in the usual order, taking the weights of the other offsets from the
// rows above and from its left neighbours. The values are those of the direct
// evaluation above.

constexpr int bilateralTileColumns = 256;
// Groups of eight pixels whose sums run side by side.
constexpr int sharedGroupCount = 4;
// Pair weights are shared up to this radius (a table of about 1.4 MiB per
// thread in single precision); larger radii use the direct evaluation.
constexpr int bilateralMaxSharedRadius = 8;

template <typename T>
struct BilateralJob {
    const T* src;
    T* out;
    int width, height, r;
    const double* kernel;  // (2r + 1)^2 spatial weights
    double q;
    int forwardOffsets;     // 2 r^2 + 2 r
    int tableWidth;         // tile columns plus a margin of r on each side
    std::size_t tableSize;  // one thread's table: r + 1 image rows x forwardOffsets x tableWidth
    // Forward offsets in the order (1, 0) .. (r, 0), then row by row (-r, dy) .. (r, dy) for dy = 1 .. r.
    int forwardIndex(int dx, int dy) const { return dy == 0 ? dx - 1 : r + (dy - 1) * (2 * r + 1) + (dx + r); }
    double spatial(int dx, int dy) const {
        return kernel[static_cast<std::size_t>(r + dy) * (2 * r + 1) + (r + dx)];
    }
};

// The weight w of the pair (c, v) with spatial weight k, on scalars.
template <typename T>
inline double pairWeight(double v, double c, double k, double q) {
    const double d = roundToT<T>(v - c);
    const double g = roundToFloat(exponential(roundToFloat(-d * d / q)));
    return roundToT<T>(g * k);
}

// Eight pair weights in two steps: first the exponential's arguments
// a = -d * d / q (rounded to single precision) of partners v and centres c
// into w, then w = e(a) * k in place. A row's arguments are all formed before
// its exponentials, so the division and the exponential of one group do not
// wait on each other and the exponentials run at the rate of the arithmetic.
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void rangeArguments8(const float* v, const float* c, Lanes4 q, float* w) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(v), _mm256_loadu_ps(c));
    const Lanes4 d0 = _mm256_cvtps_pd(_mm256_castps256_ps128(d));
    const Lanes4 d1 = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
    _mm256_storeu_ps(w, _mm256_set_m128(_mm256_cvtpd_ps(-d1 * d1 / q), _mm256_cvtpd_ps(-d0 * d0 / q)));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void rangeWeights8(float* w, double k) {
    const __m256 a = _mm256_loadu_ps(w);
    const __m128 g0 = _mm256_cvtpd_ps(exponential<Lanes4>(_mm256_cvtps_pd(_mm256_castps256_ps128(a))));
    const __m128 g1 = _mm256_cvtpd_ps(exponential<Lanes4>(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))));
    _mm256_storeu_ps(w, _mm256_mul_ps(_mm256_set_m128(g1, g0), _mm256_set1_ps(static_cast<float>(k))));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void rangeArguments8(const double* v, const double* c, Lanes4 q, double* w) {
    for (int h = 0; h < 8; h += 4) {
        const Lanes4 d = _mm256_loadu_pd(v + h) - _mm256_loadu_pd(c + h);
        _mm256_storeu_pd(w + h, roundToFloat(-d * d / q));
    }
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void rangeWeights8(double* w, double k) {
    for (int h = 0; h < 8; h += 4)
        _mm256_storeu_pd(w + h, roundToFloat(exponential(_mm256_loadu_pd(w + h))) * splat<Lanes4>(k));
}

// Eight pair weights at once: centre values at c, partners at v.
template <typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void pairWeights8(const T* v, const T* c, double k, Lanes4 q, T* w) {
    rangeArguments8(v, c, q, w);
    rangeWeights8(w, k);
}

// Sums of eight pixels: sum += w * v, weightSum += w, per lane.
struct Sums8 {
    Lanes4 sum0, sum1, weight0, weight1;
};
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void addPairs8(const float* w, const float* v, Sums8& s,
                                                       __m256& weightSum) {
    const __m256 wf = _mm256_loadu_ps(w);
    const __m256 vf = _mm256_loadu_ps(v);
    weightSum = _mm256_add_ps(weightSum, wf);
    const Lanes4 w0 = _mm256_cvtps_pd(_mm256_castps256_ps128(wf));
    const Lanes4 w1 = _mm256_cvtps_pd(_mm256_extractf128_ps(wf, 1));
    s.sum0 = roundToFloat(s.sum0 + w0 * _mm256_cvtps_pd(_mm256_castps256_ps128(vf)));
    s.sum1 = roundToFloat(s.sum1 + w1 * _mm256_cvtps_pd(_mm256_extractf128_ps(vf, 1)));
}
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void addPairs8(const double* w, const double* v, Sums8& s,
                                                       __m256&) {
    const Lanes4 w0 = _mm256_loadu_pd(w), w1 = _mm256_loadu_pd(w + 4);
    s.sum0 = s.sum0 + w0 * _mm256_loadu_pd(v);
    s.sum1 = s.sum1 + w1 * _mm256_loadu_pd(v + 4);
    s.weight0 = s.weight0 + w0;
    s.weight1 = s.weight1 + w1;
}

// The forward weights of row y for the columns [xa, xb) into the table rows of
// `slot` (table column = x - origin).
template <typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void forwardWeights(const BilateralJob<T>& job, int y, int xa, int xb,
                                            int origin, T* slot) {
    const int r = job.r;
    const int W = job.width;
    const T* row = job.src + static_cast<std::size_t>(y) * W;
    for (int dy = 0; dy <= r && y + dy < job.height; ++dy) {
        const T* partnerRow = job.src + static_cast<std::size_t>(y + dy) * W;
        for (int dx = (dy == 0 ? 1 : -r); dx <= r; ++dx) {
            T* w = slot + static_cast<std::size_t>(job.forwardIndex(dx, dy)) * job.tableWidth - origin;
            const double k = job.spatial(dx, dy);
            // Only pixels whose partner lies inside the image.
            const int x0 = std::max(xa, -dx);
            const int x1 = std::min(xb, W - dx);
            const Lanes4 q = splat<Lanes4>(job.q);
            int x = x0;
            for (; x + 8 <= x1; x += 8) rangeArguments8(partnerRow + x + dx, row + x, q, w + x);
            for (x = x0; x + 8 <= x1; x += 8) rangeWeights8(w + x, k);
            for (; x < x1; ++x)
                w[x] = static_cast<T>(pairWeight<T>(partnerRow[x + dx], row[x], k, job.q));
        }
    }
}

// The weight of pixel (x, y) for the window element (dx, dy), from the tables.
template <typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline const T* weightAt(const BilateralJob<T>& job, T* const* slots, int x, int y, int dx, int dy, int origin) {
    if (dy > 0 || (dy == 0 && dx > 0))
        return slots[y % (job.r + 1)] + static_cast<std::size_t>(job.forwardIndex(dx, dy)) * job.tableWidth +
               (x - origin);
    return slots[(y + dy) % (job.r + 1)] + static_cast<std::size_t>(job.forwardIndex(-dx, -dy)) * job.tableWidth +
           (x + dx - origin);
}

// One pixel from the tables, its window cut at the image border.
template <typename T>
DRAVIK_TARGET_AVX2 inline T sharedPixel(const BilateralJob<T>& job, T* const* slots, int x, int y, int origin) {
    const int r = job.r;
    const T* s = job.src;
    const std::size_t W = static_cast<std::size_t>(job.width);
    const double c = static_cast<double>(s[y * W + x]);
    double sum = 0, weightSum = 0;
    for (int yy = std::max(0, y - r); yy <= std::min(job.height - 1, y + r); ++yy) {
        for (int xx = std::max(0, x - r); xx <= std::min(job.width - 1, x + r); ++xx) {
            const int dx = xx - x, dy = yy - y;
            const double v = static_cast<double>(s[yy * W + xx]);
            const double w = (dx == 0 && dy == 0) ? pairWeight<T>(v, c, job.spatial(0, 0), job.q)
                                                  : static_cast<double>(*weightAt(job, slots, x, y, dx, dy, origin));
            sum = roundToT<T>(sum + w * v);
            weightSum = roundToT<T>(weightSum + w);
        }
    }
    return static_cast<T>(roundToT<T>(sum / weightSum));
}

// Pixels x .. x + 8 groups - 1 of row y from the tables, in groups of eight;
// their windows lie inside the row. Each pixel adds up its window in the
// usual order; the groups run side by side, so that the chains of rounded
// sums, which bound the time of one group, overlap.
template <int groups, typename T>
DRAVIK_TARGET_AVX2 DRAVIK_INLINE inline void sharedGroups(const BilateralJob<T>& job, T* const* slots,
                                                          int x, int y, int origin, T* out) {
    const int r = job.r;
    const T* s = job.src;
    const std::size_t W = static_cast<std::size_t>(job.width);
    alignas(32) T centre[groups][8];
    Sums8 sums[groups];
    __m256 weightSum[groups];
    for (int g = 0; g < groups; ++g) {
        pairWeights8(s + y * W + x + 8 * g, s + y * W + x + 8 * g, job.spatial(0, 0), splat<Lanes4>(job.q), centre[g]);
        sums[g] = Sums8{splat<Lanes4>(0.0), splat<Lanes4>(0.0), splat<Lanes4>(0.0), splat<Lanes4>(0.0)};
        weightSum[g] = _mm256_setzero_ps();
    }
    for (int yy = std::max(0, y - r); yy <= std::min(job.height - 1, y + r); ++yy) {
        const int dy = yy - y;
        const T* row = s + yy * W + x;
        for (int dx = -r; dx <= r; ++dx) {
            const bool middle = dx == 0 && dy == 0;
            const T* w = middle ? nullptr : weightAt(job, slots, x, y, dx, dy, origin);
            for (int g = 0; g < groups; ++g) addPairs8(middle ? centre[g] : w + 8 * g, row + dx + 8 * g, sums[g], weightSum[g]);
        }
    }
    for (int g = 0; g < groups; ++g) {
        if constexpr (std::is_same_v<T, float>) {
            sums[g].weight0 = _mm256_cvtps_pd(_mm256_castps256_ps128(weightSum[g]));
            sums[g].weight1 = _mm256_cvtps_pd(_mm256_extractf128_ps(weightSum[g], 1));
        }
        const Lanes4 result0 = roundToT<T>(sums[g].sum0 / sums[g].weight0);
        const Lanes4 result1 = roundToT<T>(sums[g].sum1 / sums[g].weight1);
        for (int l = 0; l < 4; ++l) {
            out[x + 8 * g + l] = static_cast<T>(result0[l]);
            out[x + 8 * g + 4 + l] = static_cast<T>(result1[l]);
        }
    }
}

// Rows y0 .. y1 - 1 of the column tile starting at x0, with one thread's table.
template <typename T>
DRAVIK_TARGET_AVX2 void sharedTile(const BilateralJob<T>& job, int x0, int y0, int y1, T* table) {
    const int r = job.r;
    const int W = job.width;
    T* slots[bilateralMaxSharedRadius + 1];
    for (int i = 0; i <= r; ++i) slots[i] = table + static_cast<std::size_t>(i) * job.forwardOffsets * job.tableWidth;
    const int x1 = std::min(W, x0 + bilateralTileColumns);
    const int origin = x0 - r;  // table column 0
    const int xa = std::max(0, x0 - r);
    const int xb = std::min(W, x1 + r);
    for (int y = std::max(0, y0 - r); y < y1; ++y) {
        forwardWeights(job, y, xa, xb, origin, slots[y % (r + 1)]);
        if (y < y0) continue;  // rows above the block: their weights only
        T* out = job.out + static_cast<std::size_t>(y) * W;
        int x = x0;
        for (; x < std::min(x1, r); ++x) out[x] = sharedPixel(job, slots, x, y, origin);
        for (; x + 8 * sharedGroupCount <= x1 && x + 8 * sharedGroupCount - 1 + r < W; x += 8 * sharedGroupCount)
            sharedGroups<sharedGroupCount>(job, slots, x, y, origin, out);
        for (; x + 8 <= x1 && x + 7 + r < W; x += 8) sharedGroups<1>(job, slots, x, y, origin, out);
        for (; x < x1; ++x) out[x] = sharedPixel(job, slots, x, y, origin);
    }
}

// Team work units of one window element of one pixel.
constexpr double tapWork = 12.0;

}  // namespace

template <typename T>
StatusCode bilateralFilter(const T* src, T* out, int width, int height, int radius,
                           std::type_identity_t<T> spatialSigma, std::type_identity_t<T> rangeSigma) {
    if (width < 0 || height < 0 || radius < 0) return StsSizeErr;
    if (width == 0 || height == 0) return StsNoErr;
    if (src == nullptr || out == nullptr) return StsNullPtrErr;
    // Window offsets beyond the image never meet a pixel, so the spatial kernel
    // is built only as far as the image reaches.
    const int r = std::min(radius, std::max(width, height));
    const int side = 2 * r + 1;

    // Spatial weights in double, from their single-precision values.
    std::unique_ptr<double[]> weights(new (std::nothrow) double[static_cast<std::size_t>(side) * side]);
    if (!weights) return StsMemAllocErr;
    // The spatial denominator and quotient are formed in double (the range
    // denominator q below in T): a float product would be rounded first.
    const double sigma = static_cast<double>(spatialSigma);
    const double spatialDenominator = (sigma + sigma) * sigma;
    for (int j = -r; j <= r; ++j) {
        for (int i = -r; i <= r; ++i) {
            const double distance = static_cast<double>(static_cast<long long>(i) * i + static_cast<long long>(j) * j);
            const std::size_t e = static_cast<std::size_t>(r + j) * side + (r + i);
            weights[e] = static_cast<double>(
                static_cast<T>(roundToFloat(exponential(roundToFloat(-distance / spatialDenominator)))));
        }
    }
    const T q = (rangeSigma + rangeSigma) * rangeSigma;
    const double* w = weights.get();
    const double divisor = static_cast<double>(q);
    const bool vectors = useAvx2();
    const double rowWork = tapWork * static_cast<double>(width) * side * side;

    if (vectors && r >= 1 && r <= bilateralMaxSharedRadius) {
        BilateralJob<T> job{};
        job.src = src;
        job.out = out;
        job.width = width;
        job.height = height;
        job.r = r;
        job.kernel = w;
        job.q = divisor;
        job.forwardOffsets = 2 * r * r + 2 * r;
        job.tableWidth = bilateralTileColumns + 2 * r;
        job.tableSize = static_cast<std::size_t>(r + 1) * job.forwardOffsets * job.tableWidth;
        // The image is cut into blocks of one column tile by a band of rows,
        // at least about four per part, which the parts take in turn, each
        // with a table of its own: a part slowed down by the machine's other
        // work leaves its remaining blocks to the others. A block's weights of
        // the r rows above it are computed again, so the bands stay tall.
        const unsigned int parts = partsFor(static_cast<std::size_t>(height), rowWork);
        const std::size_t tiles = (static_cast<std::size_t>(width) + bilateralTileColumns - 1) / bilateralTileColumns;
        const std::size_t tallestBands = std::max<std::size_t>(1, static_cast<std::size_t>(height) / (16 * r));
        const std::size_t bands = std::min(tallestBands, (4 * static_cast<std::size_t>(parts) + tiles - 1) / tiles);
        const std::size_t blocks = tiles * bands;
        std::unique_ptr<T[]> tables(new (std::nothrow) T[job.tableSize * parts]);
        if (!tables) return StsMemAllocErr;
        std::atomic<std::size_t> nextBlock{0};
        runParts(parts, [&](unsigned int p) {
            T* table = tables.get() + job.tableSize * p;
            for (std::size_t b = nextBlock++; b < blocks; b = nextBlock++) {
                std::size_t y0 = 0, y1 = 0;
                partRange(static_cast<std::size_t>(height), static_cast<unsigned int>(bands),
                          static_cast<unsigned int>(b / tiles), y0, y1);
                const int x0 = static_cast<int>(b % tiles) * bilateralTileColumns;
                if (y0 < y1) sharedTile(job, x0, static_cast<int>(y0), static_cast<int>(y1), table);
            }
        });
        return StsNoErr;
    }
    parallelFor(static_cast<std::size_t>(height), rowWork, [&](std::size_t y0, std::size_t y1) {
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
            vectorized([](auto&&... arguments) DRAVIK_INLINE { bilateralRow(arguments...); }, src, width, height, y,
                       r, w, divisor, out, vectors);
    });
    return StsNoErr;
}

#define DRAVIK_INSTANTIATE(T) template StatusCode bilateralFilter<T>(const T*, T*, int, int, int, T, T);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform
