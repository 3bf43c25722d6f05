// The host's photograph files at 24 megapixels: the PNG read against libpng's
// reader row by row (as the host read before), the PNG write on
// all threads and on one, against libpng's own writer with the settings the
// host used before (run-length deflate after the adaptive filters, one
// thread), the file's size against OpenCV's PNG encoder at zlib level 6, and
// the TIFF and JPEG writes. The written file must decode in OpenCV to the
// pixels written, and be the same bytes on one thread and on all. Each row
// prints its ratio, its target and "meets" or "misses".
//
//     build/bench/host_files_bench [photograph.png]
//
// Without a photograph, the 24-megapixel deblur input of
// bench/host_large_bench.py is made (it needs the levin folder).

#include <fcntl.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "ImageFiles.h"

namespace {

// The bytes go into a string so that two whole files can be compared with ==, zero bytes included.
std::string readAll(const std::string& path) {
    const std::vector<char> bytes = bench::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeWith(const std::string& path, ImageFormat format, const Photograph& photograph) {
    // The timed runs write the same path again and again, so O_TRUNC is needed: without it a
    // shorter file would keep the tail of the longer one before it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw FileError(path + ": cannot open");
    writePhotograph(fd, path, format, photograph);
    close(fd);
}

// Row y of the photograph as its file holds it (grey: one channel), in the machine's byte order.
void fileRow(const Photograph& p, unsigned int y, std::vector<unsigned char>& row) {
    // Sizes the row in bytes as samples times bytes per sample: 6000 pixels of 16-bit colour take
    // 6000 * 3 * 2 = 36000 bytes, the same width in 8-bit grey 6000. The writers below pass one
    // buffer for all rows, so after the first row the resize changes nothing.
    const std::size_t channels = p.grey ? 1 : 3;
    row.resize(static_cast<std::size_t>(p.width()) * channels * (p.bits / 8));
    // x counts samples, not pixels, so for colour it runs over three values per pixel.
    for (std::size_t x = 0; x < std::size_t(p.width()) * channels; ++x) {
        // A grey photograph still holds three channels in memory, so pixel x is taken from its
        // first channel: pixel 5 is read at index 15 and written as sample 5.
        const std::size_t i = p.grey ? 3 * x : x;
        if (p.bits == 8) {
            row[x] = p.pixels8.pixelAddress({0, y})[i];
        } else {
            // The row is a plain byte buffer, so the 16-bit value is copied in at byte 2 * x
            // instead of being stored through a cast pointer.
            const unsigned short v = p.pixels16.pixelAddress({0, y})[i];
            std::memcpy(&row[2 * x], &v, 2);
        }
    }
}

// libpng's reader as the host ran it before: row by row into the photograph's three channels.
void readWithLibpng(const std::string& path, Photograph& p) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The jump is turned into the exception the callers expect.
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        throw FileError(path + ": libpng failed");
    }
    png_init_io(png, file);
    // libpng refuses images wider or higher than a million pixels by default; this raises both
    // limits to the largest side the PNG format allows.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const unsigned int width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    // PNG stores 16-bit samples high byte first, and the swap gives them in little-endian order.
    // It must be requested before png_read_update_info, which applies the chosen transformations
    // to the row layout.
    if (depth == 16) png_set_swap(png);
    png_read_update_info(png, info);
    // The depth and grey flag are set before the image is allocated, because they decide which of
    // the two pixel images is used and how each row is unpacked.
    p.bits = depth == 16 ? 16 : 8;
    p.grey = grey;
    if (p.bits == 8)
        p.pixels8 = IntImage<unsigned char>({width, height}, 3, 8, false);
    else
        p.pixels16 = IntImage<unsigned short>({width, height}, 3, 16, false);
    // The row size is asked for only after png_read_update_info, so it describes the rows as
    // png_read_row delivers them.
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    const std::size_t sample = p.bits / 8;
    for (unsigned int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        unsigned char* out = p.bits == 8 ? p.pixels8.pixelAddress({0, y})
                                         : reinterpret_cast<unsigned char*>(p.pixels16.pixelAddress({0, y}));
        // A grey row has one sample per pixel and each is written three times. At 16 bits, pixel 2
        // is read from bytes 4 and 5 of the row and fills bytes 12 to 17 of the output.
        if (!grey)
            std::memcpy(out, row.data(), row.size());
        else
            for (std::size_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) std::memcpy(out + (3 * x + c) * sample, &row[x * sample], sample);
    }
    // Reads what follows the pixel data up to the end chunk, so that the timing covers the whole
    // file.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
}

// libpng's writer as the host ran it before: default filters, Z_RLE, one thread.
void writeWithLibpng(const std::string& path, const Photograph& p) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        throw FileError(path + ": libpng failed");
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width(), p.height(), static_cast<int>(p.bits),
                 p.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Z_RLE limits deflate to matches at distance one, that is, runs of a repeated byte, which is
    // fast but finds fewer matches than a full search.
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // fileRow gives samples in the machine's order, so libpng is told to swap them into PNG's
    // high-byte-first order as it writes.
    if (p.bits == 16) png_set_swap(png);
    std::vector<unsigned char> row;
    for (unsigned int y = 0; y < p.height(); ++y) {
        fileRow(p, y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// libtiff's writer as the host ran it before: deflate with the horizontal
// predictor in strips of libtiff's default size, one thread.
void writeWithLibtiff(const std::string& path, const Photograph& p) {
    // Mode "w" creates the file in the machine's own byte order, so the 16-bit rows need no swap
    // here, unlike in the PNG writer.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw FileError(path + ": libtiff failed");
    const unsigned int channels = p.grey ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width());
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height());
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(p.bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the deflate codec, so libtiff knows it only once the
    // compression has been set.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // A request of 0 rows asks libtiff for its default. It is worked out from the bytes in a row,
    // so width, channels and bit depth must be set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<unsigned char> row;
    for (unsigned int y = 0; y < p.height(); ++y) {
        fileRow(p, y, row);
        // Compressed strips have to be written in row order. The predictor may difference the
        // buffer in place, so the row must be filled afresh by fileRow each time. The last
        // argument, the sample plane, has no effect with interleaved channels.
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("host_files_bench: %d hardware threads, load average ", bench::allThreads());
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    // Prints the first five characters of the line, the one-minute average: "12.34 10.01 ..."
    // gives "12.34".
    if (load != nullptr && std::fgets(text, sizeof text, load) != nullptr) std::printf("%.5s\n", text);
    if (load != nullptr) std::fclose(load);

    // The process id in the name keeps two runs of the bench at the same time from overwriting
    // each other's files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("host_files_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string input = argc > 1 ? argv[1] : (folder / "photo.png").string();
    if (argc <= 1) {
        const std::string script =
            "import sys, cv2\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import host_large_bench as h\n"
            "cv2.imwrite(sys.argv[2], h.motion_photo(sys.argv[3]))\n";
        // The script gets three arguments: the bench folder, from which it imports
        // host_large_bench, the path of the PNG to write, and the levin folder.
        if (!bench::runPython(script, {std::string(DRAVIK_SOURCE_DIR) + "/bench", input, bench::levinFolder().string()})) {
            std::printf("  cannot make the photograph (python3 with cv2 and the levin folder): misses\n");
            return 1;
        }
    }
    Photograph photo;
    // Each run replaces the photograph with the same pixels; the last one stays and is the source
    // for all the writes below.
    const double read = bench::bestSeconds(3, [&] { photo = readPhotograph(input); });
    Photograph libpngRead;
    const double readAnchor = bench::bestSeconds(3, [&] { readWithLibpng(input, libpngRead); });
    const std::size_t pixelBytes = photo.bits == 8 ? photo.pixels8.getByteSize() : photo.pixels16.getByteSize();
    // Depth and size are compared first, so memcmp runs only when both images have the same
    // extent. Grey needs no case of its own, as both readers are compared in the three-channel
    // form.
    const bool readSame = libpngRead.bits == photo.bits && libpngRead.width() == photo.width() &&
                          libpngRead.height() == photo.height() &&
                          std::memcmp(photo.bits == 8 ? static_cast<const void*>(photo.pixels8.data()) : photo.pixels16.data(),
                                      libpngRead.bits == 8 ? static_cast<const void*>(libpngRead.pixels8.data())
                                                           : libpngRead.pixels16.data(),
                                      pixelBytes) == 0;
    std::printf("  read %s (%u x %u, %u bits): %.3f s; libpng row by row: %.3f s; the same pixels: %s\n", input.c_str(),
                photo.width(), photo.height(), photo.bits, read, readAnchor, readSame ? "yes" : "no");

    const std::string ours = (folder / "ours.png").string(), one = (folder / "one.png").string();
    const std::string former = (folder / "libpng.png").string();
    const double all = bench::bestSeconds(3, [&] { writeWith(ours, ImageFormat::Png, photo); });
    double single = 0;
    {
        // The one-thread limit holds only inside this block, so the TIFF and JPEG writes further
        // down are timed without it.
        const bench::ThreadScope scope(1);
        single = bench::bestSeconds(3, [&] { writeWith(one, ImageFormat::Png, photo); });
    }
    const double anchor = bench::bestSeconds(2, [&] { writeWithLibpng(former, photo); });
    const std::string tiffFile = (folder / "t.tif").string(), formerTiff = (folder / "libtiff.tif").string();
    const double tiff = bench::bestSeconds(2, [&] { writeWith(tiffFile, ImageFormat::Tiff, photo); });
    const double tiffAnchor = bench::bestSeconds(1, [&] { writeWithLibtiff(formerTiff, photo); });
    // The TIFF is checked through the host's own reader, whereas the PNG is checked by OpenCV as
    // well, so this shows a round trip and not agreement with another decoder.
    const Photograph tiffBack = readPhotograph(tiffFile);
    const bool tiffSame = tiffBack.width() == photo.width() && tiffBack.height() == photo.height() &&
                          tiffBack.bits == photo.bits &&
                          (photo.bits == 8 ? std::memcmp(tiffBack.pixels8.data(), photo.pixels8.data(), photo.pixels8.getByteSize())
                                           : std::memcmp(tiffBack.pixels16.data(), photo.pixels16.data(), photo.pixels16.getByteSize())) == 0;
    const double jpeg = bench::bestSeconds(2, [&] { writeWith((folder / "j.jpg").string(), ImageFormat::Jpeg, photo); });
    // Compares the files left by the last run of each timing. Equal bytes mean that the thread
    // count does not influence how the PNG is divided or compressed for this photograph.
    const bool same = readAll(ours) == readAll(one);

    // OpenCV decodes our file to the pixels of the input and writes the anchor's size.
    const std::string check =
        "import sys, os, cv2, numpy as np\n"
        "a = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED); b = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)\n"
        "ok = a is not None and b is not None and a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a, b)\n"
        "_, e = cv2.imencode('.png', b, [cv2.IMWRITE_PNG_COMPRESSION, 6])\n"
        "print('same', int(ok)); print('opencv', len(e))\n";
    // The script loads both files unchanged, so a difference in depth or channel count also counts
    // as a mismatch, and encodes the input again to get OpenCV's size. If Python gives no output,
    // the map stays empty, decoded is false and the size is 0.
    const std::optional<std::string> out = bench::runPython(check, {ours, input});
    const std::map<std::string, double> values = out ? bench::parseNamedValues(*out) : std::map<std::string, double>{};
    const bool decoded = values.count("same") != 0 && values.at("same") == 1;
    const double size = static_cast<double>(std::filesystem::file_size(ours));
    const double opencv = values.count("opencv") != 0 ? values.at("opencv") : 0;

    std::printf("  PNG write, %d threads: %.3f s; one thread: %.3f s; libpng (Z_RLE, one thread): %.3f s\n",
                bench::allThreads(), all, single, anchor);
    std::printf("  PNG file %.0f bytes, libpng's %ju, OpenCV level 6 %.0f; one thread and all the same bytes: %s; "
                "OpenCV reads the input's pixels: %s\n",
                size, static_cast<std::uintmax_t>(std::filesystem::file_size(former)), opencv, same ? "yes" : "no",
                decoded ? "yes" : "no");
    const double tiffSize = static_cast<double>(std::filesystem::file_size(tiffFile));
    const double formerTiffSize = static_cast<double>(std::filesystem::file_size(formerTiff));
    std::printf("  TIFF write %.3f s, %.0f bytes (reads back the same pixels: %s); libtiff (one thread): %.3f s, %.0f bytes\n",
                tiff, tiffSize, tiffSame ? "yes" : "no", tiffAnchor, formerTiffSize);
    std::printf("  JPEG write %.3f s\n", jpeg);
    // The time ratios are ours over the anchor, so smaller is faster: 0.45 s against 0.60 s gives
    // 0.75, below the target of 0.9. The last argument carries the pixel check that belongs to the
    // timing.
    bench::verdict("PNG read / libpng row by row", read / readAnchor, 0.9, readSame);
    bench::ratioOnly("PNG write, all threads / libpng one thread", all / anchor);
    // Here the time is divided by a fixed 1.5 s instead of an anchor, so the target 1.0 stands for
    // 1.5 s: a write of 1.2 s gives 0.8.
    bench::verdict("PNG write, all threads (s / 1.5 s)", all / 1.5, 1.0, same && decoded);
    bench::verdict("PNG write, one thread / libpng one thread", single / anchor, 1.2, same && decoded);
    // A missing OpenCV size would mean dividing by zero, so 0.0 is passed instead. The script
    // prints both its values after all its work, so in that case decoded is false too.
    bench::verdict("PNG file / OpenCV level 6", opencv > 0 ? size / opencv : 0.0, 1.2, decoded);
    bench::verdict("TIFF write, all threads / libtiff one thread", tiff / tiffAnchor, 0.5, tiffSame);
    bench::verdict("TIFF file / libtiff's", tiffSize / formerTiffSize, 1.2, tiffSame);
    // Removes every file the bench wrote, including a photograph it made itself; one named on the
    // command line is only read.
    std::filesystem::remove_all(folder);
    // The verdicts are printed but do not affect the exit code; a missed target still ends with 0.
    return 0;
}
