// The host program dravik as a user runs it: its exit status, its one-line
// messages on standard error, and the files it leaves behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/HostRun.h"
#include "support/TempFolder.h"

namespace {

using hostrun::entries;
using hostrun::Outcome;
using hostrun::runDravik;

const std::string files = std::string(DRAVIK_TEST_DATA) + "/files/";

struct BadCase {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the one line on standard error, after "dravik: "
};

// Runs each case in a folder that holds in.png (a copy of an 8-bit fixture),
// k.txt and the files the case adds; afterwards the folder holds nothing new.
void expectRefusals(const std::vector<BadCase>& cases, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    for (const BadCase& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments) line += a + " ";
        SCOPED_TRACE(line);
        const TempFolder folder;
        std::filesystem::copy_file(files + "rgb8.png", folder.path() / "in.png");
        std::ofstream(folder.path() / "k.txt") << "0 1 0\n1 2 1\n0 1 0\n";
        for (const auto& [name, content] : extra) std::ofstream(folder.path() / name, std::ios::binary) << content;
        const std::vector<std::string> before = entries(folder);
        const Outcome run = runDravik(folder, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "dravik: " + c.message + "\n");
        EXPECT_EQ(entries(folder), before);
        EXPECT_EQ(readWholeFile(folder.path() / "in.png"), readWholeFile(files + "rgb8.png"));
    }
}

TEST(DravikCommandLine, BadOptionsAndValuesGetOneLineAndStatusTwo) {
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
    const std::string png = readWholeFile(files + "rgb16.png");
    const std::string jpeg = readWholeFile(files + "rgb8.jpg");
    const std::string tiff = readWholeFile(files + "rgb8.tif");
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
             files + "huge.png: the image is too large (40000 x 40000 pixels): its three channels would need more "
                     "than 4 GiB - 1 bytes"},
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

TEST(DravikCommandLine, HelpListsTheOptionsWithTheirDefaults) {
    const TempFolder folder;
    const Outcome run = runDravik(folder, {"deblur", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"usage: dravik deblur [options] IN OUT", "--kernel-size N|WxH", "(default: 31)",
                             "--method regularized|fast|lucy-richardson", "--precision single|double",
                             "(default: -1.9 for fast, -2 for regularized, 0 for lucy-richardson)",
                             "fixed settings of the estimation:", "coarsest kernel 5, scale step 1.5"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    EXPECT_EQ(run.out.find("--preview"), std::string::npos);
    EXPECT_EQ(runDravik(folder, {"--help"}).status, 0);
}

}  // namespace
