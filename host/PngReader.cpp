#include "PngReader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "PngFilters.h"
#include "Platform/Threads.h"

namespace {

std::uint32_t big32(const unsigned char* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// The chunks of a PNG file as they come: IHDR of the common layout first,
// every critical chunk's CRC checked, IDAT chunks one after the other, IEND
// last, no palette, transparency or unknown critical chunk. Ancillary chunks
// are passed over (libpng too leaves them out of the image, and only warns
// of a bad CRC in them). Every method returns false for a file that this
// reader leaves to libpng.
class ChunkStream {
public:
    explicit ChunkStream(std::FILE* file) : file(file) {}

    bool header(PlainPngLayout& layout) {
        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        unsigned char start[8];
        if (!read(start, 8) || std::memcmp(start, signature, 8) != 0 || !nextChunk() || !isType("IHDR") ||
            length != 13)
            return false;
        unsigned char data[13];
        if (!readData(data, 13) || !endChunk()) return false;
        layout.width = big32(data);
        layout.height = big32(data + 4);
        const unsigned int bits = data[8], colour = data[9];
        if (layout.width == 0 || layout.height == 0 || layout.width > 0x7fffffffu || layout.height > 0x7fffffffu ||
            (bits != 8 && bits != 16) || (colour != 0 && colour != 2) || data[10] != 0 || data[11] != 0 || data[12] != 0)
            return false;
        layout.bits = bits;
        layout.channels = colour == 2 ? 3 : 1;
        // Up to the first IDAT.
        for (;;) {
            if (!nextChunk()) return false;
            if (isType("IDAT")) return true;
            if (!passOver()) return false;
        }
    }

    // The next piece of the IDAT chunks' data (at most `room` bytes) into
    // `to`; 0 once they end (the chunk that follows them is then checked up
    // to IEND). `sound` turns false for a fault.
    std::size_t idat(unsigned char* to, std::size_t room, bool& sound) {
        while (left == 0) {
            if (!endChunk() || !nextChunk()) {
                sound = false;
                return 0;
            }
            if (!isType("IDAT")) {
                sound = rest();
                return 0;
            }
        }
        const std::size_t n = std::min<std::size_t>(room, left);
        if (!readData(to, n)) {
            sound = false;
            return 0;
        }
        return n;
    }

private:
    bool read(unsigned char* to, std::size_t n) { return std::fread(to, 1, n, file) == n; }

    bool nextChunk() {
        unsigned char head[8];
        if (!read(head, 8)) return false;
        length = big32(head);
        std::memcpy(type, head + 4, 4);
        left = length;
        crc = crc32_z(0, type, 4);
        return length <= 0x7fffffffu;
    }

    bool isType(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    bool critical() const { return (type[0] & 0x20) == 0; }

    bool readData(unsigned char* to, std::size_t n) {
        if (n > left || !read(to, n)) return false;
        crc = crc32_z(crc, to, n);
        left -= n;
        return true;
    }

    // Ends the chunk whose data has been read: its CRC must match.
    bool endChunk() {
        unsigned char stored[4];
        return left == 0 && read(stored, 4) && big32(stored) == static_cast<std::uint32_t>(crc);
    }

    // Skips an ancillary chunk (its CRC too); false for a critical one.
    bool passOver() {
        if (critical() || isType("tRNS")) return false;  // a palette, or a chunk that this reader does not know
        return std::fseek(file, static_cast<long>(left) + 4, SEEK_CUR) == 0;
    }

    // After the IDAT chunks: ancillary chunks, then an empty IEND.
    bool rest() {
        for (;;) {
            if (isType("IEND")) return length == 0 && endChunk();
            if (isType("IDAT") || !passOver() || !nextChunk()) return false;
        }
    }

    std::FILE* file;
    std::size_t length = 0;
    std::size_t left = 0;
    unsigned char type[4] = {};
    uLong crc = 0;
};

// The filtered row `row` (type, then the bytes) restored in place over the
// restored row above (`prior`, zeros for the first); false for an unknown filter.
bool unfilter(unsigned char* row, const unsigned char* prior, std::size_t rowBytes, std::size_t bpp) {
    unsigned char* r = row + 1;
    switch (row[0]) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < rowBytes; ++i) r[i] = static_cast<unsigned char>(r[i] + r[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i) r[i] = static_cast<unsigned char>(r[i] + prior[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const unsigned int left = i >= bpp ? r[i - bpp] : 0;
                r[i] = static_cast<unsigned char>(r[i] + ((left + prior[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= bpp ? r[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
                r[i] = static_cast<unsigned char>(r[i] + paethPredictor(a, b, c));
            }
            return true;
        default: return false;
    }
}

// Filtered rows in batches from the inflating stage to the restoring one.
// The inflating stage never waits: it takes a batch that the restoring stage
// gave back or makes a new one, so the two stages may also run one after
// the other on one thread. Running at once, they pass a few batches round.
class RowBatches {
public:
    RowBatches(std::size_t height, std::size_t rowsPerBatch, std::size_t rowSize)
        : rowsPerBatch(rowsPerBatch), batchBytes(rowsPerBatch * rowSize), filled((height + rowsPerBatch - 1) / rowsPerBatch) {}

    unsigned char* take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spare.empty()) {
            unsigned char* batch = spare.back();
            spare.pop_back();
            return batch;
        }
        owned.push_back(std::make_unique<unsigned char[]>(batchBytes));
        return owned.back().get();
    }

    void giveBack(unsigned char* batch) {
        std::lock_guard<std::mutex> lock(mutex);
        spare.push_back(batch);
    }

    // The inflating stage: batch `index` holds its rows, and `rows` rows are in.
    void publish(std::size_t index, unsigned char* batch, std::size_t rows) {
        filled[index] = batch;
        ready.store(rows, std::memory_order_release);
        ready.notify_all();
    }

    // The inflating stage, at its end: no more rows come (`sound`: all came).
    void finish(bool sound) {
        if (!sound) failed.store(true, std::memory_order_release);
        ready.store(static_cast<std::size_t>(-1), std::memory_order_release);
        ready.notify_all();
    }

    // The restoring stage: waits for row y; its batch, or null when it never comes.
    unsigned char* waitFor(std::size_t y) {
        std::size_t r = ready.load(std::memory_order_acquire);
        while (r <= y) {
            ready.wait(r, std::memory_order_acquire);
            r = ready.load(std::memory_order_acquire);
        }
        if (failed.load(std::memory_order_acquire) || y / rowsPerBatch >= filled.size()) return nullptr;
        return filled[y / rowsPerBatch];
    }

    bool hasFailed() const { return failed.load(std::memory_order_acquire); }
    void fail() { failed.store(true, std::memory_order_release); }

    const std::size_t rowsPerBatch;
    const std::size_t batchBytes;

private:
    std::vector<unsigned char*> filled;
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::vector<unsigned char*> spare;
    std::vector<std::unique_ptr<unsigned char[]>> owned;
};

// Inflates the IDAT data into batches of filtered rows, calling
// published(rows) after each batch. The stream must end with the last row,
// and the file with IEND.
template <typename Published>
void inflateRows(ChunkStream& chunks, RowBatches& batches, std::size_t height, std::size_t rowSize,
                 Published published) {
    // However it ends (a batch or buffer that cannot be had throws), no row
    // comes after it: the restoring stage must not wait for more.
    struct Finish {
        RowBatches& batches;
        bool sound = false;
        ~Finish() { batches.finish(sound); }
    } finish{batches};
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<unsigned char> input(1 << 20);
    bool sound = true, ended = false;
    std::size_t rows = 0;
    for (std::size_t index = 0; sound && rows < height; ++index) {
        unsigned char* batch = batches.take();
        const std::size_t want = std::min(batches.rowsPerBatch, height - rows) * rowSize;
        z.next_out = batch;
        z.avail_out = static_cast<uInt>(want);
        while (sound && z.avail_out > 0) {
            if (z.avail_in == 0) {
                z.avail_in = static_cast<uInt>(chunks.idat(input.data(), input.size(), sound));
                z.next_in = input.data();
                if (z.avail_in == 0) sound = false;  // the data ends before the rows
            }
            if (!sound) break;
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) ended = true;
            if ((result != Z_OK && result != Z_STREAM_END) || (ended && z.avail_out > 0)) sound = false;
        }
        if (!sound) break;
        rows += want / rowSize;
        batches.publish(index, batch, rows);
        published(rows);
    }
    // Past the last row only the stream's end may follow (a byte more is
    // more data than rows, which libpng judges), then the chunks up to IEND.
    while (sound && !ended) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(chunks.idat(input.data(), input.size(), sound));
            z.next_in = input.data();
            if (z.avail_in == 0) {
                sound = false;
                break;
            }
        }
        unsigned char beyond = 0;
        z.next_out = &beyond;
        z.avail_out = 1;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0 || (result != Z_OK && result != Z_STREAM_END)) sound = false;
        ended = result == Z_STREAM_END;
    }
    if (sound && z.avail_in != 0) sound = false;  // data after the stream's end
    if (sound) {
        unsigned char extra = 0;
        sound = chunks.idat(&extra, 1, sound) == 0 && sound;
    }
    finish.sound = sound;
}

}  // namespace

bool readPlainPng(std::FILE* file, const std::function<void(const PlainPngLayout&)>& begin,
                  const std::function<void(unsigned int y, const unsigned char* samples)>& row) {
    ChunkStream chunks(file);
    PlainPngLayout layout;
    if (!chunks.header(layout)) return false;
    begin(layout);
    const std::size_t bpp = layout.channels * (layout.bits / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * bpp, rowSize = rowBytes + 1;
    RowBatches batches(layout.height, std::max<std::size_t>(1, (256 * 1024) / rowSize), rowSize);
    // The restored row above the current one (zeros above the first), and a
    // 16-bit row in the machine's byte order.
    std::vector<unsigned char> prior(rowSize, 0), samples(layout.bits == 16 ? rowBytes : 0);

    // Restores the rows from `next` up to `end` (all of them published);
    // false once a row cannot be restored or never comes.
    std::size_t next = 0;
    const auto restoreUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            const std::size_t y = next;
            unsigned char* batch = batches.waitFor(y);
            if (batch == nullptr) return false;
            const std::size_t inBatch = y % batches.rowsPerBatch;
            unsigned char* filtered = batch + inBatch * rowSize;
            const unsigned char* above = inBatch > 0 ? filtered - rowSize + 1 : prior.data() + 1;
            if (!unfilter(filtered, above, rowBytes, bpp)) {
                batches.fail();
                return false;
            }
            const unsigned char* restored = filtered + 1;
            if (layout.bits == 16) {  // PNG stores big-endian samples
                for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
                    const std::uint16_t v = static_cast<std::uint16_t>((restored[i] << 8) | restored[i + 1]);
                    std::memcpy(samples.data() + i, &v, 2);
                }
                row(static_cast<unsigned int>(y), samples.data());
            } else {
                row(static_cast<unsigned int>(y), restored);
            }
            if (inBatch + 1 == batches.rowsPerBatch || y + 1 == layout.height) {
                std::memcpy(prior.data(), filtered, rowSize);  // the next batch's first row restores over it
                batches.giveBack(batch);
            }
        }
        return true;
    };
    if (platform::maxThreads() >= 2) {
        // The restoring stage waits only for rows that the inflating stage,
        // which starts first and never waits, makes; if the loop runs its
        // parts one after the other, the batches pile up and are restored after.
        platform::runParts(2, [&](unsigned int part) {
            if (part == 0)
                inflateRows(chunks, batches, layout.height, rowSize, [](std::size_t) {});
            else
                restoreUpTo(layout.height);
        });
    } else {
        // One thread: each batch is restored as soon as it is in, and its room taken again.
        bool restoring = true;
        inflateRows(chunks, batches, layout.height, rowSize,
                    [&](std::size_t rows) { restoring = restoring && restoreUpTo(rows); });
    }
    return !batches.hasFailed();
}
