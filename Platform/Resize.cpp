/*
 * Resamples a one-channel plane in two separable passes, with all working state in the caller's
 * buffer. bufferSize reports the worst-case layout, and resize checks its arguments and carves
 * that buffer into one interpolation table per axis plus a small ring of row slots. fillAxis must
 * complete both tables before the row loop starts, because both passes only look up indices and
 * weights. For each target row, the source rows it needs are resampled along the width into the
 * ring, unless already there, and then blended down the columns.
 */
#include "Platform/Resize.h"

#include <cmath>
#include <cstdint>

#include "Types/Instantiation.h"

namespace platform::resize {
namespace {

constexpr std::size_t kAlign = 64;

// Rounds up to a multiple of 64: 0 stays 0, 1 gives 64, 65 gives 128.
constexpr std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// Any code other than Cubic counts as two taps, so callers reject unknown codes first.
int tapsOf(int interpolation) { return interpolation == Cubic ? 4 : 2; }

// Taps of one axis: an axis whose length does not change is a copy (one tap).
int axisTaps(unsigned int sourceLength, unsigned int targetLength, double factor, int interpolation) {
    // Both tests matter: with equal lengths but a factor of 0.5, target 1 sits at source position
    // 2.5 and still needs interpolating.
    return (sourceLength == targetLength && factor == 1.0) ? 1 : tapsOf(interpolation);
}

// Interpolation table of one axis: for every target position its taps
// (clamped source indices, which is the replicated border), their weights and
// the source index of the nearest sample.
struct Axis {
    // Also the row length of index and weight: the entries of target d start at d * taps.
    int taps = 1;
    std::uint32_t* index = nullptr;   // length * taps
    double* weight = nullptr;         // length * taps
    std::uint32_t* nearest = nullptr; // length
};

// Must add up the same three rounded blocks that placeAxis steps over. For 10 targets and 4 taps:
// 160 bytes round to 192, 320 stay 320, 40 round to 64, 576 in total.
std::size_t axisBytes(unsigned int targetLength, int taps) {
    const std::size_t n = targetLength;
    return alignUp(n * taps * sizeof(std::uint32_t)) + alignUp(n * taps * sizeof(double)) +
           alignUp(n * sizeof(std::uint32_t));
}

// Expects p on a 64-byte boundary and returns it on one, since every step is a multiple of 64;
// this keeps the double table aligned. The entries hold no values until fillAxis runs.
unsigned char* placeAxis(unsigned char* p, unsigned int targetLength, int taps, Axis& axis) {
    const std::size_t n = targetLength;
    axis.taps = taps;
    axis.index = reinterpret_cast<std::uint32_t*>(p);
    p += alignUp(n * taps * sizeof(std::uint32_t));
    axis.weight = reinterpret_cast<double*>(p);
    p += alignUp(n * taps * sizeof(double));
    axis.nearest = reinterpret_cast<std::uint32_t*>(p);
    p += alignUp(n * sizeof(std::uint32_t));
    return p;
}

// Takes a signed index so that -1, left of the first sample, is caught before the conversion to
// unsigned. length must be at least 1, or length - 1 would wrap around.
std::uint32_t clampIndex(std::int64_t i, unsigned int length) {
    if (i < 0) return 0;
    if (i >= static_cast<std::int64_t>(length)) return length - 1;
    return static_cast<std::uint32_t>(i);
}

// Cubic convolution weights for a sample at fraction x past tap 1 (a = -0.75),
// the last weight closing the sum to one, as OpenCV computes them.
void cubicWeights(double x, double* w) {
    constexpr double A = -0.75;
    // The taps lie at distances x + 1, x, 1 - x and 2 - x from the sample. At x = 0 the weights
    // are 0, 1, 0, 0; at x = 0.5 they are -0.09375, 0.59375, 0.59375, -0.09375.
    w[0] = ((A * (x + 1) - 5 * A) * (x + 1) + 8 * A) * (x + 1) - 4 * A;
    w[1] = ((A + 2) * x - (A + 3)) * x * x + 1;
    w[2] = ((A + 2) * (1 - x) - (A + 3)) * (1 - x) * (1 - x) + 1;
    w[3] = 1.0 - w[0] - w[1] - w[2];
}

// Positions follow the factor, not the ratio of the lengths. Doubling 4 samples to 8 in linear
// mode, target 1 sits at 0.25: taps 0 and 1, weights 0.75 and 0.25, nearest 0.
void fillAxis(Axis& axis, unsigned int sourceLength, unsigned int targetLength, double factor) {
    const double scale = 1.0 / factor;
    for (unsigned int d = 0; d < targetLength; ++d) {
        std::uint32_t* index = axis.index + static_cast<std::size_t>(d) * axis.taps;
        double* weight = axis.weight + static_cast<std::size_t>(d) * axis.taps;
        if (axis.taps == 1) {
            index[0] = d;
            weight[0] = 1.0;
            axis.nearest[d] = d;
            continue;
        }
        // Half-pixel centres: target sample d sits at source position (d + 0.5) * scale - 0.5.
        const double position = (d + 0.5) * scale - 0.5;
        // floor rather than truncation, so that the fraction is never negative: position -0.25
        // gives base -1 and fraction 0.75, and both linear taps clamp to sample 0.
        const double base = std::floor(position);
        const double fraction = position - base;
        const std::int64_t s = static_cast<std::int64_t>(base);
        if (axis.taps == 2) {
            index[0] = clampIndex(s, sourceLength);
            index[1] = clampIndex(s + 1, sourceLength);
            weight[0] = 1.0 - fraction;
            weight[1] = fraction;
        } else {
            // The fraction is measured from sample s, which has to be tap 1 for cubicWeights, so
            // the taps run from s - 1 to s + 2.
            for (int k = 0; k < 4; ++k) index[k] = clampIndex(s - 1 + k, sourceLength);
            cubicWeights(fraction, weight);
        }
        // The nearest sample is always one of the taps, before and after clamping; the column pass
        // relies on this to find its reference row in the ring. A fraction of exactly 0.5 picks
        // the later sample.
        axis.nearest[d] = clampIndex(fraction < 0.5 ? s : s + 1, sourceLength);
    }
}

// One source row resampled along the width into `out` (double).
template <int Taps, typename T>
void horizontalPass(const T* row, const Axis& axis, unsigned int targetWidth, double* out) {
    // Taps must equal axis.taps, since it is the step through the tables. With samples 10 and 20,
    // weights 0.75 and 0.25 and reference 10, the result is 10 + 0.25 * 10 = 12.5.
    for (unsigned int x = 0; x < targetWidth; ++x) {
        const std::uint32_t* index = axis.index + static_cast<std::size_t>(x) * Taps;
        const double* weight = axis.weight + static_cast<std::size_t>(x) * Taps;
        const double reference = static_cast<double>(row[axis.nearest[x]]);
        if constexpr (Taps == 1) {
            out[x] = reference;
        } else {
            double sum = 0.0;
            for (int k = 0; k < Taps; ++k) sum += weight[k] * (static_cast<double>(row[index[k]]) - reference);
            out[x] = reference + sum;
        }
    }
}

// Turns the run-time tap count into a template argument, so the inner loop has a fixed length.
// axisTaps yields only 1, 2 or 4, which makes the default case the cubic one.
template <typename T>
void horizontal(const T* row, const Axis& axis, unsigned int targetWidth, double* out) {
    switch (axis.taps) {
        case 1: horizontalPass<1>(row, axis, targetWidth, out); break;
        case 2: horizontalPass<2>(row, axis, targetWidth, out); break;
        default: horizontalPass<4>(row, axis, targetWidth, out); break;
    }
}


}  // namespace

StatusCode bufferSize(unsigned int sourceWidth, unsigned int sourceHeight, unsigned int targetWidth,
                      unsigned int targetHeight, int interpolation, std::size_t* bytes) {
    // *bytes is written only on success. The extra kAlign covers the shift when resize aligns the
    // buffer start. A 10 x 10 linear target needs 64 + 384 + 384 + 64 + 192 = 1088 bytes, whatever
    // the source size.
    if (bytes == nullptr) return StsNullPtrErr;
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) return StsSizeErr;
    if (interpolation != Linear && interpolation != Cubic) return StsInterpolationErr;
    // Room for the largest tap count on each axis, whatever the factors.
    const int taps = tapsOf(interpolation);
    *bytes = kAlign + axisBytes(targetWidth, taps) + axisBytes(targetHeight, taps) +
             alignUp(taps * sizeof(std::int64_t)) + alignUp(static_cast<std::size_t>(taps) * targetWidth * sizeof(double));
    return StsNoErr;
}

// Source rows are read while target rows are being written, so an overlapping target can overwrite
// rows that are still to be read.
template <typename T>
StatusCode resize(SourcePlane<T> sourcePlane, Plane<T> targetPlane, double xFactor, double yFactor, int interpolation,
                  unsigned char* buffer) {
    const T* source = sourcePlane.data;
    T* target = targetPlane.data;
    const unsigned int sourceWidth = sourcePlane.width, sourceHeight = sourcePlane.height;
    const unsigned int targetWidth = targetPlane.width, targetHeight = targetPlane.height;
    std::size_t bytes = 0;
    // Called for its checks; the byte count itself is not used. Passing it guarantees non-zero
    // lengths for clampIndex and a known code for axisTaps.
    const StatusCode sizeStatus =
        bufferSize(sourceWidth, sourceHeight, targetWidth, targetHeight, interpolation, &bytes);
    if (sizeStatus != StsNoErr) return sizeStatus;
    if (source == nullptr || target == nullptr || buffer == nullptr) return StsNullPtrErr;
    if (!strideFits(sourcePlane) || !strideFits(targetPlane)) return StsStepErr;
    // The negated comparison also rejects NaN, for which every ordering test is false; isfinite
    // then rejects infinity.
    if (!(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
        return StsBadArgErr;

    // Carve the buffer (aligned to 64 bytes) into the two axis tables and the row ring.
    unsigned char* p = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(buffer) + kAlign - 1) / kAlign * kAlign);
    Axis xAxis, yAxis;
    // An axis that is only copied takes one tap here, so the layout can be shorter than bufferSize
    // reported, never longer.
    p = placeAxis(p, targetWidth, axisTaps(sourceWidth, targetWidth, xFactor, interpolation), xAxis);
    p = placeAxis(p, targetHeight, axisTaps(sourceHeight, targetHeight, yFactor, interpolation), yAxis);
    const int slots = yAxis.taps;
    auto* ringRow = reinterpret_cast<std::int64_t*>(p);  // source row held by each slot, -1 for none
    p += alignUp(slots * sizeof(std::int64_t));
    auto* ring = reinterpret_cast<double*>(p);
    // No source row equals -1, so the first use of each slot fills it; otherwise leftover buffer
    // contents could pass for a row already resampled.
    for (int k = 0; k < slots; ++k) ringRow[k] = -1;

    fillAxis(xAxis, sourceWidth, targetWidth, xFactor);
    fillAxis(yAxis, sourceHeight, targetHeight, yFactor);

    const double* rows[4];

    for (unsigned int y = 0; y < targetHeight; ++y) {
        const std::uint32_t* index = yAxis.index + static_cast<std::size_t>(y) * slots;
        const double* weight = yAxis.weight + static_cast<std::size_t>(y) * slots;

        // The rows of one target row are consecutive source rows, so their
        // slots (row mod slots) never collide; a slot is refilled only when
        // it holds another row.
        auto rowInRing = [&](std::uint32_t sourceRow) -> const double* {
            // In cubic mode rows 5, 6, 7, 8 occupy slots 1, 2, 3, 0; moving on to rows 6 to 9
            // loads only row 9, over row 5 in slot 1. Rows repeated by clamping share one slot and
            // the same contents.
            const int slot = static_cast<int>(sourceRow % static_cast<std::uint32_t>(slots));
            double* out = ring + static_cast<std::size_t>(slot) * targetWidth;
            if (ringRow[slot] != static_cast<std::int64_t>(sourceRow)) {
                horizontal(sourcePlane.row(sourceRow), xAxis, targetWidth, out);
                ringRow[slot] = sourceRow;
            }
            return out;
        };
        for (int k = 0; k < slots; ++k) rows[k] = rowInRing(index[k]);
        // This row is among the taps just fetched, so the call refills nothing and the pointers in
        // rows stay valid.
        const double* reference = rowInRing(yAxis.nearest[y]);

        T* out = targetPlane.row(y);
        // The height is copied here, so no weights apply; the width may still have been
        // interpolated.
        if (slots == 1) {
            for (unsigned int x = 0; x < targetWidth; ++x) out[x] = static_cast<T>(reference[x]);
        } else if (slots == 2) {
            const double w0 = weight[0], w1 = weight[1];
            const double* r0 = rows[0];
            const double* r1 = rows[1];
            for (unsigned int x = 0; x < targetWidth; ++x) {
                const double ref = reference[x];
                out[x] = static_cast<T>(ref + (w0 * (r0[x] - ref) + w1 * (r1[x] - ref)));
            }
        } else {
            const double w0 = weight[0], w1 = weight[1], w2 = weight[2], w3 = weight[3];
            const double* r0 = rows[0];
            const double* r1 = rows[1];
            const double* r2 = rows[2];
            const double* r3 = rows[3];
            for (unsigned int x = 0; x < targetWidth; ++x) {
                const double ref = reference[x];
                // If all four rows agree at x, every difference is zero and the result is exactly
                // ref, whatever rounding the weights carry.
                const double sum = w0 * (r0[x] - ref) + w1 * (r1[x] - ref) + w2 * (r2[x] - ref) + w3 * (r3[x] - ref);
                out[x] = static_cast<T>(ref + sum);
            }
        }
    }
    return StsNoErr;
}

// The template body lives in this source file, so callers link against the instantiations made
// here; an element type left out would fail at link time.
#define DRAVIK_INSTANTIATE(T) \
    template StatusCode resize<T>(SourcePlane<T>, Plane<T>, double, double, int, unsigned char*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE

}  // namespace platform::resize
