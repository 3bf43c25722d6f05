/*
 * Turns the bytes of a kernel file into a plane of weights, and planes back into text or a single
 * picture. Reading starts in readBounded, which caps the bytes held in memory; readKernel then
 * picks the image decoder or parseKernelText by signature, and both are given kernelLimit. Only
 * readKernel checks the sum and divides by it, so a direct caller of parseKernelText gets unscaled
 * values. Refusals made here go through fail, which throws, so no half-read kernel is returned.
 * The writers share no state with the readers and take their cells row-major.
 */
#include "KernelFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& text) { throw FileError(name + ": " + text); }

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, refused as soon as it is known to hold more than
// maxKernelFileBytes: from its size when it has one, else (a pipe, a device)
// after reading one byte more.
std::string readBounded(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) fail(path, std::string("cannot open the file: ") + std::strerror(errno));
    const std::string tooLarge =
        "the kernel file is larger than " + std::to_string(maxKernelFileBytes >> 20) + " MiB";
    struct stat info {};
    // Only a regular file has a size that can be relied on here. For anything else, or if fstat
    // fails, the check in the read loop is what enforces the bound.
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > maxKernelFileBytes)
        fail(path, tooLarge);
    std::string bytes;
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        // Tested before the append, so the string never grows past the limit, even when a file
        // gets longer while it is read.
        if (bytes.size() + n > maxKernelFileBytes) fail(path, tooLarge);
        bytes.append(block, n);
    }
    // fread returns 0 both at the end of the file and on an error; without this test a partly read
    // file would pass as a whole one.
    if (std::ferror(file.get())) fail(path, std::string("cannot read the file: ") + std::strerror(errno));
    return bytes;
}

}  // namespace

GreyPlane parseKernelText(const std::string& text, const std::string& name) {
    // Must come before the parsing: strtod stops at a NUL, so a word such as "1", NUL, "x" would
    // pass the end test below as the number 1.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        fail(name, "line " + std::to_string(1 + std::count(text.begin(), text.begin() + nul, '\n')) +
                       ": a NUL byte, which a text matrix never holds");
    GreyPlane kernel;
    std::istringstream lines(text);
    std::string line;
    unsigned int lineNumber = 0;
    bool ended = false;  // a blank line followed the rows
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Tested before the comment is cut off, so a line holding only a comment does not count as
        // blank and may stand between two rows.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            // Blank lines ahead of the first row leave this false, as the height is still 0.
            ended = kernel.height != 0;
            continue;
        }
        const std::size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        // Separators become blanks and runs of them collapse, so "1,,2" is two values, not three
        // with an empty one. Replacing '\r' lets files with CRLF line ends through.
        std::replace(line.begin(), line.end(), ',', ' ');
        std::replace(line.begin(), line.end(), '\t', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::istringstream words(line);
        std::string word;
        unsigned int count = 0;
        while (words >> word) {
            char* end = nullptr;
            // strtod's ERANGE is no fault on its own: a value below the smallest
            // double comes back as its nearest, and one above as infinity.
            const double value = std::strtod(word.c_str(), &end);
            const std::string where = "line " + std::to_string(lineNumber) + ": ";
            // The whole word must be consumed: "1.5x" stops at the x and is refused.
            if (end == word.c_str() || *end != '\0') fail(name, where + "'" + word + "' is not a number");
            // strtod also accepts "inf" and "nan". NaN has to be caught here, because it would
            // slip past the comparison with 0 below.
            if (!std::isfinite(value)) fail(name, where + "'" + word + "' is not a finite number");
            if (value < 0.0) fail(name, where + "kernel values must not be negative");
            // Checked before the push, so exactly kernelLimit.pixels values are accepted and the
            // next one is refused.
            if (kernel.values.size() == kernelLimit.pixels) fail(name, where + "too many values: " + kernelLimit.rule);
            kernel.values.push_back(value);
            ++count;
        }
        if (count == 0) continue;
        // Reached only by a line with numbers, so blank lines and comments after the matrix are
        // accepted.
        if (ended) fail(name, "line " + std::to_string(lineNumber) + ": a second matrix; give one kernel");
        if (kernel.height == 0) kernel.width = count;
        if (count != kernel.width)
            fail(name, "line " + std::to_string(lineNumber) + ": " + std::to_string(count) + " values where the rows above have " +
                           std::to_string(kernel.width));
        ++kernel.height;
    }
    if (kernel.height == 0) fail(name, "the matrix holds no values");
    return kernel;
}

GreyPlane readKernel(const std::string& path) {
    const std::string bytes = readBounded(path);
    const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data());
    GreyPlane kernel = formatBySignature(head, bytes.size()) ? decodeGreyPlane(bytes, path, kernelLimit)
                                                             : parseKernelText(bytes, path);
    double sum = 0.0;
    for (const double v : kernel.values) sum += v;
    // Written as a negation so that a NaN sum is refused as well.
    if (!(sum > 0.0)) fail(path, "the kernel sums to 0");
    // Finite values can still overflow together: 1e308 and 1e308 add up to infinity, and dividing
    // by that would turn every weight into 0.
    if (!std::isfinite(sum)) fail(path, "the kernel's values are too large: their sum is not a finite number");
    for (double& v : kernel.values) v /= sum;
    return kernel;
}

std::string kernelText(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows) {
    std::string text;
    char number[40];
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // With several cells, the blank line between them makes parseKernelText refuse the text as
        // a second matrix; the text of a single cell can be read back.
        if (cells.size() > 1) {
            if (i != 0) text += '\n';
            const unsigned int x = columns != 0 ? static_cast<unsigned int>(i % columns) : 0;
            const unsigned int y = columns != 0 ? static_cast<unsigned int>(i / columns) : 0;
            text += "# cell " + std::to_string(x) + "," + std::to_string(y) + " of " + std::to_string(columns) + "x" +
                    std::to_string(rows) + "\n";
        }
        const GreyPlane& cell = cells[i];
        for (unsigned int y = 0; y < cell.height; ++y) {
            for (unsigned int x = 0; x < cell.width; ++x) {
                std::snprintf(number, sizeof number, "%s%.9g", x == 0 ? "" : " ",
                              cell.values[static_cast<std::size_t>(y) * cell.width + x]);
                text += number;
            }
            text += '\n';
        }
    }
    return text;
}

GreyPlane kernelMosaic(const std::vector<GreyPlane>& cells, unsigned int columns, unsigned int rows) {
    unsigned int cellWidth = 0, cellHeight = 0;
    // Stays 0 when no value is positive; the division below is then skipped and the cells are
    // drawn as 0.
    double peak = 0.0;
    for (const GreyPlane& cell : cells) {
        cellWidth = std::max(cellWidth, cell.width);
        cellHeight = std::max(cellHeight, cell.height);
        for (const double v : cell.values) peak = std::max(peak, v);
    }
    columns = std::max(columns, 1u);
    // Rounds up so that every cell has a place, whatever row count was passed: 5 cells in 3
    // columns need (5 + 2) / 3 = 2 rows.
    rows = std::max(rows, static_cast<unsigned int>((cells.size() + columns - 1) / columns));
    GreyPlane mosaic;
    mosaic.width = columns * cellWidth + (columns - 1);
    mosaic.height = rows * cellHeight + (rows - 1);
    mosaic.values.assign(static_cast<std::size_t>(mosaic.width) * mosaic.height, 0.0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const GreyPlane& cell = cells[i];
        // The extra 1 is the gap. With 3 columns of 15 x 15 cells, cell 4 starts at left 16, top
        // 16. A cell smaller than the largest sits in the top left of its place, and the rest
        // stays 0.
        const std::size_t left = (i % columns) * (cellWidth + 1);
        const std::size_t top = (i / columns) * (cellHeight + 1);
        for (unsigned int y = 0; y < cell.height; ++y)
            for (unsigned int x = 0; x < cell.width; ++x)
                mosaic.values[(top + y) * mosaic.width + left + x] =
                    peak > 0.0 ? cell.values[static_cast<std::size_t>(y) * cell.width + x] / peak : 0.0;
    }
    return mosaic;
}
