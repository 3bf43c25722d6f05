// The host's image, kernel and output files. The readers are checked against
// files written by other programs (tools/host_file_fixtures.py) whose samples
// follow a known pattern; the writers by reading their files back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include <random>
#include <set>

#include "ImageFiles.h"
#include "Platform/Threads.h"
#include "BlockDeflate.h"
#include "PngReader.h"
#include "KernelFiles.h"
#include "OutputFile.h"
#include "support/TempFolder.h"

namespace {

// DRAVIK_TEST_DATA must expand to a string literal. It is wrapped in std::string before the + so
// that further names can be appended, and the trailing slash lets callers add a bare file name.
const std::string files = std::string(DRAVIK_TEST_DATA) + "/files/";

// The fixtures' patterns (see the script).
unsigned int expectedSample(unsigned int bits, unsigned int x, unsigned int y, unsigned int c) {
    // For x = 5, y = 2, c = 0 this gives 35 + 26 = 61, and channel 1 there gives 111. The unequal
    // factors make swapped axes or channels show up as wrong values. Sums past 255 wrap: x = 12, y
    // = 6, c = 2 gives 262, hence 6.
    if (bits == 8) return (x * 7 + y * 13 + c * 50) % 256;
    // The same idea across the 16-bit range: x = 5, y = 2, c = 0 gives 5155 + 5426 = 10581. Both
    // bytes of a sample vary, so a swapped byte order or a lost low byte is noticed.
    return (x * 1031 + y * 2713 + c * 17000) % 65536;
}
// There is no modulo here, because a wrap would put a sharp edge into the image and JPEG blurs
// edges. The callers must therefore stay in range: a 13 x 7 image peaks at 30 + 96 + 60 + 60 =
// 246.
unsigned int smoothSample(unsigned int x, unsigned int y, unsigned int c) { return 30 + x * 8 + y * 10 + c * 30; }

// The index counts samples, not bytes. Copying with memcpy works at odd addresses too, and takes
// the two bytes in the machine's own order.
unsigned int sampleAt16(const unsigned char* samples, std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, samples + 2 * i, 2);
    return v;
}

// The depth decides which of the two pixel buffers is looked at, so p.bits has to agree with the
// buffer that was filled.
unsigned int sampleOf(const Photograph& p, unsigned int x, unsigned int y, unsigned int c) {
    const GeneralSize<unsigned int> at(x, y);
    return p.bits == 8 ? p.pixels8.pixelAddress(at)[c] : p.pixels16.pixelAddress(at)[c];
}

// The largest difference between the photograph and expected(x, y, c) over
// its three channels; a grey file repeats channel 0 of the pattern.
template <typename F>
unsigned int largestDifference(const Photograph& p, F expected) {
    // The loops run over the photograph's own size, so one that came back too small could still
    // yield 0. Callers check width and height separately.
    unsigned int worst = 0;
    for (unsigned int y = 0; y < p.height(); ++y)
        for (unsigned int x = 0; x < p.width(); ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                // In a grey photograph all three stored channels are held against channel 0 of the
                // pattern, which also proves that they are equal to each other.
                const unsigned int want = expected(x, y, p.grey ? 0 : c);
                const unsigned int got = sampleOf(p, x, y, c);
                // The operands are unsigned, so the smaller is taken from the larger: 3 - 5 would
                // wrap to a huge number instead of giving 2.
                worst = std::max(worst, got > want ? got - want : want - got);
            }
    return worst;
}

// One fixture and what reading it must report. The smooth flag picks the pattern and tolerance
// bounds the error per sample, which is above 0 only for the lossy JPEG files.
struct ReadCase {
    const char* file;
    ImageFormat format;
    bool grey;
    unsigned int bits;
    bool smooth;             // the JPEG pattern
    unsigned int tolerance;  // 0: exact
};

TEST(ImageFiles, ReadsFilesOfOtherProgramsAtTheirDepth) {
    const ReadCase cases[] = {
        {"rgb8.png", ImageFormat::Png, false, 8, false, 0},
        {"grey8.png", ImageFormat::Png, true, 8, false, 0},
        {"rgb16.png", ImageFormat::Png, false, 16, false, 0},
        {"grey16.png", ImageFormat::Png, true, 16, false, 0},
        {"palette.png", ImageFormat::Png, false, 8, false, 0},
        {"rgb8.tif", ImageFormat::Tiff, false, 8, false, 0},
        {"grey8.tif", ImageFormat::Tiff, true, 8, false, 0},
        {"rgb16.tif", ImageFormat::Tiff, false, 16, false, 0},
        {"grey16.tif", ImageFormat::Tiff, true, 16, false, 0},
        {"rgb16_big.tif", ImageFormat::Tiff, false, 16, false, 0},
        {"rgb16_planes.tif", ImageFormat::Tiff, false, 16, false, 0},
        {"rgb8.jpg", ImageFormat::Jpeg, false, 8, true, 3},
        {"grey8.jpg", ImageFormat::Jpeg, true, 8, true, 2},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Photograph p = readPhotograph(files + c.file);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.grey, c.grey);
        // Depth and size are asserted, not just expected: the depth selects the buffer examined
        // below, and the comparison means nothing for an image of another size.
        ASSERT_EQ(p.bits, c.bits);
        ASSERT_EQ(p.width(), 13u);
        ASSERT_EQ(p.height(), 7u);
        // Grey files too are held with three channels; only the grey flag tells them apart from
        // colour.
        EXPECT_EQ(c.bits == 8 ? p.pixels8.getChannels() : p.pixels16.getChannels(), 3u);
        EXPECT_EQ(c.bits == 8 ? p.pixels8.getBitsPerChannel() : p.pixels16.getBitsPerChannel(), c.bits);
        const unsigned int worst =
            c.smooth ? largestDifference(p, smoothSample)
                     : largestDifference(p, [&](unsigned x, unsigned y, unsigned ch) { return expectedSample(c.bits, x, y, ch); });
        EXPECT_LE(worst, c.tolerance);
    }
}

// A file whose first `keep` bytes are those of `source`.
std::string truncatedCopy(const TempFolder& folder, const std::string& source, double keep) {
    // The third argument is a fraction of the length, not a count: 0.5 of a 1000-byte file keeps
    // the first 500 bytes.
    const std::string bytes = readWholeFile(files + source);
    const std::string path = folder.string() + "/cut-" + source;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep));
    return path;
}

// A copy of the PNG fixture `source` with its first IDAT chunk damaged: a
// byte of its data changed ("crc": the CRC no longer matches; "stream": the
// CRC made to match again, so that the zlib stream is what is wrong), or
// without its IEND chunk ("end").
std::string damagedPng(const TempFolder& folder, const std::string& source, const std::string& kind) {
    std::string bytes = readWholeFile(files + source);
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The search finds
    // the type, so the length starts four bytes earlier and the data four bytes later.
    const std::size_t idat = bytes.find("IDAT");
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data() + idat - 4);
    // The length is stored with its highest byte first. The first byte is widened before the
    // shift, since shifting a value of 128 or more by 24 would not fit an int.
    const std::size_t length = (std::size_t(at[0]) << 24) | (at[1] << 16) | (at[2] << 8) | at[3];
    if (kind == "end") {
        // IEND has no data, so it takes exactly 12 bytes: length, type and CRC. This relies on it
        // being the last chunk of the fixture.
        bytes.resize(bytes.size() - 12);
    } else {
        // The byte in the middle of the data is changed. XOR with a non-zero value is sure to
        // alter it, whatever it was.
        bytes[idat + 4 + length / 2] ^= 0x5a;
        if (kind == "stream") {
            // A chunk's CRC covers its type and data but not its length field, so it starts at the
            // type and runs for length + 4 bytes.
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + idat), static_cast<uInt>(length + 4));
            // The CRC is stored highest byte first, directly behind the data: i = 0 writes bits 31
            // to 24 and i = 3 the lowest eight.
            for (int i = 0; i < 4; ++i) bytes[idat + 4 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        }
    }
    const std::string path = folder.string() + "/" + kind + "-" + source;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(ImageFiles, RefusesBadFilesWithAClearReason) {
    const TempFolder folder;
    // The name promises a PNG but the content is plain text. The reason expected below is an
    // unknown format, so the reader has to judge by content, not by extension.
    const std::string text = folder.string() + "/notes.png";
    std::ofstream(text) << "these are not pixels\n";
    const std::string empty = folder.string() + "/empty.jpg";
    std::ofstream(empty).flush();
    struct Case {
        std::string path;
        std::string reason;
    };
    // The large images lie close around the limit of 100000000 pixels: 10001 x 10000 is 100010000
    // and must be refused from the size alone, while the file at the limit has to get past that
    // check and fail later.
    const Case cases[] = {
        {folder.string() + "/missing.png", "cannot open the file: No such file or directory"},
        {text, "unknown image format"},
        {empty, "unknown image format"},
        {truncatedCopy(folder, "rgb16.png", 0.6), "the PNG file is truncated or damaged"},
        {damagedPng(folder, "rgb16.png", "crc"), "the PNG file is truncated or damaged"},
        {damagedPng(folder, "rgb16.png", "stream"), "the PNG file is truncated or damaged"},
        {damagedPng(folder, "rgb8.png", "stream"), "the PNG file is truncated or damaged"},
        {damagedPng(folder, "rgb16.png", "end"), "the PNG file is truncated or damaged"},
        {truncatedCopy(folder, "rgb8.jpg", 0.5), "the JPEG file is truncated or damaged"},
        {truncatedCopy(folder, "rgb8.jpg", 0.01), "the JPEG file is truncated or damaged"},
        {truncatedCopy(folder, "rgb16.tif", 0.5), "the TIFF file is truncated or damaged"},
        {files + "zero_width.png", "Image width is zero"},
        {files + "huge.png", "the photograph is too large (40000 x 40000 pixels): dravik takes photographs of at most "
                             "100 megapixels (100000000 pixels)"},
        {files + "photo_over_limit.png", "the photograph is too large (10001 x 10000 pixels)"},
        // At the limit the header passes and the missing rows are found.
        {files + "photo_at_limit.png", "the PNG file is truncated or damaged"},
        {files + "alpha.png", "alpha channel"},
        {files + "tiled.tif", "tiled TIFF images are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Only a FileError counts as a proper refusal. Reading without an exception is recorded as
        // a failure, and an exception of another type fails the test as well.
        try {
            readPhotograph(c.path);
            ADD_FAILURE() << "read without complaint";
        } catch (const FileError& error) {
            const std::string what = error.what();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the path.
            EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << what;
            // The reason may be just a part of the message, which leaves room for further detail
            // from the readers.
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

// A photograph of the given layout filled with the 8- or 16-bit pattern.
Photograph patternPhotograph(unsigned int bits, bool grey, unsigned int w, unsigned int h) {
    // The format member is not set here; the writers are given the format as an argument of their
    // own.
    Photograph p;
    p.bits = bits;
    p.grey = grey;
    const GeneralSize<unsigned int> size(w, h);
    if (bits == 8)
        p.pixels8 = IntImage<unsigned char>(size, 3, 8, false);
    else
        p.pixels16 = IntImage<unsigned short>(size, 3, 16, false);
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                // A grey photograph gets the value of channel 0 in all three channels, the layout
                // that the readers produce too.
                const unsigned int v = expectedSample(bits, x, y, grey ? 0 : c);
                if (bits == 8)
                    p.pixels8.pixelAddress({x, y})[c] = static_cast<unsigned char>(v);
                else
                    p.pixels16.pixelAddress({x, y})[c] = static_cast<unsigned short>(v);
            }
    return p;
}

// ASSERT_GE needs a function that returns void, and on failure it leaves only this helper, not the
// calling test.
void writeTo(const std::string& path, ImageFormat format, const Photograph& p) {
    // O_TRUNC matters because some tests write several images to one path; the tail of a longer
    // earlier file would otherwise stay behind the new one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The data goes to the descriptor. The path is passed along as the name to use in error
    // messages.
    writePhotograph(fd, path, format, p);
    close(fd);
}

TEST(ImageFiles, WritesAtTheDepthAndLayoutItRead) {
    const TempFolder folder;
    struct Case {
        ImageFormat format;
        unsigned int bits;
        bool grey;
    };
    // JPEG is not among the cases because it is lossy and holds eight bits; it has a test with a
    // tolerance further down.
    const Case cases[] = {
        {ImageFormat::Png, 8, false},  {ImageFormat::Png, 8, true},   {ImageFormat::Png, 16, false},
        {ImageFormat::Png, 16, true},  {ImageFormat::Tiff, 8, false}, {ImageFormat::Tiff, 8, true},
        {ImageFormat::Tiff, 16, false}, {ImageFormat::Tiff, 16, true},
    };
    for (const Case& c : cases) {
        // Depth, layout and format all go into the name, so each case has its own file.
        const std::string path = folder.string() + "/out-" + std::to_string(c.bits) + (c.grey ? "g." : "c.") +
                                 formatName(c.format);
        SCOPED_TRACE(path);
        // Wider than tall and odd, so that a swapped or padded row shows.
        writeTo(path, c.format, patternPhotograph(c.bits, c.grey, 37, 11));
        const Photograph back = readPhotograph(path);
        EXPECT_EQ(back.format, c.format);
        EXPECT_EQ(back.grey, c.grey);
        ASSERT_EQ(back.bits, c.bits);
        ASSERT_EQ(back.width(), 37u);
        ASSERT_EQ(back.height(), 11u);
        // An exact match is required, as PNG and deflated TIFF lose nothing. For grey cases this
        // also covers the repeated channels.
        EXPECT_EQ(largestDifference(back, [&](unsigned x, unsigned y, unsigned ch) { return expectedSample(c.bits, x, y, ch); }),
                  0u);
    }
}

// The chunks of a PNG file in order; `crcGood` checks each CRC with zlib.
struct PngChunk {
    std::string type;
    std::string data;
    bool crcGood = false;
};

// Walks the file from chunk to chunk by the stored lengths. It reports a wrong signature itself
// but leaves the order, number and CRCs of the chunks to the caller.
std::vector<PngChunk> pngChunks(const std::string& bytes) {
    std::vector<PngChunk> chunks;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads four bytes, highest first. The casts keep the shifts unsigned, so a leading byte of
    // 128 or more is handled properly.
    const auto big32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    };
    // The signature takes 8 bytes, and even an empty chunk needs 12 more. The condition therefore
    // guarantees that a length field can be read.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t n = big32(at);
        // A length that points past the end stops the walk, and the chunks found so far are
        // returned. The missing ones then show in the caller's count.
        if (at + 12 + n > bytes.size()) break;
        PngChunk chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, n)};
        const auto* typeAndData = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
        // The CRC is calculated from type and data, n + 4 bytes, and compared with the stored one,
        // which lies behind them at offset 8 + n of the chunk.
        chunk.crcGood = crc32(0, typeAndData, static_cast<uInt>(n + 4)) == big32(at + 8 + n);
        chunks.push_back(chunk);
        at += 12 + n;
    }
    return chunks;
}

// A photograph like a photo in its rows: smooth waves with a little seeded
// noise; every 23rd row a copy of the one above, and in 8-bit photographs
// every 23rd row the mean of its left neighbour and the sample above, so
// that rows prefer different filters.
Photograph wavyPhotograph(unsigned int bits, bool grey, unsigned int w, unsigned int h) {
    // This call supplies the buffers, depth and grey flag; the pattern's samples are all replaced
    // below.
    Photograph p = patternPhotograph(bits, grey, w, h);
    // A fixed seed gives the same noise on every run, so the filters chosen and the bytes written
    // can be repeated.
    std::mt19937 noise(7);
    const double top = bits == 8 ? 255.0 : 65535.0;
    const unsigned int channels = grey ? 1 : 3;
    // These rows hold the file's channels, one for grey and three for colour, whereas the
    // photograph has three in either case.
    std::vector<unsigned int> above(std::size_t(w) * channels, 0), row(above.size());
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = 0; x < w; ++x)
            for (unsigned int c = 0; c < channels; ++c) {
                const std::size_t i = std::size_t(x) * channels + c;
                const double wave = 0.5 + 0.4 * std::sin(x * 0.05 + c) * std::cos(y * 0.07 + x * 0.01);
                // The wave stays between 0.1 and 0.9 of the range. In 8 bits that is at most 229,
                // and with noise of up to 4 it is 233, so the later cast cuts nothing off.
                row[i] = static_cast<unsigned int>(wave * top) + noise() % 5;
                // Row 22 is the first such copy, so there is a real row above it. PNG's Up filter
                // turns the row into zeros.
                if (y % 23 == 22) row[i] = above[i];
                // The left neighbour already has its final value in this row. With 100 to the left
                // and 103 above the result is 101, just what PNG's Average filter predicts, so the
                // remainder is 0. That filter works on bytes, so averaging whole 16-bit samples
                // would not give the same effect.
                if (y % 23 == 11 && bits == 8) row[i] = ((x > 0 ? row[i - channels] : 0) + above[i]) / 2;
            }
        for (unsigned int x = 0; x < w; ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                const unsigned int v = row[std::size_t(x) * channels + (grey ? 0 : c)];
                if (bits == 8)
                    p.pixels8.pixelAddress({x, y})[c] = static_cast<unsigned char>(v);
                else
                    p.pixels16.pixelAddress({x, y})[c] = static_cast<unsigned short>(v);
            }
        // The finished row becomes the one above. The other buffer keeps old values, but each of
        // them is overwritten before it is read.
        std::swap(row, above);
    }
    return p;
}

// Images of several blocks of rows (BlockDeflate.h): heights that end in a
// short block; one row wider than a block; one pixel.
struct BlockCase {
    // The depth in bits per sample; rowBytes divides it by 8, so it has to be 8 or 16.
    unsigned int bits;
    bool grey;
    unsigned int width, height;
    // Counts the bytes of a row as stored in the file, with one channel for grey: 1000 colour
    // pixels of 8 bits take 3000 bytes, 700 grey ones of 16 bits take 1400.
    std::size_t rowBytes() const { return std::size_t(width) * (grey ? 1 : 3) * (bits / 8); }
};
const BlockCase blockCases[] = {{8, false, 1000, 200}, {8, true, 2000, 270}, {16, false, 300, 300},
                                {16, true, 700, 400},  {16, false, 50000, 3}, {8, false, 1, 1}};

// Writes the case's wavy photograph in `format` into `folder`, checks that it
// reads back (through libpng or libtiff) to the very samples and that one
// thread writes the same bytes, and returns the file's path.
std::string writeBlockCase(const TempFolder& folder, const BlockCase& c, ImageFormat format) {
    const std::string path = folder.string() + "/w" + std::to_string(c.width) + "-" + std::to_string(c.bits) +
                             (c.grey ? "g." : "c.") + formatName(format);
    // The same photograph serves for both writes and for the comparison, so any difference comes
    // from writing or reading.
    const Photograph p = wavyPhotograph(c.bits, c.grey, c.width, c.height);
    writeTo(path, format, p);
    const Photograph back = readPhotograph(path);
    EXPECT_EQ(back.grey, c.grey);
    EXPECT_EQ(back.bits, c.bits);
    // The size is checked first because the comparison looks up samples of p at the coordinates of
    // the image read back; a larger image would reach outside p.
    if (back.bits == c.bits && back.width() == c.width && back.height() == c.height)
        EXPECT_EQ(largestDifference(back, [&](unsigned x, unsigned y, unsigned ch) { return sampleOf(p, x, y, ch); }), 0u);
    else
        ADD_FAILURE() << "read back as " << back.width() << " x " << back.height() << ", " << back.bits << " bits";
    // The first write used the threads set before. This one is limited to a single thread to show
    // that the output does not depend on how the blocks are shared out.
    platform::useOpenMPThreads(1);
    const std::string alone = folder.string() + "/alone";
    writeTo(alone, format, p);
    // The setting outlasts this function, so the full number of threads is restored for the code
    // that follows.
    platform::useOpenMPThreads(platform::hardwareThreadCount());
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the contents of
    // both files.
    EXPECT_TRUE(readWholeFile(alone) == readWholeFile(path)) << "other bytes on one thread";
    return path;
}

TEST(ImageFiles, PngFilesAreDeflatedInBlocksThatJoinIntoOneStream) {
    const TempFolder folder;
    // Collected over all the cases, since no single image has to make use of every filter.
    std::set<int> filtersSeen;
    for (const BlockCase& c : blockCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = writeBlockCase(folder, c, ImageFormat::Png);

        // IHDR, one IDAT per block, IEND, every CRC right; the IDATs hold one zlib stream.
        const std::string bytes = readWholeFile(path);
        const std::vector<PngChunk> chunks = pngChunks(bytes);
        const std::size_t rowBytes = c.rowBytes();
        // The division rounds up so that a short last block counts: 200 rows in blocks of 64 would
        // give (200 + 63) / 64 = 4.
        const std::size_t blockRows = rowsPerDeflateBlock(rowBytes), blocks = (c.height + blockRows - 1) / blockRows;
        // Guards the choice of cases: only the image of one pixel may fit into a single block, and
        // the others have to test the joining.
        EXPECT_EQ(blocks == 1, c.width == 1);
        // One chunk per block plus IHDR and IEND. The test stops here on another count, because
        // the code below takes the first and last chunk for granted.
        ASSERT_EQ(chunks.size(), blocks + 2);
        EXPECT_EQ(chunks.front().type, "IHDR");
        const std::string header = chunks.front().data;
        ASSERT_EQ(header.size(), 13u);
        // Behind the two 4-byte sizes come the bit depth, the colour type (0 for grey, 2 for
        // colour), then compression, filter method and interlacing, all 0.
        EXPECT_EQ(header.substr(8), std::string({char(c.bits), char(c.grey ? 0 : 2), 0, 0, 0}));
        EXPECT_EQ(chunks.back().type, "IEND");
        std::string stream;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_TRUE(chunks[i].crcGood) << i;
            if (i > 0 && i + 1 < chunks.size()) {
                EXPECT_EQ(chunks[i].type, "IDAT");
                // Only the data are joined, without lengths, types or CRCs, because the zlib
                // stream runs on across the chunk borders.
                stream += chunks[i].data;
            }
        }
        // zlib checks the stream's Adler-32 as it ends.
        std::vector<unsigned char> rows(c.height * (rowBytes + 1) + 1);
        // On the way in this is the room available; uncompress replaces it with the number of
        // bytes it produced.
        uLongf length = rows.size();
        ASSERT_EQ(uncompress(rows.data(), &length, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
        ASSERT_EQ(length, c.height * (rowBytes + 1));
        // Row y starts at y * (rowBytes + 1), and its first byte is the number of the filter used.
        for (unsigned int y = 0; y < c.height; ++y) filtersSeen.insert(rows[y * (rowBytes + 1)]);
    }
    EXPECT_EQ(filtersSeen, (std::set<int>{0, 1, 2, 3, 4}));  // every filter was chosen somewhere
}

TEST(ImageFiles, TiffStripsAreDeflatedOnTheParallelLoops) {
    const TempFolder folder;
    for (const BlockCase& c : blockCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = writeBlockCase(folder, c, ImageFormat::Tiff);
        TIFF* tiff = TIFFOpen(path.c_str(), "r");  // one strip per block
        // The remaining calls need an open file, so a failed open ends the test here.
        ASSERT_NE(tiff, nullptr);
        // The expected number of strips comes from the same function that sets the rows per PNG
        // block, rounded up for a short last strip.
        const std::size_t blockRows = rowsPerDeflateBlock(c.rowBytes());
        EXPECT_EQ(TIFFNumberOfStrips(tiff), (c.height + blockRows - 1) / blockRows);
        TIFFClose(tiff);
    }
}

// The samples that readPlainPng hands over, or none when it leaves the file to libpng.
struct PlainRead {
    bool read = false;
    PlainPngLayout layout;
    std::vector<unsigned int> samples;  // row-major, the file's channels
};

// Opens the file, collects what the two callbacks deliver and closes it again. A file that cannot
// be opened gives read = false as well.
PlainRead readPlain(const std::string& path) {
    PlainRead out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    unsigned int nextRow = 0;
    // The layout callback has to come before the first row, because the row callback takes width,
    // channels and depth from the stored layout.
    out.read = readPlainPng(
        file, [&](const PlainPngLayout& layout) { out.layout = layout; },
        [&](unsigned int y, const unsigned char* samples) {
            // Rows must arrive from top to bottom, each exactly once; the samples are simply
            // appended, so another order would mix them up.
            EXPECT_EQ(y, nextRow++);
            const std::size_t n = std::size_t(out.layout.width) * out.layout.channels;
            for (std::size_t i = 0; i < n; ++i)
                out.samples.push_back(out.layout.bits == 8 ? samples[i] : sampleAt16(samples, i));
        });
    std::fclose(file);
    return out;
}

TEST(ImageFiles, CommonPngFilesAreInflatedAndRestoredInTwoStages) {
    const TempFolder folder;
    // Files of other programs: the common ones are read, the others left to libpng.
    struct Case {
        std::string path;
        bool read;
    };
    // The files marked false differ in kind: palette, alpha and zero-width images, and damaged
    // copies of a file that is read when whole. All of them must be declined by the return value,
    // not by an exception.
    const Case cases[] = {
        {files + "rgb8.png", true},
        {files + "grey8.png", true},
        {files + "rgb16.png", true},
        {files + "grey16.png", true},
        {files + "palette.png", false},
        {files + "alpha.png", false},
        {files + "zero_width.png", false},
        {truncatedCopy(folder, "rgb16.png", 0.6), false},
        {damagedPng(folder, "rgb16.png", "crc"), false},
        {damagedPng(folder, "rgb16.png", "stream"), false},
        {damagedPng(folder, "rgb16.png", "end"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PlainRead r = readPlain(c.path);
        ASSERT_EQ(r.read, c.read);
        if (!r.read) continue;
        ASSERT_EQ(r.layout.width, 13u);
        ASSERT_EQ(r.layout.height, 7u);
        // That is 91 samples for grey and 273 for colour. The assertion keeps the running index
        // below within the vector.
        ASSERT_EQ(r.samples.size(), 13u * 7u * r.layout.channels);
        for (unsigned int y = 0, i = 0; y < 7; ++y)
            for (unsigned int x = 0; x < 13; ++x)
                for (unsigned int ch = 0; ch < r.layout.channels; ++ch, ++i)
                    ASSERT_EQ(r.samples[i], expectedSample(r.layout.bits, x, y, ch)) << x << "," << y << "," << ch;
    }
    // The host's own files, of many IDAT chunks, on all threads and on one.
    for (const BlockCase& c : blockCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Photograph p = wavyPhotograph(c.bits, c.grey, c.width, c.height);
        const std::string path = folder.string() + "/plain.png";
        writeTo(path, ImageFormat::Png, p);
        // Each file is read twice, first with all threads and then with one, and both must give
        // the photograph's samples.
        for (const unsigned int threads : {platform::hardwareThreadCount(), 1u}) {
            platform::useOpenMPThreads(threads);
            const PlainRead r = readPlain(path);
            // The thread count is restored before the assertions, since a failed one leaves the
            // test at once and would pass the setting on to later tests.
            platform::useOpenMPThreads(platform::hardwareThreadCount());
            ASSERT_TRUE(r.read);
            ASSERT_EQ(r.layout.channels, c.grey ? 1u : 3u);
            ASSERT_EQ(r.samples.size(), std::size_t(c.width) * c.height * r.layout.channels);
            // Mismatches are counted instead of asserted one by one: the largest case has 600000
            // samples, and a fault could otherwise print as many messages.
            std::size_t wrong = 0;
            for (unsigned int y = 0, i = 0; y < c.height; ++y)
                for (unsigned int x = 0; x < c.width; ++x)
                    for (unsigned int ch = 0; ch < r.layout.channels; ++ch, ++i) wrong += r.samples[i] != sampleOf(p, x, y, ch);
            EXPECT_EQ(wrong, 0u) << threads << " threads";
        }
    }
}

TEST(ImageFiles, AFullDiskIsAWriteError) {
    // On Linux each write to this device fails with "no space left". Systems without it skip the
    // test.
    const int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    // One descriptor serves all three formats, so it has to remain open after a failed write.
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Jpeg}) {
        SCOPED_TRACE(formatName(format));
        try {
            writePhotograph(fd, "full.out", format, wavyPhotograph(8, false, 1000, 200));
            ADD_FAILURE() << "written without complaint";
        } catch (const FileError& error) {
            // The name given here is no real path; it only has to turn up at the start of the
            // message.
            EXPECT_EQ(std::string(error.what()).rfind("full.out: cannot write ", 0), 0u) << error.what();
        }
    }
    close(fd);
}

TEST(ImageFiles, JpegHoldsEightBitsSoSixteenBitSamplesAreRounded) {
    const TempFolder folder;
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        // Used for its buffers and flags only, as the loops below replace every sample. The steep
        // 16-bit pattern would suffer too much from JPEG.
        Photograph p = patternPhotograph(16, grey, 40, 24);
        // A smooth image, which JPEG keeps within a few levels.
        for (unsigned int y = 0; y < 24; ++y)
            for (unsigned int x = 0; x < 40; ++x)
                for (unsigned int c = 0; c < 3; ++c)
                    p.pixels16.pixelAddress({x, y})[c] = static_cast<unsigned short>(257 * smoothSample(x / 4, y / 4, grey ? 0 : c));
        const std::string path = folder.string() + (grey ? "/g.jpg" : "/c.jpg");
        writeTo(path, ImageFormat::Jpeg, p);
        const Photograph back = readPhotograph(path);
        EXPECT_EQ(back.grey, grey);
        ASSERT_EQ(back.bits, 8u);
        // No special case for grey is needed in this lambda, because largestDifference already
        // asks for channel 0 then. The 4 levels allow for the loss in JPEG.
        EXPECT_LE(largestDifference(back, [](unsigned x, unsigned y, unsigned c) { return smoothSample(x / 4, y / 4, c); }), 4u);
    }
}

TEST(ImageFiles, FormatsAreChosenByExtension) {
    // Upper and lower case are treated alike, and the folder in front does not matter.
    EXPECT_EQ(formatForName("a/b.PNG"), ImageFormat::Png);
    EXPECT_EQ(formatForName("b.tif"), ImageFormat::Tiff);
    EXPECT_EQ(formatForName("b.Tiff"), ImageFormat::Tiff);
    EXPECT_EQ(formatForName("b.jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(formatForName("b.JPG"), ImageFormat::Jpeg);
    EXPECT_FALSE(formatForName("b.bmp"));
    EXPECT_FALSE(formatForName("b"));
    // A dot in a folder's name is no extension: the last part, "b", has none, so no format is
    // found.
    EXPECT_FALSE(formatForName("dir.png/b"));
}

// ---- Kernels ----------------------------------------------------------------------

TEST(KernelFiles, TextMatricesParse) {
    // Spaces, tabs and commas all separate values, in any mixture. The comment line and the
    // trailing blank line add no rows.
    const GreyPlane k = parseKernelText("# a comment\n0 1, 2\n\t3,4 5e-1  # trailing\n\n", "k.txt");
    EXPECT_EQ(k.width, 3u);
    EXPECT_EQ(k.height, 2u);
    EXPECT_EQ(k.values, (std::vector<double>{0, 1, 2, 3, 4, 0.5}));
}

// Builds the texts of about a million values; reserving the full length first avoids repeated
// copying as the string grows.
std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
}

TEST(KernelFiles, TinyValuesParseAsTheirNearestDouble) {
    // strtod reports ERANGE for these; they are numbers all the same.
    const GreyPlane k = parseKernelText("1e-320 4.9e-324 1e-400\n", "k.txt");
    // The comparison is exact: the first two values are subnormal and must survive, while 1e-400
    // is below half the smallest double and becomes 0.
    EXPECT_EQ(k.values, (std::vector<double>{1e-320, 4.9e-324, 0.0}));
}

TEST(KernelFiles, BadMatricesAreRefusedWithTheirLine) {
    // The text is a std::string so that it can contain NUL bytes. Those cases state their length,
    // 7 and 9, because a plain literal would end at the first NUL. Blank and comment lines count
    // in the line numbers, and the last case has one value more than 1024 x 1024.
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "the matrix holds no values"},
        {"# only a comment\n", "the matrix holds no values"},
        {"1 2\n3\n", "line 2: 1 values where the rows above have 2"},
        {"1 x\n", "line 1: 'x' is not a number"},
        {"1 2abc\n", "line 1: '2abc' is not a number"},
        {"1 nan\n", "line 1: 'nan' is not a finite number"},
        {"1 inf\n", "line 1: 'inf' is not a finite number"},
        {"1 1e999\n", "line 1: '1e999' is not a finite number"},
        {"1 -0.5\n", "line 1: kernel values must not be negative"},
        {"1 2\n\n3 4\n", "line 3: a second matrix; give one kernel"},
        {std::string("1 2\0 1\n", 7), "line 1: a NUL byte, which a text matrix never holds"},
        {std::string("1 2\n3 4\n\0", 9), "line 3: a NUL byte, which a text matrix never holds"},
        {repeated("1 ", 1048577), "line 1: too many values: a kernel holds at most 1048576 values (1024 x 1024)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseKernelText(c.text, "k.txt");
            ADD_FAILURE() << "parsed";
        } catch (const FileError& error) {
            // The whole message is compared here, so nothing may follow the reason.
            EXPECT_EQ(std::string(error.what()), std::string("k.txt: ") + c.reason);
        }
    }
}

TEST(KernelFiles, KernelsAreNormalisedToSumOne) {
    const TempFolder folder;
    const std::string text = folder.string() + "/k.txt";
    std::ofstream(text) << "1 2 1\n2 4 2\n1 2 1\n";
    const GreyPlane k = readKernel(text);
    ASSERT_EQ(k.values.size(), 9u);
    // The nine values add up to 16, so the centre becomes 4 / 16 and the corner 1 / 16.
    EXPECT_DOUBLE_EQ(k.values[4], 0.25);
    EXPECT_DOUBLE_EQ(k.values[0], 1.0 / 16);

    const std::string zero = folder.string() + "/zero.txt";
    std::ofstream(zero) << "0 0\n0 0\n";
    // A sum of zero cannot be scaled to one, so such a kernel has to be refused.
    EXPECT_THROW(readKernel(zero), FileError);

    // Values below the smallest normal double are kept: halves of the subnormal sum.
    const std::string tiny = folder.string() + "/tiny.txt";
    std::ofstream(tiny) << "1e-320 1e-320\n";
    // Each value has to be divided by the sum. Multiplying by its reciprocal would fail, as 1 /
    // 2e-320 exceeds the largest double and becomes infinite.
    EXPECT_EQ(readKernel(tiny).values, (std::vector<double>{0.5, 0.5}));

    // Image kernels: the 8- and 16-bit grey patterns, summing to 1 afterwards.
    for (const auto& [name, bits] : {std::pair<const char*, unsigned int>{"grey8.png", 8}, {"grey8.tif", 8},
                                     {"grey16.png", 16}, {"grey16.tif", 16}}) {
        SCOPED_TRACE(name);
        const GreyPlane image = readKernel(files + name);
        ASSERT_EQ(image.width, 13u);
        ASSERT_EQ(image.height, 7u);
        double sum = 0, patternSum = 0;
        for (const double v : image.values) sum += v;
        for (unsigned int y = 0; y < 7; ++y)
            for (unsigned int x = 0; x < 13; ++x) patternSum += expectedSample(bits, x, y, 0);
        // The tolerance covers the rounding of 91 additions.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // Index 13 * 2 + 5 is the pixel x = 5, y = 2, whose pattern value is 61 in 8 bits and
        // 10581 in 16. Dividing by the pattern's sum gives the expected share, whatever scale the
        // reader used before.
        EXPECT_NEAR(image.values[13 * 2 + 5], expectedSample(bits, 5, 2, 0) / patternSum, 1e-15);
    }
}

// Files and kernels are bounded before they are read or room is made for
// them; at each bound the next check is reached.
TEST(KernelFiles, SizesAreBounded) {
    // Exactly the permitted number of values, all in one row, must still be accepted.
    EXPECT_EQ(parseKernelText(repeated("1 ", 1048576), "k.txt").width, 1048576u);

    const TempFolder folder;
    const std::string big = folder.string() + "/big.txt", atBound = folder.string() + "/bound.txt";
    std::ofstream(big).flush();
    // One byte more than 64 MiB. Extending the file this way fills it with zeros without the test
    // having to write them.
    std::filesystem::resize_file(big, (std::uintmax_t(64) << 20) + 1);  // sparse: NUL bytes
    std::ofstream(atBound).flush();
    // At exactly 64 MiB the size check must let the file through, which shows in the complaint
    // about its first NUL byte instead.
    std::filesystem::resize_file(atBound, std::uintmax_t(64) << 20);
    const std::string overflow = folder.string() + "/overflow.txt";
    // Each value is finite, but their sum of 3e308 lies beyond the largest double, about 1.8e308.
    std::ofstream(overflow) << "1e308 1e308 1e308\n";
    const std::string cutTiff = truncatedCopy(folder, "grey8.tif", 0.5);
    // 1025 x 1024 is 1049600 values, 1024 over the bound. The image at the limit passes that check
    // and fails on its missing data.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {big, "the kernel file is larger than 64 MiB"},
        {atBound, "line 1: a NUL byte, which a text matrix never holds"},
        {files + "kernel_over_limit.png",
         "the kernel is too large (1025 x 1024 pixels): a kernel holds at most 1048576 values (1024 x 1024)"},
        {files + "huge.png", "the kernel is too large (40000 x 40000 pixels)"},
        {files + "kernel_at_limit.png", "the PNG file is truncated or damaged"},
        {cutTiff, "the TIFF file is truncated or damaged"},
        {overflow, "the kernel's values are too large: their sum is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            readKernel(c.path);
            ADD_FAILURE() << "read";
        } catch (const FileError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

TEST(KernelFiles, GridsAreDrawnSideBySideScaledToTheirPeak) {
    GreyPlane a{2, 1, {0.1, 0.4}}, b{2, 1, {0.2, 0.0}}, c{2, 1, {0.0, 0.3}};
    // The three cells go into a grid of 2 columns and 2 rows, filled row by row. The fourth place
    // has no kernel and stays 0.
    const GreyPlane m = kernelMosaic({a, b, c}, 2, 2);
    ASSERT_EQ(m.width, 5u);   // two cells and a gap
    ASSERT_EQ(m.height, 3u);
    // All cells share one scale, set by the highest value of all, 0.4: 0.1 becomes 0.25, 0.2
    // becomes 0.5 and 0.3 becomes 0.75. The third column and the second row are the gaps.
    const std::vector<double> want = {0.25, 1, 0, 0.5, 0,  //
                                      0,    0, 0, 0,   0,  //
                                      0,    0.75, 0, 0, 0};
    ASSERT_EQ(m.values.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(m.values[i], want[i]) << i;

    // A single kernel is written without a heading. Unlike the mosaic, the text keeps the values
    // unscaled.
    EXPECT_EQ(kernelText({a}, 1, 1), "0.1 0.4\n");
    // With several cells each gets a heading with its column and row, and a blank line separates
    // them.
    EXPECT_EQ(kernelText({a, b}, 2, 1), "# cell 0,0 of 2x1\n0.1 0.4\n\n# cell 1,0 of 2x1\n0.2 0\n");
}

TEST(KernelFiles, WrittenKernelImagesReadBack) {
    const TempFolder folder;
    const GreyPlane k{3, 2, {0.0, 0.5, 1.0, 0.25, 0.75, 0.125}};
    for (const unsigned int bits : {8u, 16u}) {
        const std::string path = folder.string() + "/k" + std::to_string(bits) + ".png";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        writeGreyPlane(fd, path, ImageFormat::Png, k, bits);
        close(fd);
        const GreyPlane back = readGreyPlane(path);
        // Rounding to the nearest level is off by half a step at most. In 8 bits 0.5 is 127.5
        // levels and is read back as 127/255 or 128/255, exactly half a step away, so the small
        // extra term absorbs floating-point error.
        const double step = bits == 8 ? 1.0 / 255 : 1.0 / 65535;
        ASSERT_EQ(back.values.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back.values[i], k.values[i], step / 2 + 1e-12) << bits;
    }
}

// ---- Output files ------------------------------------------------------------------

std::vector<std::string> folderEntries(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A write may accept fewer bytes than offered, so the count is compared as well. A failed
// assertion leaves only this helper.
void writeBytes(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

TEST(OutputFiles, AppearWholeOnlyWhenEveryOutputIsWritten) {
    const TempFolder folder;
    const std::string a = folder.string() + "/a.txt", b = folder.string() + "/b.txt";
    std::ofstream(a) << "old";
    {
        // Both objects live in a block of their own so that their destructors have run before the
        // folder is examined again.
        OutputFile first(a), second(b);
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"a.txt"});  // the probe left nothing
        // The first output is written successfully before the second one fails. Its new content
        // must still not replace the old file, which the checks after the block confirm.
        EXPECT_THROW(writeOutputs({{&first, [](int fd) { writeBytes(fd, "new"); }},
                                   {&second, [](int) { throw FileError("b.txt: disk full"); }}}),
                     FileError);
    }
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(readWholeFile(a), "old");

    {
        // New objects for the same paths show that the failed attempt does not stand in the way of
        // a later one.
        OutputFile first(a), second(b);
        writeOutputs({{&first, [](int fd) { writeBytes(fd, "new"); }}, {&second, [](int fd) { writeBytes(fd, "b"); }}});
    }
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readWholeFile(a), "new");
    EXPECT_EQ(readWholeFile(b), "b");
    struct stat info {};
    ASSERT_EQ(stat(b.c_str(), &info), 0);
    // The finished file must be readable by its owner, whatever permissions it had while being
    // written.
    EXPECT_NE(info.st_mode & S_IRUSR, 0u);
}

TEST(OutputFiles, AnUnwritableFolderIsFoundAtOnce) {
    const TempFolder folder;
    // Only the constructor runs here, so the error has to come from it, before any work is spent
    // on an image that could not be stored.
    try {
        OutputFile out(folder.string() + "/no/such/folder/out.png");
        ADD_FAILURE() << "created";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("out.png: cannot write the file: No such file or directory"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
