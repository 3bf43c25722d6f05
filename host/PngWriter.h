#pragma once

#include <cstdio>
#include <functional>
#include <string>

// PNG files written by the host itself, on the library's parallel loops: the
// rows are cut into blocks of fixed height (BlockDeflate.h), and each block
// is filtered and deflated on its own thread into a piece of one zlib
// stream. The block height depends only on the row size, so a file comes
// out byte for byte the same for any number of threads.
//
// Each row gets the filter of the five that minimises the sum of its bytes
// taken as signed values (libpng's adaptive choice), with the row above the
// block's first row as its prior row. Each block is deflated with zlib's
// run-length strategy (photographs have few long repeats for the full match
// search to find; the filtered rows have many runs): it writes about five
// times faster than zlib's default level and strategy and the file comes out
// no larger. Every block but the last ends on a sync flush, so the pieces
// join into one valid stream; their Adler-32 checksums are combined. The file
// holds IHDR, one IDAT chunk per block and IEND: no other chunk.

// Fills `samples` with row y of the image: width x channels samples of the
// image's depth in the machine's byte order. It is called from several
// threads at once, each time for another row.
using PngRowFunction = std::function<void(unsigned int y, unsigned char* samples)>;

// Writes a non-interlaced grey (channels 1) or RGB (channels 3) PNG image of
// 8 or 16 bits per sample to `file`. Throws FileError, its text beginning
// with `name`, when the stream takes fewer bytes than it is given or zlib
// fails.
void writePngImage(std::FILE* file, const std::string& name, unsigned int width, unsigned int height,
                   unsigned int channels, unsigned int bits, const PngRowFunction& rows);
