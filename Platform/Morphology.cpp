#include "Platform/Morphology.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Platform/Threads.h"

namespace platform {
namespace {

constexpr std::uint64_t StateMagic = 0x444c415445535431ull;
constexpr std::size_t Alignment = 64;

// Where the parts of a state live, as byte offsets from its 64-byte aligned start.
struct Layout {
    bool rectangular = false;
    std::size_t lineLength = 0;   // width + maskWidth - 1: a row with its replicated margins
    std::size_t rowStride = 0;    // floats between rows of the row banks
    std::size_t memberCount = 0;  // general masks: number of non-zero bytes
    std::size_t lineOffset = 0;   // rectangle: padded source row
    std::size_t prefixOffset = 0; // rectangle: running maxima from the left of each block
    std::size_t suffixOffset = 0; // rectangle: running maxima from the right of each block
    std::size_t accumOffset = 0;  // rectangle: running maximum down the rows
    std::size_t bankOffset = 0;   // rectangle: two banks of maskHeight rows; general: ring of maskHeight lines
    std::size_t rowStartOffset = 0;  // general: first member of each mask row (maskHeight + 1 entries)
    std::size_t columnOffset = 0;    // general: member columns, row by row
    std::size_t totalBytes = 0;      // including the alignment slack
};

struct Header {
    std::uint64_t magic;
    unsigned int regionWidth;
    unsigned int maskWidth;
    unsigned int maskHeight;
    unsigned int anchorX;
    unsigned int anchorY;
    Layout layout;
};

// size_t arithmetic that reports overflow instead of wrapping.
bool mulOk(std::size_t a, std::size_t b, std::size_t& r) { return !__builtin_mul_overflow(a, b, &r); }
bool addOk(std::size_t a, std::size_t b, std::size_t& r) { return !__builtin_add_overflow(a, b, &r); }

// Appends `count` elements of `elementBytes` at the next aligned offset.
bool reserve(std::size_t& cursor, std::size_t count, std::size_t elementBytes, std::size_t& offset) {
    std::size_t bytes = 0;
    std::size_t aligned = 0;
    if (!addOk(cursor, Alignment - 1, aligned)) return false;
    aligned &= ~(Alignment - 1);
    if (!mulOk(count, elementBytes, bytes)) return false;
    offset = aligned;
    return addOk(aligned, bytes, cursor);
}

std::size_t countMembers(const unsigned char* mask, std::size_t maskBytes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < maskBytes; ++i) count += mask[i] != 0;
    return count;
}

bool computeLayout(unsigned int regionWidth, const unsigned char* mask, unsigned int maskWidth, unsigned int maskHeight,
                   Layout& layout) {
    const std::size_t maskBytes = static_cast<std::size_t>(maskWidth) * maskHeight;
    layout.memberCount = countMembers(mask, maskBytes);
    layout.rectangular = layout.memberCount == maskBytes;
    layout.lineLength = static_cast<std::size_t>(regionWidth) + maskWidth - 1;

    std::size_t cursor = sizeof(Header);
    std::size_t rows = 0;
    if (layout.rectangular) {
        layout.rowStride = (static_cast<std::size_t>(regionWidth) + 15) & ~std::size_t(15);
        if (!reserve(cursor, layout.lineLength, sizeof(float), layout.lineOffset)) return false;
        if (!reserve(cursor, layout.lineLength, sizeof(float), layout.prefixOffset)) return false;
        if (!reserve(cursor, layout.lineLength, sizeof(float), layout.suffixOffset)) return false;
        if (!reserve(cursor, regionWidth, sizeof(float), layout.accumOffset)) return false;
        if (!mulOk(2, maskHeight, rows)) return false;
    } else {
        layout.rowStride = (layout.lineLength + 15) & ~std::size_t(15);
        if (!reserve(cursor, static_cast<std::size_t>(maskHeight) + 1, sizeof(std::size_t), layout.rowStartOffset))
            return false;
        if (!reserve(cursor, layout.memberCount, sizeof(unsigned int), layout.columnOffset)) return false;
        rows = maskHeight;
    }
    std::size_t bankFloats = 0;
    if (!mulOk(rows, layout.rowStride, bankFloats)) return false;
    if (!reserve(cursor, bankFloats, sizeof(float), layout.bankOffset)) return false;
    // Slack so that the caller's buffer can be aligned to 64 bytes.
    if (!addOk(cursor, Alignment, layout.totalBytes)) return false;
    // Keep the state within what a signed 64-bit byte count describes.
    return layout.totalBytes <= (std::size_t(1) << 62);
}

unsigned char* alignedBase(void* state) {
    const auto address = reinterpret_cast<std::uintptr_t>(state);
    return reinterpret_cast<unsigned char*>((address + Alignment - 1) & ~std::uintptr_t(Alignment - 1));
}

template <typename U>
U* part(unsigned char* base, std::size_t offset) {
    return reinterpret_cast<U*>(base + offset);
}

// The larger of two values; a NaN already held stays, a NaN offered is ignored.
inline float larger(float held, float offered) { return held < offered ? offered : held; }

inline void maxInto(float* acc, const float* row, std::size_t n) {
#pragma omp simd
    for (std::size_t x = 0; x < n; ++x) acc[x] = larger(acc[x], row[x]);
}

inline void maxOf(float* out, const float* a, const float* b, std::size_t n) {
#pragma omp simd
    for (std::size_t x = 0; x < n; ++x) out[x] = larger(a[x], b[x]);
}

// line[k] = row[clamp(k - anchorX, 0, width - 1)] for k < width + maskWidth - 1.
void padRow(const float* row, unsigned int width, unsigned int anchorX, std::size_t lineLength, float* line) {
    const float left = row[0];
    const float right = row[width - 1];
    for (std::size_t k = 0; k < anchorX; ++k) line[k] = left;
    std::memcpy(line + anchorX, row, static_cast<std::size_t>(width) * sizeof(float));
    for (std::size_t k = static_cast<std::size_t>(anchorX) + width; k < lineLength; ++k) line[k] = right;
}

// Masks up to this wide take the doubling path along rows (at most four passes).
constexpr unsigned int DoublingWidthLimit = 16;

// out[x] = max(line[x .. x + k - 1]) for x < width by doubling windows: after
// s passes a[i] = max(line[i .. i + 2^s - 1]); the window of k is then the
// union of two such windows, at x and at x + k - 2^s. Every pass is a plain
// vectorised maximum of two shifted rows, which for narrow masks costs less than
// the sequential block scans of the running maxima.
void doublingMaxRow(const float* line, std::size_t lineLength, unsigned int k, unsigned int width, float* a,
                    float* b, float* out) {
    const float* current = line;
    std::size_t span = 1;
    std::size_t valid = lineLength;  // entries of `current` that hold a full window of `span`
    float* buffers[2] = {a, b};
    int which = 0;
    while (span * 2 <= k) {
        float* next = buffers[which];
        which ^= 1;
        const std::size_t count = valid - span;
        maxOf(next, current, current + span, count);
        current = next;
        valid = count;
        span *= 2;
    }
    maxOf(out, current, current + (k - span), width);
}

// out[x] = max(line[x .. x + k - 1]) for x < width, by van Herk / Gil-Werman:
// the line is cut into blocks of k; within each block `prefix` holds the
// maxima from the block's start and `suffix` those to its end, and every window
// of k covers the tail of one block and the head of the next.
void runningMaxRow(const float* line, std::size_t lineLength, unsigned int k, unsigned int width, float* prefix,
                   float* suffix, float* out) {
    if (k == 1) {
        std::memcpy(out, line, static_cast<std::size_t>(width) * sizeof(float));
        return;
    }
    for (std::size_t start = 0; start < lineLength; start += k) {
        const std::size_t end = std::min(start + k, lineLength);
        float m = line[start];
        prefix[start] = m;
        for (std::size_t i = start + 1; i < end; ++i) {
            m = larger(m, line[i]);
            prefix[i] = m;
        }
        m = line[end - 1];
        suffix[end - 1] = m;
        for (std::size_t i = end - 1; i > start; --i) {
            m = larger(m, line[i - 1]);
            suffix[i - 1] = m;
        }
    }
    const float* head = prefix + (k - 1);
#pragma omp simd
    for (std::size_t x = 0; x < width; ++x) out[x] = larger(suffix[x], head[x]);
}

// A band of output rows: rows first .. first + height - 1 of an image of
// imageHeight rows. Row indices below are relative to the band.
struct Rows {
    const float* src;
    std::size_t srcStride;  // elements
    float* dst;
    std::size_t dstStride;
    unsigned int width;
    unsigned int height;
    unsigned int first;
    unsigned int imageHeight;

    const float* sourceRow(std::size_t r) const { return src + r * srcStride; }
    float* destinationRow(std::size_t r) const { return dst + (first + r) * dstStride; }
    // Virtual row u (0 <= u < height + maskHeight - 1) of the band stands for
    // image row first + u - anchorY clamped to the image: the replicated
    // border in the vertical direction.
    const float* virtualRow(std::size_t u, unsigned int anchorY) const {
        const std::size_t v = first + u;
        return sourceRow(v < anchorY ? 0 : std::min<std::size_t>(v - anchorY, imageHeight - 1));
    }
};

// Full rectangle: running maxima along each row, then van Herk down the columns.
// Virtual rows are grouped into blocks of maskHeight. Output row y is the
// maximum of virtual rows y .. y + maskHeight - 1: the tail of y's block (the
// block's suffix maxima, held in one bank) and the head of the next block (a
// running maximum, built while that block's rows are read into the other bank).
// Every source row is read before the output row of the same index is written,
// so the dilation can run in place.
void dilateRectangle(const Header& header, unsigned char* base, const Rows& rows) {
    const Layout& layout = header.layout;
    const unsigned int width = rows.width;
    const unsigned int mh = header.maskHeight;
    const std::size_t stride = layout.rowStride;
    float* line = part<float>(base, layout.lineOffset);
    float* prefix = part<float>(base, layout.prefixOffset);
    float* suffix = part<float>(base, layout.suffixOffset);
    float* accum = part<float>(base, layout.accumOffset);
    float* current = part<float>(base, layout.bankOffset);
    float* next = current + static_cast<std::size_t>(mh) * stride;
    // Without a margin the padded line is the region width long.
    const std::size_t lineLength = static_cast<std::size_t>(width) + header.maskWidth - 1;

    auto loadRow = [&](std::size_t u, float* out) {
        padRow(rows.virtualRow(u, header.anchorY), width, header.anchorX, lineLength, line);
        if (header.maskWidth <= DoublingWidthLimit)
            doublingMaxRow(line, lineLength, header.maskWidth, width, prefix, suffix, out);
        else
            runningMaxRow(line, lineLength, header.maskWidth, width, prefix, suffix, out);
    };
    // Suffix maxima of a bank in place: row t becomes the maximum of rows t .. count - 1.
    auto suffixBank = [&](float* bank, std::size_t count) {
        for (std::size_t t = count; t-- > 1;) maxInto(bank + (t - 1) * stride, bank + t * stride, width);
    };

    const std::size_t virtualRows = static_cast<std::size_t>(rows.height) + mh - 1;
    const std::size_t firstCount = std::min<std::size_t>(mh, virtualRows);
    for (std::size_t t = 0; t < firstCount; ++t) loadRow(t, current + t * stride);
    suffixBank(current, firstCount);

    const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(float);
    for (std::size_t blockStart = 0; blockStart < rows.height; blockStart += mh) {
        const std::size_t nextStart = blockStart + mh;
        const std::size_t nextCount = nextStart < virtualRows ? std::min<std::size_t>(mh, virtualRows - nextStart) : 0;
        std::size_t loaded = 0;
        for (std::size_t t = 0; t < mh; ++t) {
            const std::size_t y = blockStart + t;
            if (y >= rows.height) break;
            float* out = rows.destinationRow(y);
            if (t == 0) {
                std::memcpy(out, current, rowBytes);
                continue;
            }
            float* head = next + (t - 1) * stride;
            loadRow(nextStart + t - 1, head);
            loaded = t;
            const float* tail = current + t * stride;
            if (t == 1) {
#pragma omp simd
                for (std::size_t x = 0; x < width; ++x) {
                    accum[x] = head[x];
                    out[x] = larger(tail[x], head[x]);
                }
            } else {
#pragma omp simd
                for (std::size_t x = 0; x < width; ++x) {
                    const float a = larger(accum[x], head[x]);
                    accum[x] = a;
                    out[x] = larger(tail[x], a);
                }
            }
        }
        if (nextStart >= rows.height) break;  // every output row is written
        for (std::size_t t = loaded; t < nextCount; ++t) loadRow(nextStart + t, next + t * stride);
        suffixBank(next, nextCount);
        std::swap(current, next);
    }
}

// Any mask: a ring of padded source rows, one per mask row, and for each output
// row a plain maximum over the members. The row needed last is read before the
// output row of its index is written, so the dilation can run in place.
void dilateGeneral(const Header& header, unsigned char* base, const Rows& rows) {
    const Layout& layout = header.layout;
    const unsigned int width = rows.width;
    const unsigned int mh = header.maskHeight;
    const std::size_t stride = layout.rowStride;
    const std::size_t* rowStart = part<std::size_t>(base, layout.rowStartOffset);
    const unsigned int* columns = part<unsigned int>(base, layout.columnOffset);
    float* ring = part<float>(base, layout.bankOffset);
    const std::size_t lineLength = static_cast<std::size_t>(width) + header.maskWidth - 1;

    auto loadRow = [&](std::size_t u) {
        padRow(rows.virtualRow(u, header.anchorY), width, header.anchorX, lineLength, ring + (u % mh) * stride);
    };
    for (std::size_t u = 0; u + 1 < mh; ++u) loadRow(u);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(float);
    for (std::size_t y = 0; y < rows.height; ++y) {
        loadRow(y + mh - 1);
        float* out = rows.destinationRow(y);
        bool first = true;
        for (std::size_t i = 0; i < mh; ++i) {
            const float* line = ring + ((y + i) % mh) * stride;
            for (std::size_t m = rowStart[i]; m < rowStart[i + 1]; ++m) {
                const float* shifted = line + columns[m];
                if (first) {
                    std::memcpy(out, shifted, rowBytes);
                    first = false;
                } else {
                    maxInto(out, shifted, width);
                }
            }
        }
    }
}

}  // namespace

StatusCode morphologyStateSize(unsigned int regionWidth, const unsigned char* mask, unsigned int maskWidth,
                               unsigned int maskHeight, std::size_t* stateBytes) {
    if (mask == nullptr || stateBytes == nullptr) return StsNullPtrErr;
    if (regionWidth < 1 || maskWidth < 1 || maskHeight < 1) return StsSizeErr;
    Layout layout;
    if (!computeLayout(regionWidth, mask, maskWidth, maskHeight, layout)) return StsSizeErr;
    *stateBytes = layout.totalBytes;
    return StsNoErr;
}

StatusCode morphologyInit(unsigned int regionWidth, const unsigned char* mask, unsigned int maskWidth,
                          unsigned int maskHeight, unsigned int anchorX, unsigned int anchorY, void* state) {
    if (mask == nullptr || state == nullptr) return StsNullPtrErr;
    if (regionWidth < 1 || maskWidth < 1 || maskHeight < 1) return StsSizeErr;
    if (anchorX >= maskWidth || anchorY >= maskHeight) return StsAnchorErr;
    Layout layout;
    if (!computeLayout(regionWidth, mask, maskWidth, maskHeight, layout)) return StsSizeErr;
    if (layout.memberCount == 0) return StsZeroMaskErr;

    unsigned char* base = alignedBase(state);
    Header* header = reinterpret_cast<Header*>(base);
    header->magic = StateMagic;
    header->regionWidth = regionWidth;
    header->maskWidth = maskWidth;
    header->maskHeight = maskHeight;
    header->anchorX = anchorX;
    header->anchorY = anchorY;
    header->layout = layout;
    if (!layout.rectangular) {
        std::size_t* rowStart = part<std::size_t>(base, layout.rowStartOffset);
        unsigned int* columns = part<unsigned int>(base, layout.columnOffset);
        std::size_t m = 0;
        for (std::size_t i = 0; i < maskHeight; ++i) {
            rowStart[i] = m;
            const unsigned char* maskRow = mask + i * maskWidth;
            for (unsigned int j = 0; j < maskWidth; ++j)
                if (maskRow[j] != 0) columns[m++] = j;
        }
        rowStart[maskHeight] = m;
    }
    return StsNoErr;
}

StatusCode dilateBorderReplicate(Plane<const float> source, Plane<float> target, int borderType, void* state) {
    const float* src = source.data;
    float* dst = target.data;
    const unsigned int width = target.width;
    const unsigned int height = target.height;
    if (src == nullptr || dst == nullptr || state == nullptr) return StsNullPtrErr;
    if (width < 1 || height < 1 || source.width != width || source.height != height) return StsSizeErr;
    if (!strideFits(source) || !strideFits(target)) return StsStepErr;
    const std::size_t srcStride = static_cast<std::size_t>(source.stride);
    const std::size_t dstStride = static_cast<std::size_t>(target.stride);
    if (borderType != BorderReplicate) return StsBorderErr;
    unsigned char* base = alignedBase(state);
    const Header& header = *reinterpret_cast<const Header*>(base);
    if (header.magic != StateMagic) return StsContextErr;
    if (width > header.regionWidth) return StsSizeErr;

    const Rows whole{src, srcStride, dst, dstStride, width, height, 0, height};
    const auto dilate = [&header](unsigned char* scratch, const Rows& rows) {
        if (header.layout.rectangular)
            dilateRectangle(header, scratch, rows);
        else
            dilateGeneral(header, scratch, rows);
    };

    // Bands of whole blocks of maskHeight rows run on the thread team, each
    // with a state of its own; the blocks, and so every maximum, are those of
    // the whole image. In place a band would read rows its neighbour has
    // written: one band then.
    const unsigned int mh = header.maskHeight;
    const std::size_t blocks = (static_cast<std::size_t>(height) + mh - 1) / mh;
    const float* srcEnd = src + (height - 1) * srcStride + width;
    const float* dstEnd = dst + (height - 1) * dstStride + width;
    const bool overlap = src < dstEnd && dst < srcEnd;
    const double perPixel = header.layout.rectangular ? 8.0 : 2.0 * static_cast<double>(header.layout.memberCount);
    const unsigned int parts =
        overlap ? 1u : partsFor(blocks, perPixel * static_cast<double>(width) * static_cast<double>(mh));
    std::unique_ptr<unsigned char[]> states;
    if (parts > 1) states.reset(new (std::nothrow) unsigned char[header.layout.totalBytes * (parts - 1)]);
    if (parts <= 1 || !states) {
        dilate(base, whole);
        return StsNoErr;
    }
    for (unsigned int p = 1; p < parts; ++p)
        std::memcpy(alignedBase(states.get() + header.layout.totalBytes * (p - 1)), base,
                    header.layout.totalBytes - Alignment);  // header, member tables and scratch
    runParts(parts, [&](unsigned int p) {
        std::size_t b0 = 0, b1 = 0;
        partRange(blocks, parts, p, b0, b1);
        Rows band = whole;
        band.first = static_cast<unsigned int>(b0 * mh);
        band.height = static_cast<unsigned int>(std::min<std::size_t>(b1 * mh, height) - band.first);
        if (band.height == 0) return;
        dilate(p == 0 ? base : alignedBase(states.get() + header.layout.totalBytes * (p - 1)), band);
    });
    return StsNoErr;
}

}  // namespace platform
