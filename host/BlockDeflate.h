#pragma once

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Threads.h"

// Deflating an image in blocks of rows on the library's parallel loops, for
// the PNG and TIFF writers. The blocks are fixed by the image alone and each
// block's bytes depend on the block alone, so a file comes out byte for byte
// the same for any number of threads.

// Samples per block of rows, and the rows of a block for rows of `rowBytes`
// bytes (at least one).
inline constexpr std::size_t deflateBlockBytes = 256 * 1024;
unsigned int rowsPerDeflateBlock(std::size_t rowBytes);

// One zlib deflate stream, reset for every block. Throws FileError naming
// `name` when zlib fails.
class Deflater {
public:
    // windowBits as deflateInit2 takes them: 15 for a zlib stream, -15 for raw deflate.
    Deflater(const std::string& name, int level, int windowBits, int strategy);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the deflated `n` bytes to `out`, starting afresh (nothing
    // before them is referred to) and ending with `flush`: Z_FINISH ends the
    // stream, Z_SYNC_FLUSH ends on a byte boundary so that another piece can follow.
    void deflateAll(const unsigned char* data, std::size_t n, int flush, std::vector<unsigned char>& out);

private:
    [[noreturn]] void failed() const;

    z_stream stream{};
    const std::string& name;
};

// Runs work(block, state, bytes) for every block in [0, blocks), where
// `bytes` starts empty and `state` is one object per thread made by
// makeState(), on the parallel loops; then hands each block's bytes to
// put(block, bytes) on the calling thread, in block order. The blocks run in
// waves of about 64 MiB of samples (`blockBytes` each), so that the bytes
// held at once stay bounded. An exception of work or put ends the run and
// is rethrown.
template <typename MakeState, typename Work, typename Put>
void deflateBlocksInOrder(std::size_t blocks, std::size_t blockBytes, MakeState makeState, Work work, Put put) {
    constexpr std::size_t waveBytes = 64 * 1024 * 1024;
    // Work units (see Platform/Threads.h) per sample: filtering and deflating one takes about 10 ns.
    constexpr double workPerByte = 100.0;
    const std::size_t wave = std::max<std::size_t>(1, waveBytes / std::max<std::size_t>(1, blockBytes));
    for (std::size_t first = 0; first < blocks; first += wave) {
        const std::size_t count = std::min(wave, blocks - first);
        std::vector<std::vector<unsigned char>> pieces(count);
        std::atomic<std::size_t> next{0};
        // Threads take the blocks in turn.
        const unsigned int parts = platform::partsFor(count, static_cast<double>(blockBytes) * workPerByte);
        platform::runParts(std::max(1u, parts), [&](unsigned int) {
            auto state = makeState();
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(first + i, state, pieces[i]);
        });
        for (std::size_t i = 0; i < count; ++i) {
            put(first + i, pieces[i]);
            std::vector<unsigned char>().swap(pieces[i]);
        }
    }
}
