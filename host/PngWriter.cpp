#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ImageFiles.h"
#include "Platform/Threads.h"

namespace {

// Samples per block, and per wave of blocks that are deflated before their
// pieces are written (so that the pieces held at once stay bounded).
constexpr std::size_t blockBytes = 256 * 1024;
constexpr std::size_t waveBytes = 64 * 1024 * 1024;
// Work units (see Platform/Threads.h) per sample byte of a block: filtering
// and deflating a byte takes about 10 ns.
constexpr double workPerByte = 100.0;

[[noreturn]] void fail(const std::string& name, const std::string& text) { throw FileError(name + ": " + text); }

void putBig32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The cost of a filtered row in the adaptive choice: its bytes as signed values, summed by size.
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
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            paeth[i] = static_cast<unsigned char>(row[i] - predictor);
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

// One block's piece of the zlib stream and the IDAT chunk that holds it.
struct Piece {
    std::vector<unsigned char> bytes;  // the chunk's data
    std::uint32_t crc = 0;             // of the chunk's type and data so far
    std::uint32_t adler = 1;           // of the block's filtered rows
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
        : name(name), height(height), bits(bits), blockRows(blockRows),
          rowBytes(static_cast<std::size_t>(width) * channels * (bits / 8)), rows(rows),
          filter(rowBytes, channels * (bits / 8)), row(rowBytes), prior(rowBytes) {
        // Raw deflate: the zlib header and checksum are written for the whole stream.
        if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) zlibFailed();
        started = true;
    }
    ~BlockWriter() {
        if (started) deflateEnd(&stream);
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void write(std::size_t block, Piece& piece) {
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
        piece.filteredBytes = filtered.size();
        piece.adler = static_cast<std::uint32_t>(adler32_z(1, filtered.data(), filtered.size()));
        piece.bytes.clear();
        if (block == 0) piece.bytes.assign(zlibHeader, zlibHeader + 2);
        deflateBlock(end == height, piece.bytes);
        const uLong crc = crc32_z(crc32_z(0, idatType, 4), piece.bytes.data(), piece.bytes.size());
        piece.crc = static_cast<std::uint32_t>(crc);
    }

private:
    [[noreturn]] void zlibFailed() const {
        fail(name, std::string("cannot write the PNG image: zlib failed") + (stream.msg != nullptr ? std::string(": ") + stream.msg : ""));
    }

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

    // Deflates the filtered rows onto `out`, ending on a sync flush (the
    // stream goes on in the next block) or, for the last block, on the end
    // of the stream. Each block starts afresh and refers to nothing before it.
    void deflateBlock(bool last, std::vector<unsigned char>& out) {
        if (deflateReset(&stream) != Z_OK) zlibFailed();
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        std::size_t used = out.size();
        out.resize(used + deflateBound(&stream, filtered.size()) + 16);
        for (;;) {
            stream.next_out = out.data() + used;
            stream.avail_out = static_cast<uInt>(out.size() - used);
            const int result = deflate(&stream, flush);
            used = out.size() - stream.avail_out;
            if (result == Z_STREAM_END) break;
            if (result != Z_OK && result != Z_BUF_ERROR) zlibFailed();
            if (!last && stream.avail_in == 0 && stream.avail_out != 0) break;  // flushed
            out.resize(out.size() + out.size() / 2 + 64);
        }
        out.resize(used);
    }

    z_stream stream{};
    bool started = false;
    const std::string& name;
    unsigned int height;
    unsigned int bits;
    unsigned int blockRows;
    std::size_t rowBytes;
    const PngRowFunction& rows;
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

unsigned int pngBlockRows(std::size_t rowBytes) {
    return static_cast<unsigned int>(std::max<std::size_t>(1, (blockBytes + rowBytes / 2) / std::max<std::size_t>(1, rowBytes)));
}

void writePngImage(std::FILE* file, const std::string& name, unsigned int width, unsigned int height,
                   unsigned int channels, unsigned int bits, const PngRowFunction& rows) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3) || (bits != 8 && bits != 16))
        fail(name, "cannot write the PNG image: no grey or RGB image of 8 or 16 bits");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * (bits / 8);
    const unsigned int blockRows = pngBlockRows(rowBytes);
    const std::size_t blocks = (height + std::size_t(blockRows) - 1) / blockRows;
    const std::size_t perBlock = static_cast<std::size_t>(blockRows) * (rowBytes + 1);
    const std::size_t wave = std::max<std::size_t>(1, waveBytes / perBlock);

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

    uLong adler = adler32_z(0, nullptr, 0);
    for (std::size_t first = 0; first < blocks; first += wave) {
        const std::size_t count = std::min(wave, blocks - first);
        std::vector<Piece> pieces(count);
        std::atomic<std::size_t> next{0};
        // Threads take the blocks in turn; each block's piece depends on the block alone.
        const unsigned int parts = platform::partsFor(count, static_cast<double>(perBlock) * workPerByte);
        platform::runParts(std::max(1u, parts), [&](unsigned int) {
            BlockWriter writer(name, width, height, channels, bits, blockRows, rows);
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) writer.write(first + i, pieces[i]);
        });
        for (std::size_t i = 0; i < count; ++i) {
            Piece& piece = pieces[i];
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.filteredBytes));
            if (first + i + 1 == blocks) {  // the stream ends with the checksum of all the filtered rows
                unsigned char checksum[4];
                putBig32(checksum, static_cast<std::uint32_t>(adler));
                piece.bytes.insert(piece.bytes.end(), checksum, checksum + 4);
                piece.crc = static_cast<std::uint32_t>(crc32_z(piece.crc, checksum, 4));
            }
            out.chunk(idatType, piece.bytes.data(), piece.bytes.size(), piece.crc);
            std::vector<unsigned char>().swap(piece.bytes);
        }
    }
    out.chunk("IEND", nullptr, 0);
}
