// The host program dravik as a user runs it: its exit status, its one-line
// messages on standard error, and the files it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "ParameterRecord.h"
#include "support/HostRun.h"
#include "support/Oracles.h"
#include "support/TempFolder.h"

namespace {

using hostrun::entries;
using hostrun::Outcome;
using hostrun::runDravik;

// Prefix of the fixture paths. It ends in a slash, so a file name is appended as it stands: files
// + "rgb8.png". The DRAVIK_TEST_DATA macro has to be a string set at build time.
const std::string files = std::string(DRAVIK_TEST_DATA) + "/files/";

// An 8-bit grey PNG of a blurred synthetic scene.
void writeScene(const std::filesystem::path& path, unsigned int width, unsigned int height) {
    // The scene is blurred while it is still a plane of real numbers and turned into bytes only
    // below, so rounding happens once, after the blur.
    const oracle::Plane scene =
        oracle::blurReflect(oracle::syntheticScene(static_cast<int>(width), static_cast<int>(height), 5),
                            oracle::gaussianKernel(5, 1.0, 1.0));
    // The picture is marked grey, yet its buffer has three channels. Each grey value therefore has
    // to be stored three times per pixel, as the loop below does.
    Photograph p;
    p.grey = true;
    p.pixels8 = IntImage<unsigned char>(GeneralSize<unsigned int>(width, height), 3, 8, false);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            // The clamp keeps v * 255 within a byte. Without it a value of 1.01 would round to 258
            // and wrap to 2, a dark dot in a bright area. Inside the range, 0.5 gives 127.5, which
            // lround takes to 128.
            const double v = std::clamp(scene.at(static_cast<int>(x), static_cast<int>(y)), 0.0, 1.0);
            unsigned char* at = p.pixels8.pixelAddress(GeneralSize<unsigned int>(x, y));
            at[0] = at[1] = at[2] = static_cast<unsigned char>(std::lround(v * 255));
        }
    // O_TRUNC lets a test write a second scene over the first one under the same name; otherwise
    // the tail of a longer old file could remain after the new image.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion leaves only this helper, not the test that called it. The test then goes
    // on without the file, and its later checks fail as well. Such assertions also need a function
    // that returns void.
    ASSERT_GE(fd, 0);
    writePhotograph(fd, path.string(), ImageFormat::Png, p);
    // The descriptor was opened here, so it is closed here, before the caller starts a program
    // that reads the file.
    close(fd);
}

// One refused command line: the words after the program name, the exit status and the message
// expected for them.
struct BadCase {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the one line on standard error, after "dravik: "
};

// Runs each case in a folder that holds in.png (a copy of an 8-bit fixture),
// k.txt and the files the case adds; afterwards the folder holds nothing new.
void expectRefusals(const std::vector<BadCase>& cases, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // The checks on a case are non-fatal, so a wrong message in one case does not hide the results
    // of the cases after it.
    for (const BadCase& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments) line += a + " ";
        // Names the failing command in the test's output. The trace lasts until the end of this
        // pass through the loop; the case without arguments shows as an empty line.
        SCOPED_TRACE(line);
        // A new folder for each case, so that nothing one run leaves behind can change the next
        // one.
        const TempFolder folder;
        // A copy, because some cases name in.png as their output. If a refusal came too late, the
        // copy would be damaged and not the fixture that other tests read.
        std::filesystem::copy_file(files + "rgb8.png", folder.path() / "in.png");
        // A valid 3 x 3 kernel with the sum 6, so a case that names k.txt is refused for the
        // reason under test and not for its kernel. The temporary stream is closed at the end of
        // the statement, which puts the text on disk before the run.
        std::ofstream(folder.path() / "k.txt") << "0 1 0\n1 2 1\n0 1 0\n";
        // Every case gets all the extra files, even if it names just one. Binary mode keeps the
        // bytes of cut image files unchanged.
        for (const auto& [name, content] : extra) std::ofstream(folder.path() / name, std::ios::binary) << content;
        // Taken after the inputs are in place and before the run, so any difference later comes
        // from the run itself.
        const std::vector<std::string> before = entries(folder);
        const Outcome run = runDravik(folder, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Compares the whole of standard error, so a second line or a missing line end fails too.
        EXPECT_EQ(run.err, "dravik: " + c.message + "\n");
        EXPECT_EQ(entries(folder), before);
        // The listing alone could not show that in.png was overwritten in place, so its content is
        // compared with the fixture as well.
        EXPECT_EQ(readWholeFile(folder.path() / "in.png"), readWholeFile(files + "rgb8.png"));
    }
}

// Status 2 stands for a command line that is wrong in itself, in contrast to status 1 for files
// that cannot be used.
TEST(DravikCommandLine, BadOptionsAndValuesGetOneLineAndStatusTwo) {
    // Values are given both as a separate word and after an equals sign. A word such as -31 that
    // follows an option is taken as its value, not as another option. The output ./in.png is
    // recognised as the input in.png despite the different spelling, and k.txt as an output is
    // refused for its format before the overwrite check can speak. The preview cases sit just past
    // the edge: 13 columns are numbered 0 to 12 and 7 rows 0 to 6, so 13,0 and 0,7 are the first
    // positions outside.
    expectRefusals({
        {{}, 2, "no command given"},
        {{"blur", "in.png", "out.png"}, 2, "unknown command blur"},
        {{"deblur", "in.png"}, 2, "deblur needs IN OUT (2 files), got 1"},
        {{"deconvolve", "in.png", "out.png"}, 2, "deconvolve needs IN PSF OUT (3 files), got 2"},
        {{"info", "in.png"}, 2, "info takes no files"},
        {{"deblur", "--speed", "in.png", "out.png"}, 2, "unknown option --speed"},
        {{"deblur", "in.png", "out.png", "--kernel-size"}, 2, "--kernel-size needs a value (N|WxH)"},
        {{"deblur", "--kernel-size", "30", "in.png", "out.png"}, 2,
         "--kernel-size: expected an odd size from 3 to 255, such as 31 or 31x25, got '30'"},
        {{"deblur", "--kernel-size=31x", "in.png", "out.png"}, 2,
         "--kernel-size: expected an odd size from 3 to 255, such as 31 or 31x25, got '31x'"},
        {{"deblur", "--kernel-size", "-31", "in.png", "out.png"}, 2,
         "--kernel-size: expected an odd size from 3 to 255, such as 31 or 31x25, got '-31'"},
        {{"deblur", "--iterations", "0", "in.png", "out.png"}, 2,
         "--iterations: expected a whole number from 1 to 1000, got '0'"},
        {{"deblur", "--iterations", "99999999999999999999", "in.png", "out.png"}, 2,
         "--iterations: expected a whole number from 1 to 1000, got '99999999999999999999'"},
        {{"deblur", "--weight", "nan", "in.png", "out.png"}, 2, "--weight: expected a number from -10 to 10, got 'nan'"},
        {{"deblur", "--weight", "1.5x", "in.png", "out.png"}, 2, "--weight: expected a number from -10 to 10, got '1.5x'"},
        {{"deblur", "--method", "wiener", "in.png", "out.png"}, 2,
         "--method: expected regularized, fast or lucy-richardson, got 'wiener'"},
        {{"deblur", "--region", "1,2,3", "in.png", "out.png"}, 2,
         "--region: expected X,Y,W,H (whole numbers, W and H at least 1), got '1,2,3'"},
        {{"deblur", "--region", "0,0,0,5", "in.png", "out.png"}, 2,
         "--region: expected X,Y,W,H (whole numbers, W and H at least 1), got '0,0,0,5'"},
        {{"deblur", "--region", "middle", "in.png", "out.png"}, 2, "--region: expected whole, auto or X,Y,W,H, got 'middle'"},
        {{"deblur", "--denoise-strength", "-1", "in.png", "out.png"}, 2,
         "--denoise-strength: expected a number from 0 to 40, got '-1'"},
        {{"deblur", "--precision", "half", "in.png", "out.png"}, 2, "--precision: expected single or double, got 'half'"},
        {{"deblur", "--saturation-level", "1.01", "in.png", "out.png"}, 2,
         "--saturation-level: expected a number from 0.5 to 1, got '1.01'"},
        {{"deconvolve", "--saturation=0.9", "in.png", "k.txt", "out.png"}, 2, "--saturation takes no value"},
        {{"estimate-motion", "--saturation", "in.png", "k.png"}, 2, "--saturation does not apply to estimate-motion"},
        {{"deblur", "--denoise=yes", "in.png", "out.png"}, 2, "--denoise takes no value"},
        {{"deblur", "--preview", "0,0,8,8", "in.png", "out.png"}, 2, "--preview does not apply to deblur"},
        {{"estimate-lens", "--grid", "0x2", "in.png", "lens"}, 2, "--grid: expected a grid such as 3x2 (1 to 32 each), got '0x2'"},
        {{"deconvolve", "--preview", "1,1,0,1", "in.png", "k.txt", "out.png"}, 2,
         "--preview: expected X,Y,W,H (whole numbers, W and H at least 1), got '1,1,0,1'"},
        {{"deblur", "in.png", "out.bmp"}, 2, "out.bmp: unknown image format of the output (use .png, .tif, .tiff, .jpg or .jpeg)"},
        {{"deblur", "in.png", "./in.png"}, 2, "./in.png: is an input file and is never overwritten"},
        {{"deconvolve", "in.png", "k.txt", "k.txt"}, 2, "k.txt: unknown image format of the output (use .png, .tif, .tiff, .jpg or .jpeg)"},
        {{"estimate-motion", "in.png", "in.png"}, 2, "in.png: is an input file and is never overwritten"},
        // Checked once the photograph (13 x 7) is read, still before any work.
        {{"deconvolve", "--preview", "13,0,4,4", "in.png", "k.txt", "out.png"}, 2,
         "--preview: the region 13,0,4,4 starts outside the 13 x 7 image"},
        {{"deconvolve", "--preview=0,7,1,1", "in.png", "k.txt", "out.tif"}, 2,
         "--preview: the region 0,7,1,1 starts outside the 13 x 7 image"},
    });
}

TEST(DravikCommandLine, BadFilesGetTheirReasonAndStatusOne) {
    // The three fixtures are read whole so that damaged files can be cut from them below; a
    // fixture that changes may also change the expected messages.
    const std::string png = readWholeFile(files + "rgb16.png");
    const std::string jpeg = readWholeFile(files + "rgb8.jpg");
    const std::string tiff = readWholeFile(files + "rgb8.tif");
    // Several messages end in the image library's own words, so they depend on its wording. The
    // cut TIFF keeps 300 bytes, of which 28 belong to strip 0, so the strip starts at byte 272;
    // the 273 bytes expected are 13 x 7 pixels of 3 bytes. The limits are passed narrowly: 10001 x
    // 10000 is 10000 pixels too many, 1025 x 1024 is 1024 values too many. /dev/zero never ends,
    // so the reader must stop at its limit by itself. For estimate-lens the output is a prefix, to
    // which -red.png is added.
    expectRefusals(
        {
            {{"deblur", "missing.png", "out.png"}, 1, "missing.png: cannot open the file: No such file or directory"},
            {{"deblur", "notes.png", "out.png"}, 1, "notes.png: unknown image format (PNG, TIFF and JPEG files are read)"},
            {{"deblur", "cut.png", "out.png"}, 1, "cut.png: the PNG file is truncated or damaged: Read Error"},
            {{"deblur", "cut.jpg", "out.tif"}, 1, "cut.jpg: the JPEG file is truncated or damaged: Premature end of JPEG file"},
            {{"deblur", "cut.tif", "out.tif"}, 1,
             "cut.tif: the TIFF file is truncated or damaged: TIFFFillStrip: Read error on strip 0; got 28 bytes, "
             "expected 273"},
            {{"deblur", "empty.png", "out.png"}, 1, "empty.png: unknown image format (PNG, TIFF and JPEG files are read)"},
            {{"deblur", files + "huge.png", "out.png"}, 1,
             files + "huge.png: the photograph is too large (40000 x 40000 pixels): dravik takes photographs of at "
                     "most 100 megapixels (100000000 pixels)"},
            {{"estimate-motion", files + "photo_over_limit.png", "k.png"}, 1,
             files + "photo_over_limit.png: the photograph is too large (10001 x 10000 pixels): dravik takes "
                     "photographs of at most 100 megapixels (100000000 pixels)"},
            {{"deconvolve", "in.png", "/dev/zero", "out.png"}, 1, "/dev/zero: the kernel file is larger than 64 MiB"},
            {{"deconvolve", "in.png", files + "kernel_over_limit.png", "out.png"}, 1,
             files + "kernel_over_limit.png: the kernel is too large (1025 x 1024 pixels): a kernel holds at most "
                     "1048576 values (1024 x 1024)"},
            {{"deblur", files + "zero_width.png", "out.png"}, 1,
             files + "zero_width.png: the PNG file is truncated or damaged: Invalid IHDR data (Image width is zero in IHDR)"},
            {{"deblur", "in.png", "no/folder/out.png"}, 1, "no/folder/out.png: cannot write the file: No such file or directory"},
            {{"estimate-lens", "in.png", "no/lens"}, 1, "no/lens-red.png: cannot write the file: No such file or directory"},
            {{"deconvolve", "in.png", "bad.txt", "out.png"}, 1, "bad.txt: line 2: 'o' is not a number"},
            {{"deconvolve", "in.png", "zero.txt", "out.png"}, 1, "zero.txt: the kernel sums to 0"},
        },
        {{"notes.png", "not an image\n"},
         {"cut.png", png.substr(0, png.size() / 2)},
         {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)},
         {"cut.tif", tiff.substr(0, 300)},
         {"empty.png", ""},
         {"bad.txt", "1 2\no 1\n"},
         {"zero.txt", "0 0\n"}});
}

// A photograph too small for the kernel size of the blur estimation is
// refused before any work with the largest kernel size that fits; the
// estimation then runs with that size, and with the default kernel on the
// smallest photograph that fits it (34 x 34; 33 x 33 is refused).
TEST(DravikCommandLine, PhotographsTooSmallForTheKernelNameAKernelSizeThatFits) {
    // In the first case both sides are too short for the default kernel, in the second only the
    // height, in the third only the width. Each case uses another command, since all three
    // estimate a blur.
    const struct {
        unsigned int width, height;
        std::string command, output;
    } cases[] = {
        {31, 31, "estimate-motion", "k.png"},
        {64, 30, "deblur", "out.png"},
        {17, 64, "estimate-lens", "lens"},
    };
    const std::string hint = "; the largest that fits is --kernel-size ";
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const TempFolder folder;
        writeScene(folder.path() / "in.png", c.width, c.height);
        const std::vector<std::string> before = entries(folder);
        const Outcome refused = runDravik(folder, {c.command, "in.png", c.output});
        EXPECT_EQ(refused.status, 1);
        const std::string start = "dravik: in.png: the photograph (" + size + " pixels) is too small for the kernel size 31";
        // A search with rfind from position 0 can only match at the start, so this is a test for a
        // prefix. It is fatal because the substr below would throw on a shorter message.
        ASSERT_EQ(refused.err.rfind(start + hint, 0), 0u) << refused.err;
        EXPECT_EQ(entries(folder), before);
        // What is left between the hint and the line end is the suggested size; the final 1 drops
        // the newline. An ending of "--kernel-size 9" and a newline gives "9".
        const std::string fits = refused.err.substr(start.size() + hint.size(), refused.err.size() - start.size() -
                                                                                    hint.size() - 1);
        // The suggestion is tried on the same photograph, always with estimate-motion, whichever
        // command was refused. It writes k.png, so it has to come after the comparison of the
        // folder's entries.
        EXPECT_EQ(runDravik(folder, {"estimate-motion", "--kernel-size", fits, "in.png", "k.png"}).status, 0) << fits;
    }
    const TempFolder folder;
    writeScene(folder.path() / "in.png", 34, 34);
    EXPECT_EQ(runDravik(folder, {"estimate-motion", "in.png", "k.png"}).status, 0);
    // Replaces the 34 x 34 picture, so this run and the one before differ in the photograph by one
    // pixel per side.
    writeScene(folder.path() / "in.png", 33, 33);
    EXPECT_EQ(runDravik(folder, {"estimate-motion", "in.png", "k.png"}).status, 1);
    // With a width of 2 not even a 3 x 3 kernel fits, so there is no size to suggest and the
    // message takes another form.
    writeScene(folder.path() / "tiny.png", 2, 40);
    const Outcome none = runDravik(folder, {"deblur", "tiny.png", "out.png"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "dravik: tiny.png: the photograph (2 x 40 pixels) is too small for any blur kernel: the "
                        "estimation needs at least 3 x 3 pixels\n");
}

// The saturation switches and level reach the engine's parameter record; the
// step is off unless asked for, whatever the method.
TEST(DravikCommandLine, SaturationSettingsReachTheParameterRecord) {
    struct Case {
        std::vector<std::string> options;
        unsigned char correct;
        double level;
    };
    // The later of two opposite switches wins, as the case with --saturation and --no-saturation
    // shows. The level is stored whether the step is on or off.
    const std::vector<Case> cases = {
        {{}, 0, 0.98},
        {{"--method", "regularized"}, 0, 0.98},
        {{"--method", "regularized", "--saturation"}, 1, 0.98},
        {{"--method", "lucy-richardson"}, 0, 0.98},
        {{"--no-saturation"}, 0, 0.98},
        {{"--method", "lucy-richardson", "--saturation"}, 1, 0.98},
        {{"--saturation", "--no-saturation", "--saturation-level", "0.9"}, 0, 0.9},
        {{"--saturation-level=1"}, 0, 1.0},
        {{"--saturation", "--saturation-level=1"}, 1, 1.0},
    };
    for (const char* command : {"deblur", "deconvolve"})
        for (const Case& c : cases) {
            // The first word is the program's name, as in a real argv, so the command is at index
            // 1 and the options follow it.
            std::vector<std::string> words = {"dravik", command};
            words.insert(words.end(), c.options.begin(), c.options.end());
            // Only deconvolve takes a kernel file: it gets in.png k.txt out.png, while deblur gets
            // in.png out.png.
            for (const char* file : {"in.png", "k.txt", "out.png"})
                if (std::string(command) == "deconvolve" || std::string(file) != "k.txt") words.push_back(file);
            // The pointers refer to the text held in words, so words must be complete before this
            // loop and must not change until parsing is done.
            std::vector<const char*> argv;
            std::string line;
            for (const std::string& w : words) {
                argv.push_back(w.c_str());
                line += w + " ";
            }
            SCOPED_TRACE(line);
            CalculationParameters<float> p{};
            fillParameters(p, parseCommandLine(static_cast<int>(argv.size()), argv.data()), 16);
            EXPECT_EQ(p.correctSaturation, c.correct);
            // An exact comparison with a double: 0.98 that had passed through a float on its way
            // would not be equal.
            EXPECT_EQ(p.saturationLevel, c.level);
        }
}

// Running out of memory is a refusal like any other: one line that says so,
// exit status 1, nothing written. A 4-megapixel photograph under a 64 MiB
// address-space limit cannot be deblurred.
TEST(DravikCommandLine, RunningOutOfMemoryIsReportedWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Skipped instead of passed, so the test's output shows that the check did not run.
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#else
    const TempFolder folder;
    // The test process writes the photograph itself, before the limited run, so the limit does not
    // affect it.
    writeScene(folder.path() / "big.png", 2000, 2000);
    const std::vector<std::string> before = entries(folder);
    // The limit is counted in KiB: 64 * 1024 KiB are 64 MiB.
    const Outcome run = runDravik(folder, {"deblur", "big.png", "out.png"}, 64 * 1024);
    EXPECT_EQ(run.status, 1);
    // The error log's record may come first; the last line is the refusal.
    const std::size_t last = run.err.rfind("dravik: ");
    // Fatal, because the next check searches from this position and would say little without it.
    ASSERT_NE(last, std::string::npos) << run.err;
    // The first letter is left out so that both "Not enough memory" and "not enough memory" match.
    EXPECT_NE(run.err.find("ot enough memory", last), std::string::npos) << run.err;
    EXPECT_EQ(entries(folder), before);
#endif
}

TEST(DravikCommandLine, HelpListsTheOptionsWithTheirDefaults) {
    const TempFolder folder;
    // No files are named, yet the status must be 0: the request for help comes before the check on
    // the number of files.
    const Outcome run = runDravik(folder, {"deblur", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"usage: dravik deblur [options] IN OUT", "--kernel-size N|WxH", "(default: 31)",
                             "--method regularized|fast|lucy-richardson", "--precision single|double",
                             "(default: -1.9 for fast, -2 for regularized, -2 for lucy-richardson)",
                             "fixed settings of the estimation:", "coarsest kernel 5, scale step 1.5"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    // The help of a command leaves out options that it would refuse; deblur does not accept
    // --preview.
    EXPECT_EQ(run.out.find("--preview"), std::string::npos);
    const Outcome overall = runDravik(folder, {"--help"});
    EXPECT_EQ(overall.status, 0);
    EXPECT_NE(overall.out.find("photographs of at most 100 megapixels"), std::string::npos) << overall.out;
}

// The estimation settings that each command hands to the engine when the
// user gives none, and the given ones over them.
TEST(DravikCommandLine, EstimationDefaultsFollowTheCommand) {
    struct Case {
        std::vector<const char*> argv;
        unsigned int iterations;
        float kernelRegularization;
    };
    // estimate-lens has its own defaults, 7 and 10, where the other two commands share 14 and 3.
    // In the last case --iterations=9 replaces the 7 only and the regularization stays at 10.
    const Case cases[] = {
        {{"dravik", "deblur", "in.png", "out.png"}, 14, 3.0f},
        {{"dravik", "estimate-motion", "in.png", "k.png"}, 14, 3.0f},
        {{"dravik", "estimate-lens", "in.png", "lens"}, 7, 10.0f},
        {{"dravik", "deblur", "--iterations", "5", "in.png", "out.png"}, 5, 3.0f},
        {{"dravik", "estimate-lens", "--iterations=9", "in.png", "lens"}, 9, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argv[1]) + " " + c.argv[2]);
        const Settings settings = parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        CalculationParameters<float> p{};
        fillParameters(p, settings, 8);
        EXPECT_EQ(p.iterations, c.iterations);
        // Exact equality is sound here, since 3 and 10 have exact float values.
        EXPECT_EQ(p.kernelRegularization, c.kernelRegularization);
    }
}

}  // namespace
