/*
 * Carries one image command from its settings to files on disk and turns failures into an exit
 * code with a line on stderr. runImageCommand drives the sequence: the output names are checked
 * and opened first, then the input is read, the engine runs on a Job, and the JobResult is handed
 * to writers that fill the opened files. The helpers above it throw UsageError or FileError
 * instead of printing, and its catch clauses choose the code. The order matters: the preview and
 * kernel size checks need the dimensions of the photograph, and writing starts only after
 * cancellation and errors have been ruled out.
 */
#include "Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ConsoleDelegates.h"
#include "KernelFiles.h"
#include "OutputFile.h"
#include "Parameters.h"

namespace {

// `path` with its extension replaced by `extension` (or added when it has none).
std::string withExtension(const std::string& path, const std::string& extension) {
    // Only the last extension goes: "a.b.png" with ".txt" becomes "a.b.txt".
    return std::filesystem::path(path).replace_extension(extension).string();
}

// The string comparison comes first because it also works for names that do not exist yet. The
// equivalent call then catches two spellings or links of one file; if it fails, as for an output
// still to be created, it returns false through the error code instead of throwing, and the names
// count as different.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// The order must match that of JobResult::channels, as the same index picks the name here and the
// kernels there.
const char* const channelNames[3] = {"red", "green", "blue"};

// The names of the outputs of the command, checked: an image format that the
// extension names, never an input file, never a folder. Throws UsageError.
std::vector<std::string> outputNames(const Settings& settings) {
    // The indexing below is unchecked: the command must be one of the four cases, with as many
    // files as its case reads.
    const std::vector<std::string>& files = settings.files;
    std::vector<std::string> inputs, outputs;
    switch (settings.command) {
        case Command::Deblur:
            inputs = {files[0]};
            outputs = {files[1]};
            break;
        case Command::EstimateMotion:
            inputs = {files[0]};
            // One name yields two outputs: "k.png" gives the picture "k.png" and the numbers
            // "k.txt".
            outputs = {files[1], withExtension(files[1], ".txt")};
            break;
        case Command::EstimateLens:
            inputs = {files[0]};
            // Here the user's name is a prefix, not a file name: "psf" gives "psf-red.png",
            // "psf-green.png" and "psf-blue.png".
            for (const char* channel : channelNames) outputs.push_back(files[1] + "-" + channel + ".png");
            break;
        case Command::Deconvolve:
            inputs = {files[0], files[1]};
            outputs = {files[2]};
            break;
        default:
            break;
    }
    // Checking the first name is enough, since further names are derived above with a fixed
    // extension.
    if (!formatForName(outputs[0]))
        throw UsageError(outputs[0] + ": unknown image format of the output (use .png, .tif, .tiff, .jpg or .jpeg)");
    for (const std::string& output : outputs) {
        std::error_code error;
        if (std::filesystem::is_directory(output, error)) throw UsageError(output + ": is a folder, not an output file");
        // Derived names are compared too, so the text file of a motion estimate cannot land on the
        // input either.
        for (const std::string& input : inputs)
            if (sameFile(output, input)) throw UsageError(output + ": is an input file and is never overwritten");
    }
    return outputs;
}

// The cells of a kernel grid with their values scaled to the grid's peak, as one image.
void writeKernelImage(int fd, const std::string& name, const std::vector<GreyPlane>& cells, unsigned int columns,
                      unsigned int rows) {
    const std::optional<ImageFormat> format = formatForName(name);
    writeGreyPlane(fd, name, format.value_or(ImageFormat::Png), kernelMosaic(cells, columns, rows), 16);
}

void writeText(int fd, const std::string& name, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop continues from what was accepted:
        // after 10 of 25 bytes the next call offers 15. A call interrupted by a signal before
        // writing anything is repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(name + ": cannot write the file: " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// The preview region clipped to the photograph; a region that starts outside
// it is wrong usage.
Rectangle previewInside(const Rectangle& region, const Photograph& photograph) {
    const unsigned int width = photograph.width(), height = photograph.height();
    // This test must precede the subtractions below, which are unsigned and would wrap if the
    // region started beyond the edge.
    if (region.x >= width || region.y >= height)
        throw UsageError("--preview: the region " + std::to_string(region.x) + "," + std::to_string(region.y) + "," +
                         std::to_string(region.width) + "," + std::to_string(region.height) + " starts outside the " +
                         std::to_string(width) + " x " + std::to_string(height) + " image");
    Rectangle clipped = region;
    // Comparing with the remaining room avoids forming x + width, which could overflow. In an
    // image 100 wide, a region at x = 80 with width 50 is cut to 20.
    clipped.width = std::min(region.width, width - region.x);
    clipped.height = std::min(region.height, height - region.y);
    return clipped;
}

// Whether the blur estimation can run on a photograph of width x height with
// a kernel of kw x kh: on every level of its coarse-to-fine pyramid the scaled
// photograph must be at least as large as the scaled kernel (made odd). The
// level sizes are the estimation's own, computed as it computes them, in the
// precision T that it runs in, with the host's coarsest kernel and scale step.
template <typename T>
bool kernelFits(unsigned int width, unsigned int height, unsigned int kw, unsigned int kh) {
    const unsigned int sides[2] = {width, height}, kernel[2] = {kw, kh};
    const T step = static_cast<T>(HostChoices::scaleStep);
    const T logStep = static_cast<T>(std::log(step));
    unsigned int steps = 0;
    for (int a = 0; a < 2; ++a) {
        // A kernel side at or below the coarsest size gives ratio 1, hence logarithm 0 and no
        // scaling steps.
        const T ratio = static_cast<T>(kernel[a]) / static_cast<T>(std::min(HostChoices::minKernelSize, kernel[a]));
        const T q = static_cast<T>(static_cast<T>(std::log(ratio)) / logStep);
        // Rounded up, and the axis needing more steps decides for both. With a step of 1.5, a
        // ratio of 3 gives 1.0986 / 0.4055 = 2.71, so 3 steps.
        steps = std::max(steps, static_cast<unsigned int>(std::ceil(q)));
    }
    // Level 0 is full size, and the coarsest level is included.
    for (unsigned int down = 0; down <= steps; ++down) {
        T factor = T(1);
        for (unsigned int i = 0; i < down; ++i) factor = factor * step;  // powers of 1.5 are exact
        const T inverse = static_cast<T>(1.0 / static_cast<double>(factor));
        for (int a = 0; a < 2; ++a) {
            // The precision matters here: a product that lands just above a whole number is
            // rounded up a full pixel, so float and double can disagree about a size.
            const auto side = static_cast<unsigned int>(std::ceil(static_cast<T>(sides[a]) * inverse));
            auto k = static_cast<unsigned int>(std::ceil(static_cast<T>(kernel[a]) * inverse));
            // Adds 1 to an even size and 0 to an odd one. This is why a coarser level can fail
            // where full size passes: side 12 with kernel 11 fits, but one step of 1.5 down the
            // side is 8 while the kernel is 7.33, rounded up to 8, then made 9.
            k += 1 - k % 2;
            if (side < k) return false;
        }
    }
    return true;
}

// Refuses a photograph too small for the kernel size of the blur estimation,
// naming the largest kernel size that fits it. Throws FileError.
void checkEstimationSize(const Settings& settings, const Photograph& photograph) {
    // The check must run in the precision chosen for the engine, or its rounding could differ from
    // the estimation's.
    const auto fits = settings.doublePrecision ? &kernelFits<double> : &kernelFits<float>;
    const unsigned int w = photograph.width(), h = photograph.height();
    if (fits(w, h, settings.kernelWidth, settings.kernelHeight)) return;
    const std::string start = settings.files[0] + ": the photograph (" + std::to_string(w) + " x " +
                              std::to_string(h) + " pixels) is too small for ";
    // The largest kernel within the one asked for that fits.
    unsigned int bestWidth = 0, bestHeight = 0;
    // Tries the odd sizes from 3 x 3 up and keeps the largest area. The comparison is strict, so
    // on a tie the first found stays: 3x5 wins over 5x3. Testing the area first spares the pyramid
    // walk for sizes that cannot improve the result.
    for (unsigned int kw = 3; kw <= settings.kernelWidth; kw += 2)
        for (unsigned int kh = 3; kh <= settings.kernelHeight; kh += 2)
            if (kw * kh > bestWidth * bestHeight && fits(w, h, kw, kh)) {
                bestWidth = kw;
                bestHeight = kh;
            }
    // Zero means that no size tried was accepted.
    if (bestWidth == 0) throw FileError(start + "any blur kernel: the estimation needs at least 3 x 3 pixels");
    const auto size = [](unsigned int a, unsigned int b) {
        return a == b ? std::to_string(a) : std::to_string(a) + "x" + std::to_string(b);
    };
    throw FileError(start + "the kernel size " + size(settings.kernelWidth, settings.kernelHeight) +
                    "; the largest that fits is --kernel-size " + size(bestWidth, bestHeight));
}

// Seconds since the last call (the first: since construction).
class Stopwatch {
public:
    // Each call also restarts the measurement, so successive laps cover adjoining phases. The
    // steady clock keeps changes of the system time out of them.
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

}  // namespace

// Empty parts and a zero code are left out: title "A", message "b" and code 5 give "A: b (code
// 5)".
std::string describe(const Status& status) {
    std::string text = status.title.empty() ? std::string("Unknown error") : status.title;
    if (!status.message.empty()) text += ": " + status.message;
    if (status.code != 0) text += " (code " + std::to_string(status.code) + ")";
    return text;
}

int runImageCommand(const Settings& settings, IHardware& device) {
    std::vector<std::string> names;
    try {
        names = outputNames(settings);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "dravik: %s\n", error.what());
        return UsageFailure;
    }

    Job job;
    JobResult result;
    try {
        // An output that cannot be written is found before any work is done.
        std::vector<std::unique_ptr<OutputFile>> outputs;
        // Kept in the order of names, so that one index serves both. The writers below borrow raw
        // pointers to these objects, which therefore have to live until writeOutputs returns.
        for (const std::string& name : names) outputs.push_back(std::make_unique<OutputFile>(name));
        Stopwatch clock;
        job.input = readPhotograph(settings.files[0]);
        if (settings.command == Command::Deconvolve) job.kernel = readKernel(settings.files[1]);
        if (settings.verbose)
            std::fprintf(stderr, "dravik: read %s (%u x %u, %s, %u bits) in %.2f s\n", settings.files[0].c_str(),
                         job.input.width(), job.input.height(), job.input.grey ? "grey" : "colour", job.input.bits,
                         clock.lap());

        if (settings.previewGiven) job.preview = previewInside(settings.preview, job.input);
        // Deconvolve takes its kernel from a file and runs no estimation, so the pyramid limit
        // does not apply to it.
        if (settings.command != Command::Deconvolve) checkEstimationSize(settings, job.input);

        // Catches an interrupt that arrived during reading, before the long operation starts.
        if (interruptRequested()) throw Interrupted();
        const Status status = runOperation(device, settings, job, result);
        // The bar is filled only on success, but ended for each returned status, ahead of the
        // messages that follow on stderr.
        if (!status.isError && !status.isCancelled && !interruptRequested()) completeProgressBar();
        endProgressBar();
        if (settings.verbose) std::fprintf(stderr, "dravik: %s took %.2f s\n", commandName(settings.command), clock.lap());
        // An interrupt that came too late to stop the engine still counts as cancellation, and the
        // finished result is dropped. If the engine failed as well, the error is reported instead,
        // unless the status itself says cancelled.
        if (status.isCancelled || (!status.isError && interruptRequested())) {
            std::fprintf(stderr, "dravik: %s\n", status.isCancelled ? describe(status).c_str()
                                                                     : "Processing was cancelled by user");
            return CancelledByUser;
        }
        if (status.isError) {
            std::fprintf(stderr, "dravik: %s\n", describe(status).c_str());
            return OperationFailed;
        }

        // Each entry pairs an opened output with the function that fills its descriptor. The
        // functions capture by reference and run only inside writeOutputs, so names and result
        // must stay unchanged until then.
        std::vector<std::pair<OutputFile*, std::function<void(int)>>> writers;
        switch (settings.command) {
            case Command::Deblur:
            case Command::Deconvolve: {
                const std::string& name = outputs[0]->path();
                writers.push_back({outputs[0].get(), [&](int fd) {
                                       writePhotograph(fd, name, *formatForName(name), result.output);
                                   }});
                break;
            }
            case Command::EstimateMotion:
                writers.push_back({outputs[0].get(), [&](int fd) {
                                       writeKernelImage(fd, names[0], result.kernels, result.gridColumns,
                                                        result.gridRows);
                                   }});
                writers.push_back({outputs[1].get(), [&](int fd) {
                                       writeText(fd, names[1],
                                                 kernelText(result.kernels, result.gridColumns, result.gridRows));
                                   }});
                break;
            case Command::EstimateLens:
                // Bounded by both lists, so a result with fewer channels than names is not read
                // past its end. The index is captured by value because the loop variable has moved
                // on by the time the writer runs.
                for (std::size_t c = 0; c < outputs.size() && c < result.channels.size(); ++c)
                    writers.push_back({outputs[c].get(), [&, c](int fd) {
                                           writeKernelImage(fd, names[c], result.channels[c], result.gridColumns,
                                                            result.gridRows);
                                       }});
                break;
            default:
                break;
        }
        writeOutputs(writers);
        if (settings.verbose)
            for (const std::string& name : names) std::fprintf(stderr, "dravik: wrote %s\n", name.c_str());
        if (settings.verbose) std::fprintf(stderr, "dravik: writing took %.2f s\n", clock.lap());
    } catch (const UsageError& error) {
        std::fprintf(stderr, "dravik: %s\n", error.what());
        return UsageFailure;
    } catch (const FileError& error) {
        std::fprintf(stderr, "dravik: %s\n", error.what());
        return OperationFailed;
    } catch (const Interrupted&) {
        std::fprintf(stderr, "dravik: Processing was cancelled by user\n");
        return CancelledByUser;
    } catch (const Status& status) {
        // An image that the engine's types refuse, e.g. an allocation failure.
        std::fprintf(stderr, "dravik: %s\n", describe(status).c_str());
        return OperationFailed;
    } catch (const std::bad_alloc&) {
        // An allocation failure inside runOperation skips the regular call above, so the bar is
        // ended here before the message.
        endProgressBar();
        std::fprintf(stderr, "dravik: not enough memory\n");
        return OperationFailed;
    }
    return Success;
}
