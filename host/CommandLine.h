#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Parameters.h"

// The command line of dravik: a command, its files and the settings of the
// engine that a user chooses, each with a default.

// Wrong usage: an unknown command or option, a missing or malformed value,
// the wrong number of files. The text is one line without the program name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { None, Info, Deblur, EstimateMotion, EstimateLens, Deconvolve };

struct Rectangle {
    unsigned int x = 0;
    unsigned int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
};

struct Settings {
    Command command = Command::None;
    bool help = false;
    bool verbose = false;
    std::string library;
    std::vector<std::string> files;  // the command's files, in order

    // The blur estimation.
    unsigned int kernelWidth = HostChoices::kernelSize.value;
    unsigned int kernelHeight = HostChoices::kernelSize.value;
    unsigned int iterations = 0;  // per pyramid level; 0: the command's default, see iterationsOf
    RegionMode region = HostChoices::region;
    Rectangle regionRectangle;         // RegionMode::Rectangle
    unsigned int regionX = 0;          // RegionMode::Point
    unsigned int regionY = 0;
    unsigned int gridColumns = HostChoices::gridColumns.value;  // lens PSF grid, for a landscape image
    unsigned int gridRows = HostChoices::gridRows.value;

    // The final deconvolution.
    Method method = HostChoices::method;
    bool weightGiven = false;
    double weight = 0.0;               // a slider value, mapped per method by the engine; see weightOf
    unsigned int lucyRichardsonIterations = HostChoices::lucyRichardsonIterations.value;
    bool denoise = HostChoices::denoise;
    float denoiseStrength = static_cast<float>(HostChoices::denoiseStrength.value);
    bool previewGiven = false;
    Rectangle preview;

    // Clipped highlights: samples at and above the level count as clipped; the
    // estimation leaves their neighbourhood out, and with the saturation step
    // (see saturationOf) the final deconvolution re-blurs the observation
    // around samples at full scale, so that clipped lights do not ring.
    bool saturationGiven = false;
    bool saturation = false;
    double saturationLevel = HostChoices::saturationLevel.value;

    // Both.
    bool linearize = HostChoices::linearize;  // decode sRGB on input, encode on output
    bool doublePrecision = HostChoices::doublePrecision;
};

// The weight slider of the settings: the given one, else the default of the
// method (see HostChoices::weight).
double weightOf(const Settings& settings);

// The saturation step of the settings: the given choice, else off. Measured
// on made-up night scenes the step keeps small clipped lights of the fast and
// regularized methods from ringing, but where large areas clip it loses more
// than it gains there, Lucy-Richardson's own saturating camera response does
// better without it, and on a real photograph whose highlights clip in some
// channels only it leaves colour fringes (bench/saturation_bench.py,
// bench/real_photos_bench.py).
bool saturationOf(const Settings& settings);

// Estimation iterations per pyramid level: the given number, else the
// default of the command (HostChoices::iterations, lensIterations for
// estimate-lens).
unsigned int iterationsOf(const Settings& settings);

// Parses argv. Throws UsageError.
Settings parseCommandLine(int argc, const char* const* argv);

// The overall usage, or that of one command with its options and defaults.
void printHelp(std::FILE* to, Command command);

const char* commandName(Command command);
const char* methodName(Method method);
