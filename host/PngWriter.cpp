#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "BlockDeflate.h"
#include "ImageFiles.h"
#include "PngFilters.h"

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& text) { throw FileError(name + ": " + text); }

void putBig32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The cost of a filtered row in the adaptive choice: the sum of its bytes taken as signed magnitudes.
std::size_t signedSum(const unsigned char* bytes, std::size_t n) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<signed char>(bytes[i]);
        sum += static_cast<std::size_t>(v < 0 ? -v : v);
    }
    return sum;
}

// The row filters of PNG (None, Sub, Up, Average, Paeth) and the choice
// among them.
class RowFilter {
public:
    RowFilter(std::size_t rowBytes, unsigned int pixelBytes) : rowBytes(rowBytes), bpp(pixelBytes) {
        for (std::vector<unsigned char>& c : candidates) c.resize(rowBytes);
    }

    // Writes the filter type and the filtered `row` (prior: the row above,
    // zeros for the first) to out[0 .. rowBytes].
    void filter(const unsigned char* row, const unsigned char* prior, unsigned char* out) {
        unsigned char* sub = candidates[0].data();
        unsigned char* up = candidates[1].data();
        unsigned char* average = candidates[2].data();
        unsigned char* paeth = candidates[3].data();
        const std::size_t head = std::min<std::size_t>(bpp, rowBytes);
        for (std::size_t i = 0; i < head; ++i) {  // no pixel to the left
            sub[i] = row[i];
            up[i] = static_cast<unsigned char>(row[i] - prior[i]);
            average[i] = static_cast<unsigned char>(row[i] - (prior[i] >> 1));
            paeth[i] = up[i];  // the predictor is the byte above
        }
        for (std::size_t i = head; i < rowBytes; ++i) {
            const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            sub[i] = static_cast<unsigned char>(row[i] - a);
            up[i] = static_cast<unsigned char>(row[i] - b);
            average[i] = static_cast<unsigned char>(row[i] - ((a + b) >> 1));
            paeth[i] = static_cast<unsigned char>(row[i] - paethPredictor(a, b, c));
        }
        // The first of the smallest sums wins, None first.
        const unsigned char* best = row;
        unsigned char type = 0;
        std::size_t least = signedSum(row, rowBytes);
        for (unsigned char t = 1; t <= 4; ++t) {
            const std::size_t sum = signedSum(candidates[t - 1].data(), rowBytes);
            if (sum < least) {
                least = sum;
                best = candidates[t - 1].data();
                type = t;
            }
        }
        out[0] = type;
        std::memcpy(out + 1, best, rowBytes);
    }

private:
    std::size_t rowBytes;
    std::size_t bpp;
    std::vector<unsigned char> candidates[4];
};

// What a block adds to the file besides its IDAT chunk's data.
struct PieceSums {
    std::uint32_t crc = 0;    // of the chunk's type and data so far
    std::uint32_t adler = 1;  // of the block's filtered rows
    std::size_t filteredBytes = 0;
};

const unsigned char idatType[4] = {'I', 'D', 'A', 'T'};

// The zlib header: deflate with a 32 KiB window, no dictionary, the level
// field zlib itself writes for its run-length strategy.
const unsigned char zlibHeader[2] = {0x78, 0x01};

// The state of one thread: its deflate stream and row buffers.
class BlockWriter {
public:
    BlockWriter(const std::string& name, unsigned int width, unsigned int height, unsigned int channels,
                unsigned int bits, unsigned int blockRows, const PngRowFunction& rows)
        : height(height), bits(bits), blockRows(blockRows),
          rowBytes(static_cast<std::size_t>(width) * channels * (bits / 8)), rows(rows),
          // Raw deflate: the zlib header and checksum are written for the whole stream.
          deflater(name, 6, -15, Z_RLE), filter(rowBytes, channels * (bits / 8)), row(rowBytes), prior(rowBytes) {}

    // Fills `bytes` with block's IDAT data.
    void write(std::size_t block, std::vector<unsigned char>& bytes, PieceSums& sums) {
        const unsigned int first = static_cast<unsigned int>(block * blockRows);
        const unsigned int end = static_cast<unsigned int>(std::min<std::size_t>(height, first + std::size_t(blockRows)));
        std::fill(prior.begin(), prior.end(), 0);
        if (first > 0) fetch(first - 1, prior.data());
        filtered.resize((end - first) * (rowBytes + 1));
        for (unsigned int y = first; y < end; ++y) {
            fetch(y, row.data());
            filter.filter(row.data(), prior.data(), filtered.data() + (y - first) * (rowBytes + 1));
            std::swap(row, prior);
        }
        sums.filteredBytes = filtered.size();
        sums.adler = static_cast<std::uint32_t>(adler32_z(1, filtered.data(), filtered.size()));
        if (block == 0) bytes.assign(zlibHeader, zlibHeader + 2);
        // Every block but the last ends on a byte boundary with the stream open.
        deflater.deflateAll(filtered.data(), filtered.size(), end == height ? Z_FINISH : Z_SYNC_FLUSH, bytes);
        sums.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, idatType, 4), bytes.data(), bytes.size()));
    }

private:
    // Row y in PNG's byte order (16-bit samples big-endian).
    void fetch(unsigned int y, unsigned char* samples) const {
        rows(y, samples);
        if (bits != 16) return;
        for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
            std::uint16_t v;
            std::memcpy(&v, samples + i, 2);
            samples[i] = static_cast<unsigned char>(v >> 8);
            samples[i + 1] = static_cast<unsigned char>(v);
        }
    }

    unsigned int height;
    unsigned int bits;
    unsigned int blockRows;
    std::size_t rowBytes;
    const PngRowFunction& rows;
    Deflater deflater;
    RowFilter filter;
    std::vector<unsigned char> row, prior, filtered;
};

class ChunkWriter {
public:
    ChunkWriter(std::FILE* file, const std::string& name) : file(file), name(name) {}

    void bytes(const unsigned char* data, std::size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, file) != n)
            fail(name, std::string("cannot write the file: ") + std::strerror(errno));
    }

    // A chunk whose CRC (of its type and data) is `crc`.
    void chunk(const unsigned char type[4], const unsigned char* data, std::size_t n, std::uint32_t crc) {
        unsigned char head[8];
        putBig32(head, static_cast<std::uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        bytes(head, 8);
        bytes(data, n);
        unsigned char tail[4];
        putBig32(tail, crc);
        bytes(tail, 4);
    }

    void chunk(const char* type, const unsigned char* data, std::size_t n) {
        const auto* t = reinterpret_cast<const unsigned char*>(type);
        uLong crc = crc32_z(0, t, 4);
        if (n != 0) crc = crc32_z(crc, data, n);  // (no data: zlib would return its start value)
        chunk(t, data, n, static_cast<std::uint32_t>(crc));
    }

private:
    std::FILE* file;
    const std::string& name;
};

}  // namespace

void writePngImage(std::FILE* file, const std::string& name, unsigned int width, unsigned int height,
                   unsigned int channels, unsigned int bits, const PngRowFunction& rows) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3) || (bits != 8 && bits != 16))
        fail(name, "cannot write the PNG image: no grey or RGB image of 8 or 16 bits");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (bits / 8);
    const unsigned int blockRows = rowsPerDeflateBlock(rowBytes);
    const std::size_t blocks = (height + std::size_t(blockRows) - 1) / blockRows;

    ChunkWriter out(file, name);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.bytes(signature, 8);
    unsigned char header[13];
    putBig32(header, width);
    putBig32(header + 4, height);
    header[8] = static_cast<unsigned char>(bits);
    header[9] = channels == 3 ? 2 : 0;  // colour type: RGB or grey
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    out.chunk("IHDR", header, sizeof header);

    std::vector<PieceSums> sums(blocks);
    uLong adler = adler32_z(0, nullptr, 0);
    deflateBlocksInOrder(
        blocks, static_cast<std::size_t>(blockRows) * rowBytes,
        [&] { return std::make_unique<BlockWriter>(name, width, height, channels, bits, blockRows, rows); },
        [&](std::size_t block, std::unique_ptr<BlockWriter>& writer, std::vector<unsigned char>& bytes) {
            writer->write(block, bytes, sums[block]);
        },
        [&](std::size_t block, std::vector<unsigned char>& bytes) {
            PieceSums& piece = sums[block];
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.filteredBytes));
            if (block + 1 == blocks) {  // the stream ends with the checksum of all the filtered rows
                unsigned char checksum[4];
                putBig32(checksum, static_cast<std::uint32_t>(adler));
                bytes.insert(bytes.end(), checksum, checksum + 4);
                piece.crc = static_cast<std::uint32_t>(crc32_z(piece.crc, checksum, 4));
            }
            out.chunk(idatType, bytes.data(), bytes.size(), piece.crc);
        });
    out.chunk("IEND", nullptr, 0);
}
