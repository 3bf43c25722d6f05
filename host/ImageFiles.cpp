/*
 * Reads and writes PNG, JPEG and TIFF images through one row interface, so that the codecs know
 * nothing of the image types. For reading, decode picks the format by the first bytes of the file
 * and lets that decoder push rows into a sink, which fills a Photograph or a GreyPlane. For
 * writing, encodeFile lets an encoder pull rows from a source that converts the image to the
 * file's layout. Decoders check the size against the sink's limit before they call begin, and
 * begin comes before the first row. Failures of the codecs are turned into FileError exceptions
 * that start with the file's name.
 */
#include "ImageFiles.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BlockDeflate.h"
#include "PngReader.h"
#include "PngWriter.h"

namespace {

// ---- Rows between the codecs and the images ------------------------------------

// The sample layout of a file: 1 (grey) or 3 (RGB) channels of 8 or 16 bits.
struct Layout {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int channels = 0;
    unsigned int bits = 0;

    // The bytes of one tightly packed row. The first factor is widened so that the product is
    // formed in std::size_t: 4000 RGB pixels of 16 bits give 4000 x 3 x 2 = 24000. The depth must
    // be 8 or 16, as bits / 8 would be 0 for a smaller one.
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * channels * (bits / 8); }
};

// Receives the rows that a decoder produces, top to bottom. A row holds
// width x channels samples of the layout's depth in the machine's byte order.
class RowSink {
public:
    // The largest image that the sink takes; checked before begin.
    virtual const PixelLimit& limit() const = 0;
    // Sets the layout by which row reads its samples and allocates the target, so it has to come
    // before any row.
    virtual void begin(const Layout& layout) = 0;
    // The samples belong to the decoder, which reuses its buffer for the next row: a sink has to
    // copy or convert them before it returns.
    virtual void row(unsigned int y, const unsigned char* samples) = 0;

protected:
    // Protected and not virtual: the sinks are local objects of the read functions and cannot be
    // deleted through this interface.
    ~RowSink() = default;
};

// Produces the rows that an encoder writes, in the same form. The PNG writer
// asks for rows from several threads at once.
class RowSource {
public:
    virtual Layout layout() const = 0;
    // Const, and without state that is shared between calls: the TIFF writer also calls it from
    // its strip workers, with rows out of order. The caller's buffer holds layout().rowBytes()
    // bytes.
    virtual void row(unsigned int y, unsigned char* samples) const = 0;

protected:
    ~RowSource() = default;
};

// Must be called outside the guarded library steps, so that the exception does not pass through
// the frames of a C library. The decoders therefore let the step return false first and throw
// afterwards.
[[noreturn]] void fail(const std::string& name, const std::string& text) { throw FileError(name + ": " + text); }

// Refuses layouts that the reader cannot take before anything is allocated.
void checkLayout(const std::string& name, const Layout& layout, const PixelLimit& limit) {
    // A width or height that a damaged file leaves at 0 ends here, before a sink allocates.
    if (layout.width == 0 || layout.height == 0) fail(name, "the image has no pixels");
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    if (static_cast<std::uint64_t>(layout.width) * layout.height > limit.pixels)
        fail(name, std::string("the ") + limit.what + " is too large (" + std::to_string(layout.width) + " x " +
                       std::to_string(layout.height) + " pixels): " + limit.rule);
}

// ---- Files --------------------------------------------------------------------------

struct FileCloser {
    // The result of fclose is dropped here, which loses nothing for a file that was read. Written
    // streams go through closeWritten instead, and reach this closer only when an error is already
    // being reported.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) fail(path, std::string("cannot open the file: ") + std::strerror(errno));
    return file;
}

// A stream on a duplicate of `fd`, so that closing the stream leaves `fd` open.
File streamOnDuplicate(int fd, const std::string& name) {
    // The duplicate shares the file offset with the original, so the stream writes from the
    // position at which the descriptor stands.
    const int copy = dup(fd);
    if (copy < 0) fail(name, std::string("cannot write the file: ") + std::strerror(errno));
    File file(fdopen(copy, "wb"));
    if (!file) {
        close(copy);
        fail(name, std::string("cannot write the file: ") + std::strerror(errno));
    }
    return file;
}

// Takes over the stream and closes it, reporting failures that show only now: the stream buffers
// its output, so a full disk may not be noticed before the flush or the close.
void closeWritten(File file, const std::string& name) {
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    // Kept because fclose may change errno. The message uses this value when the flush failed, and
    // the errno of fclose otherwise.
    const int error = errno;
    // release comes first, so that the unique_ptr does not close the stream a second time. fclose
    // is the left operand and so runs even when the flush failed.
    if (std::fclose(file.release()) != 0 || !flushed)
        fail(name, std::string("cannot write the file: ") + std::strerror(flushed ? errno : error));
}

// ---- PNG ----------------------------------------------------------------------------
//
// libpng reports errors by a long jump. Every libpng call that can fail runs
// inside pngGuarded, whose frame holds the jump target and no object with a
// destructor; the C++ work happens between those calls.

// The error, followed by the first warning in brackets: libpng names the
// cause of some errors in a warning just before (e.g. "Image width is zero
// in IHDR" before "Invalid IHDR data").
struct PngErrorText {
    char text[420] = "unknown libpng error";
    // Empty means that no warning was seen yet. The struct lives as long as the reader, so a
    // warning from an early step can still explain an error in a later one.
    char warning[200] = "";
};

void pngError(png_structp png, png_const_charp message) {
    // The pointer that was given to png_create_read_struct, the error member of the PngReader.
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    const char* what = message != nullptr ? message : "unknown libpng error";
    if (error->warning[0] != '\0')
        std::snprintf(error->text, sizeof error->text, "%s (%s)", what, error->warning);
    else
        std::snprintf(error->text, sizeof error->text, "%s", what);
    // libpng does not allow its error handler to return. The jump ends in the pngGuarded call that
    // is running at the time, so the text must be stored before it.
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    // Later warnings are dropped, as the first one is the more likely cause. Returning lets libpng
    // go on, so a warning alone does not refuse a file.
    if (error->warning[0] == '\0' && message != nullptr)
        std::snprintf(error->warning, sizeof error->warning, "%s", message);
}

template <typename Step>
bool pngGuarded(png_structp png, Step& step) {
    // The jump target is valid only while this frame is live, so the step is called from here and
    // each step sets a new target. Variables that the step changes by reference belong to the
    // caller's frame, not to the one that calls setjmp, and keep their values after a jump.
    if (setjmp(png_jmpbuf(png))) return false;
    step();
    return true;
}

class PngReader {
public:
    PngReader() {
        // The addresses of error and its handlers are stored in the libpng struct, so the reader
        // must stay where it was built. The member initializers below run before this body: both
        // pointers are null until they are assigned, and info stays null when png could not be
        // made.
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, &pngError, &pngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    // Also runs when fail throws out of decodePng, so the libpng structs are released on the error
    // paths too.
    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorText error;
};

void decodePng(std::FILE* file, const std::string& name, RowSink& sink) {
    // The common files first; libpng reads the others, and names the faults of unsound files.
    const auto begin = [&](const PlainPngLayout& plain) {
        Layout layout;
        layout.width = plain.width;
        layout.height = plain.height;
        layout.channels = plain.channels;
        layout.bits = plain.bits;
        // The limit is checked in this callback as well, so the fast reader is held to the same
        // size rule as libpng.
        checkLayout(name, layout, sink.limit());
        sink.begin(layout);
    };
    if (readPlainPng(file, begin, [&](unsigned int y, const unsigned char* samples) { sink.row(y, samples); })) return;
    // The first attempt has moved the position in the file, and libpng expects to start at the
    // signature.
    std::rewind(file);
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr) fail(name, "cannot start the PNG reader");
    png_structp png = reader.png;
    png_infop info = reader.info;
    const auto damaged = [&] { fail(name, std::string("the PNG file is truncated or damaged: ") + reader.error.text); };

    // Photographs may be wider or taller than libpng's default limit of a million pixels.
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    auto header = [&] {
        png_init_io(png, file);
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    };
    if (!pngGuarded(png, header)) damaged();
    // Transparency has to be refused before the transforms: expanding a palette with a tRNS chunk
    // makes libpng deliver four channels, while the row buffers are sized for three.
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        fail(name, "PNG images with an alpha channel or transparency are not supported");

    Layout layout;
    layout.width = width;
    layout.height = height;
    // Describes the rows after the transforms below, not the stored ones. A palette type has the
    // colour bit set, so a 4-bit palette image counts as 3 channels of 8 bits, and a 1-bit grey
    // image as 1 channel of 8 bits.
    layout.channels = (colour & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
    layout.bits = depth == 16 ? 16 : 8;
    checkLayout(name, layout, sink.limit());
    int passes = 1;
    auto transforms = [&] {
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (depth == 16) png_set_swap(png);  // PNG stores big-endian samples
        // Gives 1 for a plain file and 7 for an interlaced one. It must be asked before
        // png_read_update_info, which fixes the form of the rows.
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
    };
    if (!pngGuarded(png, transforms)) damaged();
    sink.begin(layout);

    if (passes == 1) {
        std::vector<unsigned char> row(layout.rowBytes());
        for (unsigned int y = 0; y < layout.height; ++y) {
            auto read = [&] { png_read_row(png, row.data(), nullptr); };
            if (!pngGuarded(png, read)) damaged();
            sink.row(y, row.data());
        }
    } else {
        // Interlaced rows are complete only after the last pass.
        std::vector<unsigned char> pixels(layout.rowBytes() * layout.height);
        std::vector<png_bytep> rows(layout.height);
        for (unsigned int y = 0; y < layout.height; ++y) rows[y] = pixels.data() + layout.rowBytes() * y;
        auto read = [&] { png_read_image(png, rows.data()); };
        if (!pngGuarded(png, read)) damaged();
        for (unsigned int y = 0; y < layout.height; ++y) sink.row(y, rows[y]);
    }
    // Reads the chunks after the pixels up to the end of the file's data. A file that is cut off
    // after its last row is therefore refused, although all rows have reached the sink by then.
    auto end = [&] { png_read_end(png, nullptr); };
    if (!pngGuarded(png, end)) damaged();
}

void encodePng(std::FILE* file, const std::string& name, const RowSource& source) {
    const Layout layout = source.layout();
    writePngImage(file, name, layout.width, layout.height, layout.channels, layout.bits,
                  [&](unsigned int y, unsigned char* samples) { source.row(y, samples); });
}

// ---- JPEG ---------------------------------------------------------------------------
//
// libjpeg reports errors through error_exit, which jumps back into jpegGuarded
// as with libpng. Its warnings (a file that ends early, corrupt data) are
// failures too: the decoder would otherwise fill the missing part with grey.

struct JpegErrors {
    // Has to stay the first member: libjpeg knows only a pointer to the manager, and jpegErrorExit
    // casts it back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf target;
    char text[JMSG_LENGTH_MAX] = "unknown libjpeg error";
};

void jpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->text);
    // Lands in the jpegGuarded call that is running. The message is formatted before the jump,
    // while the library's error state is at hand.
    std::longjmp(errors->target, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    // libjpeg marks warnings with level -1 and trace messages with 0 and more; the latter are
    // dropped. Warnings leave by the same jump as errors, so this call does not return for them.
    if (level < 0) jpegErrorExit(info);  // a warning
}

template <typename Step>
bool jpegGuarded(JpegErrors& errors, Step& step) {
    // Works as pngGuarded does: the jump target is renewed for each step, and a non-zero return of
    // setjmp means that the step was left by an error.
    if (setjmp(errors.target)) return false;
    step();
    return true;
}

void installJpegErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = &jpegErrorExit;
    errors.manager.emit_message = &jpegMessage;
}

class JpegReader {
public:
    JpegReader() {
        // The handlers must be in place before jpeg_create_decompress, which can itself report an
        // error. libjpeg then keeps the pointer to errors, so the object must not move.
        installJpegErrors(errors);
        info.err = &errors.manager;
    }
    ~JpegReader() {
        // Set by decodeJpeg once the create call has returned; a struct whose creation failed is
        // not destroyed.
        if (created) jpeg_destroy_decompress(&info);
    }
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
};

void decodeJpeg(std::FILE* file, const std::string& name, RowSink& sink) {
    JpegReader reader;
    jpeg_decompress_struct* info = &reader.info;
    const auto damaged = [&] { fail(name, std::string("the JPEG file is truncated or damaged: ") + reader.errors.text); };
    auto header = [&] {
        jpeg_create_decompress(info);
        reader.created = true;
        jpeg_stdio_src(info, file);
        jpeg_read_header(info, TRUE);
    };
    if (!jpegGuarded(reader.errors, header)) damaged();
    // libjpeg has no conversion from these colour spaces to RGB, so they are refused here with a
    // plain message instead of failing in the start step.
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK)
        fail(name, "CMYK JPEG images are not supported");
    Layout layout;
    layout.width = info->image_width;
    layout.height = info->image_height;
    layout.channels = info->num_components == 1 ? 1 : 3;
    layout.bits = 8;
    checkLayout(name, layout, sink.limit());
    auto start = [&] {
        // Chosen after the header was read and before decompression starts, the span in which
        // libjpeg accepts output settings. Files stored as YCbCr arrive as RGB this way.
        info->out_color_space = layout.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(info);
    };
    if (!jpegGuarded(reader.errors, start)) damaged();
    // Each scanline is written into a buffer sized from layout.channels, so a different number of
    // output components must not get past this point.
    if (info->output_components != static_cast<int>(layout.channels)) fail(name, "unexpected JPEG colour layout");
    sink.begin(layout);
    std::vector<unsigned char> row(layout.rowBytes());
    for (unsigned int y = 0; y < layout.height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        auto read = [&] { jpeg_read_scanlines(info, rows, 1); };
        if (!jpegGuarded(reader.errors, read)) damaged();
        sink.row(y, row.data());
    }
    // Reads on to the end marker. Since warnings count as errors, a file that lacks the marker
    // fails here even though its rows were decoded.
    auto finish = [&] { jpeg_finish_decompress(info); };
    if (!jpegGuarded(reader.errors, finish)) damaged();
}

class JpegWriter {
public:
    JpegWriter() {
        installJpegErrors(errors);
        info.err = &errors.manager;
    }
    ~JpegWriter() {
        if (created) jpeg_destroy_compress(&info);
    }
    jpeg_compress_struct info{};
    JpegErrors errors;
    bool created = false;
};

// The quality of written JPEG files.
constexpr int jpegQuality = 95;

void encodeJpeg(std::FILE* file, const std::string& name, const RowSource& source) {
    JpegWriter writer;
    jpeg_compress_struct* info = &writer.info;
    const auto failed = [&] { fail(name, std::string("cannot write the JPEG image: ") + writer.errors.text); };
    const Layout layout = source.layout();
    // libjpeg would read a 16-bit row as twice as many 8-bit samples. writePhotograph and
    // writeGreyPlane ask their sources for 8 bits when the format is JPEG, so this guards other
    // uses.
    if (layout.bits != 8) fail(name, "JPEG images hold 8 bits per channel");
    auto start = [&] {
        jpeg_create_compress(info);
        writer.created = true;
        jpeg_stdio_dest(info, file);
        info->image_width = layout.width;
        info->image_height = layout.height;
        info->input_components = static_cast<int>(layout.channels);
        info->in_color_space = layout.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
        // The order matters: the defaults depend on the input colour space set above, and they
        // include a quality of their own, which the next call replaces.
        jpeg_set_defaults(info);
        jpeg_set_quality(info, jpegQuality, TRUE);
        jpeg_start_compress(info, TRUE);
    };
    if (!jpegGuarded(writer.errors, start)) failed();
    std::vector<unsigned char> row(layout.rowBytes());
    for (unsigned int y = 0; y < layout.height; ++y) {
        source.row(y, row.data());
        JSAMPROW rows[1] = {row.data()};
        auto write = [&] { jpeg_write_scanlines(info, rows, 1); };
        if (!jpegGuarded(writer.errors, write)) failed();
    }
    // Writes the remaining data and the end marker into the stream. The bytes may still sit in the
    // stream's buffer, which closeWritten flushes.
    auto finish = [&] { jpeg_finish_compress(info); };
    if (!jpegGuarded(writer.errors, finish)) failed();
}

// ---- TIFF ---------------------------------------------------------------------------
//
// libtiff returns failure codes; its messages go to a handler of this file
// only. Warnings (unknown tags and the like) are ignored.

struct TiffErrorText {
    std::string text;
};

int tiffError(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
    auto* error = static_cast<TiffErrorText*>(data);
    // Keeps the first message, which is nearest to the cause; later ones are often its
    // consequences. Longer messages are cut to the 299 characters that fit.
    if (error->text.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, format, arguments);
        error->text = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    // A non-zero result tells libtiff that the message was dealt with, so its global handler does
    // not print it as well.
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff openTiff(const std::string& path, int fd, const char* mode, TiffErrorText& error) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    // The open file keeps this pointer for its handlers, so the error object has to outlive the
    // Tiff that is returned.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &tiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &tiffWarning, &error);
    // A negative fd means that libtiff opens the path itself. With a descriptor, the path serves
    // as the name in messages.
    TIFF* tiff = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options) : TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return Tiff(tiff);
}

// The bytes of a whole TIFF file as libtiff's client file.
struct TiffBytes {
    // A reference, not a copy: the caller's string must stay alive and unchanged until the TIFF is
    // closed.
    const std::string& bytes;
    std::uint64_t at = 0;
};

tmsize_t tiffBytesRead(thandle_t handle, void* to, tmsize_t size) {
    auto* file = static_cast<TiffBytes*>(handle);
    if (size < 0) return -1;
    // A seek may have gone past the end. Without this test the unsigned difference would wrap to a
    // huge count; with it, nothing is left to read and the result is 0.
    const std::uint64_t left = file->at < file->bytes.size() ? file->bytes.size() - file->at : 0;
    const std::uint64_t n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
    std::memcpy(to, file->bytes.data() + file->at, n);
    file->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffBytesWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiffBytesSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<TiffBytes*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // The offset is unsigned, but a negative step still works by wrapping: from 100, an offset of
    // 2^64 - 10 gives 90. Positions beyond the end are accepted, and the read function deals with
    // them.
    file->at = base + offset;
    return file->at;
}

// Nothing to release: decodeTiff owns the TiffBytes, and its caller owns the string.
int tiffBytesClose(thandle_t) { return 0; }

toff_t tiffBytesSize(thandle_t handle) { return static_cast<TiffBytes*>(handle)->bytes.size(); }

// 0 means that the file cannot be mapped, so libtiff takes its data through tiffBytesRead.
int tiffBytesMap(thandle_t, void**, toff_t*) { return 0; }

void tiffBytesUnmap(thandle_t, void*, toff_t) {}

// Reads the TIFF file at `path`, or from `contents` when they are given.
void decodeTiff(const std::string& path, RowSink& sink, const std::string* contents) {
    // error and memory are declared before tiff, so they are destroyed after it: TIFFClose may
    // still call the handlers and the client functions that use them.
    TiffErrorText error;
    std::unique_ptr<TiffBytes> memory;
    Tiff tiff;
    if (contents == nullptr) {
        tiff = openTiff(path, -1, "r", error);
    } else if (TIFFOpenOptions* options = TIFFOpenOptionsAlloc()) {
        memory = std::make_unique<TiffBytes>(TiffBytes{*contents});
        TIFFOpenOptionsSetErrorHandlerExtR(options, &tiffError, &error);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &tiffWarning, &error);
        tiff = Tiff(TIFFClientOpenExt(path.c_str(), "r", memory.get(), &tiffBytesRead, &tiffBytesWrite,
                                      &tiffBytesSeek, &tiffBytesClose, &tiffBytesSize, &tiffBytesMap,
                                      &tiffBytesUnmap, options));
        TIFFOpenOptionsFree(options);
    }
    const auto damaged = [&] {
        fail(path, "the TIFF file is truncated or damaged" + (error.text.empty() ? std::string() : ": " + error.text));
    };
    if (!tiff) damaged();
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, depth = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK,
                  sampleFormat = SAMPLEFORMAT_UINT, extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // The defaulted form supplies the standard's value when a tag is absent, so a file without
    // SamplesPerPixel counts as having 1 sample. Width and height have no default; they stay 0
    // when missing, and checkLayout refuses them.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &depth);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 0) photometric = PHOTOMETRIC_MINISBLACK;

    if (extraCount != 0) fail(path, "TIFF images with an alpha channel or extra samples are not supported");
    // Photometric and sample count must agree. A palette image, for example, has one sample but
    // another photometric, and is refused rather than shown as grey.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
    if (!grey && !rgb) fail(path, "only grey and RGB TIFF images are supported");
    if ((depth != 8 && depth != 16) || sampleFormat != SAMPLEFORMAT_UINT)
        fail(path, "only TIFF images of 8 or 16 bits unsigned integer samples are supported");
    if (TIFFIsTiled(tiff.get())) fail(path, "tiled TIFF images are not supported");

    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.channels = samples;
    layout.bits = depth;
    checkLayout(path, layout, sink.limit());
    sink.begin(layout);

    std::vector<unsigned char> row(layout.rowBytes());
    if (planar == PLANARCONFIG_CONTIG || samples == 1) {
        // libtiff writes a full scanline by its own count, so a scanline larger than the buffer
        // must be caught before the first read. 64 bits keep the size of very wide rows intact.
        if (static_cast<std::size_t>(TIFFScanlineSize64(tiff.get())) > row.size()) damaged();
        for (unsigned int y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), row.data(), y, 0) < 0) damaged();
            sink.row(y, row.data());
        }
        return;
    }
    // Separate planes: whole planes one after the other, interleaved here.
    const std::size_t bytes = depth / 8;
    const std::size_t planeRow = static_cast<std::size_t>(width) * bytes;
    if (static_cast<std::size_t>(TIFFScanlineSize64(tiff.get())) > planeRow) damaged();
    std::vector<unsigned char> pixels(row.size() * height);
    std::vector<unsigned char> line(planeRow);
    for (std::uint16_t s = 0; s < samples; ++s) {
        for (unsigned int y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), line.data(), y, s) < 0) damaged();
            // The place of sample s in the first pixel of row y; the step from pixel to pixel is
            // samples x bytes. With 3 samples of 16 bits, sample 1 of pixel 1 goes to byte 2 + 6 =
            // 8 of the row.
            unsigned char* out = pixels.data() + row.size() * y + s * bytes;
            for (std::size_t x = 0; x < width; ++x) std::memcpy(out + x * samples * bytes, line.data() + x * bytes, bytes);
        }
    }
    for (unsigned int y = 0; y < height; ++y) sink.row(y, pixels.data() + row.size() * y);
}

template <typename S>
S sampleAt(const unsigned char* samples, std::size_t i) {
    S value;
    // Copied because rows are byte buffers, which need not be aligned for S; reading through a
    // cast pointer would be undefined.
    std::memcpy(&value, samples + i * sizeof(S), sizeof(S));
    return value;
}

// TIFF's horizontal predictor on one row of samples (in the file's byte
// order, the machine's): each sample less the one of its channel to its left.
template <typename S>
void predictHorizontally(unsigned char* row, unsigned int width, unsigned int channels) {
    // Runs from right to left so that the left neighbour still holds its original value. The last
    // index handled is channels, so the first pixel keeps its samples. The grey row 10, 12, 11
    // becomes 10, 2, 255: differences wrap modulo the sample size, and a reader's sums wrap back.
    for (std::size_t i = static_cast<std::size_t>(width) * channels; i-- > channels;) {
        const S left = sampleAt<S>(row, i - channels), value = sampleAt<S>(row, i);
        const S difference = static_cast<S>(value - left);
        std::memcpy(row + i * sizeof(S), &difference, sizeof(S));
    }
}

// zlib's settings for TIFF strips: run-length deflate, as for PNG files. On
// 24-megapixel photographs it writes about eight times faster than zlib's
// default level and strategy, which libtiff's own deflate uses, for a file
// about a tenth larger (the horizontal predictor leaves runs of equal
// differences, but fewer than PNG's adaptive filters).
constexpr int tiffDeflateLevel = 6;
constexpr int tiffDeflateStrategy = Z_RLE;

void encodeTiff(int fd, const std::string& name, const RowSource& source) {
    // TIFFClose closes the descriptor that it was given: give it a duplicate.
    const int copy = dup(fd);
    if (copy < 0) fail(name, std::string("cannot write the file: ") + std::strerror(errno));
    TiffErrorText error;
    Tiff tiff = openTiff(name, copy, "w", error);
    if (!tiff) {
        // No Tiff took over the duplicate, so it is closed here. After a successful open it
        // belongs to libtiff and goes with tiff.
        close(copy);
        fail(name, "cannot write the TIFF image: " + error.text);
    }
    const auto failed = [&] { fail(name, "cannot write the TIFF image: " + error.text); };
    const Layout layout = source.layout();
    const std::size_t rowBytes = layout.rowBytes();
    const unsigned int stripRows = std::min(layout.height, rowsPerDeflateBlock(rowBytes));
    TIFF* t = tiff.get();
    // The tags must be set before the first strip. Compression and predictor describe what the
    // workers below do by hand, because raw strips bypass libtiff's own codec: changing one side
    // without the other makes a file that decodes to wrong pixels.
    const bool set = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width) != 0 &&
                     TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height) != 0 &&
                     TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.channels)) != 0 &&
                     TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits)) != 0 &&
                     TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != 0 &&
                     TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
                     TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                                  layout.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) != 0 &&
                     TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) != 0 &&
                     TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) != 0 &&
                     TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, stripRows) != 0;
    if (!set) failed();
    // The strips are made here, each a zlib stream of the rows after the
    // horizontal predictor, on the parallel loops, and handed to libtiff as
    // they are.
    const std::size_t strips = (layout.height + std::size_t(stripRows) - 1) / stripRows;
    deflateBlocksInOrder(
        strips, static_cast<std::size_t>(stripRows) * rowBytes,
        [&] { return std::make_unique<Deflater>(name, tiffDeflateLevel, 15, tiffDeflateStrategy); },
        [&](std::size_t strip, std::unique_ptr<Deflater>& deflater, std::vector<unsigned char>& bytes) {
            const unsigned int first = static_cast<unsigned int>(strip * stripRows);
            const unsigned int end = std::min(layout.height, first + stripRows);
            // Sized by the rows that this strip really has, so a shorter last strip is compressed
            // without padding.
            std::vector<unsigned char> rows((end - first) * rowBytes);
            for (unsigned int y = first; y < end; ++y) {
                unsigned char* row = rows.data() + (y - first) * rowBytes;
                source.row(y, row);
                if (layout.bits == 8)
                    predictHorizontally<std::uint8_t>(row, layout.width, layout.channels);
                else
                    predictHorizontally<std::uint16_t>(row, layout.width, layout.channels);
            }
            // The whole strip goes in with Z_FINISH, so each strip is a complete stream that can
            // be decoded without the others.
            deflater->deflateAll(rows.data(), rows.size(), Z_FINISH, bytes);
        },
        [&](std::size_t strip, std::vector<unsigned char>& bytes) {
            if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(strip), bytes.data(),
                                  static_cast<tmsize_t>(bytes.size())) < 0)
                failed();
        });
    if (TIFFFlush(t) == 0) failed();
    tiff.reset();
    // TIFFClose returns no result, so a failure during the close shows only in the text that the
    // error handler stored. The file must therefore be closed before this test.
    if (!error.text.empty()) failed();
}

// ---- Reading and writing by format ------------------------------------------------

// Decodes the file at `path` into `sink`, or the file's `bytes` when they
// are given, and returns its format.
ImageFormat decode(const std::string& path, RowSink& sink, const std::string* bytes = nullptr) {
    File file;
    unsigned char head[8] = {};
    std::size_t length = 0;
    if (bytes == nullptr) {
        file = openForReading(path);
        // A file shorter than 8 bytes is no error here; the count tells formatBySignature how much
        // of head is valid.
        length = std::fread(head, 1, sizeof head, file.get());
        if (std::ferror(file.get())) fail(path, std::string("cannot read the file: ") + std::strerror(errno));
        std::rewind(file.get());
    } else {
        length = std::min(bytes->size(), sizeof head);
        std::memcpy(head, bytes->data(), length);
        // An empty buffer gets no stream and fails below as an unknown format. The const_cast is
        // needed for the signature of fmemopen; the stream is opened for reading, so the string is
        // not changed.
        if (!bytes->empty()) file.reset(fmemopen(const_cast<char*>(bytes->data()), bytes->size(), "rb"));
    }
    const std::optional<ImageFormat> format = formatBySignature(head, length);
    if (!format) fail(path, "unknown image format (PNG, TIFF and JPEG files are read)");
    if (*format == ImageFormat::Tiff) {
        // libtiff opens the path on its own or reads the bytes through its client functions, so
        // this stream is not needed any more.
        file.reset();
        decodeTiff(path, sink, bytes);
        return *format;
    }
    // Can apply only to bytes in memory, when fmemopen failed; openForReading has thrown already
    // if a path could not be opened.
    if (!file) fail(path, std::string("cannot read the file: ") + std::strerror(errno));
    if (*format == ImageFormat::Png)
        decodePng(file.get(), path, sink);
    else
        decodeJpeg(file.get(), path, sink);
    return *format;
}

void encodeFile(int fd, const std::string& name, ImageFormat format, const RowSource& source) {
    if (format == ImageFormat::Tiff) {
        encodeTiff(fd, name, source);
        return;
    }
    File file = streamOnDuplicate(fd, name);
    if (format == ImageFormat::Png)
        encodePng(file.get(), name, source);
    else
        encodeJpeg(file.get(), name, source);
    // Reached only when the encoder did not throw. Without this call the stream would be closed by
    // FileCloser, and a failed write of buffered data would go unnoticed.
    closeWritten(std::move(file), name);
}


// Decoded rows into the three-channel image of a photograph.
class PhotographSink final : public RowSink {
public:
    explicit PhotographSink(Photograph& photograph) : photograph(photograph) {}
    const PixelLimit& limit() const override { return photographLimit; }
    void begin(const Layout& l) override {
        layout = l;
        // Remembers that the file had one channel, as the image has three either way.
        // PhotographSource uses it to write a single channel again.
        photograph.grey = l.channels == 1;
        photograph.bits = l.bits;
        const GeneralSize<unsigned int> size(l.width, l.height);
        // Only the image of the file's depth is allocated; bits tells the users of the photograph
        // which of the two to read.
        if (l.bits == 8)
            photograph.pixels8 = IntImage<unsigned char>(size, 3, 8, false);
        else
            photograph.pixels16 = IntImage<unsigned short>(size, 3, 16, false);
    }
    void row(unsigned int y, const unsigned char* samples) override {
        if (layout.bits == 8)
            store(photograph.pixels8, y, samples);
        else
            store(photograph.pixels16, y, samples);
    }

private:
    template <typename P>
    void store(IntImage<P>& image, unsigned int y, const unsigned char* samples) {
        P* out = image.pixelAddress(GeneralSize<unsigned int>(0, y));
        const std::size_t count = static_cast<std::size_t>(layout.width) * 3;
        if (layout.channels == 3) {
            // The file's row and the image's row have the same interleaved form, so RGB needs no
            // conversion.
            std::memcpy(out, samples, count * sizeof(P));
            return;
        }
        for (std::size_t x = 0; x < layout.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = sampleAt<P>(samples, x);
    }

    Photograph& photograph;
    Layout layout;
};

// Decoded rows into one plane: the channel mean over the full scale.
class GreySink final : public RowSink {
public:
    GreySink(GreyPlane& plane, const PixelLimit& limit) : plane(plane), pixelLimit(limit) {}
    const PixelLimit& limit() const override { return pixelLimit; }
    void begin(const Layout& l) override {
        layout = l;
        plane.width = l.width;
        plane.height = l.height;
        plane.values.assign(static_cast<std::size_t>(l.width) * l.height, 0.0);
    }
    void row(unsigned int y, const unsigned char* samples) override {
        // The largest sample value, so that full white becomes 1.0 at either depth. An 8-bit RGB
        // pixel 255, 0, 0 becomes 255 / 3 / 255 = 0.333.
        const double scale = layout.bits == 8 ? 255.0 : 65535.0;
        double* out = plane.values.data() + static_cast<std::size_t>(layout.width) * y;
        for (std::size_t x = 0; x < layout.width; ++x) {
            double sum = 0.0;
            for (std::size_t c = 0; c < layout.channels; ++c) {
                const std::size_t i = x * layout.channels + c;
                sum += layout.bits == 8 ? samples[i] : sampleAt<std::uint16_t>(samples, i);
            }
            out[x] = sum / layout.channels / scale;
        }
    }

private:
    GreyPlane& plane;
    // A reference, so the limit must outlive the sink.
    const PixelLimit& pixelLimit;
    Layout layout;
};

// The rows of a photograph in the layout of its file (grey or RGB); `bits`
// may be 8 for a 16-bit photograph, whose samples are then rounded.
class PhotographSource final : public RowSource {
public:
    // bits has to be 8 or the photograph's own depth: samples are scaled down from 16 to 8 bits,
    // but 8-bit samples are not scaled up.
    PhotographSource(const Photograph& photograph, unsigned int bits) : photograph(photograph), bits(bits) {}
    Layout layout() const override {
        Layout l;
        l.width = photograph.width();
        l.height = photograph.height();
        l.channels = photograph.grey ? 1 : 3;
        l.bits = bits;
        return l;
    }
    void row(unsigned int y, unsigned char* samples) const override {
        if (photograph.bits == 8)
            copyRow(photograph.pixels8, y, samples);
        else
            copyRow(photograph.pixels16, y, samples);
    }

private:
    template <typename P>
    void copyRow(const IntImage<P>& image, unsigned int y, unsigned char* samples) const {
        const P* in = image.pixelAddress(GeneralSize<unsigned int>(0, y));
        const std::size_t step = photograph.grey ? 3 : 1;  // grey: the first of three equal channels
        const std::size_t count = static_cast<std::size_t>(image.width()) * (photograph.grey ? 1 : 3);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned int v = in[i * step];
            if (bits == 8) {
                // Scales 0..65535 to 0..255 with rounding: 32768 gives (8355840 + 32767) / 65535 =
                // 128, and 65535 gives 255. The largest sum is 16744192, which fits in 32 bits.
                samples[i] = static_cast<unsigned char>(sizeof(P) == 1 ? v : (v * 255u + 32767u) / 65535u);
            } else {
                const std::uint16_t w = static_cast<std::uint16_t>(v);
                std::memcpy(samples + 2 * i, &w, 2);
            }
        }
    }

    const Photograph& photograph;
    unsigned int bits;
};

class GreyPlaneSource final : public RowSource {
public:
    GreyPlaneSource(const GreyPlane& plane, unsigned int bits) : plane(plane), bits(bits) {}
    Layout layout() const override {
        Layout l;
        l.width = plane.width;
        l.height = plane.height;
        l.channels = 1;
        l.bits = bits;
        return l;
    }
    void row(unsigned int y, unsigned char* samples) const override {
        const double scale = bits == 8 ? 255.0 : 65535.0;
        const double* in = plane.values.data() + static_cast<std::size_t>(plane.width) * y;
        for (std::size_t x = 0; x < plane.width; ++x) {
            double v = in[x];
            // Values are clamped before the conversion, since turning a negative or too large
            // double into an unsigned integer is undefined. Written as a negated comparison
            // because a test for v < 0.0 would let NaN pass.
            if (!(v > 0.0)) v = 0.0;  // also NaN
            if (v > 1.0) v = 1.0;
            // Adding 0.5 rounds to the nearest step: 0.5 becomes 128 at 8 bits and 32768 at 16
            // bits, and 1.0 becomes 255.5, cut to 255.
            const unsigned int q = static_cast<unsigned int>(v * scale + 0.5);
            if (bits == 8) {
                samples[x] = static_cast<unsigned char>(q);
            } else {
                const std::uint16_t w = static_cast<std::uint16_t>(q);
                std::memcpy(samples + 2 * x, &w, 2);
            }
        }
    }

private:
    const GreyPlane& plane;
    unsigned int bits;
};

}  // namespace

const char* formatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Jpeg: return "JPEG";
    }
    // Reached only for a value that is none of the enumerators.
    return "image";
}

std::optional<ImageFormat> formatBySignature(const unsigned char* head, std::size_t length) {
    // The length is tested first in each case, so bytes that were not read do not take part in the
    // comparison.
    if (length >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
    // The two byte orders of TIFF. BigTIFF files carry another version number and match neither.
    if (length >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return ImageFormat::Tiff;
    if (length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<ImageFormat> formatForName(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in "a.b/photo" the dot is at 1 and the
    // slash at 3, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // Upper-case extensions count too. The cast to unsigned char is needed because tolower is
    // undefined for negative values, which bytes of non-ASCII names can have.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return ImageFormat::Png;
    if (extension == "tif" || extension == "tiff") return ImageFormat::Tiff;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
    return std::nullopt;
}

Photograph readPhotograph(const std::string& path) {
    Photograph photograph;
    PhotographSink sink(photograph);
    // The format found in the content is kept, whatever the extension of the path says.
    photograph.format = decode(path, sink);
    return photograph;
}

GreyPlane readGreyPlane(const std::string& path) {
    GreyPlane plane;
    // A plane read from a file is held to the same size limit as a photograph; decodeGreyPlane
    // lets its caller choose the limit.
    GreySink sink(plane, photographLimit);
    decode(path, sink);
    return plane;
}

GreyPlane decodeGreyPlane(const std::string& bytes, const std::string& name, const PixelLimit& limit) {
    GreyPlane plane;
    GreySink sink(plane, limit);
    // The name is not opened here; it appears in the error messages.
    decode(name, sink, &bytes);
    return plane;
}

void writePhotograph(int fd, const std::string& name, ImageFormat format, const Photograph& photograph) {
    // JPEG takes 8 bits, so a 16-bit photograph is rounded on the way out; the other formats keep
    // its depth.
    const PhotographSource source(photograph, format == ImageFormat::Jpeg ? 8 : photograph.bits);
    encodeFile(fd, name, format, source);
}

void writeGreyPlane(int fd, const std::string& name, ImageFormat format, const GreyPlane& plane, unsigned int bits) {
    // The requested depth is overridden for JPEG. The source refers to the plane without copying
    // it, which is enough as encodeFile finishes before this function returns.
    const GreyPlaneSource source(plane, format == ImageFormat::Jpeg ? 8 : bits);
    encodeFile(fd, name, format, source);
}
