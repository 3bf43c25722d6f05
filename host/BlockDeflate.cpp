/*
 * Compresses blocks of rows with one reusable zlib stream per Deflater and sizes those blocks. The
 * stream is set up once in the constructor, and deflateAll resets it before each piece, so no
 * piece depends on an earlier one.
 */
#include "BlockDeflate.h"

#include "ImageFiles.h"

unsigned int rowsPerDeflateBlock(std::size_t rowBytes) {
    const std::size_t bytes = std::max<std::size_t>(1, rowBytes);
    // Rounds to the nearest whole number of rows: rows of 100000 bytes give (262144 + 50000) /
    // 100000 = 3, and rows of 1000000 bytes give 0, raised to 1.
    return static_cast<unsigned int>(std::max<std::size_t>(1, (deflateBlockBytes + bytes / 2) / bytes));
}

Deflater::Deflater(const std::string& name, int level, int windowBits, int strategy) : name(name) {
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) {
        const char* message = stream.msg;
        throw FileError(name + ": cannot write the image: zlib failed to start" +
                        (message != nullptr ? std::string(": ") + message : std::string()));
    }
}

Deflater::~Deflater() { deflateEnd(&stream); }

void Deflater::failed() const {
    throw FileError(name + ": cannot write the image: zlib failed" +
                    (stream.msg != nullptr ? std::string(": ") + stream.msg : std::string()));
}

void Deflater::deflateAll(const unsigned char* data, std::size_t n, int flush, std::vector<unsigned char>& out) {
    if (deflateReset(&stream) != Z_OK) failed();
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(n);
    std::size_t used = out.size();
    out.resize(used + deflateBound(&stream, n) + 16);
    for (;;) {
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        const int result = deflate(&stream, flush);
        used = out.size() - stream.avail_out;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR) failed();
        // Room left over after all input is taken shows the flush is complete; a full buffer may
        // hide pending bytes, so it grows instead.
        if (flush != Z_FINISH && stream.avail_in == 0 && stream.avail_out != 0) break;  // flushed
        out.resize(out.size() + out.size() / 2 + 64);
    }
    out.resize(used);
}
