#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Types/IntImage.h"

// Photographs in PNG, TIFF and JPEG files, through libpng, libtiff and
// libjpeg. A photograph is handed to the engine as three interleaved channels
// at the bit depth of its file (8 or 16 bits); a grey file is read as three
// equal channels and written back grey.

// A file that cannot be read or written. The text names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ImageFormat { Png, Tiff, Jpeg };

const char* formatName(ImageFormat format);

// The format that a file name asks for by its extension (.png, .tif, .tiff,
// .jpg, .jpeg, in any case); none for any other name.
std::optional<ImageFormat> formatForName(const std::string& path);

// The format whose signature starts `head` (the first `length` bytes of a
// file; 8 are enough); none for any other start.
std::optional<ImageFormat> formatBySignature(const unsigned char* head, std::size_t length);

// The largest image that a reader takes, checked from the file's header before
// any pixel is decoded or any room is made for it. A larger image is refused
// with "NAME: the WHAT is too large (W x H pixels): RULE".
struct PixelLimit {
    std::uint64_t pixels;
    const char* what;
    const char* rule;
};

// Photographs: a 2 GiB process could never deblur more than this. A deblur
// grows by about 45 bytes per pixel of an 8-bit photograph (measured between 3
// and 12 megapixels), some 4.5 GB at 100 megapixels.
inline constexpr PixelLimit photographLimit{
    100000000, "photograph", "dravik takes photographs of at most 100 megapixels (100000000 pixels)"};

// A photograph as the engine takes it.
struct Photograph {
    ImageFormat format = ImageFormat::Png;  // the format of the file it came from
    bool grey = false;                      // the file held one channel
    unsigned int bits = 8;                  // 8 or 16 bits per channel
    IntImage<unsigned char> pixels8;        // three channels, when bits is 8
    IntImage<unsigned short> pixels16;      // three channels, when bits is 16

    unsigned int width() const { return bits == 8 ? pixels8.width() : pixels16.width(); }
    unsigned int height() const { return bits == 8 ? pixels8.height() : pixels16.height(); }
};

// Reads a PNG, TIFF or JPEG file; the format is told by the file's first bytes.
// Throws FileError for a missing or unreadable file, an unknown format, a
// truncated or damaged file, an image without pixels, a layout that is not
// grey or RGB at 8 or 16 bits (alpha, palettes beyond PNG's, CMYK, floating
// samples), and an image above photographLimit.
Photograph readPhotograph(const std::string& path);

// One plane of values, row-major: a grey image in [0, 1] or a kernel.
struct GreyPlane {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<double> values;
};

// Reads any image that readPhotograph reads as one plane in [0, 1]: the mean
// of the channels over the full scale of the file's bit depth.
GreyPlane readGreyPlane(const std::string& path);

// The same from the bytes of a whole file (`name` is used in error texts),
// refusing an image above `limit`.
GreyPlane decodeGreyPlane(const std::string& bytes, const std::string& name, const PixelLimit& limit);

// Writes the photograph into the open, empty file `fd` (not closed here) in
// `format`, grey when photograph.grey is set, at photograph.bits; JPEG holds 8
// bits only, so a 16-bit photograph is rounded to 8 bits there. `name` is used
// in error texts.
void writePhotograph(int fd, const std::string& name, ImageFormat format, const Photograph& photograph);

// Writes a grey plane (values clamped to [0, 1]) at `bits` (8 or 16; JPEG: 8).
void writeGreyPlane(int fd, const std::string& name, ImageFormat format, const GreyPlane& plane, unsigned int bits);
